/*
 * Answers whether the network counts as up and signals when that answer may have changed. It
 * follows the system's reachability unless a forced state overrides it. The forced state is atomic
 * because setForced may run on any thread, while the monitor object belongs to the network thread.
 * setForced therefore stores first and then posts the signal there, so listeners that ask isOnline
 * again see the new state.
 */
#include "platform/network/detail/ConnectivityMonitor.h"

#include "platform/log/Log.h"
#include "platform/network/detail/NetworkThread.h"

#include <QThread>

#include <atomic>

namespace wyvra::platform::detail {

namespace {

// -1: follow the system; 0: offline; 1: online.
std::atomic<int> forcedState{-1};
ConnectivityMonitor* monitor = nullptr;  // touched on the network thread only

} // namespace

ConnectivityMonitor& ConnectivityMonitor::instance()
{
    // Made on first use, so the first caller's thread becomes its home; it is deleted when that
    // thread finishes.
    if (!monitor) {
        monitor = new ConnectivityMonitor;
        connect(QThread::currentThread(), &QThread::finished, monitor, &QObject::deleteLater);
    }
    return *monitor;
}

ConnectivityMonitor::ConnectivityMonitor()
{
    connect(&m_reachability, &SystemReachability::reachabilityChanged, this, &ConnectivityMonitor::changed);
    connect(&m_reachability, &SystemReachability::sourceChanged, this, &ConnectivityMonitor::logSource);
    // The source may have settled before the connection above existed; while it is Pending,
    // sourceChanged logs it later.
    if (m_reachability.source() != SystemReachability::Source::Pending)
        logSource(m_reachability.source());
}

void ConnectivityMonitor::logSource(SystemReachability::Source source)
{
    switch (source) {
    case SystemReachability::Source::NetworkManager:
        log::info(log::network(), QStringLiteral("[UrlSession] reachability from networkmanager"));
        break;
    case SystemReachability::Source::Netlink:
        log::info(log::network(), QStringLiteral("[UrlSession] reachability from netlink"));
        break;
    case SystemReachability::Source::Pending:
    case SystemReachability::Source::None:
        log::info(log::network(), QStringLiteral("[UrlSession] no reachability backend; the network counts as up"));
        break;
    }
}

ConnectivityMonitor::~ConnectivityMonitor()
{
    // Lets a later instance() make a new monitor instead of returning a deleted one.
    monitor = nullptr;
}

bool ConnectivityMonitor::isOnline() const
{
    const int forced = forcedState.load();
    if (forced >= 0)
        return forced == 1;
    // Unknown and local-only count as up: the request itself will tell.
    return m_reachability.reachability() != SystemReachability::Reachability::Disconnected;
}

void ConnectivityMonitor::setForced(std::optional<bool> online)
{
    // true is stored as 1, false as 0, no value as -1.
    forcedState.store(online ? int(*online) : -1);
    NetworkThread::whileRunning([](QThread*, QObject* context) {
        QMetaObject::invokeMethod(context, [] {
            // Without a monitor nobody listens yet; one made later reads the stored state.
            if (monitor)
                Q_EMIT monitor->changed();
        }, Qt::QueuedConnection);
    });
}

} // namespace wyvra::platform::detail
