/*
 * Checks the backoff kept by BackendReachability, where a failure starts a pause and a success
 * ends it, and which errors count as connectivity errors. The state sits behind static calls and
 * outlives a test, so the fixture resets it before and after each one. A manual clock moves time
 * without real waiting, and expectPauseOf leaves it at the end of the pause, so steps within a
 * test build on each other.
 */
#include "Wyvra/core/BackendReachability.h"

#include "Wyvra/core/DomainError.h"
#include "platform/network/UrlError.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using platform::UrlError;

class BackendReachabilityTest : public ::testing::Test {
protected:
    BackendReachabilityTest() { BackendReachability::resetForTesting(); }
    ~BackendReachabilityTest() override { BackendReachability::resetForTesting(); }

    // True while backing off just before `seconds` from now and open at `seconds`; the clock ends there.
    void expectPauseOf(double seconds)
    {
        clock->advance(seconds - 0.001);
        EXPECT_TRUE(BackendReachability::isBackingOff()) << "pause shorter than " << seconds << " s";
        clock->advance(0.001);
        EXPECT_FALSE(BackendReachability::isBackingOff()) << "pause longer than " << seconds << " s";
    }

    testing::ScopedManualClock clock;
};

TEST_F(BackendReachabilityTest, StartsOpen)
{
    EXPECT_FALSE(BackendReachability::isBackingOff());
}

TEST_F(BackendReachabilityTest, EachFailureRestartsThePauseWithTheNextLongerInterval)
{
    BackendReachability::noteFailure();
    expectPauseOf(60);
    // Puts the interval back to its start, so the two failures below give 120 s and not a longer
    // pause.
    BackendReachability::resetForTesting();

    BackendReachability::noteFailure();
    BackendReachability::noteFailure();
    expectPauseOf(120);

    // A failure during a pause replaces its end with now plus the current interval.
    BackendReachability::noteFailure();
    // The third failure began a 240 s pause, of which 140 s remain here. The fourth must give a
    // full 300 s from now, neither keeping the old end nor adding to it.
    clock->advance(100);
    BackendReachability::noteFailure();
    expectPauseOf(300);
}

TEST_F(BackendReachabilityTest, PausesRunningOutKeepTheInterval)
{
    // The interval doubles from 60 s and is capped: after 240 s comes 300 s, not 480 s. A pause
    // that merely runs out does not reset it.
    for (const double pause : {60.0, 120.0, 240.0, 300.0, 300.0}) {
        SCOPED_TRACE(pause);
        BackendReachability::noteFailure();
        expectPauseOf(pause);
    }
}

TEST_F(BackendReachabilityTest, SuccessEndsThePauseAndResetsTheInterval)
{
    // Two failures bring the interval to 120 s, so a third without the success between would pause
    // for 240 s. The 60 s at the end therefore proves the reset.
    BackendReachability::noteFailure();
    BackendReachability::noteFailure();
    ASSERT_TRUE(BackendReachability::isBackingOff());

    BackendReachability::noteSuccess();
    EXPECT_FALSE(BackendReachability::isBackingOff());

    BackendReachability::noteFailure();
    expectPauseOf(60);
}

TEST_F(BackendReachabilityTest, ConnectivityErrorsAreTheUrlDomainsOutOfReachCodes)
{
    const int connectivity[] = {-1001, -1003, -1004, -1005, -1006, -1008, -1009, -1018, -1019, -1020, -1200};
    for (const int code : connectivity) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(BackendReachability::isConnectivityError(UrlError(code)));
        EXPECT_TRUE(BackendReachability::isConnectivityError(DomainError(QString(UrlError::domain), code)));
        EXPECT_TRUE(BackendReachability::isConnectivityError(std::make_exception_ptr(UrlError(code))));
    }
    for (const int code : {-999, -1011, -1002, -1202, 0}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(BackendReachability::isConnectivityError(UrlError(code)));
    }
    // A code that counts in the URL domain is refused under another one, so domain and code must
    // both match.
    EXPECT_FALSE(BackendReachability::isConnectivityError(DomainError(u"ImageGen"_s, -1009)));
    EXPECT_FALSE(BackendReachability::isConnectivityError(std::runtime_error("offline")));
    // An exception pointer may hold something that is not a std::exception, or nothing at all;
    // both give false.
    EXPECT_FALSE(BackendReachability::isConnectivityError(std::make_exception_ptr(42)));
    EXPECT_FALSE(BackendReachability::isConnectivityError(std::exception_ptr()));
}

} // namespace
} // namespace wyvra
