#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace wyvra::platform::detail {

class RouteMonitor;

// How far the system says the network reaches. NetworkManager's state on the system bus while it
// runs; otherwise whether the kernel's routing table has a default route; Unknown when neither can
// be asked. Nothing here waits on the bus: the first reading comes from the event loop.
// Lives on the thread that made it.
class SystemReachability final : public QObject {
    Q_OBJECT
public:
    enum class Reachability { Unknown, Disconnected, Local, Site, Online };
    Q_ENUM(Reachability)
    enum class Source { Pending, NetworkManager, Netlink, None };
    Q_ENUM(Source)

    // The bus NetworkManager is looked for on (tests give a private one).
    explicit SystemReachability(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~SystemReachability() override;

    Reachability reachability() const { return m_reachability; }
    // Where the last reading came from; Pending (and Unknown) until the first is in.
    Source source() const { return m_source; }

Q_SIGNALS:
    void reachabilityChanged(Reachability reachability);
    // The first reading from a new source is in; comes after reachabilityChanged of that reading.
    void sourceChanged(Source source);

private Q_SLOTS:
    void networkManagerPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                         const QStringList& invalidated);
    void networkManagerStateChanged(uint state);

private:
    void askWhetherNetworkManagerRuns();
    void networkManagerOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    void useNetworkManager();
    void useRoutes();
    void record(Source source, Reachability reachability);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    std::unique_ptr<RouteMonitor> m_routes;
    bool m_followsNetworkManager = false;
    // Answers to questions asked before the last change of plan are dropped.
    int m_plan = 0;
    Reachability m_reachability = Reachability::Unknown;
    Source m_source = Source::Pending;
};

} // namespace wyvra::platform::detail
