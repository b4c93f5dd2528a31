/*
 * Shows desktop notifications and routes a click back to the delegate with the user info of the
 * notification clicked. Adding a request first connects to the click signal, then sends it; the
 * server's id comes back in a callback and becomes the key under which the user info is kept. A
 * click carries only that id, so the lookup table ties the two halves together.
 */
#include "Wyvra/telemetry/UserNotificationCenter.h"

#include "platform/desktop/DesktopNotifications.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

UserNotificationCenter*& installedCenter()
{
    static UserNotificationCenter* center = nullptr;
    return center;
}

} // namespace

UserNotificationCenter& UserNotificationCenter::shared()
{
    if (UserNotificationCenter* center = installedCenter())
        return *center;
    // Made on first use and not deleted, so it stays valid until the process ends.
    static UserNotificationCenter* const real = new UserNotificationCenter();
    return *real;
}

UserNotificationCenter* UserNotificationCenter::install(UserNotificationCenter* center)
{
    return std::exchange(installedCenter(), center);
}

bool UserNotificationCenter::requestAuthorization()
{
    return platform::DesktopNotifications::shared().isAvailable();
}

void UserNotificationCenter::listen()
{
    if (m_listening)
        return;
    m_listening = true;
    // Which action was chosen does not matter: every click opens what the notification names.
    connect(&platform::DesktopNotifications::shared(), &platform::DesktopNotifications::actionInvoked, this,
            [this](quint32 id, const QString&) { clicked(id); });
}

void UserNotificationCenter::add(const Request& request)
{
    listen();
    platform::DesktopNotifications::Request shown;
    shown.appName = u"Wyvra"_s;
    shown.icon = u"wyvra"_s;
    shown.desktopEntry = u"wyvra"_s;
    shown.soundName = u"message-new-instant"_s;
    shown.title = request.title;
    shown.body = request.body;
    shown.defaultActionLabel = tr("Open");
    platform::DesktopNotifications::shared().notify(
        shown, [self = QPointer<UserNotificationCenter>(this), userInfo = request.userInfo](std::optional<quint32> id) {
            // The answer may come after the centre is destroyed, and without an id no later click
            // could be matched.
            if (!self || !id)
                return;
            // Stored before the delegate is told; an id used again takes the newer user info.
            self->m_shown.insert(*id, userInfo);
            if (self->m_delegate)
                self->m_delegate->willPresent(userInfo);
        });
}

void UserNotificationCenter::clicked(quint32 id)
{
    const auto found = m_shown.constFind(id);
    if (found == m_shown.constEnd() || !m_delegate)
        return;
    m_delegate->didReceive(found.value());
}

} // namespace wyvra
