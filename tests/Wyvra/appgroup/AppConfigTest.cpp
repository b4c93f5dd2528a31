/*
 * Checks how the app configuration is parsed, stored, cached and fetched, using a fake backend, a
 * manual clock and the fixture's settings suite. Tests either write raw JSON straight into the
 * suite, as another process would, or let a refresh fetch it, and then look at the stored bytes,
 * the decoded snapshot and the kill switches. The service keeps a memory copy and the time of its
 * last refresh attempt between calls, so the order of calls matters: isKillSwitchOn() may answer
 * from memory, while appConfig() reads the suite again.
 */
#include "Wyvra/appgroup/AppConfig.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/network/UrlSession.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::AppConfigSnapshot;

// The suite key under which the service keeps its configuration; store() and stored() use it to go
// around the service.
const QString configKey = u"wyvra_app_config"_s;

// The service's state outlives a single test, so it is reset both before and after each one.
// Otherwise a cached configuration or a recent refresh would change the next test's result.
class AppConfigTest : public testing::AppGroupFixture {
protected:
    AppConfigTest() { WyvraDataService::resetAppConfigForTesting(); }
    ~AppConfigTest() override { WyvraDataService::resetAppConfigForTesting(); }

    // Waits for the refresh to finish, so the checks that follow see its final effect.
    void refresh() { testing::await(WyvraDataService::refreshAppConfig(session)); }
    void store(const QByteArray& json) { suite().setData(configKey, json); }
    std::optional<QByteArray> stored() { return suite().data(configKey); }

    // Declaration order matters: backendUrl takes its address from backend, which must already
    // exist. Destruction runs in reverse, so the session goes before the backend it talks to.
    testing::ScopedManualClock clock;
    testing::FakeBackend backend;
    testing::ScopedBackendUrl backendUrl{backend.baseUrl().toEncoded()};
    platform::UrlSession session;
};

// --- parsing -------------------------------------------------------------------------------------

TEST_F(AppConfigTest, ParsingAcceptsOnlySchemaOne)
{
    // The schema must be the JSON number 1, which 1.0 equals, while the text "1" and true do not.
    // The first case also shows that the other members may be missing in a server answer, unlike
    // in the stored form.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {R"({"schema":1})", true},
        {R"({"schema":1.0,"killSwitches":["glide"]})", true},
        {R"({"schema":2,"killSwitches":["glide"]})", false},
        {R"({"killSwitches":["glide"]})", false},
        {R"({"schema":"1","killSwitches":["glide"]})", false},
        {R"({"schema":true})", false},
        {R"([{"schema":1}])", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& [body, accepted] : cases) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(WyvraDataService::parseAppConfig(body).has_value(), accepted);
    }
}

TEST_F(AppConfigTest, ParsingKeepsOnlyWellFormedMembers)
{
    // Language states are filtered one by one: "gamma" is unknown and "GA" has the wrong case, so
    // "ta" and "mr" drop out while "hi" and "bn" stay. In minVersion the number for "mac" drops
    // out and "ios" stays. The unknown member "extra" does no harm.
    const auto parsed = WyvraDataService::parseAppConfig(R"({
        "schema": 1,
        "killSwitches": ["glide", 3],
        "languageStatus": {"hi": "beta", "ta": "gamma", "bn": "hidden", "mr": "GA"},
        "minVersion": {"ios": "2.1", "mac": 3},
        "extra": true
    })");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->killSwitches, QStringList{}); // one number spoils the whole list
    EXPECT_EQ(parsed->languageStatus, (QMap<QString, QString>{{u"hi"_s, u"beta"_s}, {u"bn"_s, u"hidden"_s}}));
    EXPECT_EQ(parsed->minVersion, (QMap<QString, QString>{{u"ios"_s, u"2.1"_s}}));
    EXPECT_EQ(parsed->fetchedAt, clock->currentTime());
}

