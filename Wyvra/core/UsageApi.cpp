/*
 * Usage requests go through fetchUsage() to UsageCache on the main thread, and the cache calls
 * back into requestUsage() when it needs the network. That function turns each outcome into a
 * UsageResult kind and tells BackendReachability about those that show whether the backend can be
 * reached. The range and provider calls bypass the cache and ask the backend every time.
 */
#include "Wyvra/core/UsageApi.h"

#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/UsageCache.h"
#include "platform/json/Json.h"
#include "platform/time/MainThread.h"

#include <chrono>
#include <exception>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::BackendClient {

using Kind = UsageResult::Kind;

QCoro::Task<UsageResult> fetchUsage(bool force)
{
    // UsageCache::snapshot() asserts the main thread, so the switch has to come before it.
    co_await platform::MainThread::resume();
    co_return co_await UsageCache::shared().snapshot(force);
}

QCoro::Task<std::optional<UsageSnapshot>> usageSnapshot(bool force)
{
    UsageResult result = co_await fetchUsage(force);
    if (!result.isSuccess())
        co_return std::nullopt;
    co_return std::move(result.snapshot);
}

QCoro::Task<QList<UsageRow>> usageRows(bool force)
{
    UsageResult result = co_await fetchUsage(force);
    if (!result.isSuccess())
        co_return QList<UsageRow>{};
    // The result is this coroutine's own copy; moving the rows out leaves the cached snapshot
    // whole.
    co_return std::move(result.snapshot.usage);
}

void invalidateUsage()
{
    // Off the main thread the drop is only queued, so it may not have happened yet when this
    // returns.
    if (platform::MainThread::isCurrent())
        UsageCache::shared().invalidate();
    else
        platform::MainThread::post([] { UsageCache::shared().invalidate(); });
}

QCoro::Task<UsageResult> requestUsage()
{
    // Without a token the backend answers 401, which the caller shows as signed out.
    std::optional<platform::UrlRequest> request =
        requestForPath(QString::fromLatin1(usagePath), "GET", 15s, sessionToken());
    if (!request)
        co_return UsageResult::failure(Kind::otherError);

    platform::UrlDataResult answer;
    try {
        answer = co_await quickSession().data(std::move(*request));
    } catch (const std::exception& error) {
        // Other exceptions say nothing about the connection and leave the reachability state
        // alone.
        if (!BackendReachability::isConnectivityError(error))
            co_return UsageResult::failure(Kind::otherError);
        BackendReachability::noteFailure();
        co_return UsageResult::failure(Kind::networkError);
    }

    const int status = answer.response.statusCode;
    if (answer.response.isSuccess()) {
        json::DecodeResult<UsageResponse> decoded = json::decode<UsageResponse>(answer.body);
        // A 2xx whose body does not decode is noted neither as a success nor as a failure.
        if (!decoded)
            co_return UsageResult::failure(Kind::otherError);
        BackendReachability::noteSuccess();
        // A body without models becomes an empty list, so callers need not tell the two apart.
        co_return UsageResult::success({std::move(decoded->usage), std::move(decoded->models).value_or(QList<ModelUsageRow>{})});
    }
    // A 503 counts against reachability. A 401 or 404 does not: the backend did answer.
    if (status >= 500) {
        BackendReachability::noteFailure();
        co_return UsageResult::failure(Kind::unavailable);
    }
    if (status == 401)
        co_return UsageResult::failure(Kind::unauthorized);
    co_return UsageResult::failure(Kind::otherError);
}

QCoro::Task<std::optional<RangeUsageResponse>> rangeUsage(UsageRange range)
{
    // The week gives "/api/v1/usage/me/range?range=week". The task of getDecoded() is passed on as
    // it is.
    return getDecoded<RangeUsageResponse>(QString::fromLatin1(usageRangePath) + u"?range="_s + queryValue(range));
}

QCoro::Task<std::optional<ProvidersResponse>> getProviders(QString path)
{
    return getDecoded<ProvidersResponse>(std::move(path));
}

QCoro::Task<QStringList> proxyProviders()
{
    std::optional<ProvidersResponse> response = co_await getProviders(QString::fromLatin1(proxyProvidersPath));
    // A failed call and a backend that offers no providers look the same to the caller.
    if (!response)
        co_return QStringList{};
    co_return std::move(response->providers);
}

} // namespace wyvra::BackendClient
