/*
 * Checks where WyvraDataService takes the current user's profile values from: its cache, else the
 * list stored in the suite under a key with the user's id, else a fallback built from the profile
 * name, e-mail and phone. setProfileValues() stores the raw objects and caches those that follow
 * the rules; reloadProfileValues() goes back to the suite and replaces the cache. The cache
 * outlives a single test, so the fixture resets it before and after. Tests that touch the stored
 * key sign in first, because the key depends on the user.
 */
#include "Wyvra/appgroup/ProfileValues.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/json/JsonValue.h"
#include "tests/Wyvra/appgroup/ProfileValuePrinter.h"
#include "tests/support/AppGroupFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Kind = ProfileValue::Kind;

// Has the shape of a fallback value: source "account", no label and no alt.
ProfileValue account(Kind kind, const QString& value)
{
    return ProfileValue{kind, value, std::nullopt, u"account"_s, std::nullopt};
}

class ProfileValuesTest : public testing::AppGroupFixture {
protected:
    // Reset on both sides, so that neither an earlier test's values answer here nor these values
    // reach a later test.
    ProfileValuesTest() { WyvraDataService::resetProfileValuesForTesting(); }
    ~ProfileValuesTest() override { WyvraDataService::resetProfileValuesForTesting(); }

    // A new process: the cache goes with the others.
    void restartProcess()
    {
        restart();
        // Without an empty cache, profileValues() could answer from memory and would not show that
        // the suite holds the values.
        WyvraDataService::resetProfileValuesForTesting();
    }

    void signIn(const QString& id) { WyvraDataService::setCurrentUserId(id); }

    // One object for each path: email passes but has a member ProfileValue lacks, broken has an
    // unknown kind, and phone needs trimming and the default source.
    const json::Value email = {{"kind", "email"}, {"value", "ada@example.org"}, {"source", "backend"}, {"hidden", true}};
    const json::Value broken = {{"kind", "nickname"}, {"value", "Addy"}};
    const json::Value phone = {{"kind", "phone"}, {"value", " +44 20 "}, {"label", "Work"}};
};

TEST_F(ProfileValuesTest, StoredObjectsAreKeptAsGivenAndCachedAsValues)
{
    signIn(u"42"_s);
    // The result holds a value only on failure. An object that breaks the rules, like broken, is
    // no failure.
    EXPECT_FALSE(WyvraDataService::setProfileValues({email, broken, phone}).has_value());

    // Members ProfileValue does not know (Wyvra Assistant's "hidden") and rejected objects stay stored.
    const auto stored = suite().data(u"wyvra_profile_values_u42"_s);
    ASSERT_TRUE(stored);
    // The spaces in " +44 20 " must still be there: trimming affects the cached value, not the
    // stored object.
    EXPECT_EQ(json::Value::parse(stored->toStdString()), json::Value::array({email, broken, phone}));
    EXPECT_FALSE(stored->contains('\n'));

    const QList<ProfileValue> expected = {
        ProfileValue{Kind::email, u"ada@example.org"_s, std::nullopt, u"backend"_s, std::nullopt},
        ProfileValue{Kind::phone, u"+44 20"_s, u"Work"_s, u"account"_s, std::nullopt},
    };
    // Asked twice, since the first answer can come from the cache and the second, after the
    // restart, must come from the suite.
    EXPECT_EQ(WyvraDataService::profileValues(), expected);
    restartProcess();
    EXPECT_EQ(WyvraDataService::profileValues(), expected);
}

TEST_F(ProfileValuesTest, ProfileValuesServesTheCacheWhileTheUserStaysTheSame)
{
    signIn(u"42"_s);
    EXPECT_FALSE(WyvraDataService::setProfileValues({email}).has_value());
    // Written behind our back: the cache still answers for the same user.
    suite().setData(u"wyvra_profile_values_u42"_s, "[]");
    // Still one value, although the suite now holds an empty list. The reload also replaces the
    // cache, so the last call sees the empty list too.
    EXPECT_EQ(WyvraDataService::profileValues().size(), 1);
    EXPECT_TRUE(WyvraDataService::reloadProfileValues().isEmpty());
    EXPECT_TRUE(WyvraDataService::profileValues().isEmpty());
}

TEST_F(ProfileValuesTest, AnotherUserLoadsTheirOwnValues)
{
    signIn(u"42"_s);
    EXPECT_FALSE(WyvraDataService::setProfileValues({email}).has_value());
    signIn(u"7"_s);
    // Set after signing in, so that it belongs to user 7. That user has no stored list, so the
    // values come from the name and not from user 42's cached list.
    WyvraDataService::setProfileName(u"Grace Hopper"_s);

    EXPECT_EQ(WyvraDataService::profileValues(),
              (QList<ProfileValue>{account(Kind::name, u"Grace Hopper"_s), account(Kind::givenName, u"Grace"_s),
                                   account(Kind::familyName, u"Hopper"_s)}));
    signIn(u"42"_s);
    EXPECT_EQ(WyvraDataService::profileValues().value(0).kind, Kind::email);
}

