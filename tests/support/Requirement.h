#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

namespace wyvra::testing {

// CI must run every test: what a test needs is there or the run fails.
inline bool isContinuousIntegration()
{
    return qEnvironmentVariable("CI") == QLatin1StringView("true");
}

} // namespace wyvra::testing

// Stops the test when `condition` does not hold: a skip on a developer's machine, a failure under
// CI=true, so that a missing service never passes for a test that ran.
#define WYVRA_REQUIRE(condition, reason)                  \
    if (!(condition)) {                                   \
        if (::wyvra::testing::isContinuousIntegration())  \
            FAIL() << reason;                             \
        else                                              \
            GTEST_SKIP() << reason;                       \
    }
