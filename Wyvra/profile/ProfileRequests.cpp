/*
 * Builds authorised requests to the backend, sends them and sorts the answers, with every failure
 * reported as an empty optional rather than an exception from the transport. A call runs from make
 * through send to the success check in sendForSuccess; object is a separate step that a caller
 * applies to the returned bytes. No state is kept here between calls.
 */
#include "Wyvra/profile/ProfileRequests.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/KeychainService.h"
#include "platform/network/Urls.h"

#include <chrono>

namespace wyvra::ProfileRequests {

std::optional<platform::UrlRequest> make(const QString& path, const QByteArray& method, const std::optional<json::Value>& body)
{
    // Read anew for each request, so a changed or removed token takes effect on the next call.
    const std::optional<QString> token = KeychainService::authToken();
    if (!token || token->isEmpty())
        return std::nullopt;
    QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), path);
    if (!url.isValid())
        return std::nullopt;
    platform::UrlRequest request(std::move(url));
    request.method = method;
    request.timeout = std::chrono::seconds(60);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    if (body) {
        const std::optional<QByteArray> bytes = json::compactObject(*body);
        // A body that cannot be serialised drops the whole request, rather than sending it without
        // its data.
        if (!bytes)
            return std::nullopt;
        request.setHeader("Content-Type", "application/json");
        request.body = *bytes;
    }
    return request;
}

QCoro::Task<std::optional<platform::UrlDataResult>> send(platform::UrlRequest request)
{
    // The try spans both the call and the await, so a throw from either ends as nullopt.
    try {
        auto sending = BackendClient::send(std::move(request));
        co_return co_await std::move(sending);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> sendForSuccess(QString path, QByteArray method, std::optional<json::Value> body)
{
    std::optional<platform::UrlRequest> request = make(path, method, body);
    if (!request)
        co_return std::nullopt;
    auto sending = send(std::move(*request));
    const std::optional<platform::UrlDataResult> answer = co_await std::move(sending);
    // No answer and a refusal such as 404 look the same to the caller; a 204 with no content still
    // returns an engaged, empty byte array, so test the optional and not the bytes.
    if (!answer || !answer->response.isSuccess())
        co_return std::nullopt;
    co_return answer->body;
}

std::optional<json::Value> object(const QByteArray& body)
{
    // With exceptions turned off, malformed text gives a discarded value, which fails the object
    // check just as an array or a number does.
    json::Value value = json::Value::parse(body.cbegin(), body.cend(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

} // namespace wyvra::ProfileRequests
