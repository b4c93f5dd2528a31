#pragma once

#include <QDateTime>

#include <optional>

// The device's last known location, kept globally (not per user) and removed at sign-out.
namespace wyvra::WyvraDataService {

inline constexpr auto cachedLatitudeKey = "wyvra_cached_lat";      // double, degrees
inline constexpr auto cachedLongitudeKey = "wyvra_cached_lng";     // double, degrees
inline constexpr auto cachedLocationAtKey = "wyvra_cached_loc_at"; // seconds since 1970

struct LocationCoordinate {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const LocationCoordinate&, const LocationCoordinate&) = default;
};

// Stores the coordinate with Clock::now() as its time; nothing removes all three keys.
void setCachedLocation(const std::optional<LocationCoordinate>& location);
// Only when both latitude and longitude are stored.
std::optional<LocationCoordinate> cachedLocation();
std::optional<QDateTime> cachedLocationDate();

} // namespace wyvra::WyvraDataService
