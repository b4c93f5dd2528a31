#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QDBusMessage;

namespace wyvra::platform {

struct LocationFix {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double accuracy = -1;  // metres; below 0 when unknown
};

// The device's position from GeoClue2 (the desktop's location service, on the system bus). The
// first use asks GeoClue for a client of ours and starts it; GeoClue's agent decides whether we
// may have a position, and the client's latest fix is the manager's last location. Without
// GeoClue, or when it refuses us, there is no location. Blocking D-Bus calls with short
// timeouts; any thread.
class LocationManager final {
public:
    // Whether GeoClue runs and lets us have a position (it started our client).
    static bool isAuthorized();
    // The client's latest fix; nothing before the first fix, or without authorisation. Never waits
    // for a new fix.
    static std::optional<LocationFix> lastLocation();

    // The bus on which GeoClue is looked for (tests: their private session bus); nothing puts the
    // system bus back. Forgets the client.
    static void useBusForTesting(std::optional<QDBusConnection> bus);
};

// One request for the device's position, as a location manager's delegate sees it: whether we may
// have a position, then the fixes GeoClue delivers (oldest first). requestLocation() asks GeoClue
// off the main thread and delivers the client's current fix, or the next one GeoClue announces
// (its LocationUpdated signal), once. Main thread.
class LocationRequest final : public QObject {
    Q_OBJECT
public:
    explicit LocationRequest(QObject* parent = nullptr);
    ~LocationRequest() override;

    bool isAuthorized() const { return m_authorized; }
    void requestLocation();

Q_SIGNALS:
    void authorizationChanged(bool authorized);
    void locationsDelivered(const QList<wyvra::platform::LocationFix>& fixes);

private Q_SLOTS:
    // QtDBus connects signals by slot signature only.
    void onLocationUpdated(const QDBusMessage& message);

private:
    QCoro::Task<void> request();
    QCoro::Task<void> deliverAt(QString locationPath);
    void stopWatching();

    bool m_authorized = false;
    std::optional<QString> m_watchedClient;
};

} // namespace wyvra::platform
