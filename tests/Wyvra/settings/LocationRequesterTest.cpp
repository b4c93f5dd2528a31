/*
 * Checks how a location fix becomes a POST to the backend, both when fixes are handed straight to
 * the requester and when they come through a fake GeoClue service. The fixture signs in and sets
 * up the route, and the tests compare the JSON bodies the backend recorded. A fake service is
 * created before the requester or view that will talk to it. Tests that expect silence wait a
 * fixed time, since there is no event to wait for.
 */
#include "Wyvra/settings/LocationRequester.h"
#include "Wyvra/settings/SettingsView.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeGeoClue.h"

#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Fix = platform::LocationFix;

class LocationReport : public testing::BackendTestFixture {
protected:
    LocationReport()
    {
        backend.on("POST", "/api/v1/integrations/location").reply(200, "{}");
        signIn(u"token-1"_s);
    }
    // Returns the bodies of all location requests since the test began, in the order received, so
    // last() is the newest report.
    QList<QJsonObject> reports() const
    {
        QList<QJsonObject> bodies;
        for (const auto& request : backend.requests("POST", u"/api/v1/integrations/location"))
            bodies.append(request.json().object());
        return bodies;
    }
};

// From a delivery of several fixes only the last is sent, with its coordinates unrounded. The
// accuracy is left out when it is negative or not a number. Zero is valid and is sent: -1 gives no
// "accuracy" key, 0 gives "accuracy": 0.
TEST_F(LocationReport, TheNewestFixOfADeliveryIsReportedWithAnAccuracyOnlyWhenItIsValid)
{
    struct Case {
        const char* name;
        QList<Fix> fixes;
        std::optional<QJsonObject> sent;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QList<Case> cases{
        {"none", {}, std::nullopt},
        {"three: the last", {{1, 2, 5}, {3, 4, 6}, {12.971598765, 77.594566789, 7.25}},
         QJsonObject{{u"latitude"_s, 12.971598765}, {u"longitude"_s, 77.594566789}, {u"source"_s, u"gps"_s}, {u"accuracy"_s, 7.25}}},
        {"accuracy -1", {{-33.5, 151.25, -1}}, QJsonObject{{u"latitude"_s, -33.5}, {u"longitude"_s, 151.25}, {u"source"_s, u"gps"_s}}},
        {"accuracy 0", {{1.5, 2.5, 0}}, QJsonObject{{u"latitude"_s, 1.5}, {u"longitude"_s, 2.5}, {u"source"_s, u"gps"_s}, {u"accuracy"_s, 0}}},
        {"accuracy not a number", {{1.5, 2.5, nan}}, QJsonObject{{u"latitude"_s, 1.5}, {u"longitude"_s, 2.5}, {u"source"_s, u"gps"_s}}},
    };
    for (const auto& c : cases) {
        // The backend keeps its requests across the cases, so each case counts from what is
        // already there.
        const qsizetype before = reports().size();
        LocationRequester requester;
        requester.didUpdateLocations(c.fixes);
        if (!c.sent) {
            // An empty delivery must send nothing; the pause gives an unwanted request time to
            // arrive before the count is compared.
            QTest::qWait(100);
            EXPECT_EQ(reports().size(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(backend.waitForRequests(before + 1)) << c.name;
        EXPECT_EQ(reports().last(), *c.sent) << c.name;
    }
}

// Creating the list must not ask for the location; showing it does. The first wait proves the
// silence, and the report after show() carries the fix the fake service was given.
TEST_F(LocationReport, TheSettingsListReportsTheFixGeoClueGivesOnceItIsOnScreen)
{
    testing::FakeGeoClue geoClue(QJsonObject{{u"latitude"_s, 52.52}, {u"longitude"_s, 13.405}, {u"accuracy"_s, 0.0}});
    ASSERT_TRUE(geoClue.isRunning());
    SettingsView view;
    QTest::qWait(100);
    EXPECT_TRUE(reports().isEmpty()) << "nothing is asked before the list is shown";
    view.show();
    ASSERT_TRUE(testing::waitUntil([this] { return !reports().isEmpty(); }));
    EXPECT_EQ(reports().first(),
              (QJsonObject{{u"latitude"_s, 52.52}, {u"longitude"_s, 13.405}, {u"source"_s, u"gps"_s}, {u"accuracy"_s, 0}}));
    EXPECT_TRUE(view.locationRequester()->isAuthorized());
}

// The service grants access but has no fix at first. The requester keeps waiting, reports the
// first fix announced, and ignores the second, since one start() stands for one report.
TEST_F(LocationReport, WithoutAFixYetTheNextOneGeoClueAnnouncesIsReportedOnce)
{
    testing::FakeGeoClue geoClue(QJsonObject{{u"fix"_s, false}});
    ASSERT_TRUE(geoClue.isRunning());
    LocationRequester requester;
    requester.start();
    // Waits for the access before a fix is announced, so the delivery meets a requester that is
    // already past authorization.
    ASSERT_TRUE(testing::waitUntil([&requester] { return requester.isAuthorized(); }));
    ASSERT_TRUE(geoClue.deliver(40.7, -74.0, 30));
    ASSERT_TRUE(testing::waitUntil([this] { return !reports().isEmpty(); }));
    EXPECT_EQ(reports().first(),
              (QJsonObject{{u"latitude"_s, 40.7}, {u"longitude"_s, -74.0}, {u"source"_s, u"gps"_s}, {u"accuracy"_s, 30}}));
    ASSERT_TRUE(geoClue.deliver(41.0, -73.0, 10));
    QTest::qWait(200);
    EXPECT_EQ(reports().size(), 1) << "one fix was asked for";
}

// Neither a refusal nor an absent service may authorize the requester or cause a report. The inner
// scope ends the refusing service before the absent one is set up, and the last check covers both
// halves.
TEST_F(LocationReport, ARefusedOrMissingLocationServiceReportsNothing)
{
    {
        testing::FakeGeoClue refusing(QJsonObject{{u"authorized"_s, false}});
        ASSERT_TRUE(refusing.isRunning());
        LocationRequester requester;
        requester.start();
        QTest::qWait(200);
        EXPECT_FALSE(requester.isAuthorized());
    }
    testing::NoGeoClue none;
    LocationRequester requester;
    requester.start();
    QTest::qWait(200);
    EXPECT_FALSE(requester.isAuthorized());
    EXPECT_TRUE(reports().isEmpty());
}

} // namespace
} // namespace wyvra
