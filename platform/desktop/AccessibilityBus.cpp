/*
 * Reads and sets the IsEnabled property of the desktop's accessibility status over the D-Bus
 * session bus, and opens the desktop's accessibility settings. The property can be read
 * asynchronously or by blocking, and both reads interpret the answer through enabledFrom(), where
 * an empty result means unknown rather than off.
 */
#include "platform/desktop/AccessibilityBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace wyvra::platform::AccessibilityBus {

namespace {

// Properties.Get wraps its result in a D-Bus variant, which has to be unwrapped before the type
// check. An error reply, such as one after a timeout, gives nothing.
std::optional<bool> enabledFrom(const QDBusMessage& answer)
{
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = answer.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

} // namespace

void isEnabled(QObject* context, std::function<void(std::optional<bool>)> done)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued rather than called directly, so done does not run before isEnabled() has
        // returned, with or without a bus.
        QMetaObject::invokeMethod(context, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    auto call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
                                               u"Get"_s);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s;
    // The context is both the watcher's parent and the receiver of the connection: if it is
    // destroyed first, the pending call is dropped and done is not called.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        // The watcher is still emitting its signal here, so it must not be deleted directly.
        watcher->deleteLater();
        done(enabledFrom(watcher->reply()));
    });
}

std::optional<bool> isEnabledNow()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    auto call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
                                               u"Get"_s);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s;
    // Blocks the calling thread for up to 500 ms.
    return enabledFrom(bus.call(call, QDBus::Block, 500));
}

bool enable()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    auto call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
                                               u"Set"_s);
    // Properties.Set takes a variant as its third argument; a bare bool would give the call a
    // different signature.
    call << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(true));
    return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

bool openSettings()
{
    // The accessibility page of each desktop's settings program, most common first.
    const QList<QStringList> candidates{
        {u"gnome-control-center"_s, u"universal-access"_s},
        {u"systemsettings"_s, u"kcm_access"_s},
        {u"xfce4-accessibility-settings"_s},
        {u"mate-at-properties"_s},
        {u"cinnamon-settings"_s, u"universal-access"_s},
    };
    for (const auto& command : candidates) {
        const QString program = QStandardPaths::findExecutable(command.constFirst());
        // A program that is found but fails to start does not end the search. True means that a
        // process was started, not that its page appeared.
        if (!program.isEmpty() && QProcess::startDetached(program, command.mid(1)))
            return true;
    }
    return false;
}

} // namespace wyvra::platform::AccessibilityBus
