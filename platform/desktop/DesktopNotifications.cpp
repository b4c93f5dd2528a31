/*
 * Posts desktop notifications over the session bus and turns clicks on them into a Qt signal.
 * notify() subscribes to ActionInvoked before it sends the asynchronous Notify call, and the id in
 * the reply goes into m_posted. onActionInvoked() later checks each incoming signal against the
 * service's current owner and that set, so both must hold before actionInvoked is emitted.
 */
#include "platform/desktop/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;

// The unique name that owns the service now; empty when none does.
QString currentOwner()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return {};
    const QDBusReply<QString> owner = bus->serviceOwner(service);
    return owner.isValid() ? owner.value() : QString();
}

} // namespace

DesktopNotifications& DesktopNotifications::shared()
{
    // Allocated once and never deleted, so no destructor runs during static teardown at exit.
    static DesktopNotifications* const instance = new DesktopNotifications();
    return *instance;
}

DesktopNotifications::DesktopNotifications() = default;

bool DesktopNotifications::isAvailable() const
{
    return !currentOwner().isEmpty();
}

void DesktopNotifications::listen()
{
    // Stays false when the connection fails, so the next notify() tries again; once true, it
    // prevents a second subscription that would deliver each click twice.
    if (m_listening)
        return;
    // Any sender: the slot itself checks that the signal comes from the name's current owner.
    m_listening = QDBusConnection::sessionBus().connect(QString(), path, interface, u"ActionInvoked"_s, this,
                                                        SLOT(onActionInvoked(QDBusMessage)));
}

void DesktopNotifications::notify(const Request& request, std::function<void(std::optional<quint32>)> posted)
{
    listen();
    QVariantMap hints;
    if (!request.desktopEntry.isEmpty())
        hints.insert(u"desktop-entry"_s, request.desktopEntry);
    if (!request.soundName.isEmpty())
        hints.insert(u"sound-name"_s, request.soundName);
    QStringList actions;
    // Actions are a flat list of key and label pairs, such as "default", "Open". The test is for
    // null, so an empty but non-null label still adds the action.
    if (!request.defaultActionLabel.isNull())
        actions << u"default"_s << request.defaultActionLabel;

    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    // The integer widths are spelled out because they form the D-Bus signature. Id 0 replaces no
    // earlier notification, and -1 leaves the expiry to the server.
    call << request.appName << quint32(0) << request.icon << request.title << request.body << actions << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, posted = std::move(posted)](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<quint32> reply = *done;
        std::optional<quint32> id;
        if (!reply.isError()) {
            id = reply.value();
            m_posted.insert(*id);
        }
        if (posted)
            posted(id);
    });
}

void DesktopNotifications::onActionInvoked(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // A signal's sender is a unique name such as ":1.42", hence the comparison with the owner and
    // not with the well-known name.
    if (arguments.size() != 2 || message.service().isEmpty() || message.service() != currentOwner())
        return;
    const quint32 id = arguments.at(0).toUInt();
    if (!m_posted.contains(id))
        return;
    Q_EMIT actionInvoked(id, arguments.at(1).toString());
}

} // namespace wyvra::platform
