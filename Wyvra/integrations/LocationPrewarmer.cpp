#include "Wyvra/integrations/LocationPrewarmer.h"

#include "Wyvra/appgroup/CachedLocation.h"
#include "platform/time/Clock.h"

#include <cmath>

namespace wyvra {

LocationPrewarmer::LocationPrewarmer(Report report)
    : m_report(std::move(report))
{
}

// The request goes with the next turn of the event loop: at exit there is none, and its D-Bus watch
// is not torn down after the application object.
LocationPrewarmer::~LocationPrewarmer()
{
    if (!m_request)
        return;
    QObject::disconnect(m_request, nullptr, nullptr, nullptr);
    m_request->deleteLater();
}

bool LocationPrewarmer::isStale(const std::optional<QDateTime>& stored, const QDateTime& now, double maxAgeSeconds)
{
    if (!stored || !stored->isValid())
        return true;
    const double age = double(stored->msecsTo(now)) / 1000.0;
    return age < 0 || age >= maxAgeSeconds;
}

void LocationPrewarmer::prewarm(double maxAgeSeconds)
{
    if (!m_report)
        return;
    if (!isStale(WyvraDataService::cachedLocationDate(), platform::Clock::now(), maxAgeSeconds))
        return;
    requestLocation();
}

void LocationPrewarmer::requestLocation()
{
    // GeoClue's answer also says whether we may have a position: without it nothing is delivered.
    if (!m_request) {
        m_request = new platform::LocationRequest;
        QObject::connect(m_request, &platform::LocationRequest::locationsDelivered, m_request,
                         [this](const QList<platform::LocationFix>& fixes) { didUpdateLocations(fixes); });
    }
    m_request->requestLocation();
}

void LocationPrewarmer::didUpdateLocations(const QList<platform::LocationFix>& fixes)
{
    if (fixes.isEmpty() || !m_report)
        return;
    const platform::LocationFix newest = fixes.last();
    std::optional<double> accuracy;
    if (!std::isnan(newest.accuracy) && newest.accuracy >= 0)
        accuracy = newest.accuracy;
    m_report(newest.latitude, newest.longitude, accuracy);
}

} // namespace wyvra
