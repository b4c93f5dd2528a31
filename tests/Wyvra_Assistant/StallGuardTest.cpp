#include "Wyvra_Assistant/DesktopParts.h"

#include <gtest/gtest.h>

using namespace wyvra::assistant;

namespace {

struct StallGuardFixture : ::testing::Test {
    double now = 0;
    std::vector<std::function<void()>> loop;   // what runs when the event loop turns
    StallGuard guard{[this] { return now; }, [this](std::function<void()> work) { loop.push_back(std::move(work)); }};

    void turnLoop()
    {
        auto pending = std::move(loop);
        loop.clear();
        for (auto& work : pending)
            work();
    }
};

TEST_F(StallGuardFixture, PromptAnswersKeepTheBusOpen)
{
    for (const double seconds : {0.0, 0.1, 0.79}) {
        guard.took(seconds);
        EXPECT_TRUE(guard.mayAsk()) << seconds;
        EXPECT_FALSE(guard.isStalled()) << seconds;
    }
    EXPECT_TRUE(loop.empty());
}

// A late answer: nothing more is asked until the event loop turns (so our clipboard is served to the
// program that waits for it), and the polling stays away for the quiet period, counted from the last
// late answer.
TEST_F(StallGuardFixture, ALateAnswerHoldsTheRestOfTheTurnAndQuietsThePolling)
{
    guard.took(1.0);
    EXPECT_FALSE(guard.mayAsk());
    EXPECT_TRUE(guard.isStalled());
    guard.took(0.0);
    EXPECT_FALSE(guard.mayAsk());
    turnLoop();
    EXPECT_TRUE(guard.mayAsk());
    now = StallGuard::quietPeriod - 0.1;
    EXPECT_TRUE(guard.isStalled());
    guard.took(StallGuard::stallAfter);   // late again: counted anew
    turnLoop();
    now += StallGuard::quietPeriod - 0.1;
    EXPECT_TRUE(guard.isStalled());
    now += 0.2;
    EXPECT_FALSE(guard.isStalled());
    EXPECT_TRUE(guard.mayAsk());
}

} // namespace
