/*
 * Checks how stored and fetched profile values turn into the list of fill values. The first tests
 * feed single JSON objects and whole answers to the parsers. The cache tests run a cache on
 * in-memory settings, a hand-driven clock and a token variable, with a fetcher that only records
 * the token and keeps the callback. A test calls current() to read the values and perhaps start a
 * fetch, then answer() to finish it, and compares the values and the number of change notices.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/ProfileValuesCache.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using assistant::FillValue;
using assistant::ProfileValuesCache;
using nlohmann::json;

namespace wyvra::assistant {
// Has to sit in the namespace of FillValue: GoogleTest finds PrintTo by argument-dependent lookup
// and would otherwise use its default printing.
void PrintTo(const FillValue& value, std::ostream* out)
{
    *out << value.kind.toStdString() << "=" << value.value.toStdString() << " alt " << value.alt.join(u'|').toStdString();
}
} // namespace wyvra::assistant

namespace {

TEST(FillValueTest, ValueObjectsFollowTheirRules)
{
    const QString long256(256, u'a');
    struct Case {
        const char* name;
        json object;
        std::optional<FillValue> expected;
    };
    // Blanks around a value are cut, and nothing left means no value. Alternatives keep their
    // blanks, lose empty entries and stop at three, so "2", "", " 3 ", "4", "5" gives "2", " 3 ",
    // "4". One entry that is not a string empties the alternatives but keeps the value.
    const Case cases[] = {
        {"plain", {{"kind", "email"}, {"value", " a@b.c \n"}}, FillValue{u"email"_s, u"a@b.c"_s, {}}},
        {"unknown kind", {{"kind", "pet"}, {"value", "Rex"}}, std::nullopt},
        {"kind not a string", {{"kind", 3}, {"value", "x"}}, std::nullopt},
        {"empty after trimming", {{"kind", "name"}, {"value", "  "}}, std::nullopt},
        {"256 characters", {{"kind", "name"}, {"value", long256.toStdString()}}, FillValue{u"name"_s, long256, {}}},
        {"257 characters", {{"kind", "name"}, {"value", (long256 + u'b').toStdString()}}, std::nullopt},
        {"hidden", {{"kind", "name"}, {"value", "Ann"}, {"hidden", true}}, std::nullopt},
        {"hidden as a text", {{"kind", "name"}, {"value", "Ann"}, {"hidden", "true"}}, FillValue{u"name"_s, u"Ann"_s, {}}},
        {"alternatives", {{"kind", "phone"}, {"value", "1"}, {"alt", {"2", "", " 3 ", "4", "5"}}},
         FillValue{u"phone"_s, u"1"_s, {u"2"_s, u" 3 "_s, u"4"_s}}},
        {"alternatives with a number", {{"kind", "phone"}, {"value", "1"}, {"alt", {"2", 3}}}, FillValue{u"phone"_s, u"1"_s, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FillValue::fromJson(c.object), c.expected);
    }
}

TEST(FillValueTest, TheBackendAnswerMustHoldAnArrayOfObjects)
{
    EXPECT_TRUE(assistant::profileValuesFromAnswer(R"({"values":[{"kind":"name","value":"A"}],"x":1})"));
    EXPECT_TRUE(assistant::profileValuesFromAnswer(R"({"values":[]})"));
    EXPECT_FALSE(assistant::profileValuesFromAnswer(R"({"values":{}})"));
    EXPECT_FALSE(assistant::profileValuesFromAnswer(R"({"values":[1]})"));
    EXPECT_FALSE(assistant::profileValuesFromAnswer(R"([])"));
    EXPECT_FALSE(assistant::profileValuesFromAnswer("not json"));
}

// The order of the members matters: shared is built from suite and reads token, and cache is built
// from shared, so each must be declared before its user.
struct CacheFixture : ::testing::Test {
    wyvra::testing::ScopedManualClock clock;
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    std::optional<QString> token = u"jwt"_s;
    assistant::HelperSharedState shared{suite, std::make_shared<platform::MemoryDefaults>(), [] { return false; },
                                        [this] { return token; }};
    QStringList fetchedWith;
    ProfileValuesCache::Done pending;
    std::shared_ptr<ProfileValuesCache> cache = std::make_shared<ProfileValuesCache>(shared, [this](const QString& t, ProfileValuesCache::Done done) {
        fetchedWith.append(t);
        pending = std::move(done);
    });
    int changes = 0;

    void signIn(const QString& id) { suite->setString(QString::fromLatin1(WyvraDataService::currentUserIdKey), id); }
    QList<FillValue> current() { return cache->currentValues([this] { ++changes; }); }
    // Empties pending before the callback runs, so a fetch started from inside that callback could
    // store its own without losing it.
    void answer(std::optional<json> values) { std::exchange(pending, {})(std::move(values)); }
};

TEST_F(CacheFixture, SignedOutGivesNothingAndNeverFetches)
{
    // A list stored for the signed-out scope is still not shown, and an id of blanks alone counts
    // as signed out.
    suite->setData(u"wyvra_profile_values_anon"_s, R"([{"kind":"name","value":"A"}])");
    EXPECT_TRUE(current().isEmpty());
    EXPECT_TRUE(fetchedWith.isEmpty());
    signIn(u"  "_s);
    EXPECT_TRUE(current().isEmpty());
    EXPECT_EQ(cache->scope(), u"anon"_s);
}

TEST_F(CacheFixture, StoredValuesComeFirstAndAFetchReplacesThemOnlyWhenDifferent)
{
    signIn(u" 42\n"_s);
    // The id " 42\n" is trimmed, which gives the key ending in u42. The entry of unknown kind is
    // skipped without losing the one before it.
    suite->setData(u"wyvra_profile_values_u42"_s, R"([{"kind":"name","value":"Ann"},{"kind":"pet","value":"Rex"}])");
    EXPECT_EQ(current(), (QList<FillValue>{{u"name"_s, u"Ann"_s, {}}}));
    EXPECT_EQ(fetchedWith, QStringList{u"jwt"_s});
    // Equals the stored values once the unknown kind is left out, so no change is reported.
    answer(json::array({{{"kind", "name"}, {"value", "Ann"}}}));
    EXPECT_EQ(changes, 0);

    // Fetched again only after more than 300 s.
    clock.clock().advance(300);
    current();
    EXPECT_EQ(fetchedWith.size(), 1);
    clock.clock().advance(0.001);
    current();
    ASSERT_EQ(fetchedWith.size(), 2);
    answer(json::array({{{"kind", "email"}, {"value", "a@b.c"}}}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(current(), (QList<FillValue>{{u"email"_s, u"a@b.c"_s, {}}}));

    // An empty list from the backend clears the values.
    clock.clock().advance(301);
    current();
    answer(json::array());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(current().isEmpty());
}

TEST_F(CacheFixture, AFailedFetchKeepsTheValuesAndWaits)
{
    signIn(u"7"_s);
    suite->setString(u"wyvra_profile_name_u7"_s, u"Ann"_s);
    EXPECT_EQ(current().size(), 1);
    // A failed fetch starts the waiting time as well: 299 s later there has still been one fetch.
    answer(std::nullopt);
    EXPECT_EQ(current().size(), 1);
    clock.clock().advance(299);
    current();
    EXPECT_EQ(fetchedWith.size(), 1);
}

TEST_F(CacheFixture, NoTokenNoFetch)
{
    signIn(u"7"_s);
    token = u""_s;
    current();
    EXPECT_TRUE(fetchedWith.isEmpty());
}

TEST_F(CacheFixture, AnAnswerForAnotherUserIsDroppedAndTheNewUserFetchesAtOnce)
{
    signIn(u"1"_s);
    current();
    // The user changes while the fetch for user 1 is open. The clock never moves in this test, so
    // the second fetch shows that the 300 s wait does not carry over to another user.
    signIn(u"2"_s);
    answer(json::array({{{"kind", "name"}, {"value", "One"}}}));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(current().isEmpty());
    EXPECT_EQ(fetchedWith.size(), 2);
    EXPECT_EQ(cache->scope(), u"u2"_s);
}

TEST_F(CacheFixture, FallbackKeysWhenNoReadableListIsStored)
{
    signIn(u"9"_s);
    suite->setString(u"wyvra_profile_name_u9"_s, u"  Ann   Maria Lee \t"_s);
    suite->setString(u"wyvra_profile_email_u9"_s, u" Ann@Example.COM"_s);
    suite->setString(u"wyvra_profile_phone_u9"_s, u" +44 20 "_s);
    // An object is no readable list, so the single keys are used. The name splits at its first run
    // of blanks into "Ann" and "Maria Lee", the full name keeps its inner blanks, and the email is
    // lower-cased.
    suite->setData(u"wyvra_profile_values_u9"_s, R"({"not":"an array"})");
    EXPECT_EQ(cache->storedValues(), (QList<FillValue>{{u"name"_s, u"Ann   Maria Lee"_s, {}},
                                                       {u"givenName"_s, u"Ann"_s, {}},
                                                       {u"familyName"_s, u"Maria Lee"_s, {}},
                                                       {u"email"_s, u"ann@example.com"_s, {}},
                                                       {u"phone"_s, u"+44 20"_s, {}}}));
    // A name of one word adds no givenName or familyName, so the email moves up to index 1.
    suite->setString(u"wyvra_profile_name_u9"_s, u"Cher"_s);
    EXPECT_EQ(cache->storedValues().first(), (FillValue{u"name"_s, u"Cher"_s, {}}));
    EXPECT_EQ(cache->storedValues().at(1).kind, u"email"_s);
    // A readable list, even an empty one, is final.
    suite->setData(u"wyvra_profile_values_u9"_s, "[]");
    EXPECT_TRUE(cache->storedValues().isEmpty());
}

} // namespace
