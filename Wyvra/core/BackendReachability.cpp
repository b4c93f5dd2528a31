/*
 * Tells callers whether to hold back after failures. noteFailure shuts the gate for the current
 * interval and lengthens the next one; noteSuccess opens it and returns to the first interval. The
 * shared state is touched only on one serial queue, and callers wait for that work to finish. The
 * gate stops nothing by itself: callers ask isBackingOff, and decide with isConnectivityError
 * which errors to report, since noteFailure does not look at the cause.
 */
#include "Wyvra/core/BackendReachability.h"

#include "Wyvra/core/DomainError.h"
#include "platform/network/UrlError.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "platform/time/SerialQueue.h"

#include <QDateTime>

#include <algorithm>
#include <array>

namespace wyvra::BackendReachability {

namespace {

using platform::UrlError;

constexpr qint64 initialIntervalMs = 60'000;
constexpr qint64 maximumIntervalMs = 300'000;

constexpr std::array connectivityCodes = {
    UrlError::TimedOut,           UrlError::CannotFindHost,         UrlError::CannotConnectToHost,
    UrlError::NetworkConnectionLost, UrlError::DnsLookupFailed,     UrlError::ResourceUnavailable,
    UrlError::NotConnectedToInternet, UrlError::InternationalRoamingOff, UrlError::CallIsActive,
    UrlError::DataNotAllowed,     UrlError::SecureConnectionFailed,
};

// Serves as a marker too: it lies before any real clock reading, so the gate is open, and
// noteSuccess compares with it to see whether a failure was recorded.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Read and written only from work on the queue.
struct State {
    QDateTime backoffUntil = distantPast();
    qint64 firstIntervalMs = initialIntervalMs;
    // The length of the next back-off, not of the one running.
    qint64 intervalMs = initialIntervalMs;
};

State state;

platform::SerialQueue& queue()
{
    // Never destroyed: callers may report from other threads while the process exits.
    static platform::SerialQueue* const reachQueue = new platform::SerialQueue(QStringLiteral("com.orvane.wyvra.backend.reach"));
    return *reachQueue;
}

bool isConnectivityCode(int code)
{
    return std::ranges::find(connectivityCodes, code) != connectivityCodes.end();
}

} // namespace

bool isBackingOff()
{
    return queue().sync([] { return platform::Clock::now() < state.backoffUntil; });
}

void noteFailure()
{
    queue().sync([] {
        // Uses the interval before doubling it, so failures in a row shut the gate for 60, 120,
        // 240 and then 300 s, 480 being cut to the maximum.
        state.backoffUntil = platform::Clock::now().addMSecs(state.intervalMs);
        state.intervalMs = std::min(state.intervalMs * 2, maximumIntervalMs);
    });
}

void noteSuccess()
{
    // Reading and clearing happen in one piece of work, so of two successes arriving together only
    // one sees the failure and posts.
    const bool wasFailing = queue().sync([] {
        // Compared with the marker, not the clock: a back-off that has run out still counts as
        // failing until a success.
        const bool failing = state.backoffUntil != distantPast();
        state.backoffUntil = distantPast();
        state.intervalMs = state.firstIntervalMs;
        return failing;
    });
    // Posted after the queue's work is done, so observers do not run inside it.
    if (wasFailing)
        platform::NotificationCenter::shared().post(QString::fromLatin1(backendAnsweredAgain));
}

std::chrono::milliseconds backoffRemaining()
{
    // With the gate open the distance is negative and is raised to 0.
    return queue().sync([] { return std::chrono::milliseconds(std::max<qint64>(0, platform::Clock::now().msecsTo(state.backoffUntil))); });
}

bool isConnectivityError(const std::exception& error)
{
    if (const auto* urlError = dynamic_cast<const UrlError*>(&error))
        return isConnectivityCode(urlError->code());
    // The domain is compared first, because another domain may use the same numbers for other
    // errors.
    if (const auto* domainError = dynamic_cast<const DomainError*>(&error))
        return domainError->domain() == UrlError::domain && isConnectivityCode(domainError->code());
    return false;
}

bool isConnectivityError(const std::exception_ptr& error)
{
    if (!error)
        return false;
    // An exception_ptr can be examined only by throwing it again.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return isConnectivityError(caught);
    } catch (...) {
        return false;
    }
}

void resetForTesting()
{
    queue().sync([] { state = State{}; });
}

void setFirstIntervalForTesting(std::chrono::milliseconds interval)
{
    // Both are set, so that a success returns to the short interval too: 10 ms gives 10, 20, 40
    // ms, then 10 again after a success.
    queue().sync([interval] {
        state.firstIntervalMs = interval.count();
        state.intervalMs = interval.count();
    });
}

} // namespace wyvra::BackendReachability
