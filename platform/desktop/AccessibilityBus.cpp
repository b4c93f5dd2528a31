#include "platform/desktop/AccessibilityBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace wyvra::platform::AccessibilityBus {

std::optional<bool> isEnabled()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    auto call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
                                               u"Get"_s);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s;
    const QDBusMessage answer = bus.call(call, QDBus::Block, 500);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = answer.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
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
        if (!program.isEmpty() && QProcess::startDetached(program, command.mid(1)))
            return true;
    }
    return false;
}

} // namespace wyvra::platform::AccessibilityBus
