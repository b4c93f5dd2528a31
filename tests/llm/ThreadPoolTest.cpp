#include "llm/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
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
