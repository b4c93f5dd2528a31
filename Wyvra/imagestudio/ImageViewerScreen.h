#pragma once

#include "Wyvra/imagestudio/ImageStudioRecords.h"
#include "Wyvra/ui/ImageViewer.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;

namespace wyvra {

// The viewer's zoom and pan without pixels: a committed scale and offset, and what a finished
// pinch, a double-click and a page change make of them.
struct ViewerZoom {
    static constexpr double minimumScale = 1.0;
    static constexpr double maximumScale = 5.0;
    static constexpr double snapAtOrBelow = 1.01;
    static constexpr double doubleTapScale = 2.5;

    double steadyScale = 1.0;
    QPointF steadyOffset;

    bool isZoomed(double pinchScale = 1.0) const { return steadyScale * pinchScale > snapAtOrBelow; }
    // The pinch's magnification times the committed scale, kept within 1–5; back to 1 and centred
    // at 1.01 or less.
    void endPinch(double magnification);
    // A drag of a zoomed image adds its translation; the offset has no bounds.
    void endDrag(QPointF translation) { steadyOffset += translation; }
    // Zoomed: back to 1 and centred; else 2.5 about the centre.
    void toggleZoom();
    void reset();
};

// The images of one session over the whole window, one at a time: arrows (or a sideways swipe,
// a horizontal scroll) page through them, Ctrl+wheel, a pinch or a double-click zoom the current
// one and a drag pans it while zoomed; the prompt below, folded to two lines, with its refined
// form; Save (into the pictures folder), Share, Sticker and Delete. Escape or the close button end it.
class ImageViewerScreen final : public ui::ImageViewer {
    Q_OBJECT
public:
    // True when a sticker was made of the image and added to the stickers; none: no Sticker action.
    using MakeSticker = std::function<QCoro::Task<bool>(GeneratedImage image)>;

    ImageViewerScreen(QList<GeneratedImage> images, GeneratedImage entry, MakeSticker onMakeSticker,
                      std::function<void(const GeneratedImage&)> onDelete, QWidget* parent = nullptr);
    ~ImageViewerScreen() override;

    // Covers `from`'s window.
    static ImageViewerScreen* present(QWidget* from, QList<GeneratedImage> images, GeneratedImage entry,
                                      MakeSticker onMakeSticker, std::function<void(const GeneratedImage&)> onDelete);

    // The image on screen: the one of `currentID`, else the entry.
    const GeneratedImage& current() const;
    const std::optional<QUuid>& currentID() const { return m_currentID; }
    const std::optional<QImage>& full() const { return m_full; }
    // Something to show: the full picture or its screen-sized preview.
    bool showsPicture() const { return picture() != nullptr; }
    const ViewerZoom& zoom() const { return m_zoom; }
    double pinchScale() const { return m_pinchScale; }
    bool isZoomed() const override { return m_zoom.isZoomed(m_pinchScale); }
    bool promptExpanded() const { return m_promptExpanded; }
    bool showsPromptToggle() const;
    const std::optional<QString>& toast() const { return m_toast; }
    int panelHeight() const { return m_panelHeight; }

    // The new position `delta` pages away, or nothing past either end (the pager does not wrap).
    static std::optional<qsizetype> stepFrom(qsizetype position, qsizetype count, int delta);

    // The gestures and actions, as the events drive them (tests call them directly).
    bool step(int delta) override;
    void setCurrentID(const QUuid& id);
    void pinchChanged(double magnification) override;
    void endPinch(double magnification) override;
    void dragChanged(QPointF translation) override;
    void endDrag(QPointF translation) override;
    void swipe(QPointF translation) override;
    void toggleZoom() override;
    void togglePrompt();
    QCoro::Task<void> saveToPhotos();
    void share();
    // The image on screen at the tap, made into a sticker; the toast says how it went.
    QCoro::Task<void> makeSticker();
    void deleteCurrent();
    void showToast(const QString& text);
    void dismiss() override;
    // The load of the current image's full picture that ran last; tests wait on it.
    QCoro::Task<void>* lastLoad() { return m_lastLoad ? &*m_lastLoad : nullptr; }

Q_SIGNALS:
    void dismissed();

protected:
    // The full picture, else the screen-sized preview, else nothing.
    const QImage* picture() const override;
    // Above the panel's last height, zoomed or not.
    QRectF pageRect() const override;
    double shownScale() const override { return m_zoom.steadyScale * m_pinchScale; }
    QPointF shownOffset() const override { return m_zoom.steadyOffset + m_dragOffset; }
    void paintPlaceholder(QPainter& painter) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> loadFull(QUuid id, QString path);
    QCoro::Task<void> loadPreview(QUuid id, QString path, QSize fit);
    void resetForPage();
    void refreshPanel();

    QList<GeneratedImage> m_images;
    GeneratedImage m_entry;
    MakeSticker m_onMakeSticker;
    std::function<void(const GeneratedImage&)> m_onDelete;
    std::optional<QUuid> m_currentID;
    std::optional<QImage> m_full;
    std::optional<QImage> m_preview; // shown until the full picture is in; never saved or shared
    std::optional<QString> m_toast;
    ViewerZoom m_zoom;
    double m_pinchScale = 1.0;
    QPointF m_dragOffset;
    int m_panelHeight = 0;
    bool m_promptExpanded = false;
    std::optional<QCoro::Task<void>> m_lastLoad;

    QWidget* m_panel = nullptr;
    QLabel* m_prompt = nullptr;
    QScrollArea* m_expanded = nullptr;
    QLabel* m_expandedPrompt = nullptr;
    QWidget* m_refinedBlock = nullptr;
    QLabel* m_refined = nullptr;
    QToolButton* m_promptToggle = nullptr;
    QLabel* m_toastLabel = nullptr;
};

} // namespace wyvra
