#include "Wyvra/ui/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

using namespace Qt::StringLiterals;

namespace wyvra::ui {

namespace {

const auto portalService = u"org.freedesktop.portal.Desktop"_s;
const auto portalPath = u"/org/freedesktop/portal/desktop"_s;
const auto settingsInterface = u"org.freedesktop.portal.Settings"_s;
const auto appearanceGroup = u"org.freedesktop.appearance"_s;
const auto colorSchemeKey = u"color-scheme"_s;

// The portal wraps the value in one or two variants depending on its version.
std::optional<Scheme> schemeFromPortalValue(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint preference = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return preference == 1 ? Scheme::dark : Scheme::light; // 0 no preference, 2 prefers light
}

} // namespace

ColorScheme& ColorScheme::shared()
{
    static auto* instance = new ColorScheme; // lives until exit, like the application
    return *instance;
}

ColorScheme::ColorScheme()
{
    if (qApp)
        qApp->installEventFilter(this);
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The portal may be missing (no desktop session): the call fails at once with ServiceUnknown.
    auto call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    call << appearanceGroup << colorSchemeKey;
    const QDBusMessage answer = bus.call(call, QDBus::Block, 500);
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
        m_desktop = schemeFromPortalValue(answer.arguments().constFirst());
    bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

Scheme ColorScheme::scheme() const
{
    if (m_forced)
        return *m_forced;
    if (m_desktop)
        return *m_desktop;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Scheme::dark : Scheme::light;
}

void ColorScheme::force(std::optional<Scheme> scheme)
{
    const Scheme before = this->scheme();
    m_forced = scheme;
    if (this->scheme() != before)
        Q_EMIT changed();
}

void ColorScheme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != appearanceGroup || key != colorSchemeKey)
        return;
    const Scheme before = scheme();
    m_desktop = schemeFromPortalValue(value.variant());
    if (scheme() != before)
        Q_EMIT changed();
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event)
{
    // Without a portal the palette is the only sign of a change of scheme.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_forced && !m_desktop)
        Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}

} // namespace wyvra::ui
