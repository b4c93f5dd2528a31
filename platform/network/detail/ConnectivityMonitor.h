#pragma once

#include "platform/network/detail/SystemReachability.h"

#include <QObject>

#include <optional>

namespace wyvra::platform::detail {

// Whether the network is up, for sessions that must wait for it or fail with
// NotConnectedToInternet: up unless the system says it is disconnected.
// Lives on the network thread; use it only there.
class ConnectivityMonitor final : public QObject {
    Q_OBJECT
public:
    static ConnectivityMonitor& instance();
    ~ConnectivityMonitor() override;

    bool isOnline() const;

    // Any thread: replaces what the system says (tests); nothing returns to the system's view.
    static void setForced(std::optional<bool> online);

Q_SIGNALS:
    void changed();

private:
    ConnectivityMonitor();

    void logSource(SystemReachability::Source source);

    SystemReachability m_reachability;
};

} // namespace wyvra::platform::detail
