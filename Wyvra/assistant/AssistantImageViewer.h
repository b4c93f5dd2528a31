#pragma once

#include "Wyvra/ui/ImageViewer.h"

#include <QImage>
#include <QPointF>

#include <optional>

class QLabel;
class QVariantAnimation;

namespace wyvra {

// One generated image over the whole window on black: zoom with Ctrl+wheel, a pinch or a
// double-click (between 1 and 6 once a gesture ends), pan the zoomed image, and Save (into the
// Pictures folder), Share and Copy with short toasts. Close (or Escape) ends it; every opening
// starts fitted and centred.
class AssistantImageViewer final : public ui::ImageViewer {
    Q_OBJECT
public:
    static constexpr double minimumScale = 1.0;
    static constexpr double maximumScale = 6.0;
    static constexpr double zoomedAbove = 1.01;
    static constexpr double doubleTapScale = 2.5;

    // Covers `from`'s window with a viewer of the image.
    static AssistantImageViewer* present(QWidget* from, const QImage& image);
    // Saves into the Pictures folder's "Wyvra" under a new name; whether it was written.
    static bool saveToPictures(const QImage& image);
    static QString savedText();
    static QString notSavedText();
    // The share choices: copy, save to a file, open with the desktop's program for images.
    static void share(QWidget* parent, const QImage& image);

    AssistantImageViewer(const QImage& image, QWidget* parent);

    double steadyScale() const { return m_steadyScale; }
    double effectiveScale() const { return m_steadyScale * m_pinchScale; }
    QPointF effectiveOffset() const { return m_steadyOffset + m_dragOffset; }
    std::optional<QString> toast() const { return m_toast; }

    // The gestures, as the events drive them (tests call them directly).
    void pinchChanged(double factor) override;
    void endPinch(double factor) override;
    void pinchEnded(double factor) { endPinch(factor); }
    void toggleZoom() override;
    void doubleTap() { toggleZoom(); }
    void dragChanged(QPointF translation) override;
    void endDrag(QPointF translation) override;
    void dragEnded(QPointF translation) { endDrag(translation); }
    bool isZoomed() const override { return effectiveScale() > zoomedAbove; }
    void dismiss() override { close(); }
    void save();
    void copy();
    void close();
    // Ends a running zoom animation at once (pictures, tests).
    void finishAnimation();

protected:
    const QImage* picture() const override { return &m_image; }
    double shownScale() const override { return effectiveScale(); }
    QPointF shownOffset() const override { return effectiveOffset(); }
    void wheelZoom(double factor) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void animateScale(double to);
    void showToast(const QString& text);

    QImage m_image;
    double m_steadyScale = 1.0;
    double m_pinchScale = 1.0;
    QPointF m_steadyOffset;
    QPointF m_dragOffset;
    std::optional<QString> m_toast;
    QLabel* m_toastLabel = nullptr;
    QWidget* m_buttons = nullptr;
    QWidget* m_close = nullptr;
    QVariantAnimation* m_animation = nullptr;
};

} // namespace wyvra
