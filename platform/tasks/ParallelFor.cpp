#include "platform/tasks/ParallelFor.h"

#include "platform/tasks/LongWorkPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace wyvra::platform {

namespace {

struct Shared {
    explicit Shared(qsizetype total, const std::function<void(qsizetype)>& job)
        : count(total)
        , work(job)
    {
    }
    const qsizetype count;
    // Valid while the caller waits, which it does until every taken index is done; a helper that
    // takes none never touches it.
    const std::function<void(qsizetype)>& work;
    std::atomic<qsizetype> next{0};
    std::mutex mutex;
    std::condition_variable allDone;
    qsizetype done = 0;

    void drain()
    {
        qsizetype finished = 0;
        for (qsizetype i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            work(i);
            ++finished;
        }
        if (finished == 0)
            return;
        std::lock_guard lock(mutex);
        done += finished;
        if (done == count)
            allDone.notify_all();
    }
};

} // namespace

void parallelFor(qsizetype count, const std::function<void(qsizetype)>& work, QThreadPool* pool)
{
    if (count <= 0)
        return;
    if (count == 1) {
        work(0);
        return;
    }
    // Helpers may stay as long as the whole loop, so by default they come from the long-work
    // pool, one for each other core (that pool has more threads than cores).
    qsizetype helpers = count - 1;
    if (!pool) {
        pool = &longWorkPool();
        helpers = std::min<qsizetype>(helpers, QThread::idealThreadCount() - 1);
    }
    auto shared = std::make_shared<Shared>(count, work);
    // Only threads free now are asked: nothing is left queued behind other work.
    helpers = std::min<qsizetype>(helpers, pool->maxThreadCount());
    for (qsizetype h = 0; h < helpers; ++h)
        if (!pool->tryStart([shared] { shared->drain(); }))
            break;
    shared->drain();
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == count; });
}

} // namespace wyvra::platform
