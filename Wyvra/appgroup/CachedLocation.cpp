/*
 * Keeps one coordinate and the time it was stored as three separate doubles in the suite.
 * setCachedLocation writes or removes all three, while the coordinate and its time are read by
 * separate calls that each go to the suite.
 */
#include "Wyvra/appgroup/CachedLocation.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/time/Clock.h"

#include <cmath>

namespace wyvra::WyvraDataService {

namespace {

// Fixed for the life of the process, which works because these keys carry no user scope.
const QString latitudeKey = QString::fromLatin1(cachedLatitudeKey);
const QString longitudeKey = QString::fromLatin1(cachedLongitudeKey);
const QString dateKey = QString::fromLatin1(cachedLocationAtKey);

} // namespace

void setCachedLocation(const std::optional<LocationCoordinate>& location)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    if (!location) {
        defaults->remove(latitudeKey);
        defaults->remove(longitudeKey);
        defaults->remove(dateKey);
        return;
    }
    defaults->setDouble(latitudeKey, location->latitude);
    defaults->setDouble(longitudeKey, location->longitude);
    defaults->setDouble(dateKey, double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0);
}

std::optional<LocationCoordinate> cachedLocation()
{
    const auto defaults = sharedDefaults();
    // Presence is tested apart from the value because a plain double cannot say "missing", and 0
    // is a real latitude and longitude.
    if (!defaults || !defaults->object(latitudeKey).isValid() || !defaults->object(longitudeKey).isValid())
        return std::nullopt;
    return LocationCoordinate{defaults->doubleValue(latitudeKey), defaults->doubleValue(longitudeKey)};
}

std::optional<QDateTime> cachedLocationDate()
{
    const auto defaults = sharedDefaults();
    if (!defaults || !defaults->object(dateKey).isValid())
        return std::nullopt;
    const double seconds = defaults->doubleValue(dateKey);
    // Rounded because the stored fraction is inexact: 1005 ms is stored as 1.005, and 1.005 *
    // 1000.0 comes out just below 1005, which truncation would turn into 1004.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

} // namespace wyvra::WyvraDataService
