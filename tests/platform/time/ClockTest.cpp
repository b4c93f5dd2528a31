/*
 * Checks that a scoped manual clock decides what Clock::now() gives, and that the system's time in
 * UTC returns with the end of the scope.
 */
#include "platform/time/Clock.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

using wyvra::platform::Clock;
using wyvra::testing::ScopedManualClock;

TEST(Clock, InstalledManualClockDrivesNowUntilItIsRemoved)
{
    {
        ScopedManualClock manual(QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC));
        EXPECT_EQ(Clock::now(), QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC));

        manual->advance(59.9);
        EXPECT_EQ(Clock::now(), QDateTime(QDate(2025, 3, 1), QTime(8, 0, 59, 900), Qt::UTC));

        manual->set(QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
        EXPECT_EQ(Clock::now().date().year(), 2030);
    }
    // The minute of slack covers the delay between two readings; a manual clock left installed
    // would still say 1 January 2030.
    const QDateTime system = QDateTime::currentDateTimeUtc();
    EXPECT_LE(std::abs(Clock::now().msecsTo(system)), 60'000);
    EXPECT_EQ(Clock::now().timeSpec(), Qt::UTC);
}
