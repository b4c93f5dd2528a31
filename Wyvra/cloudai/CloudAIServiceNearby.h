#pragma once

#include "Wyvra/appgroup/CachedLocation.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The device's position for the backend's integrations: reported whenever the location service
// delivers a fix, and the best position known without waiting for a new one.
namespace wyvra::CloudAIService {

inline constexpr auto locationPath = "/api/v1/integrations/location";

// Caches the position on the device, then POSTs it (only with a session token). Never throws; the
// answer is ignored. Callers pass the fix's accuracy when it is zero or more, and "gps".
QCoro::Task<void> updateLocation(double latitude, double longitude, std::optional<double> accuracy, QString source);
// The cached position whatever its age, else the location service's last fix when we may have it.
std::optional<WyvraDataService::LocationCoordinate> bestKnownLocation();
bool hasSessionToken();

} // namespace wyvra::CloudAIService
