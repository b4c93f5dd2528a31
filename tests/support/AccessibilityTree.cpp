/*
 * Queries accessible objects with plain D-Bus calls. connect() asks the session bus where the
 * accessibility bus is and opens a second connection to it, which the other methods then use. A
 * node is just a service name and an object path, so each method sends a new call and nothing is
 * cached. Failed calls show up as an empty list or nullopt, without a reason.
 */
#include "tests/support/AccessibilityTree.h"

#include "tests/support/EventLoopWait.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

const QString accessibleInterface = u"org.a11y.atspi.Accessible"_s;

// Asks without blocking the event loop: the program asked may be this one.
std::optional<QDBusMessage> ask(const QDBusConnection& bus, const QDBusMessage& call)
{
    // The call's own limit of 10 s is shorter than the 15 s wait, so a silent peer normally ends
    // as an error reply, and the wait is the backstop.
    QDBusPendingCall pending = bus.asyncCall(call, 10'000);
    if (!waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(15)))
        return std::nullopt;
    const QDBusMessage reply = pending.reply();
    // Replies without arguments are refused here too, which is why callers can take
    // arguments().first() unchecked.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply;
}

QDBusMessage method(const AccessibleNode& node, const QString& interface, const QString& name)
{
    return QDBusMessage::createMethodCall(node.service, node.path, interface, name);
}

// Unpacks an array of (service, object path) structures. The begin and end calls must mirror that
// nesting, and the path needs QDBusObjectPath because D-Bus gives it a type other than string.
QList<AccessibleNode> readNodes(const QDBusArgument& argument)
{
    QList<AccessibleNode> nodes;
    argument.beginArray();
    while (!argument.atEnd()) {
        AccessibleNode node;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> node.service >> path;
        argument.endStructure();
        node.path = path.path();
        nodes << node;
    }
    argument.endArray();
    return nodes;
}

} // namespace

std::optional<AccessibilityTree> AccessibilityTree::connect()
{
    const QDBusMessage where = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s,
                                                              u"GetAddress"_s);
    const auto answer = ask(QDBusConnection::sessionBus(), where);
    if (!answer)
        return std::nullopt;
    const QString address = answer->arguments().first().toString();
    // Qt keeps connections by name, so a second connect() in the same process gets the connection
    // already held under this one.
    QDBusConnection bus = QDBusConnection::connectToBus(address, u"wyvra-test-accessibility-tree"_s);
    if (!bus.isConnected())
        return std::nullopt;
    return AccessibilityTree(bus);
}

QList<AccessibleNode> AccessibilityTree::applicationsOf(qint64 processId) const
{
    QList<AccessibleNode> found;
    const AccessibleNode registry{u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s};
    // The registry's children are the applications. A node does not carry a process id, so the bus
    // itself is asked who owns each service name; applications without an answer are skipped.
    for (const AccessibleNode& application : children(registry)) {
        auto call = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                   u"org.freedesktop.DBus"_s, u"GetConnectionUnixProcessID"_s);
        call << application.service;
        const auto answer = ask(m_bus, call);
        if (answer && answer->arguments().first().toLongLong() == processId)
            found << application;
    }
    return found;
}

QList<AccessibleNode> AccessibilityTree::children(const AccessibleNode& node) const
{
    const auto answer = ask(m_bus, method(node, accessibleInterface, u"GetChildren"_s));
    if (!answer)
        return {};
    return readNodes(answer->arguments().first().value<QDBusArgument>());
}

std::optional<uint> AccessibilityTree::role(const AccessibleNode& node) const
{
    const auto answer = ask(m_bus, method(node, accessibleInterface, u"GetRole"_s));
    if (!answer)
        return std::nullopt;
    return answer->arguments().first().toUInt();
}

std::optional<QString> AccessibilityTree::name(const AccessibleNode& node) const
{
    auto call = method(node, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    call << accessibleInterface << u"Name"_s;
    const auto answer = ask(m_bus, call);
    if (!answer)
        return std::nullopt;
    // Name is a property, not a method, so the reply wraps the string in a variant that has to be
    // opened first.
    return answer->arguments().first().value<QDBusVariant>().variant().toString();
}

std::optional<QString> AccessibilityTree::text(const AccessibleNode& node) const
{
    auto call = method(node, u"org.a11y.atspi.Text"_s, u"GetText"_s);
    // Start and end offsets; an end of -1 stands for the end of the text.
    call << 0 << -1;
    const auto answer = ask(m_bus, call);
    if (!answer)
        return std::nullopt;
    return answer->arguments().first().toString();
}

QList<AccessibleNode> AccessibilityTree::descendants(const AccessibleNode& root, int limit) const
{
    QList<AccessibleNode> found{root};
    // The list is both result and queue: i walks over nodes while their children are appended
    // behind it. The limit is checked before a node is expanded, not while adding. With a limit of
    // 5, a root with 3 children gives 4 nodes; if the first child has 4 of its own, the result is
    // 8.
    for (qsizetype i = 0; i < found.size() && found.size() < limit; ++i)
        found << children(found[i]);
    return found;
}

} // namespace wyvra::testing
