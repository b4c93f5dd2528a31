#include "Wyvra/core/BackendReachability.h"

#include "Wyvra/core/DomainError.h"
#include "platform/network/UrlError.h"
#include "platform/time/Clock.h"
#include "platform/time/SerialQueue.h"

#include <QDateTime>

#include <algorithm>
#include <array>

namespace wyvra::BackendReachability {

namespace {

using platform::UrlError;

constexpr qint64 initialIntervalSeconds = 60;
constexpr qint64 maximumIntervalSeconds = 300;

constexpr std::array connectivityCodes = {
    UrlError::TimedOut,           UrlError::CannotFindHost,         UrlError::CannotConnectToHost,
    UrlError::NetworkConnectionLost, UrlError::DnsLookupFailed,     UrlError::ResourceUnavailable,
    UrlError::NotConnectedToInternet, UrlError::InternationalRoamingOff, UrlError::CallIsActive,
    UrlError::DataNotAllowed,     UrlError::SecureConnectionFailed,
};

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Read and written only from work on the queue.
struct State {
    QDateTime backoffUntil = distantPast();
    qint64 intervalSeconds = initialIntervalSeconds;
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
        state.backoffUntil = platform::Clock::now().addSecs(state.intervalSeconds);
        state.intervalSeconds = std::min(state.intervalSeconds * 2, maximumIntervalSeconds);
    });
}

void noteSuccess()
{
    queue().sync([] {
        state.backoffUntil = distantPast();
        state.intervalSeconds = initialIntervalSeconds;
    });
}

bool isConnectivityError(const std::exception& error)
{
    if (const auto* urlError = dynamic_cast<const UrlError*>(&error))
        return isConnectivityCode(urlError->code());
    if (const auto* domainError = dynamic_cast<const DomainError*>(&error))
        return domainError->domain() == UrlError::domain && isConnectivityCode(domainError->code());
    return false;
}

bool isConnectivityError(const std::exception_ptr& error)
{
    if (!error)
        return false;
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
    noteSuccess();
}

} // namespace wyvra::BackendReachability
