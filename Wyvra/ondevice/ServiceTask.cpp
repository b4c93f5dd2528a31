/*
 * Lets coroutines wait for a ServiceTask or give up early. Each wait puts a resume callback into
 * the task's waiter list and subscribes the same callback to the awaiting side's token; whichever
 * fires first resumes the coroutine. finish() marks the task done, empties the list and posts the
 * callbacks to the main thread.
 */
#include "Wyvra/ondevice/ServiceTask.h"

#include "platform/time/MainThread.h"

#include <atomic>
#include <coroutine>

namespace wyvra {

namespace {

class FinishedOrCancelled final {
public:
    FinishedOrCancelled(ServiceTask& task, std::vector<std::function<void()>>& waiters, platform::UrlCancelToken awaiting)
        : m_task(task)
        , m_waiters(waiters)
        , m_awaiting(std::move(awaiting))
    {
    }

    bool await_ready() const { return m_task.isFinished() || m_awaiting.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The task's end and the cancellation race for the one resumption.
        auto taken = std::make_shared<std::atomic<bool>>(false);
        // The losing callback may run after the coroutine is gone, so it checks the shared flag
        // and leaves the handle alone.
        auto resume = [handle, taken] {
            if (!taken->exchange(true))
                handle.resume();
        };
        m_waiters.push_back(resume);
        m_subscription = m_awaiting.subscribe([resume] { platform::MainThread::post(resume); });
    }

    void await_resume()
    {
        if (m_subscription >= 0)
            m_awaiting.unsubscribe(m_subscription);
    }

private:
    ServiceTask& m_task;
    std::vector<std::function<void()>>& m_waiters;
    platform::UrlCancelToken m_awaiting;
    int m_subscription = -1;
};

} // namespace

void ServiceTask::finish()
{
    m_finished = true;
    // Later, not inside the finishing code.
    for (auto& waiter : std::exchange(m_waiters, {}))
        platform::MainThread::post(std::move(waiter));
}

// Holding the shared_ptr in the coroutine keeps the task, and the waiter list the awaiter refers
// to, alive during the wait.
QCoro::Task<void> awaitUnlessCancelled(std::shared_ptr<ServiceTask> task, platform::UrlCancelToken awaiting)
{
    co_await FinishedOrCancelled(*task, task->m_waiters, std::move(awaiting));
}

} // namespace wyvra
