/*
 * Sends prepared requests to the backend over two sessions, each made once per process, with
 * resource timeouts of 60 s and 600 s. send picks the session, asks retryDecision whether a lost
 * connection allows a second try, and hands the answer to the revocation check before returning
 * it. Statuses are not judged here: a 404 comes back as a result, not as an exception.
 * jitteredDelay stands apart from this and only computes a waiting time.
 */
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/CancellableSend.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/core/SessionRevocation.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSessionConfiguration.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <limits>

namespace wyvra::BackendClient {

using platform::UrlDataResult;
using platform::UrlError;
using platform::UrlRequest;
using platform::UrlSession;
using platform::UrlSessionConfiguration;

namespace {

// The two sessions differ in these arguments alone; a change in the body reaches both.
UrlSessionConfiguration backendConfiguration(std::chrono::seconds resourceTimeout, bool waitsForConnectivity)
{
    UrlSessionConfiguration configuration = UrlSessionConfiguration::defaultConfiguration();
    configuration.requestTimeout = std::chrono::seconds(30);
    configuration.resourceTimeout = resourceTimeout;
    configuration.waitsForConnectivity = waitsForConnectivity;
    configuration.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCacheData;
    // Read once: a session already made keeps the languages it started with.
    const auto headers = WyvraDataService::backendHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        configuration.additionalHeaders.set(it.key(), it.value());
    return configuration;
}

// Made on first use, once per process (a function-local static is safe when first uses race).
const UrlSession& standardSession()
{
    static const UrlSession session(backendConfiguration(std::chrono::seconds(60), true));
    return session;
}

const UrlSession& longRunningSession()
{
    static const UrlSession session(backendConfiguration(std::chrono::seconds(600), false));
    return session;
}

} // namespace

// The token made here is held by nobody else, so a caller of this form cannot cancel through it.
QCoro::Task<UrlDataResult> send(UrlRequest request, bool longRunning, std::optional<bool> retry)
{
    return send(std::move(request), platform::UrlCancelToken(), longRunning, retry);
}

QCoro::Task<UrlDataResult> send(UrlRequest request, platform::UrlCancelToken cancel, bool longRunning, std::optional<bool> retry)
{
    const UrlSession& session = longRunning ? longRunningSession() : standardSession();
    const bool mayRepeat = retryDecision(request.method, retry);

    std::optional<UrlDataResult> result;
    try {
        // Passed without std::move, because the repeat and the revocation check need the request
        // again.
        result = co_await session.data(request, cancel);
    } catch (const UrlError& error) {
        // Only a lost connection that may be repeated goes on, with result still empty. The repeat
        // has to stand after the handler, since C++ does not allow co_await inside a catch block.
        if (error.code() != UrlError::NetworkConnectionLost || !mayRepeat)
            throw;
    }
    // The one repeat; whatever it throws is what the caller sees.
    if (!result)
        result = co_await session.data(request, cancel);

    SessionRevocation::recordIfRevoked(&result->response, result->body, &request);
    co_return std::move(*result);
}

bool retryDecision(const QByteArray& method, std::optional<bool> retry)
{
    // An explicit value wins both ways: true lets a POST be repeated, false stops a GET.
    if (retry)
        return *retry;
    const QByteArray name = method.isEmpty() ? QByteArray("GET") : method.toUpper();
    return std::ranges::any_of(idempotentMethods, [&](std::string_view idempotent) {
        return QByteArrayView(name) == QByteArrayView(idempotent.data(), qsizetype(idempotent.size()));
    });
}

std::uint64_t jitteredDelay(double seconds)
{
    // The negated form also catches NaN, which "seconds <= 0" would let through to the cast.
    if (!(seconds > 0))
        return 0;
    // A factor from the closed range [0.75, 1.25]: 2^53 + 1 equally likely steps.
    constexpr quint64 steps = quint64(1) << 53;
    // bounded leaves out its upper limit, hence the + 1: step can equal steps, which gives the
    // full factor 1.25. For 2 s the result lies between 1.5 and 2.5 billion nanoseconds.
    const quint64 step = QRandomGenerator::system()->bounded(steps + 1);
    const double factor = 0.75 + 0.5 * (double(step) / double(steps));
    const double nanoseconds = seconds * factor * 1'000'000'000.0;
    // 2^64 as a double; anything at or above it (or infinite) does not fit.
    constexpr double limit = 18446744073709551616.0;
    // Must come before the cast, as converting a double that does not fit is undefined behaviour.
    if (nanoseconds >= limit)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nanoseconds);
}

} // namespace wyvra::BackendClient