TEST_F(AppConfigTest, ParsingDropsALanguageStatusWithANonTextValueWhole)
{
    // Here "ta" holds a number rather than an unknown word, and that costs the valid "hi" entry
    // too. An array in place of the minVersion object gives an empty map. Neither spoils the kill
    // switches next to them.
    const auto parsed = WyvraDataService::parseAppConfig(
        R"({"schema":1,"killSwitches":["voice_v2","glide"],"languageStatus":{"hi":"beta","ta":1},"minVersion":[]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->killSwitches, (QStringList{u"voice_v2"_s, u"glide"_s}));
    EXPECT_TRUE(parsed->languageStatus.isEmpty());
    EXPECT_TRUE(parsed->minVersion.isEmpty());
}

// --- storage and kill switches -------------------------------------------------------------------

TEST_F(AppConfigTest, TheStoredConfigUsesTheCodingTheKeyboardExtensionReads)
{
    AppConfigSnapshot snapshot;
    snapshot.killSwitches = {u"glide"_s};
    snapshot.languageStatus = {{u"hi"_s, u"ga"_s}};
    snapshot.minVersion = {{u"ios"_s, u"3.0"_s}};
    // One day after the reference date, so the stored number must be 24 * 3600 = 86400. A Unix
    // time would be far larger.
    snapshot.fetchedAt = QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC);
    WyvraDataService::setAppConfig(snapshot);

    ASSERT_TRUE(stored());
    const QJsonObject object = QJsonDocument::fromJson(*stored()).object();
    EXPECT_EQ(object.value(u"killSwitches"_s).toArray(), QJsonArray{u"glide"_s});
    EXPECT_EQ(object.value(u"languageStatus"_s).toObject().value(u"hi"_s).toString(), u"ga"_s);
    EXPECT_EQ(object.value(u"minVersion"_s).toObject().value(u"ios"_s).toString(), u"3.0"_s);
    EXPECT_EQ(object.value(u"fetchedAt"_s).toDouble(), 86400.0); // seconds since 2001-01-01
    // The round trip: what the service wrote must also decode to an equal snapshot, fetch time
    // included.
    EXPECT_EQ(WyvraDataService::appConfig(), snapshot);
}

// The stored form needs no schema, but all three members must be present with the right type. One
// bad member makes the whole configuration empty, where the parser for server answers would drop
// just that member.
TEST_F(AppConfigTest, AStoredConfigDecodesWithoutFetchTimeButNotWithoutItsLists)
{
    store(R"({"killSwitches":["word_lists"],"languageStatus":{},"minVersion":{}})");
    EXPECT_TRUE(WyvraDataService::isKillSwitchOn(u"word_lists"_s));
    EXPECT_EQ(WyvraDataService::appConfig().fetchedAt, std::nullopt);

    // In turn: languageStatus is missing, killSwitches is text instead of a list, and the data is
    // not JSON.
    for (const QByteArray& unreadable : {QByteArray(R"({"killSwitches":["word_lists"],"minVersion":{}})"),
                                         QByteArray(R"({"killSwitches":"word_lists","languageStatus":{},"minVersion":{}})"),
                                         QByteArray("garbage")}) {
        SCOPED_TRACE(unreadable.toStdString());
        store(unreadable);
        // This call must come before the kill switch check. It reads the suite again and replaces
        // the memory copy, which would otherwise still hold "word_lists" from the first part of
        // the test.
        EXPECT_EQ(WyvraDataService::appConfig(), AppConfigSnapshot::empty());
        EXPECT_FALSE(WyvraDataService::isKillSwitchOn(u"word_lists"_s));
    }
}

