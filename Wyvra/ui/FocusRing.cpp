/*
 * Decides when a widget shows a keyboard focus ring, and draws it either within the widget's own
 * painting or on an overlay. The state is Qt's WA_KeyboardFocusChange attribute on the window: Tab
 * sets it, and an application-wide event filter, installed the first time a ring is asked about,
 * clears it on a mouse press. The overlay follows its stop's focus, paint and resize events and
 * draws with the same function as controls that paint themselves.
 */
#include "Wyvra/ui/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace wyvra::ui {
namespace {

class PointerEndsKeyboardFocus final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sits on the application, so it also sees events for objects that are not
        // widgets; this check makes the cast below valid.
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                // Clearing the attribute repaints nothing by itself. This update removes the ring,
                // and for a stop with an overlay its paint event is what queues follow().
                if (QWidget* focused = window->focusWidget())
                    focused->update();
            }
        }
        return false;
    }
};

// Lies over the whole stop, above its viewport and scroll bars, and lets every press through. It
// is shown only while the ring is: a widget over a scroll area's viewport would make every scroll
// step repaint the whole viewport.
class RingOverlay final : public QWidget {
public:
    RingOverlay(QWidget* stop, double radius) : QWidget(stop), m_stop(stop), m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
        stop->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_stop)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            follow();
            break;
        case QEvent::Paint:
            // A press of the pointer ends the ring by repainting the stop; not from inside its paint.
            QMetaObject::invokeMethod(this, &RingOverlay::follow, Qt::QueuedConnection);
            break;
        case QEvent::Resize:
            follow();
            break;
        case QEvent::ChildAdded:
            if (isVisible())
                raise();
            break;
        default:
            break;
        }
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintFocusRing(painter, *m_stop, QRectF(rect()), m_radius);
    }

private:
    void follow()
    {
        if (!showsFocusRing(*m_stop)) {
            if (isVisible())
                hide();
            return;
        }
        // Geometry and visibility are touched only when they differ: a change can repaint the
        // stop, and that paint queues follow() again.
        if (geometry() != m_stop->rect())
            setGeometry(m_stop->rect());
        if (!isVisible()) {
            raise();
            show();
        }
    }

    QWidget* m_stop;
    double m_radius;
};

void watchPointer()
{
    // The static local runs this once, so all rings share one filter. qApp must already exist.
    static PointerEndsKeyboardFocus* filter = [] {
        auto* made = new PointerEndsKeyboardFocus;
        made->setParent(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    (void)filter;
}

} // namespace

bool showsFocusRing(const QWidget& widget)
{
    watchPointer();
    return widget.hasFocus() && widget.focusPolicy() != Qt::NoFocus
        && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& painter, const QWidget& widget, const QRectF& shape, double radius)
{
    if (!showsFocusRing(widget))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so an inset of half its width keeps it inside the shape: for
    // a width of 100 the path runs from 0.75 to 99.25 and the stroke covers 0 to 100.
    painter.setPen(QPen(widget.palette().color(QPalette::Highlight), 1.5));
    painter.drawRoundedRect(shape.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    painter.restore();
}

void ringOnFocus(QWidget* stop, double radius)
{
    new RingOverlay(stop, radius);
}

} // namespace wyvra::ui
