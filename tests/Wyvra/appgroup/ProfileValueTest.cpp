/*
 * Pins the two ways a ProfileValue is read: the strict json::decode, which wants kind, value and
 * source, and the lenient fromDictionary, which supplies a missing source, trims the value and
 * drops optional members of the wrong type. Expected values are built with make() and compared
 * with the equality that one test checks field by field. Encoding is compared as exact bytes, so
 * member names and their order are part of the contract. The printer header makes a failed
 * comparison show both sides as JSON.
 */
#include "Wyvra/appgroup/ProfileValue.h"

#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"
#include "tests/Wyvra/appgroup/ProfileValuePrinter.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Kind = ProfileValue::Kind;

// The defaults match what fromDictionary yields for a bare kind and value. Source comes before
// label here, but after it in the struct, so the braces reorder them.
ProfileValue make(Kind kind, QString value, QString source = u"account"_s, std::optional<QString> label = {},
                  std::optional<QStringList> alt = {})
{
    return ProfileValue{kind, std::move(value), std::move(label), std::move(source), std::move(alt)};
}

TEST(ProfileValueTest, KindsHaveTheirRawTextsInOrder)
{
    // Index i here is compared with index i of allKinds, so a new kind must go to the same place
    // in both.
    const QStringList raw = {u"email"_s, u"phone"_s, u"url"_s, u"name"_s, u"givenName"_s, u"familyName"_s,
                             u"organization"_s, u"jobTitle"_s, u"location"_s, u"address"_s};
    // Has to stop the test: the loop would index past the end of a shorter allKinds.
    ASSERT_EQ(ProfileValue::allKinds.size(), std::size_t(raw.size()));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(json::rawValue(ProfileValue::allKinds[std::size_t(i)]), raw[i]);
        EXPECT_EQ(json::fromRawValue<Kind>(raw[i]), ProfileValue::allKinds[std::size_t(i)]);
    }
    // Raw texts match by exact case and spelling; a near miss gives nullopt.
    EXPECT_EQ(json::fromRawValue<Kind>(u"Email"_s), std::nullopt);
    EXPECT_EQ(json::fromRawValue<Kind>(u"given_name"_s), std::nullopt);
}

TEST(ProfileValueTest, EncodesWithItsFieldNamesAndLeavesOutAbsentOnes)
{
    // An absent label or alt must vanish from the bytes, not appear as null.
    EXPECT_EQ(json::encode(make(Kind::givenName, u"Ada"_s)),
              R"({"kind":"givenName","value":"Ada","source":"account"})");

    const ProfileValue full = make(Kind::phone, u"+1 555"_s, u"backend"_s, u"Work"_s, QStringList{u"555"_s});
    const QByteArray bytes = json::encode(full);
    EXPECT_EQ(bytes, R"({"kind":"phone","value":"+1 555","label":"Work","source":"backend","alt":["555"]})");
    EXPECT_EQ(json::decode<ProfileValue>(bytes).toOptional(), full);
}

TEST(ProfileValueTest, DecodingNeedsKindValueAndSource)
{
    // In turn: no kind, no value, no source, and a kind with an unknown raw text. A missing source
    // fails here, whereas fromDictionary falls back to "account".
    for (const QByteArray& bytes : {
             QByteArray(R"({"value":"a","source":"s"})"),
             QByteArray(R"({"kind":"name","source":"s"})"),
             QByteArray(R"({"kind":"name","value":"a"})"),
             QByteArray(R"({"kind":"nickname","value":"a","source":"s"})"),
         }) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_FALSE(json::decode<ProfileValue>(bytes));
    }
    // An unknown member is skipped, so records with additional members still decode.
    EXPECT_EQ(json::decode<ProfileValue>(R"({"kind":"url","value":"x.org","source":"s","extra":1})").toOptional(),
              make(Kind::url, u"x.org"_s, u"s"_s));
}

TEST(ProfileValueTest, EqualOnlyWhenAllFiveFieldsAre)
{
    // Both optional fields are set, so each unequal line below can change exactly one field,
    // including from present to absent.
    const ProfileValue base = make(Kind::email, u"a@b.c"_s, u"account"_s, u"Home"_s, QStringList{u"x"_s});
    EXPECT_EQ(base, make(Kind::email, u"a@b.c"_s, u"account"_s, u"Home"_s, QStringList{u"x"_s}));
    EXPECT_NE(base, make(Kind::url, u"a@b.c"_s, u"account"_s, u"Home"_s, QStringList{u"x"_s}));
    EXPECT_NE(base, make(Kind::email, u"a@b.d"_s, u"account"_s, u"Home"_s, QStringList{u"x"_s}));
    EXPECT_NE(base, make(Kind::email, u"a@b.c"_s, u"account"_s, std::nullopt, QStringList{u"x"_s}));
    EXPECT_NE(base, make(Kind::email, u"a@b.c"_s, u"backend"_s, u"Home"_s, QStringList{u"x"_s}));
    EXPECT_NE(base, make(Kind::email, u"a@b.c"_s, u"account"_s, u"Home"_s, std::nullopt));
}