TEST_F(AppConfigTest, KillSwitchIdentifiersAreComparedExactly)
{
    // The capital G and the trailing space must each prevent a match. The third entry matches,
    // which proves that the list was loaded and that the first two answers do not come from an
    // unreadable configuration.
    store(R"({"killSwitches":["Glide","voice_v2 ","keyboard_languages"],"languageStatus":{},"minVersion":{}})");
    EXPECT_FALSE(WyvraDataService::isKillSwitchOn(WyvraDataService::KillSwitch::glide));
    EXPECT_FALSE(WyvraDataService::isKillSwitchOn(WyvraDataService::KillSwitch::voiceV2));
    EXPECT_TRUE(WyvraDataService::isKillSwitchOn(WyvraDataService::KillSwitch::keyboardLanguages));
}

TEST_F(AppConfigTest, KillSwitchesReadTheMemoryCopyUntilTheConfigIsReadAgain)
{
    store(R"({"killSwitches":["glide"],"languageStatus":{},"minVersion":{}})");
    // The first question loads the configuration into memory; the store that follows changes the
    // suite alone.
    EXPECT_TRUE(WyvraDataService::isKillSwitchOn(u"glide"_s));

    // Another process stores a new configuration.
    store(R"({"killSwitches":[],"languageStatus":{},"minVersion":{}})");
    EXPECT_TRUE(WyvraDataService::isKillSwitchOn(u"glide"_s));

    // Called for its effect, not its result: reading the configuration renews the memory copy that
    // isKillSwitchOn() uses.
    WyvraDataService::appConfig();
    EXPECT_FALSE(WyvraDataService::isKillSwitchOn(u"glide"_s));
}

TEST_F(AppConfigTest, WithoutASuiteTheConfigIsAlwaysEmpty)
{
    // The suite must be gone before the configuration is set, so that setAppConfig() has nowhere
    // to store it.
    withoutSuite();
    AppConfigSnapshot snapshot;
    snapshot.killSwitches = {u"glide"_s};
    WyvraDataService::setAppConfig(snapshot);
    EXPECT_EQ(WyvraDataService::appConfig(), AppConfigSnapshot::empty());
    EXPECT_FALSE(WyvraDataService::isKillSwitchOn(u"glide"_s));
}

// --- refresh -------------------------------------------------------------------------------------

TEST_F(AppConfigTest, RefreshStoresTheServersConfigAndSendsNeitherTokenNorBackendHeaders)
{
    // With a token present, a missing Authorization header shows that the request leaves it out,
    // not that there was none to send.
    WyvraDataService::setAuthToken(u"session-token"_s);
    backend.on("GET", "/api/v1/app/config")
        .reply(200, R"({"schema":1,"killSwitches":["glide"],"languageStatus":{"hi":"beta"},"minVersion":{"ios":"2.0"}})");

    refresh();

    // Stops the test here if nothing was sent, because lastRequest() needs a request to look at.
    ASSERT_EQ(backend.requestCount(), 1);
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
    EXPECT_FALSE(backend.lastRequest().hasHeader("X-Wyvra-Messages"));
    EXPECT_TRUE(WyvraDataService::isKillSwitchOn(u"glide"_s));
    const AppConfigSnapshot config = WyvraDataService::appConfig();
    EXPECT_EQ(config.languageStatus, (QMap<QString, QString>{{u"hi"_s, u"beta"_s}}));
    EXPECT_EQ(config.fetchedAt, clock->currentTime());
}

