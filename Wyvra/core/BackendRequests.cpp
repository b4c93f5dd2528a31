/*
 * Builds requests to the backend and sends them on one shared session, turning errors and refusals
 * into false or nothing. A path goes through requestForPath, which joins it to the backend's
 * address, and then backendRequest, which adds headers, method, timeout and token. sendJSON and
 * detail::authorisedGet both send through exchange, but the first stops without a stored token
 * while the second goes on unsigned and can hand the answer to SessionRevocation.
 */
#include "Wyvra/core/BackendRequests.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/SessionRevocation.h"
#include "platform/network/UrlSessionConfiguration.h"
#include "platform/network/Urls.h"

#include <cmath>
#include <exception>

namespace wyvra::BackendClient {

using platform::UrlDataResult;
using platform::UrlRequest;
using platform::UrlSession;
using platform::UrlSessionConfiguration;

namespace {

// Sends on the quick session; nothing when no answer came.
QCoro::Task<std::optional<UrlDataResult>> exchange(UrlRequest request)
{
    // Nothing stands for "no answer" only: an HTTP error such as 404 still arrives as a result
    // with its status, which the two senders test themselves.
    try {
        co_return co_await quickSession().data(std::move(request));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

} // namespace

UrlRequest backendRequest(QUrl url, QByteArray method, std::chrono::milliseconds timeout,
                          const std::optional<QString>& token)
{
    UrlRequest request(std::move(url));
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    WyvraDataService::applyBackendHeaders(request);
    request.method = std::move(method);
    request.timeout = timeout;
    if (token && !token->isEmpty())
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

std::optional<QString> sessionToken()
{
    std::optional<QString> token = WyvraDataService::authToken();
    // With an empty token folded into nothing, callers need to test presence alone. sendJSON would
    // otherwise take an empty text for a stored session and send without "Authorization".
    if (token && token->isEmpty())
        return std::nullopt;
    return token;
}

std::optional<UrlRequest> requestForPath(const QString& path, QByteArray method, std::chrono::milliseconds timeout,
                                         const std::optional<QString>& token)
{
    QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), path);
    if (!url.isValid())
        return std::nullopt;
    return backendRequest(std::move(url), std::move(method), timeout, token);
}

const UrlSession& quickSession()
{
    // Built once on the first call, even when threads race for it; the session is const, so its
    // configuration has to be complete before it is constructed.
    static const UrlSession session([] {
        UrlSessionConfiguration configuration = UrlSessionConfiguration::ephemeralConfiguration();
        configuration.requestTimeout = std::chrono::seconds(10);
        configuration.waitsForConnectivity = false;
        return configuration;
    }());
    return session;
}

QCoro::Task<bool> sendJSON(QString path, QByteArray method, std::optional<json::Value> body,
                           std::chrono::milliseconds timeout)
{
    const std::optional<QString> token = sessionToken();
    if (!token)
        co_return false;
    std::optional<UrlRequest> request = requestForPath(path, std::move(method), timeout, token);
    if (!request)
        co_return false;
    // No body, as for a DELETE, also means no "Content-Type".
    if (body) {
        std::optional<QByteArray> bytes = json::compactObject(*body);
        if (!bytes)
            co_return false;
        request->setHeader("Content-Type", "application/json");
        request->body = std::move(*bytes);
    }

    const std::optional<UrlDataResult> result = co_await exchange(std::move(*request));
    co_return result && result->response.isSuccess();
}

namespace detail {

QCoro::Task<std::optional<QByteArray>> authorisedGet(QString path, std::chrono::milliseconds timeout,
                                                     RevocationCheck check)
{
    std::optional<UrlRequest> request = requestForPath(path, "GET", timeout, sessionToken());
    if (!request)
        co_return std::nullopt;

    // Sent as a copy, not moved, because the revocation check below still needs the request.
    std::optional<UrlDataResult> result = co_await exchange(*request);
    if (!result)
        co_return std::nullopt;
    // Comes before the status test, which returns on a refused answer and would keep it from the
    // check.
    if (check == RevocationCheck::applied)
        SessionRevocation::recordIfRevoked(&result->response, result->body, &*request);
    if (!result->response.isSuccess())
        co_return std::nullopt;
    co_return std::move(result->body);
}

} // namespace detail

} // namespace wyvra::BackendClient
