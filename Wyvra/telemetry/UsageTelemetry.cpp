#include "Wyvra/telemetry/UsageTelemetry.h"

#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/json/JsonValue.h"

#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace wyvra {

namespace {

QCoro::Task<void> send(platform::UrlRequest request)
{
    try {
        const platform::UrlDataResult result = co_await BackendClient::quickSession().data(std::move(request));
        if (result.response.statusCode <= 499)
            BackendReachability::noteSuccess();
    } catch (const std::exception& error) {
        if (BackendReachability::isConnectivityError(error))
            BackendReachability::noteFailure();
    }
}

} // namespace

void UsageTelemetry::logUsage(const QString& path, const json::Value& record)
{
    if (BackendReachability::isBackingOff())
        return;
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(path, "POST", 60s, BackendClient::sessionToken());
    const std::optional<QByteArray> body = json::compactObject(record);
    if (!request || !body)
        return;
    request->setHeader("Content-Type", "application/json");
    request->body = *body;
    send(std::move(*request));
}

} // namespace wyvra