// The limit counts attempts, not successes, so a failing server is not asked more often than a
// healthy one.
TEST_F(AppConfigTest, RefreshRunsAtMostOncePer300SecondsAlsoAfterAFailure)
{
    const std::vector<std::pair<const char*, std::function<void(testing::FakeBackend::Route&)>>> failures = {
        {"server error", [](auto& route) { route.reply(500, "{}"); }},
        {"connection lost", [](auto& route) { route.reply(200, R"({"schema":1})").dropConnection(); }},
    };
    for (const auto& [name, fail] : failures) {
        SCOPED_TRACE(name);
        // Also forgets the last attempt. Without this the second case would start inside the
        // waiting time left by the first and send nothing.
        WyvraDataService::resetAppConfigForTesting();
        backend.clearRoutes();
        backend.clearRequests();
        fail(backend.on("GET", "/api/v1/app/config"));

        refresh();
        EXPECT_EQ(backend.requestCount(), 1);
        refresh();
        // The clock moves only when told to. The second refresh runs at 0 s and the third at 299.9
        // s, and neither may send a request.
        clock->advance(299.9);
        refresh();
        EXPECT_EQ(backend.requestCount(), 1);

        // Brings the total to exactly 300 s, the first moment at which a refresh is allowed again,
        // so the limit itself counts as elapsed.
        clock->advance(0.1);
        refresh();
        EXPECT_EQ(backend.requestCount(), 2);
    }
}

TEST_F(AppConfigTest, ANewProcessRefreshesAtOnce)
{
    backend.on("GET", "/api/v1/app/config").reply(200, R"({"schema":1})");
    refresh();
    // Stands in for a restart: the time of the last attempt is forgotten while the clock stands
    // still, so the second request cannot be due to elapsed time.
    WyvraDataService::resetAppConfigForTesting();
    refresh();
    EXPECT_EQ(backend.requestCount(), 2);
}

// A 404 is how the server withdraws a configuration. It is the one error status tested here that
// clears what is stored; 500 and 401 leave it alone.
TEST_F(AppConfigTest, A404RemovesTheStoredConfigAndEveryKillSwitch)
{
    store(R"({"killSwitches":["glide"],"languageStatus":{"hi":"hidden"},"minVersion":{}})");
    // Besides checking the start, this loads the switch into memory, so the later check also
    // covers the memory copy.
    ASSERT_TRUE(WyvraDataService::isKillSwitchOn(u"glide"_s));
    backend.on("GET", "/api/v1/app/config").reply(404, R"({"error":"not found"})");

    refresh();

    EXPECT_EQ(stored(), std::nullopt);
    // Asked before appConfig() is called, so the refresh itself must have dropped the memory copy.
    EXPECT_FALSE(WyvraDataService::isKillSwitchOn(u"glide"_s));
    EXPECT_TRUE(WyvraDataService::appConfig().languageStatus.isEmpty());
}

TEST_F(AppConfigTest, AnswersThatDoNotFitLeaveTheStoredConfigAlone)
{
    const QByteArray before = R"({"killSwitches":["glide"],"languageStatus":{},"minVersion":{}})";
    // Acceptable as a body and with no kill switches, so if it were taken despite status 500 or
    // 401, "glide" would turn off and the test would notice.
    const QByteArray valid = R"({"schema":1,"killSwitches":[]})";
    const std::vector<std::pair<int, QByteArray>> answers = {
        {200, R"({"schema":2,"killSwitches":[]})"},
        {200, R"({"killSwitches":[]})"},
        {200, R"({"schema":"1","killSwitches":[]})"},
        {200, "<html>maintenance</html>"},
        {500, valid},
        {401, valid},
        {204, {}},
    };
    for (const auto& [status, body] : answers) {
        SCOPED_TRACE(std::to_string(status) + " " + body.toStdString());
        store(before);
        // Clears the memory copy and the waiting time but not the suite, so each case sends a real
        // request and then reads the switch from storage.
        WyvraDataService::resetAppConfigForTesting();
        backend.clearRoutes();
        backend.on("GET", "/api/v1/app/config").reply(status, body);

        refresh();

        // Compares the raw bytes, so even rewriting the same settings in another form would fail.
        EXPECT_EQ(stored(), before);
        EXPECT_TRUE(WyvraDataService::isKillSwitchOn(u"glide"_s));
    }
    // Requests add up over the loop. Seven answers must give seven requests, which proves that no
    // case passed merely because its refresh was skipped.
    EXPECT_EQ(backend.requestCount(), qsizetype(answers.size()));
}

} // namespace
} // namespace wyvra
