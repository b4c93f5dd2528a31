/*
 * Checks the claim and finish protocol that limits how often the GIF status is looked up, and the
 * GIF flag kept in the suite. A caller claims a check, and every further claim is refused until
 * finishGifStatusCheck is called. Success stores the time in the standard defaults and starts the
 * interval, while failure stores nothing and frees the claim at once.
 */
#include "Wyvra/appgroup/GifStatus.h"

#include "tests/support/AppGroupFixture.h"

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

constexpr double hour = 3600;

class GifStatusTest : public testing::AppGroupFixture {
protected:
    // The claim state outlives a single test, so it is reset both before and after each one.
    GifStatusTest() { WyvraDataService::resetGifStatusForTesting(); }
    ~GifStatusTest() override { WyvraDataService::resetGifStatusForTesting(); }

    const QDateTime t0 = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
};

TEST_F(GifStatusTest, OnlyOneCheckRunsAtATime)
{
    EXPECT_TRUE(WyvraDataService::claimGifStatusCheck(t0, hour));
    EXPECT_FALSE(WyvraDataService::claimGifStatusCheck(t0, hour));
    // A pending claim does not expire: two hours later, twice the interval, it still blocks.
    EXPECT_FALSE(WyvraDataService::claimGifStatusCheck(t0.addSecs(2 * 3600), hour));
}

TEST_F(GifStatusTest, AFailedCheckAllowsTheNextClaimAtOnce)
{
    ASSERT_TRUE(WyvraDataService::claimGifStatusCheck(t0, hour));
    WyvraDataService::finishGifStatusCheck(false, t0);
    EXPECT_TRUE(WyvraDataService::claimGifStatusCheck(t0, hour));
    EXPECT_EQ(standardDefaults().object(u"wyvra_gifs_status_checked_at"_s), QVariant());
}

TEST_F(GifStatusTest, ASuccessfulCheckHoldsOffTheNextForTheInterval)
{
    ASSERT_TRUE(WyvraDataService::claimGifStatusCheck(t0, hour));
    WyvraDataService::finishGifStatusCheck(true, t0);

    EXPECT_EQ(standardDefaults().doubleValue(u"wyvra_gifs_status_checked_at"_s), double(t0.toSecsSinceEpoch()));
    // The interval is in seconds and its end is inclusive: 3599 is refused and 3600 is granted.
    EXPECT_FALSE(WyvraDataService::claimGifStatusCheck(t0.addSecs(3599), hour));
    EXPECT_TRUE(WyvraDataService::claimGifStatusCheck(t0.addSecs(3600), hour));
}

TEST_F(GifStatusTest, ConcurrentClaimsHaveOneWinner)
{
    std::atomic<int> winners = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Threads spin until all eight exist, so that their claims really compete.
            while (!go) {
            }
            if (WyvraDataService::claimGifStatusCheck(t0, hour))
                ++winners;
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    // The winner never finishes its check, so a late thread cannot win a second claim.
    EXPECT_EQ(winners, 1);
}

TEST_F(GifStatusTest, TheGifFlagLivesInTheSuite)
{
    EXPECT_FALSE(WyvraDataService::gifsEnabled());
    WyvraDataService::setGifsEnabled(true);
    EXPECT_TRUE(WyvraDataService::gifsEnabled());
    EXPECT_TRUE(suite().boolValue(u"wyvra_gifs_enabled"_s));
}

TEST_F(GifStatusTest, WithoutASuiteTheGifFlagIsOff)
{
    withoutSuite();
    WyvraDataService::setGifsEnabled(true);
    EXPECT_FALSE(WyvraDataService::gifsEnabled());
}

} // namespace
} // namespace wyvra
