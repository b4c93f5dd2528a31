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
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                if (QWidget* focused = window->focusWidget())
                    focused->update();
            }
        }
        return false;
    }
};

// Lies over the whole stop, above its viewport and scroll bars, and lets every press through.
class RingOverlay final : public QWidget {
public:
    RingOverlay(QWidget* stop, double radius) : QWidget(stop), m_stop(stop), m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        stop->installEventFilter(this);
        follow();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_stop)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            update();
            break;
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::ChildAdded:
            follow();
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
        setGeometry(m_stop->rect());
        raise();
    }

    QWidget* m_stop;
    double m_radius;
};

void watchPointer()
{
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
    painter.setPen(QPen(widget.palette().color(QPalette::Highlight), 1.5));
    painter.drawRoundedRect(shape.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    painter.restore();
}

void ringOnFocus(QWidget* stop, double radius)
{
    new RingOverlay(stop, radius);
}

} // namespace wyvra::ui
