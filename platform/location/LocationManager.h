#pragma once

#include <QDBusConnection>

#include <optional>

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

} // namespace wyvra::platform
