/*
 * Runs python-dbusmock's notification daemon as a child process and talks to it over the session
 * bus. The constructor waits for the service name to appear and the destructor for it to go. In
 * between, shown() reads back the Notify calls the mock has logged, and invoke() has the mock emit
 * ActionInvoked, while invokeFromElsewhere() sends that signal over a separate connection.
 */
#include "tests/support/FakeNotificationDaemon.h"

#include "tests/support/EventLoopWait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

const QString notificationService = u"org.freedesktop.Notifications"_s;
const QString notificationPath = u"/org/freedesktop/Notifications"_s;
const QString dbusMockInterface = u"org.freedesktop.DBus.Mock"_s;

bool daemonRegistered()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(notificationService).value();
}

// Removes one QDBusVariant layer; any other value comes back unchanged.
QVariant unwrapped(const QVariant& value)
{
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

FakeNotificationDaemon::FakeNotificationDaemon()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter, where the Debian package puts python-dbusmock.
    m_process.start(u"/usr/bin/python3"_s, {u"-m"_s, u"dbusmock"_s, u"--template"_s, u"notification_daemon"_s});
    // The wait also ends when the process exits, so a failed start does not use up the whole
    // timeout. Registration is therefore asked for once more afterwards.
    m_running = m_process.waitForStarted() && waitUntil([this] {
        return daemonRegistered() || m_process.state() == QProcess::NotRunning;
    }) && daemonRegistered();
}

FakeNotificationDaemon::~FakeNotificationDaemon()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    // The bus can list the name for a moment after the process has ended. Without this wait, the
    // next FakeNotificationDaemon could take the old registration for its own.
    waitUntil([] { return !daemonRegistered(); }, std::chrono::seconds(5));
}

QList<FakeNotificationDaemon::Shown> FakeNotificationDaemon::shown() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath, dbusMockInterface, u"GetMethodCalls"_s);
    call << u"Notify"_s;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QList<Shown> calls;
    // A failed call gives an empty list, just as when nothing was shown; isRunning() helps tell
    // the two apart.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    // a(tav): when, then Notify's arguments (app, replaces id, icon, summary, body, actions, hints, timeout).
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        list.beginStructure();
        quint64 when = 0;
        QVariantList arguments;
        list >> when >> arguments;
        // Closed before the size check, so that a skipped entry still moves the reader on to the
        // next one.
        list.endStructure();
        if (arguments.size() < 7)
            continue;
        Shown shown;
        shown.appName = unwrapped(arguments[0]).toString();
        shown.icon = unwrapped(arguments[2]).toString();
        shown.title = unwrapped(arguments[3]).toString();
        shown.body = unwrapped(arguments[4]).toString();
        const QVariant actions = unwrapped(arguments[5]);
        // Arrays and maps inside a variant can arrive still marshalled as a QDBusArgument, which
        // needs qdbus_cast; values already decoded take the plain conversion.
        shown.actions = actions.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(actions) : actions.toStringList();
        const QVariant hints = unwrapped(arguments[6]);
        shown.hints = hints.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(hints) : hints.toMap();
        for (auto it = shown.hints.begin(); it != shown.hints.end(); ++it)
            it.value() = unwrapped(it.value());
        calls.append(shown);
    }
    list.endArray();
    return calls;
}

bool FakeNotificationDaemon::invoke(quint32 id, const QString& action)
{
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath, dbusMockInterface, u"EmitSignal"_s);
    // The signature us announces a 32-bit unsigned id and a string, so the two arguments must keep
    // this order and these types.
    call << notificationService << u"ActionInvoked"_s << u"us"_s
         << QVariantList{QVariant::fromValue(QDBusVariant(id)), QVariant::fromValue(QDBusVariant(action))};
    // True means that the mock answered the call, not that a client has handled the signal.
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

bool FakeNotificationDaemon::invokeFromElsewhere(quint32 id, const QString& action)
{
    // A connection of its own: another unique name on the bus.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"wyvra-test-elsewhere"_s);
    QDBusMessage signal = QDBusMessage::createSignal(notificationPath, notificationService, u"ActionInvoked"_s);
    signal << id << action;
    const bool sent = other.send(signal);
    // Dropping the named connection lets the next call open a new one under the same name.
    QDBusConnection::disconnectFromBus(u"wyvra-test-elsewhere"_s);
    return sent;
}

} // namespace wyvra::testing
