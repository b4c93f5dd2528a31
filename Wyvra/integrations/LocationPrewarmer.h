#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/location/LocationManager.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

namespace wyvra {

// Keeps a recent position on hand for answers about nearby places: when the stored position is
// missing or stale, asks GeoClue for one fix and hands the newest of what arrives to the reporter
// (the shell's: cloud AI stores it and tells the backend). Never asks the user: GeoClue's agent
// decides whether we may have a position, and without it nothing is requested or stored. The
// do-nothing instance (no reporter) asks for nothing. Main thread.
class LocationPrewarmer : public ServiceSeam<LocationPrewarmer> {
public:
    // latitude, longitude, accuracy (absent when the fix has none).
    using Report = std::function<void(double, double, std::optional<double>)>;

    LocationPrewarmer() = default;
    explicit LocationPrewarmer(Report report);
    virtual ~LocationPrewarmer();

    // Asks for one position unless the stored one is younger than maxAgeSeconds.
    virtual void prewarm(double maxAgeSeconds);

    // Stale when missing, at least maxAgeSeconds old, or dated in the future (the clock was set
    // back, so its age says nothing).
    static bool isStale(const std::optional<QDateTime>& stored, const QDateTime& now, double maxAgeSeconds);

    // The newest fix goes to the reporter; an empty delivery is ignored.
    void didUpdateLocations(const QList<platform::LocationFix>& fixes);

protected:
    // One fix from GeoClue, delivered to didUpdateLocations; tests count the requests.
    virtual void requestLocation();

private:
    Report m_report;
    platform::LocationRequest* m_request = nullptr; // made on the first request
};

} // namespace wyvra