TEST_F(ProfileValuesTest, WhatIsStoredDecidesBetweenTheListAndTheFallback)
{
    struct Case {
        const char* name;
        // A QVariant, because the stored type counts: the text "[]" is refused where the bytes
        // "[]" are accepted. nullopt removes the key.
        std::optional<QVariant> stored;
        bool fallback;
    };
    // A stored list of objects decides even if it is empty or nothing in it passes; the result is
    // then empty. The fallback is for a missing or unusable list, and a single non-object makes
    // the whole list unusable, good entries included.
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, true},
        {"empty array", QVariant(QByteArray("[]")), false},
        {"only objects that break the rules", QVariant(QByteArray(R"([{"kind":"x","value":"y"}])")), false},
        {"not JSON", QVariant(QByteArray("not json")), true},
        {"an object, not a list", QVariant(QByteArray(R"({"kind":"name","value":"A"})")), true},
        {"a list with a non-object", QVariant(QByteArray(R"([{"kind":"name","value":"A"},3])")), true},
        {"a text, not data", QVariant(u"[]"_s), true},
    };
    signIn(u"42"_s);
    // Makes the fallback non-empty; otherwise it could not be told from an empty list.
    WyvraDataService::setProfileEmail(u"ada@example.org"_s);
    const QList<ProfileValue> fallback = {account(Kind::email, u"ada@example.org"_s)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            suite().set(u"wyvra_profile_values_u42"_s, *c.stored);
        else
            suite().remove(u"wyvra_profile_values_u42"_s);
        // Reloads each time, as profileValues() would keep answering from the cache for the same
        // user.
        EXPECT_EQ(WyvraDataService::reloadProfileValues(), c.fallback ? fallback : QList<ProfileValue>{});
    }
}

TEST_F(ProfileValuesTest, TheFallbackIsBuiltFromTheProfileTexts)
{
    signIn(u"42"_s);
    // Only the ends are trimmed: the full name keeps its two inner spaces. The first word becomes
    // the given name and the rest, "King Lovelace", the family name. The e-mail is also
    // lowercased, and the empty phone adds no value.
    WyvraDataService::setProfileName(u" Ada  King Lovelace\n"_s);
    WyvraDataService::setProfileEmail(u"  Ada.King@Example.ORG "_s);
    WyvraDataService::setProfilePhone(u""_s);

    EXPECT_EQ(WyvraDataService::profileValues(),
              (QList<ProfileValue>{account(Kind::name, u"Ada  King Lovelace"_s), account(Kind::givenName, u"Ada"_s),
                                   account(Kind::familyName, u"King Lovelace"_s),
                                   account(Kind::email, u"ada.king@example.org"_s)}));
}

TEST_F(ProfileValuesTest, FallbackCases)
{
    struct Case {
        const char* name;
        QString profileName, email, phone;
        QList<ProfileValue> expected;
    };
    // The order is name, given name, family name, e-mail, phone. A single word gives the name
    // alone, as there is nothing to split.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, {}},
        {"one-word name", u"Ada"_s, {}, {}, {account(Kind::name, u"Ada"_s)}},
        {"blank name", u" \n"_s, {}, {}, {}},
        {"phone trimmed", {}, {}, u" +1 555 0100\t"_s, {account(Kind::phone, u"+1 555 0100"_s)}},
        {"blank e-mail", {}, u"  "_s, {}, {}},
        {"everything", u"Ada Lovelace"_s, u"A@B.C"_s, u"1"_s,
         {account(Kind::name, u"Ada Lovelace"_s), account(Kind::givenName, u"Ada"_s),
          account(Kind::familyName, u"Lovelace"_s), account(Kind::email, u"a@b.c"_s), account(Kind::phone, u"1"_s)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three are set in each round, so nothing is left over from the case before.
        WyvraDataService::setProfileName(c.profileName);
        WyvraDataService::setProfileEmail(c.email);
        WyvraDataService::setProfilePhone(c.phone);
        EXPECT_EQ(WyvraDataService::fallbackProfileValues(), c.expected);
    }
}

TEST_F(ProfileValuesTest, AListThatCannotBeWrittenIsRefusedAndChangesNothing)
{
    signIn(u"42"_s);
    EXPECT_FALSE(WyvraDataService::setProfileValues({email}).has_value());

    // The bytes 0xff and 0xfe never occur in UTF-8, so this text cannot be written as JSON. Both
    // lists begin with a good phone, which must not be stored or cached either.
    const json::Value badText = {{"kind", "name"}, {"value", std::string("\xff\xfe")}};
    const json::Value notAnObject = "email";
    for (const QList<json::Value>& list : {QList<json::Value>{phone, badText}, QList<json::Value>{phone, notAnObject}}) {
        EXPECT_TRUE(WyvraDataService::setProfileValues(list).has_value());
        EXPECT_EQ(WyvraDataService::profileValues().size(), 1) << "the cache is left as it was";
        EXPECT_EQ(WyvraDataService::reloadProfileValues().value(0).kind, Kind::email) << "nothing is stored";
    }
}

TEST_F(ProfileValuesTest, WithoutSuiteTheCacheStillTakesTheValues)
{
    withoutSuite();
    // Emptied after the suite is gone, so the next read has neither source to draw on.
    WyvraDataService::resetProfileValuesForTesting();
    EXPECT_TRUE(WyvraDataService::profileValues().isEmpty());

    // No failure is reported although nothing can be stored. The values last only until the next
    // reload.
    EXPECT_FALSE(WyvraDataService::setProfileValues({email}).has_value());
    EXPECT_EQ(WyvraDataService::profileValues().size(), 1);
    EXPECT_TRUE(WyvraDataService::reloadProfileValues().isEmpty()) << "the fallback, empty without a suite";
}

} // namespace
} // namespace wyvra
