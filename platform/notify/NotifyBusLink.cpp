/*
 * Carries named posts over D-Bus as a signal with one string argument, sent by send() and received
 * by onPosted(). The link takes over the connection given to open(), which is disconnected by name
 * when opening fails or the link is destroyed.
 */
#include "platform/notify/NotifyBusLink.h"

#include <QDBusError>
#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace wyvra::platform::detail {

namespace {
const QString path = u"/com/orvane/wyvra/Notify"_s;
const QString interface = u"com.orvane.wyvra.Notify"_s;
const QString member = u"Posted"_s;
} // namespace

// The link has no parent, so the caller owns it. `error` must not be null, and is written only on
// failure.
NotifyBusLink* NotifyBusLink::open(QDBusConnection connection, std::function<void(const QString&)> onPosted,
                                   QString* error)
{
    if (!connection.isConnected()) {
        *error = connection.lastError().message();
        if (error->isEmpty())
            *error = u"not connected"_s;
        QDBusConnection::disconnectFromBus(connection.name());
        return nullptr;
    }
    auto* link = new NotifyBusLink(connection, std::move(onPosted));
    // No service name is given, so the signal is received from whichever connection sends it.
    if (!connection.connect(QString(), path, interface, member, link, SLOT(onPosted(QString, QDBusMessage)))) {
        *error = connection.lastError().message();
        // The destructor also disconnects the bus connection.
        delete link;
        return nullptr;
    }
    return link;
}

NotifyBusLink::NotifyBusLink(QDBusConnection connection, std::function<void(const QString&)> onPosted)
    : m_connection(std::move(connection))
    , m_onPosted(std::move(onPosted))
{
}

NotifyBusLink::~NotifyBusLink()
{
    // Copied first, because the next line replaces the connection the name comes from.
    const QString name = m_connection.name();
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

void NotifyBusLink::send(const QString& name)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal << name;
    m_connection.send(signal);
}

// Blocks the calling thread until the bus replies or the call times out.
void NotifyBusLink::flush()
{
    // Messages leave in order, so once the bus answers a ping every earlier post has left too.
    m_connection.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                     u"org.freedesktop.DBus.Peer"_s, u"Ping"_s));
}

void NotifyBusLink::onPosted(const QString& name, const QDBusMessage& message)
{
    // The bus hands our own posts back to us; those were already delivered here.
    if (message.service() == m_connection.baseService())
        return;
    m_onPosted(name);
}

} // namespace wyvra::platform::detail
