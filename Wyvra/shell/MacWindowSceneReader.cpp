#include "Wyvra/shell/MacWindowSceneReader.h"

#include <QEvent>
#include <QScreen>

namespace wyvra {

MacWindowSceneReader::MacWindowSceneReader(OnScene onScene, QWidget* parent)
    : QWidget(parent)
    , m_onScene(std::move(onScene))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

void MacWindowSceneReader::setOnScene(OnScene onScene)
{
    m_onScene = std::move(onScene);
}

bool MacWindowSceneReader::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        // Taken out of a window: forget it, so that coming back reports again.
        m_window = nullptr;
        if (isVisible())
            enteredWindow();
        break;
    case QEvent::Show:
        enteredWindow();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void MacWindowSceneReader::enteredWindow()
{
    QWidget* top = window();
    if (top == this || !top->isVisible() || top == m_window)
        return;
    m_window = top;
    if (m_onScene)
        m_onScene(top);
}

QSize MacWindowSceneReader::mainWindowMinimumSize(QSize screen)
{
    return QSize(std::min(std::max(screen.width() - 40, 800), 1080), std::min(std::max(screen.height() - 100, 520), 680));
}

void MacWindowSceneReader::configureMainWindow(QWidget* window)
{
    if (QScreen* screen = window->screen())
        window->setMinimumSize(mainWindowMinimumSize(screen->geometry().size()));
    // Linux window managers list windows by their title, so the title stays.
}

} // namespace wyvra
