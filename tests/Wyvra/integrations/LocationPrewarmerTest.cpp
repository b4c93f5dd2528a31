/*
 * Tests when LocationPrewarmer asks for a position and what it passes on. prewarm compares the age
 * of the stored fix with a limit, under a manual clock; didUpdateLocations takes a delivery of
 * fixes and hands the newest to a reporter callback. The first tests count or feed these steps
 * directly, and the last runs the whole path against a fake GeoClue service.
 */
#include "Wyvra/appgroup/CachedLocation.h"
#include "Wyvra/integrations/LocationPrewarmer.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeGeoClue.h"
#include "tests/support/ManualClock.h"

#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Fix = platform::LocationFix;

// The accuracy is optional in the comparison too, so a missing accuracy and an accuracy of 0 are
// different reports.
struct Reported {
    double latitude;
    double longitude;
    std::optional<double> accuracy;
    friend bool operator==(const Reported&, const Reported&) = default;
};

class LocationPrewarmerTest : public testing::BackendTestFixture {
protected:
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    // Built from start, so it has to be declared after it.
    testing::ScopedManualClock clock{start};
    QList<Reported> reported;
    LocationPrewarmer::Report recorder()
    {
        return [this](double latitude, double longitude, std::optional<double> accuracy) {
            reported.append({latitude, longitude, accuracy});
        };
    }
    // Writes only the time of the stored fix, in seconds since 1970; no value removes the key, as
    // if nothing had been stored.
    void storeFixAt(std::optional<double> secondsSince1970)
    {
        if (!secondsSince1970) {
            suite().remove(QString::fromLatin1(WyvraDataService::cachedLocationAtKey));
            return;
        }
        suite().setDouble(QString::fromLatin1(WyvraDataService::cachedLocationAtKey), *secondsSince1970);
    }
};

// Counts the requests instead of asking GeoClue.
struct CountingPrewarmer final : LocationPrewarmer {
    using LocationPrewarmer::LocationPrewarmer;
    int requests = 0;
    void requestLocation() override { ++requests; }
};

TEST_F(LocationPrewarmerTest, APositionIsAskedForOnlyWhenTheStoredOneIsMissingStaleOrFromTheFuture)
{
    const double now = double(start.toSecsSinceEpoch());
    struct Case {
        const char* name;
        std::optional<double> storedAt;
        int requests;
    };
    // A fix is fresh while its age is at least 0 and below 1,800 s: 1,799.5 passes and 1,800 does
    // not. One dated 60 s ahead has a negative age and is asked for again, or it would count as
    // fresh for too long.
    const QList<Case> cases{
        {"nothing stored", std::nullopt, 1},
        {"10 s old", now - 10, 0},
        {"1,799.5 s old", now - 1799.5, 0},
        {"exactly 1,800 s old", now - 1800, 1},
        {"a day old", now - 86400, 1},
        {"dated a minute ahead", now + 60, 1},
    };
    for (const auto& c : cases) {
        storeFixAt(c.storedAt);
        CountingPrewarmer prewarmer(recorder());
        prewarmer.prewarm(1800);
        EXPECT_EQ(prewarmer.requests, c.requests) << c.name;
    }
}

TEST_F(LocationPrewarmerTest, TheStandInWithoutAReporterAsksForNothing)
{
    storeFixAt(std::nullopt);
    CountingPrewarmer prewarmer;
    prewarmer.prewarm(1800);
    EXPECT_EQ(prewarmer.requests, 0);
}

TEST_F(LocationPrewarmerTest, OnlyTheNewestFixOfADeliveryIsReportedWithAnAccuracyWhenItIsValid)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        QList<Fix> fixes;
        std::optional<Reported> sent;
    };
    // A negative accuracy or one that is not a number is left out, but the position is still
    // reported; 0 is valid and kept.
    const QList<Case> cases{
        {"none", {}, std::nullopt},
        {"three: the last", {{1, 2, 5}, {3, 4, 6}, {12.5, 77.25, 7.25}}, Reported{12.5, 77.25, 7.25}},
        {"accuracy -1", {{-33.5, 151.25, -1}}, Reported{-33.5, 151.25, std::nullopt}},
        {"accuracy 0", {{1.5, 2.5, 0}}, Reported{1.5, 2.5, 0.0}},
        {"accuracy not a number", {{1.5, 2.5, nan}}, Reported{1.5, 2.5, std::nullopt}},
    };
    for (const auto& c : cases) {
        reported.clear();
        LocationPrewarmer prewarmer(recorder());
        prewarmer.didUpdateLocations(c.fixes);
        if (!c.sent) {
            EXPECT_TRUE(reported.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(reported.size(), 1) << c.name;
        EXPECT_EQ(reported.first(), *c.sent) << c.name;
    }
}

TEST_F(LocationPrewarmerTest, GeoClueFixesReachTheReporterOnlyWhenWeMayHaveThem)
{
    storeFixAt(std::nullopt);
    {
        // Lives in its own block, so this service is gone before the refusing one starts.
        testing::FakeGeoClue geoClue(QJsonObject{{u"latitude"_s, 52.52}, {u"longitude"_s, 13.405}, {u"accuracy"_s, 20.0}});
        ASSERT_TRUE(geoClue.isRunning());
        LocationPrewarmer prewarmer(recorder());
        prewarmer.prewarm(1800);
        ASSERT_TRUE(testing::waitUntil([this] { return !reported.isEmpty(); }));
        EXPECT_EQ(reported.first(), (Reported{52.52, 13.405, 20.0}));
    }
    reported.clear();
    testing::FakeGeoClue refusing(QJsonObject{{u"authorized"_s, false}});
    ASSERT_TRUE(refusing.isRunning());
    LocationPrewarmer prewarmer(recorder());
    prewarmer.prewarm(1800);
    // That nothing arrives cannot be waited for as a condition, so the event loop runs for a fixed
    // time before the check.
    QTest::qWait(200);
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_FALSE(WyvraDataService::cachedLocationDate().has_value()) << "nothing is stored";
}

} // namespace
} // namespace wyvra
