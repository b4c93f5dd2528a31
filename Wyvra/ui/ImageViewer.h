#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>

namespace wyvra::ui {

// A picture over the whole window on black, zoomed and panned by the screen that shows it: this
// covers the window (and follows its size), paints the picture in its page at the screen's scale
// and offset, and turns the input into the screen's gestures. Ctrl+wheel, a pinch (a touchpad's
// or a touch screen's) and a double-click zoom; a drag pans while zoomed and is a swipe otherwise;
// a sideways scroll or an arrow key turns the page where the screen has pages; Escape dismisses.
class ImageViewer : public QWidget {
    Q_OBJECT
public:
    // The cross on a round fill, 35 across.
    class CloseButton final : public QAbstractButton {
    public:
        CloseButton(QColor fill, QWidget* parent);

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QColor m_fill;
    };

    // A symbol over its title, in one colour: the viewers' action rows.
    class ActionButton final : public QAbstractButton {
    public:
        ActionButton(const QString& symbol, const QString& title, QColor colour, int symbolSize, int minimumWidth,
                     QWidget* parent);

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QString m_symbol;
        QColor m_colour;
        int m_symbolSize;
    };

    // Shows `viewer` over `from`'s window, focused.
    static void cover(ImageViewer* viewer, QWidget* from);

    // The gestures, as the input drives them; each screen applies its own zoom rules.
    virtual void pinchChanged(double magnification) = 0;
    virtual void endPinch(double magnification) = 0;
    virtual void dragChanged(QPointF translation) = 0;
    virtual void endDrag(QPointF translation) = 0;
    virtual void toggleZoom() = 0;
    virtual void dismiss() = 0;
    virtual bool isZoomed() const = 0;
    // A drag that ended while not zoomed.
    virtual void swipe(QPointF translation);
    // Turns `delta` pages; false where there is no such page (or no pages at all).
    virtual bool step(int delta);

protected:
    explicit ImageViewer(QWidget* parent);

    // What is painted: the picture (nothing: the placeholder), the part of the viewer it is fitted
    // into, and the screen's scale and offset of it.
    virtual const QImage* picture() const = 0;
    virtual QRectF pageRect() const { return QRectF(rect()); }
    virtual double shownScale() const = 0;
    virtual QPointF shownOffset() const = 0;
    virtual void paintPlaceholder(QPainter& painter);
    // A Ctrl+wheel notch: a small pinch that ends at once.
    virtual void wheelZoom(double factor) { endPinch(factor); }

    QRectF imageRect() const;

    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    double m_nativePinch = 1.0;
};

} // namespace wyvra::ui
