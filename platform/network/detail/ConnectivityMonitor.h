#pragma once

#include <QObject>

#include <optional>

class QNetworkInformation;

namespace wyvra::platform::detail {

// Whether the network is up, for sessions that must wait for it or fail with
// NotConnectedToInternet. QNetworkInformation where a backend loads, else always up.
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

    QNetworkInformation* m_information = nullptr;
};

} // namespace wyvra::platform::detail
