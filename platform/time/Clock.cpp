/*
 * Keeps one process-wide clock behind a mutex. now() copies the shared pointer under the lock and
 * reads the time after releasing it, so a clock replaced meanwhile stays alive until that read
 * ends.
 */
#include "platform/time/Clock.h"

#include <mutex>

namespace wyvra::platform {

namespace {

std::mutex clockMutex;

std::shared_ptr<Clock>& current()
{
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace

QDateTime SystemClock::currentTime() const
{
    return QDateTime::currentDateTimeUtc();
}

QDateTime Clock::now()
{
    return installed()->currentTime();
}

std::shared_ptr<Clock> Clock::install(std::shared_ptr<Clock> clock)
{
    if (!clock)
        clock = std::make_shared<SystemClock>();
    std::lock_guard guard(clockMutex);
    std::swap(current(), clock);
    return clock;
}

std::shared_ptr<Clock> Clock::installed()
{
    std::lock_guard guard(clockMutex);
    return current();
}

} // namespace wyvra::platform
