/*
 * Lays a widget over a whole window and takes it away on request. present makes the cover a child
 * of the host's window, and dismiss finds it by walking up from the content, hides it, schedules
 * its deletion and then runs the callback. The cover holds the content through Qt's parent chain,
 * so deleting the cover deletes the content still inside it.
 */
#include "Wyvra/documents/EditorCover.h"

#include "Wyvra/ui/SystemColors.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace wyvra::EditorCover {

namespace {

class Cover final : public QWidget {
public:
    Cover(QWidget* window, QWidget* content, std::function<void()> onDismiss)
        : QWidget(window)
        , m_onDismiss(std::move(onDismiss))
    {
        setObjectName(u"editorCover"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        setGeometry(window->rect());
        // Qt doesn't resize a child outside a layout along with its parent, so the cover watches
        // the window's resize events.
        window->installEventFilter(this);
        raise();
        show();
        content->setFocus();
    }
    void finish()
    {
        // Held in a local so that the callback stays alive even if running it destroys the cover.
        auto onDismiss = std::move(m_onDismiss);
        hide();
        // Deferred because the call may come from a handler of a widget inside the cover.
        deleteLater();
        if (onDismiss)
            onDismiss();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // Only observes; the window still gets its event.
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ui::SystemColors::current().background);
    }

private:
    std::function<void()> m_onDismiss;
};

} // namespace

QWidget* present(QWidget* host, QWidget* content, std::function<void()> onDismiss)
{
    return new Cover(host->window(), content, std::move(onDismiss));
}

void dismiss(QWidget* content)
{
    for (QWidget* widget = content; widget; widget = widget->parentWidget())
        if (auto* cover = dynamic_cast<Cover*>(widget)) {
            cover->finish();
            return;
        }
}

} // namespace wyvra::EditorCover
