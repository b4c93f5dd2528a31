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

QSize MacWindowSceneReader::mainWindowMinimumSize(QSize available)
{
    // Desktops tile windows side by side: the main view works at half of a small screen. On a
    // small screen (1600 × 1000 at scale 2) the frame and its title bar still have to fit.
    return QSize(std::min(640, std::max(0, available.width() - frameSidesAllowance)),
                 std::min(520, std::max(0, available.height() - titleBarAllowance)));
}

void MacWindowSceneReader::configureMainWindow(QWidget* window)
{
    if (QScreen* screen = window->screen())
        window->setMinimumSize(mainWindowMinimumSize(screen->availableGeometry().size()));
    // Linux window managers list windows by their title, so the title stays.
}

} // namespace wyvra
