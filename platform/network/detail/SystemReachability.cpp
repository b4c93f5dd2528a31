/*
 * Keeps one reading of how far the network reaches, taken from NetworkManager over D-Bus or from a
 * RouteMonitor, and announces it through record(). With a bus at hand, the constructor asks
 * whether NetworkManager runs; that answer and later owner changes choose between
 * useNetworkManager() and useRoutes(). Bus replies arrive asynchronously, so each question
 * remembers m_plan and its answer is dropped once that number has moved on.
 */
#include "platform/network/detail/SystemReachability.h"

#include "platform/network/detail/RouteMonitor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra::platform::detail {

namespace {

const auto managerService = u"org.freedesktop.NetworkManager"_s;
const auto managerPath = u"/org/freedesktop/NetworkManager"_s;
const auto managerInterface = u"org.freedesktop.NetworkManager"_s;
const auto propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const auto stateProperty = u"State"_s;

// NMState: 70 CONNECTED_GLOBAL, 60 CONNECTED_SITE, 50 CONNECTED_LOCAL, 40 CONNECTING,
// 30 DISCONNECTING, 20 DISCONNECTED, 10 ASLEEP, 0 UNKNOWN.
SystemReachability::Reachability fromManagerState(uint state)
{
    using Reachability = SystemReachability::Reachability;
    switch (state) {
    case 70:
        return Reachability::Online;
    case 60:
        return Reachability::Site;
    case 50:
        return Reachability::Local;
    case 10:
    case 20:
    case 30:
        return Reachability::Disconnected;
    // Connecting (40) ends up here along with 0 and numbers not listed, so it reads as Unknown
    // rather than Disconnected.
    default:
        return Reachability::Unknown;
    }
}

// Peels off QDBusVariant wrappers until something else shows. Anything but a uint gives nothing,
// including the invalid QVariant that changed.value() returns when State is not among the changed
// properties.
std::optional<uint> managerStateFromValue(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::UInt)
        return std::nullopt;
    return value.toUInt();
}

} // namespace

SystemReachability::SystemReachability(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_watcher(managerService, bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    if (!m_bus.isConnected()) {
        // If no route socket opens either, record() runs inside the constructor, before anyone can
        // have connected to the signals; source() already says None by then.
        useRoutes();
        return;
    }
    // The signals are connected before the question goes out, so a NetworkManager that starts in
    // between is still noticed.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &SystemReachability::networkManagerOwnerChanged);
    m_bus.connect(managerService, managerPath, propertiesInterface, u"PropertiesChanged"_s, this,
                  SLOT(networkManagerPropertiesChanged(QString, QVariantMap, QStringList)));
    // Older NetworkManager announces its state only with this.
    m_bus.connect(managerService, managerPath, managerInterface, u"StateChanged"_s, this,
                  SLOT(networkManagerStateChanged(uint)));
    askWhetherNetworkManagerRuns();
}

SystemReachability::~SystemReachability() = default;

void SystemReachability::askWhetherNetworkManagerRuns()
{
    // Asked first rather than called at once: a call would start NetworkManager where it is
    // installed but not running.
    const int plan = ++m_plan;
    auto* answer = new QDBusPendingCallWatcher(m_bus.interface()->asyncCall(u"NameHasOwner"_s, managerService), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, plan] {
        answer->deleteLater();
        if (plan != m_plan)
            return;
        const QDBusPendingReply<bool> runs = *answer;
        if (!runs.isError() && runs.value())
            useNetworkManager();
        else
            useRoutes();
    });
}

void SystemReachability::networkManagerOwnerChanged(const QString&, const QString&, const QString& newOwner)
{
    if (newOwner.isEmpty()) {
        m_followsNetworkManager = false;
        // Drops an answer still due from the owner that left; useRoutes() does not move the number
        // itself.
        ++m_plan;
        useRoutes();
    } else {
        useNetworkManager();
    }
}

void SystemReachability::useNetworkManager()
{
    const int plan = ++m_plan;
    // Set before the state is known: from here on route readings are no longer recorded, and the
    // last reading stands until the answer comes.
    m_followsNetworkManager = true;
    auto call = QDBusMessage::createMethodCall(managerService, managerPath, propertiesInterface, u"Get"_s);
    call << managerInterface << stateProperty;
    // NetworkManager may have stopped since it was last seen, and asking must not start it again.
    call.setAutoStartService(false);
    auto* answer = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, plan] {
        answer->deleteLater();
        if (plan != m_plan)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        const auto state = reply.isError() ? std::nullopt : managerStateFromValue(reply.value().variant());
        if (!state) {
            // A NetworkManager that does not say its state is as good as none.
            m_followsNetworkManager = false;
            useRoutes();
            return;
        }
        // The monitor is let go only now, because until a state is in, a failed answer can still
        // fall back on its last dump.
        m_routes.reset();
        record(Source::NetworkManager, fromManagerState(*state));
    });
}

void SystemReachability::useRoutes()
{
    // An open monitor is used again. If its first dump is not in yet, nothing is recorded here and
    // the dumped signal brings the reading.
    if (m_routes && m_routes->isOpen()) {
        if (const auto hasDefaultRoute = m_routes->hasDefaultRoute())
            record(Source::Netlink, *hasDefaultRoute ? Reachability::Online : Reachability::Disconnected);
        return;
    }
    m_routes = std::make_unique<RouteMonitor>();
    if (!m_routes->isOpen()) {
        m_routes.reset();
        record(Source::None, Reachability::Unknown);
        return;
    }
    // Connecting after construction misses no dump, since the monitor reads its socket only from
    // the event loop. A failure inside its constructor shows in isOpen() above instead.
    connect(m_routes.get(), &RouteMonitor::dumped, this, [this](bool hasDefaultRoute) {
        if (!m_followsNetworkManager)
            record(Source::Netlink, hasDefaultRoute ? Reachability::Online : Reachability::Disconnected);
    });
    connect(m_routes.get(), &RouteMonitor::failed, this, [this] {
        // The monitor is still inside its own code when it emits this, so it must outlive the
        // call. Releasing it also lets the next useRoutes() make a new one.
        m_routes.release()->deleteLater();
        if (!m_followsNetworkManager)
            record(Source::None, Reachability::Unknown);
    });
}

void SystemReachability::networkManagerPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                         const QStringList&)
{
    // Other interfaces of the same object announce their properties through this signal too. Until
    // a NetworkManager reading has been recorded, changes are left to the pending Get.
    if (interface != managerInterface || !m_followsNetworkManager || m_source != Source::NetworkManager)
        return;
    if (const auto state = managerStateFromValue(changed.value(stateProperty)))
        record(Source::NetworkManager, fromManagerState(*state));
}

void SystemReachability::networkManagerStateChanged(uint state)
{
    // The same change may arrive here and as a property change; record() stays silent on the
    // second.
    if (m_followsNetworkManager && m_source == Source::NetworkManager)
        record(Source::NetworkManager, fromManagerState(state));
}

void SystemReachability::record(Source source, Reachability reachability)
{
    const bool newSource = source != m_source;
    const bool changed = reachability != m_reachability;
    // Both members are set before either signal, so a listener to reachabilityChanged already sees
    // the new source. A first reading of Unknown emits only sourceChanged, as Unknown is also the
    // starting value.
    m_source = source;
    m_reachability = reachability;
    if (changed)
        Q_EMIT reachabilityChanged(reachability);
    if (newSource)
        Q_EMIT sourceChanged(source);
}

} // namespace wyvra::platform::detail
