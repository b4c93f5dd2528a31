/*
 * Combines two conditions into one allowed flag: the view can be seen, and the user acted in its
 * window recently. An event filter on the view, its top-level widget and the native window feeds
 * both conditions, and a single-shot timer ends the recent period. Listeners get a signal only
 * when the combined result changes.
 */
#include "Wyvra/ui/AmbientMotion.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace wyvra::ui {

namespace {

std::chrono::milliseconds testingRest{0};

std::chrono::milliseconds rest()
{
    return testingRest.count() > 0 ? testingRest : AmbientMotion::restAfter;
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return true;
    default:
        return false;
    }
}

} // namespace

AmbientMotion::AmbientMotion(QWidget* view)
    : QObject(view)
    , m_view(view)
{
    m_rest.setSingleShot(true);
    connect(&m_rest, &QTimer::timeout, this, &AmbientMotion::restTimeout);
    view->installEventFilter(this);
    if (view->isVisible()) {
        m_shown = true;
        watchWindow();
        userActed();
    }
}

void AmbientMotion::setRestAfterForTesting(std::chrono::milliseconds restAfter)
{
    testingRest = restAfter;
}

bool AmbientMotion::onScreen() const
{
    return m_shown && m_window && !m_window->isMinimized() && m_handle && m_handle->isExposed();
}

bool AmbientMotion::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // These tests are separate rather than exclusive because a top-level view is its own window,
    // so one event may have to pass through both widget branches.
    if (watched == m_handle.data()) {
        if (isUserInput(type))
            userActed();
        else if (type == QEvent::Expose)
            reconsider();
    }
    if (watched == m_window.data()) {
        if (type == QEvent::WindowStateChange)
            reconsider();
        else if (type == QEvent::ActivationChange && m_window->isActiveWindow())
            userActed();
    }
    if (watched == m_view) {
        if (type == QEvent::Show) {
            m_shown = true;
            watchWindow();
            userActed(); // coming on screen counts as the user's doing
        } else if (type == QEvent::Hide) {
            m_shown = false;
            reconsider();
        } else if (type == QEvent::ParentChange) {
            watchWindow();
        }
    }
    return QObject::eventFilter(watched, event);
}

void AmbientMotion::watchWindow()
{
    QWidget* window = m_view->window();
    if (window != m_window.data()) {
        // The view keeps the filter its constructor installed even when it is the window; removing
        // it here would lose its show and hide events.
        if (m_window && m_window.data() != m_view)
            m_window->removeEventFilter(this);
        m_window = window;
        if (window != m_view)
            window->installEventFilter(this);
    }
    // Null until the native window is created, so this is looked up again each time the view is
    // shown or gets a new parent.
    QWindow* handle = window->windowHandle();
    if (handle != m_handle.data()) {
        if (m_handle)
            m_handle->removeEventFilter(this);
        m_handle = handle;
        if (handle)
            handle->installEventFilter(this);
    }
}

void AmbientMotion::userActed()
{
    m_sinceInput.restart();
    if (m_recent)
        return; // the running rest timer looks at the time of the last input when it fires
    m_recent = true;
    m_rest.start(rest());
    reconsider();
}

void AmbientMotion::restTimeout()
{
    // Input does not restart the timer, so the remainder is worked out here. With a 12000 ms rest
    // and the last input 9000 ms after the start, the first timeout finds 3000 ms idle and waits
    // another 9000.
    const auto idle = std::chrono::milliseconds(m_sinceInput.elapsed());
    if (idle < rest()) {
        m_rest.start(rest() - idle);
        return;
    }
    m_recent = false;
    reconsider();
}

void AmbientMotion::reconsider()
{
    const bool allowed = m_recent && onScreen();
    if (allowed == m_allowed)
        return;
    m_allowed = allowed;
    Q_EMIT allowedChanged(allowed);
}

} // namespace wyvra::ui