TEST(ProfileValueTest, FromDictionaryTakesWhatFollowsTheRules)
{
    // Both texts sit exactly on the length limit, and the cases add one character to pass it. The
    // emoji tells a count of characters from a count of UTF-16 units, by which it would be twice
    // too long.
    const QString longest(256, u'x');
    const QString emoji = QString(u"😀"_s).repeated(256); // 256 characters, 512 code units
    struct Case {
        const char* name;
        json::Value object;
        // nullopt means the whole object is rejected, not just one member.
        std::optional<ProfileValue> expected;
    };
    // A fault in kind or value rejects the object; a fault in source, label or alt costs only that
    // member. Trimming comes before the length check: 2 spaces, 256 letters and a line break are
    // 259 characters, yet pass. One non-text drops the whole alt list, while empty texts are just
    // left out, and if none remain alt is absent rather than an empty list.
    const std::vector<Case> cases = {
        {"complete", {{"kind", "email"}, {"value", "a@b.c"}, {"label", "Work"}, {"source", "backend"}, {"alt", {"x", "y"}}},
         make(Kind::email, u"a@b.c"_s, u"backend"_s, u"Work"_s, QStringList{u"x"_s, u"y"_s})},
        {"no source means the account", {{"kind", "name"}, {"value", "Ada"}}, make(Kind::name, u"Ada"_s)},
        {"source of another type", {{"kind", "name"}, {"value", "Ada"}, {"source", 3}}, make(Kind::name, u"Ada"_s)},
        {"value trimmed", {{"kind", "phone"}, {"value", " \t+1 555\r\n"}}, make(Kind::phone, u"+1 555"_s)},
        {"256 characters after trimming", {{"kind", "address"}, {"value", (u"  "_s + longest + u"\n"_s).toStdString()}},
         make(Kind::address, longest)},
        {"257 characters", {{"kind", "address"}, {"value", (longest + u"y"_s).toStdString()}}, std::nullopt},
        {"256 emoji", {{"kind", "name"}, {"value", emoji.toStdString()}}, make(Kind::name, emoji)},
        {"257 emoji", {{"kind", "name"}, {"value", (emoji + u"😀"_s).toStdString()}}, std::nullopt},
        {"blank value", {{"kind", "name"}, {"value", " \n "}}, std::nullopt},
        {"value not a text", {{"kind", "name"}, {"value", 5}}, std::nullopt},
        {"no value", {{"kind", "name"}}, std::nullopt},
        {"unknown kind", {{"kind", "nickname"}, {"value", "Ada"}}, std::nullopt},
        {"kind in other case", {{"kind", "Email"}, {"value", "a@b.c"}}, std::nullopt},
        {"kind not a text", {{"kind", 1}, {"value", "Ada"}}, std::nullopt},
        {"alt of empty texts", {{"kind", "name"}, {"value", "Ada"}, {"alt", {"", ""}}}, make(Kind::name, u"Ada"_s)},
        {"alt keeps non-empty entries untrimmed",
         {{"kind", "name"}, {"value", "Ada"}, {"alt", {"", " A. L. ", "Ada L"}}},
         make(Kind::name, u"Ada"_s, u"account"_s, std::nullopt, QStringList{u" A. L. "_s, u"Ada L"_s})},
        {"alt with a non-text", {{"kind", "name"}, {"value", "Ada"}, {"alt", json::Value::array({"A", 1})}},
         make(Kind::name, u"Ada"_s)},
        {"alt not a list", {{"kind", "name"}, {"value", "Ada"}, {"alt", "A"}}, make(Kind::name, u"Ada"_s)},
        {"label not a text", {{"kind", "name"}, {"value", "Ada"}, {"label", false}}, make(Kind::name, u"Ada"_s)},
        {"not an object", json::Value::array({"name", "Ada"}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProfileValue::fromDictionary(c.object), c.expected);
    }
}

} // namespace
} // namespace wyvra
