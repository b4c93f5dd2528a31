#include "llm/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

using wyvra::llm::ThreadPool;

namespace {

// Many loops back to back, as a decode step runs them: every index of every loop is visited
// exactly once, and nothing of one loop leaks into the next (workers wake at odd times).
TEST(ThreadPool, VisitsEveryIndexOnceInEveryLoop)
{
    for (int threads : {1, 2, 5, 12}) { // 12: more threads than CI has cores, so some wake late
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        std::mt19937 random(threads);
        for (int loop = 0; loop < 2000; ++loop) {
            const int64_t count = random() % 300;
            const int64_t grain = 1 + random() % 20;
            std::vector<std::atomic<int>> visits(count);
            pool.parallelFor(count, grain, [&](int64_t begin, int64_t end) {
                ASSERT_LE(0, begin);
                ASSERT_LE(end, count);
                for (int64_t i = begin; i < end; ++i)
                    visits[i].fetch_add(1);
            });
            for (int64_t i = 0; i < count; ++i)
                ASSERT_EQ(visits[i].load(), 1) << "loop " << loop << ", index " << i;
        }
    }
}

// Workers idle long enough to sleep are woken by the next loop and take part in it (a lost wake-up
// would leave the caller alone), and a pool whose workers sleep still stops.
TEST(ThreadPool, WorkersWakeFromSleepForTheNextLoop)
{
    ThreadPool pool(4);
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::mutex mutex;
        std::set<std::thread::id> seen;
        pool.parallelFor(64, 1, [&](int64_t, int64_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
        EXPECT_GT(seen.size(), 1u) << "round " << round;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Workers that have not started by the time the pool goes still see the stop (this hung once).
TEST(ThreadPool, StopsWorkersThatStartLate)
{
    for (int i = 0; i < 200; ++i) {
        ThreadPool pool(4);
        if (i % 2)
            pool.parallelFor(100, 1, [](int64_t, int64_t) {});
    }
}

} // namespace
