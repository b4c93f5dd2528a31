#include "Wyvra/cloudai/CloudAIServiceNearby.h"

#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/json/JsonValue.h"
#include "platform/location/LocationManager.h"

#include <chrono>

using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

QCoro::Task<void> updateLocation(double latitude, double longitude, std::optional<double> accuracy, QString source)
{
    WyvraDataService::setCachedLocation(WyvraDataService::LocationCoordinate{latitude, longitude});
    const std::optional<QString> token = BackendClient::sessionToken();
    if (!token)
        co_return;
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(locationPath), "POST", 10s, token);
    if (!request)
        co_return;
    json::Value body = {{"latitude", latitude}, {"longitude", longitude}, {"source", source}};
    if (accuracy)
        body["accuracy"] = *accuracy;
    co_await sendReport(std::move(*request), body);
}

std::optional<WyvraDataService::LocationCoordinate> bestKnownLocation()
{
    if (const auto cached = WyvraDataService::cachedLocation())
        return cached;
    if (const auto fix = platform::LocationManager::lastLocation())
        return WyvraDataService::LocationCoordinate{fix->latitude, fix->longitude};
    return std::nullopt;
}

bool hasSessionToken()
{
    return BackendClient::sessionToken().has_value();
}

} // namespace wyvra::CloudAIService
