#pragma once

#include "Wyvra/appgroup/CachedLocation.h"
#include "Wyvra/cloudai/CloudAIRecords.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <QList>

#include <optional>
#include <utility>

// The backend's small lookups (places near a position, the information tools) and the device's
// position: reported whenever the location service delivers a fix, and the best one known without
// waiting for a new fix. The lookups throw CloudAIError (notConfigured, httpError with the status
// and the body text), json::DecodingError for an answer without every field, and transport errors.
namespace wyvra::CloudAIService {

inline constexpr auto locationPath = "/api/v1/integrations/location";
inline constexpr auto nearbyPath = "/api/v1/integrations/places/nearby";
inline constexpr auto infoPath = "/api/v1/integrations/info/";

// "q" always, "lat" and "lng" only when given (numbers as their shortest exact text: 12.0).
QCoro::Task<NearbyResult> nearbyPlaces(QString query, std::optional<double> latitude, std::optional<double> longitude);
// The text of the information tool (its name is one path segment) for the query items.
QCoro::Task<QString> infoLookup(QString tool, QList<std::pair<QString, QString>> queryItems);
QCoro::Task<QString> lookupWeather(std::optional<QString> location); // "q" only when not empty
QCoro::Task<QString> lookupConversion(double amount, QString from, QString to);
QCoro::Task<QString> lookupDefinition(QString word);
QCoro::Task<QString> lookupWiki(QString query);
// "country": the locale's region, "IN" when it has none.
QCoro::Task<QString> lookupHolidays();

// Caches the position on the device, then POSTs it (only with a session token). Never throws; the
// answer is ignored. Callers pass the fix's accuracy when it is zero or more, and "gps".
QCoro::Task<void> updateLocation(double latitude, double longitude, std::optional<double> accuracy, QString source);
// The cached position whatever its age, else the location service's last fix when we may have it.
std::optional<WyvraDataService::LocationCoordinate> bestKnownLocation();
bool hasSessionToken();

} // namespace wyvra::CloudAIService
