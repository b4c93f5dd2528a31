/*
 * Checks that parallelFor() does each index exactly once and returns even when the pool has no
 * thread to lend. The calling thread therefore has to do work itself, be it the test's or one of
 * the pool's. A mistake here would block rather than fail, so both tests run under a HangWatchdog.
 */
#include "platform/tasks/ParallelFor.h"
#include "tests/support/HangWatchdog.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace std::chrono_literals;
using wyvra::platform::parallelFor;
using wyvra::testing::HangWatchdog;

namespace {

// Every index is done once, whoever does it.
void expectEachOnce(qsizetype count, QThreadPool* pool)
{
    // Atomic because several threads may count at once. They are read right after parallelFor()
    // returns, so it must not return while an index is still being done.
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    parallelFor(count, [&](qsizetype i) { seen[size_t(i)].fetch_add(1); }, pool);
    for (qsizetype i = 0; i < count; ++i)
        EXPECT_EQ(seen[size_t(i)].load(), 1) << i;
}

TEST(ParallelForTest, DoesEveryIndexOnceFromAnyThreadEvenWithThePoolFull)
{
    const HangWatchdog watchdog("parallelFor on a full pool", 120s);
    struct Case {
        const char* name;
        int poolThreads;
        bool fromPoolThread; // called from a task of the same pool
        bool poolHeld;       // every other thread of the pool is busy meanwhile
        qsizetype count;
    };
    const Case cases[] = {
        {"nothing", 2, false, false, 0},
        {"one index", 2, false, false, 1},
        {"many, pool free", 4, false, false, 1000},
        {"many, pool held", 1, false, true, 200},
        {"from the pool's only thread", 1, true, false, 200},
        {"from a pool thread, the others held", 2, true, true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QThreadPool pool;
        pool.setMaxThreadCount(c.poolThreads);
        QSemaphore release;
        // A caller from the pool needs a thread of its own: of 2 threads, 1 is held and 1 calls.
        // Called from outside, a pool of 1 has that one held.
        const int held = c.poolHeld ? c.poolThreads - (c.fromPoolThread ? 1 : 0) : 0;
        QSemaphore holding;
        for (int h = 0; h < held; ++h)
            pool.start([&] {
                holding.release();
                release.acquire();
            });
        // Waits until the holders really occupy their threads; otherwise the call could find a
        // free one and the case would prove nothing. With none held it passes at once.
        holding.acquire(held);
        if (c.fromPoolThread) {
            QSemaphore finished;
            pool.start([&] {
                expectEachOnce(c.count, &pool);
                finished.release();
            });
            finished.acquire();
        } else {
            expectEachOnce(c.count, &pool);
        }
        release.release(held);
        // The pool's tasks refer to the semaphores of this pass, so they must have ended before
        // those go out of scope.
        pool.waitForDone();
    }
}

TEST(ParallelForTest, NestedCallsFromEveryThreadOfAOneThreadPoolFinish)
{
    const HangWatchdog watchdog("nested parallelFor", 120s);
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<int> leaves = 0;
    QSemaphore finished;
    for (int twice = 0; twice < 2; ++twice)
        pool.start([&] {
            // With one pool thread, the outer call and the inner ones run on the very thread that
            // the task occupies. Waiting for another to become free would never end.
            parallelFor(8, [&](qsizetype) { parallelFor(16, [&](qsizetype) { leaves.fetch_add(1); }, &pool); }, &pool);
            finished.release();
        });
    parallelFor(4, [&](qsizetype) { parallelFor(16, [&](qsizetype) { leaves.fetch_add(1); }, &pool); }, &pool);
    finished.acquire(2);
    // 256 leaves from the two pool tasks and 64 from the test's thread make 320.
    EXPECT_EQ(leaves.load(), 2 * 8 * 16 + 4 * 16);
    pool.waitForDone();
}

} // namespace
