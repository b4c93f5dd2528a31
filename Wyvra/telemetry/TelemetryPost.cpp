/*
 * Sends one JSON report and feeds the outcome to the back-off gate. post checks the gate, builds
 * the whole request on the calling thread, then starts send on the main thread, directly or by a
 * posted call. Only the session's address is kept, so the session must outlive the request.
 */
#include "Wyvra/telemetry/TelemetryPost.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/time/MainThread.h"

#include <exception>

using namespace std::chrono_literals;

namespace wyvra::TelemetryPost {

namespace {

QCoro::Task<void> send(const platform::UrlSession* session, platform::UrlRequest request)
{
    try {
        const platform::UrlDataResult result = co_await session->data(std::move(request));
        // Any answer up to 499 proves the backend reachable, even a 404. A 5xx reports neither
        // success nor failure.
        if (result.response.statusCode <= 499)
            BackendReachability::noteSuccess();
    } catch (const std::exception& error) {
        // Other errors say nothing about reachability and leave the gate as it is.
        if (BackendReachability::isConnectivityError(error))
            BackendReachability::noteFailure();
    } catch (...) {
    }
}

} // namespace

void post(const platform::UrlSession& session, const QString& path, const json::Value& body, EmptyToken emptyToken)
{
    if (BackendReachability::isBackingOff())
        return;
    std::optional<platform::UrlRequest> request = BackendClient::requestForPath(path, "POST", 60s, std::nullopt);
    if (!request)
        return;
    request->setHeader("Content-Type", "application/json");
    // Without a stored token the report still goes out, just without the header.
    if (const std::optional<QString> token = WyvraDataService::authToken();
        token && (!token->isEmpty() || emptyToken == EmptyToken::sent))
        request->setHeader("Authorization", "Bearer " + token->toUtf8());
    request->body = json::compactObject(body).value_or(QByteArray());

    // Sessions answer on a thread with an event loop: the main thread's, whoever called.
    if (platform::MainThread::isCurrent())
        send(&session, std::move(*request));
    else
        platform::MainThread::post([session = &session, request = std::move(*request)]() mutable {
            send(session, std::move(request));
        });
}

} // namespace wyvra::TelemetryPost
