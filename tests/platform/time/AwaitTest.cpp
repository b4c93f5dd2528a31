/*
 * Checks await(), which lets plain test code wait for a coroutine's value, and which fails the
 * test and throws once its time limit has passed.
 */
#include "tests/support/Await.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <coroutine>

using namespace std::chrono_literals;
using wyvra::testing::await;
using wyvra::testing::AwaitTimeout;

namespace {

QCoro::Task<int> immediately() { co_return 1; }

QCoro::Task<int> afterATimer()
{
    co_await QCoro::sleepFor(20ms);
    co_return 2;
}

// suspend_always passes its handle to nobody, so nothing can resume this coroutine.
QCoro::Task<> never() { co_await std::suspend_always{}; }

void awaitNeverWithShortTimeout()
{
    try {
        // The exception is swallowed, which leaves the recorded failure for the caller to check.
        await(never(), 50ms);
    } catch (const AwaitTimeout&) {
    }
}

} // namespace

TEST(Await, GivesTheValueOfATaskThatFinishesAtOnceOrLater)
{
    EXPECT_EQ(await(immediately()), 1);
    EXPECT_EQ(await(afterATimer()), 2);
}

TEST(Await, FailsTheTestInsteadOfHangingWhenTheTaskNeverFinishes)
{
    EXPECT_NONFATAL_FAILURE(awaitNeverWithShortTimeout(), "did not finish within 50 ms");
}
