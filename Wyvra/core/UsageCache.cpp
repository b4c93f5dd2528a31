#include "Wyvra/core/UsageCache.h"

#include "Wyvra/core/UsageApi.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"

#include <coroutine>
#include <utility>
#include <vector>

namespace wyvra {

using BackendClient::UsageResult;

// A fetch in flight that any number of callers await; all of them get its one result.
class UsageCache::Fetch final {
public:
    void finish(UsageResult result)
    {
        m_result = std::move(result);
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }

    auto operator co_await()
    {
        struct Awaiter {
            Fetch& fetch;
            bool await_ready() const noexcept { return fetch.m_result.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) { fetch.m_waiters.push_back(waiter); }
            UsageResult await_resume() const { return *fetch.m_result; }
        };
        return Awaiter{*this};
    }

private:
    std::optional<UsageResult> m_result;
    std::vector<std::coroutine_handle<>> m_waiters;
};

UsageCache& UsageCache::shared()
{
    // Never destroyed: a fetch may still finish while the process exits.
    static UsageCache* const cache = new UsageCache;
    return *cache;
}

QCoro::Task<UsageResult> UsageCache::snapshot(bool force)
{
    Q_ASSERT(platform::MainThread::isCurrent());
    if (!force && m_cached && m_cached->storedAt.msecsTo(platform::Clock::now()) < std::chrono::milliseconds(freshness).count())
        co_return UsageResult::success(m_cached->snapshot);

    // A forced ask joins a fetch in flight too: one request at a time.
    std::shared_ptr<Fetch> fetch = m_inFlight;
    if (!fetch) {
        fetch = std::make_shared<Fetch>();
        m_inFlight = fetch;
        run(fetch);
    }
    co_return co_await *fetch;
}

// The fetch runs in a task of its own, so that it ends and stores its success whatever becomes of
// the callers waiting for it.
QCoro::Task<> UsageCache::run(std::shared_ptr<Fetch> fetch)
{
    UsageResult result = co_await BackendClient::requestUsage();
    if (m_inFlight == fetch) {
        m_inFlight.reset();
        if (result.isSuccess())
            m_cached = Cached{result.snapshot, platform::Clock::now()};
    }
    fetch->finish(std::move(result));
}

void UsageCache::invalidate()
{
    Q_ASSERT(platform::MainThread::isCurrent());
    m_cached.reset();
}

void UsageCache::resetForTesting()
{
    m_cached.reset();
    m_inFlight.reset();
}

} // namespace wyvra
