/*
 * Turns mouse, wheel, key and pinch input into calls on the viewer's virtual hooks, and paints the
 * picture from what the hooks answer. No zoom or offset is kept here: imageRect() asks for the
 * scale and offset at each paint, and no input handler calls update(), so the screen that changes
 * them has to ask for the repaint. Press, move and release share m_pressAt and m_dragging, and the
 * touchpad's events share m_nativePinch. Input that no hook takes mostly goes on to the parent
 * widget.
 */
#include "Wyvra/ui/ImageViewer.h"

#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/TextStyle.h"

#include <QCoreApplication>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::ui {

namespace {

// In a straight line from the press. Once a drag has passed it, m_dragging stays set even if the
// pointer comes back nearer.
constexpr qreal dragThreshold = 10;

} // namespace

ImageViewer::CloseButton::CloseButton(QColor fill, QWidget* parent)
    : QAbstractButton(parent), m_fill(fill)
{
    // keyPressEvent() finds the button by this name to make Escape click it, so both places have
    // to change together.
    setObjectName(u"viewerClose"_s);
    // The class has no Q_OBJECT of its own, so the translation context is named here instead of
    // coming from tr().
    setAccessibleName(QCoreApplication::translate("ImageViewer", "Close"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(35, 35);
}

void ImageViewer::CloseButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawEllipse(QRectF(rect()));
    // The 15-wide symbol sits in the middle of the 35-wide disc: 10 + 15 + 10.
    paintSymbol(painter, QRectF(10, 10, 15, 15), u"xmark", Qt::white);
}

ImageViewer::ActionButton::ActionButton(const QString& symbol, const QString& title, QColor colour, int symbolSize,
                                        int minimumWidth, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_colour(colour), m_symbolSize(symbolSize)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    const QFontMetrics metrics(ui::font(TextStyle::caption2));
    // With a symbol of 20 and a text line of 14 the height is 20 + 5 + 14 + 4 = 43. The size is
    // fixed here, so a title set later would not widen the button.
    setFixedSize(std::max(minimumWidth, metrics.horizontalAdvance(title) + 8), symbolSize + 5 + metrics.height() + 4);
}

void ImageViewer::ActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, QRectF((width() - m_symbolSize) / 2.0, 0, m_symbolSize, m_symbolSize), m_symbol, m_colour);
    painter.setPen(m_colour);
    painter.setFont(ui::font(TextStyle::caption2));
    // The same gap of 5 that the constructor counts into the height; change both or the title is
    // cut off.
    const int top = m_symbolSize + 5;
    painter.drawText(QRectF(0, top, width(), height() - top), Qt::AlignHCenter | Qt::AlignTop, text());
}

ImageViewer::ImageViewer(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"imageViewer"_s);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    grabGesture(Qt::PinchGesture);
    // eventFilter() watches the parent's resizes through this and keeps the viewer as large as the
    // parent.
    if (parent)
        parent->installEventFilter(this);
}

void ImageViewer::cover(ImageViewer* viewer, QWidget* from)
{
    // Closing the viewer deletes it, so nobody may use a plain pointer to it after that.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    // The rectangle is in the window's own coordinates, so it fits a viewer that is a child of
    // that window.
    viewer->setGeometry(from->window()->rect());
    viewer->show();
    viewer->raise();
    viewer->setFocus();
}

void ImageViewer::swipe(QPointF) {}

bool ImageViewer::step(int)
{
    return false;
}

void ImageViewer::paintPlaceholder(QPainter&) {}

QRectF ImageViewer::imageRect() const
{
    const QImage* shown = picture();
    const QRectF page = pageRect();
    if (!shown || shown->isNull() || page.width() <= 0 || page.height() <= 0)
        return {};
    QSizeF fitted = shown->size().toSizeF();
    // Fits by the tighter side, enlarging small pictures too: 4000 x 3000 in a page of 800 x 800
    // becomes 800 x 600, and a scale of 2 then makes it 1600 x 1200.
    fitted.scale(page.size(), Qt::KeepAspectRatio);
    const QSizeF scaled = fitted * shownScale();
    // The offset moves the centre, so with no offset a zoom grows evenly around the middle of the
    // page.
    const QPointF centre = page.center() + shownOffset();
    return QRectF(centre - QPointF(scaled.width(), scaled.height()) / 2, scaled);
}

void ImageViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage* shown = picture();
    if (!shown) {
        paintPlaceholder(painter);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    painter.drawImage(imageRect(), *shown);
}

void ImageViewer::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // A power makes opposite turns cancel out: a notch of 120 gives about 1.2, and one of -120
        // gives about 0.84.
        wheelZoom(std::pow(1.0015, event->angleDelta().y()));
        event->accept();
        return;
    }
    // A sideways scroll turns the page while the picture is not zoomed.
    if (!isZoomed() && std::abs(event->angleDelta().x()) >= 120 && step(event->angleDelta().x() < 0 ? 1 : -1)) {
        event->accept();
        return;
    }
    // Also reached when step() refuses the page turn, so the parent can still use the scroll.
    event->ignore();
}

void ImageViewer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position();
    m_dragging = false;
    QWidget::mousePressEvent(event);
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt)
        return;
    // Measured from the press and not from the last move, so dragChanged() gets the whole drag
    // each time and must not add the values up.
    const QPointF translation = event->position() - *m_pressAt;
    // A move of (6, 7) is about 9.2 long and is still a click; (6, 8) is exactly 10 and starts the
    // drag.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < dragThreshold)
        return;
    m_dragging = true;
    if (isZoomed())
        dragChanged(translation);
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressAt)
        return;
    const QPointF translation = event->position() - *m_pressAt;
    // Kept aside because the state is cleared before the hook runs, so the hook never sees a drag
    // still in progress.
    const bool dragged = m_dragging;
    m_pressAt.reset();
    m_dragging = false;
    if (!dragged)
        return;
    if (isZoomed())
        endDrag(translation);
    else
        swipe(translation);
}

void ImageViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    // This event stands in for the second press and leaves m_pressAt empty, so the release after
    // it does nothing.
    if (event->button() == Qt::LeftButton)
        toggleZoom();
}

void ImageViewer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        // A page that was turned uses up the key; otherwise it falls through to QWidget, which
        // leaves it to the parent.
        if (step(-1))
            return;
        break;
    case Qt::Key_Right:
        if (step(1))
            return;
        break;
    case Qt::Key_Escape:
        // As the close button does, where the viewer has one.
        if (auto* close = findChild<QAbstractButton*>(u"viewerClose"_s); close && close->isVisible())
            close->click();
        else
            dismiss();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

bool ImageViewer::event(QEvent* event)
{
    // Escape is the viewer's before it is a shortcut of the screen under it (stopping a reply).
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt send Escape as an ordinary key press, which
        // keyPressEvent() then handles.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        // A touchpad's pinch: steps of magnification from its start.
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            m_nativePinch = 1.0;
            break;
        case Qt::ZoomNativeGesture:
            // Each event brings only its own change, so the steps are multiplied: two of 0.1 give
            // 1.21. The hooks therefore get the total since the start, as they do from
            // totalScaleFactor() below.
            m_nativePinch *= 1.0 + gesture->value();
            pinchChanged(m_nativePinch);
            break;
        case Qt::EndNativeGesture:
            endPinch(m_nativePinch);
            m_nativePinch = 1.0;
            break;
        default:
            break;
        }
        return true;
    }
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // A cancelled pinch is ended like a finished one, so the screen is not left in the
            // middle of a gesture.
            if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled)
                endPinch(pinch->totalScaleFactor());
            else
                pinchChanged(pinch->totalScaleFactor());
            return true;
        }
    }
    return QWidget::event(event);
}

bool ImageViewer::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the base class returns false, so the parent still handles its own resize.
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace wyvra::ui
