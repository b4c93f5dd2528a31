/*
 * Follows a position from its arrival to its use. An update is written to the shared settings and,
 * if there is a session, reported to the backend; a later question is answered from that cache,
 * and from the GeoClue location service only when the cache is empty. Both the backend and the
 * service are fakes, and the clock starts at a fixed moment so the stored time can be compared
 * exactly.
 */
#include "Wyvra/appgroup/CachedLocation.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIServiceNearby.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/FakeGeoClue.h"
#include "tests/support/ManualClock.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;
namespace ai = wyvra::CloudAIService;

namespace wyvra {
namespace {

using Coordinate = ds::LocationCoordinate;

class LocationTest : public testing::BackendTestFixture {
protected:
    // Reports succeed by default; a test that needs another answer clears the routes first.
    LocationTest() { backend.on("POST", "/api/v1/integrations/location").reply(200, "{}"); }
    testing::ScopedManualClock clock{QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC)};
};

TEST_F(LocationTest, APositionIsCachedFirstAndSentOnlyWithASession)
{
    testing::await(ai::updateLocation(12.0, 77.5946, 8.5, u"gps"_s));
    EXPECT_EQ(suite().object(u"wyvra_cached_lat"_s), QVariant(12.0));
    EXPECT_EQ(suite().object(u"wyvra_cached_lng"_s), QVariant(77.5946));
    // The time is stored as seconds since the epoch in a double, taken from the fixture's clock.
    EXPECT_EQ(suite().object(u"wyvra_cached_loc_at"_s), QVariant(1'750'000'000.0));
    EXPECT_EQ(backend.requestCount(), 0);

    signIn(u"token-1"_s);
    testing::await(ai::updateLocation(1.5, -2.25, 8.5, u"gps"_s));
    // Without an accuracy the key is left out of the report instead of being sent as null.
    testing::await(ai::updateLocation(3.0, 4.0, std::nullopt, u"gps"_s));
    const auto reports = backend.requests("POST", u"/api/v1/integrations/location");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0].json().object(),
              (QJsonObject{{u"latitude"_s, 1.5}, {u"longitude"_s, -2.25}, {u"source"_s, u"gps"_s}, {u"accuracy"_s, 8.5}}));
    EXPECT_EQ(reports[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(reports[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reports[1].json().object().contains(u"accuracy"_s));
    EXPECT_EQ(ds::cachedLocation(), (Coordinate{3.0, 4.0}));
}

TEST_F(LocationTest, AFailedReportStillLeavesThePositionCached)
{
    signIn(u"token-1"_s);
    backend.clearRoutes();
    backend.on("POST", "/api/v1/integrations/location").reply(500, "{}");
    // An exception would fail the test here, so this also shows that a refused report does not
    // reach the caller.
    testing::await(ai::updateLocation(5.0, 6.0, std::nullopt, u"gps"_s));
    EXPECT_EQ(ds::cachedLocation(), (Coordinate{5.0, 6.0}));
}

TEST_F(LocationTest, TheCachedPositionAnswersWhateverItsAge)
{
    // A service is running as well, so the cache is not the sole source that could answer. The
    // position is then five days old.
    testing::FakeGeoClue geoClue;
    ASSERT_TRUE(geoClue.isRunning());
    ds::setCachedLocation(Coordinate{48.1, 11.6});
    clock->advance(5 * 86400);
    EXPECT_EQ(ai::bestKnownLocation(), (Coordinate{48.1, 11.6}));
}

TEST_F(LocationTest, WithoutACachedPositionTheLocationServiceAnswersWhenItGrantsUsOne)
{
    {
        // Each fake lives in its own block and is gone before the next starts. The position found
        // here is not cached, or the refusing service below would seem to answer with it.
        testing::FakeGeoClue geoClue(QJsonObject{{u"latitude"_s, 52.52}, {u"longitude"_s, 13.405}});
        ASSERT_TRUE(geoClue.isRunning());
        EXPECT_EQ(ai::bestKnownLocation(), (Coordinate{52.52, 13.405}));
    }
    {
        testing::FakeGeoClue refusing(QJsonObject{{u"authorized"_s, false}});
        ASSERT_TRUE(refusing.isRunning());
        EXPECT_FALSE(ai::bestKnownLocation());
    }
    {
        testing::FakeGeoClue noFixYet(QJsonObject{{u"fix"_s, false}});
        ASSERT_TRUE(noFixYet.isRunning());
        EXPECT_FALSE(ai::bestKnownLocation());
    }
    // Refusal, no fix yet and no service at all end alike, with no position and no exception.
    testing::NoGeoClue none;
    EXPECT_FALSE(ai::bestKnownLocation());
}

TEST_F(LocationTest, ASessionTokenIsASessionOnlyWhenNotEmpty)
{
    EXPECT_FALSE(ai::hasSessionToken());
    signIn(u"token-1"_s);
    EXPECT_TRUE(ai::hasSessionToken());
}

} // namespace
} // namespace wyvra
