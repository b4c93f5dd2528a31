/*
 * Checks the exchange of AI requests and answers between app and keyboard through the app group
 * suite, along with the status values kept beside it. A request or answer is one JSON record in a
 * slot belonging to the signed-in user, or to "anon" when there is none; setting replaces it,
 * reading leaves it in place and clearing removes it. Posts on the notify center carry only a
 * name. The clock stands still at t0 unless a test advances it, so timestamps can be compared
 * exactly.
 */
#include "Wyvra/appgroup/KeyboardAIBridge.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/json/Json.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/Wyvra/appgroup/HeardNotifications.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MalformedJson.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
using Data::AIRequest;
using Data::AIRequestType;
using Data::AIResponse;

// 2025-01-01T12:00:00.250Z is 757425600.25 s after 2001-01-01T00:00:00Z.
const QDateTime t0 = QDateTime(QDate(2025, 1, 1), QTime(12, 0, 0, 250), Qt::UTC);

class KeyboardAIBridgeTest : public testing::AppGroupFixture {
protected:
    // The cast is to a reference, so it throws std::bad_cast if the fixture's suite is ever
    // something other than MemoryDefaults.
    int synchronizeCount() { return dynamic_cast<platform::MemoryDefaults&>(suite()).synchronizeCount(); }

    // Records built without a timestamp take theirs from this clock, which is why the expected
    // JSON can spell out 757425600.25.
    testing::ScopedManualClock clock{t0};
};

// --- records -------------------------------------------------------------------------------------

TEST_F(KeyboardAIBridgeTest, ARequestIsStoredForTheSignedInUserAsTheKeyboardDecodesIt)
{
    // The user id becomes the key's suffix, here _u42. The bare key without a suffix must stay
    // unset, as checked at the end.
    Data::setCurrentUserId(u"42"_s);

    Data::setAIRequest({.text = u"Hello there"_s, .type = AIRequestType::smartAssist});

    EXPECT_EQ(suite().data(u"wyvra_ai_request_u42"_s),
              R"({"text":"Hello there","type":"smartAssist","timestamp":757425600.25})");
    EXPECT_FALSE(suite().object(u"wyvra_ai_request"_s).isValid());
}

TEST_F(KeyboardAIBridgeTest, AnAnswerLeavesOutWhatItDoesNotHave)
{
    struct Case {
        const char* name;
        AIResponse response;
        QByteArray json;
    };
    // Two seconds before t0, so 757425598.25 in the JSON. Being different from the answer's own
    // timestamp, it would reveal the two fields being swapped.
    const QDateTime asked = t0.addSecs(-2);
    const std::vector<Case> cases = {
        {"word prediction",
         {.suggestions = {u"they"_s, u"then"_s}, .context = u"the"_s, .requestTimestamp = asked},
         R"({"suggestions":["they","then"],"context":"the","requestTimestamp":757425598.25,"timestamp":757425600.25})"},
        {"rephrase",
         {.suggestions = {u"Hi there."_s}, .correctedSentence = u"Hi there."_s, .context = u"hi ther"_s, .requestTimestamp = asked},
         R"({"suggestions":["Hi there."],"correctedSentence":"Hi there.","context":"hi ther","requestTimestamp":757425598.25,"timestamp":757425600.25})"},
        {"nothing optional",
         {.suggestions = {}, .requestTimestamp = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10), Qt::UTC)},
         R"({"suggestions":[],"requestTimestamp":10,"timestamp":757425600.25})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data::setAIResponse(c.response);
        // No user is signed in here, so the slot is the anon one. Absent optional fields are left
        // out of the JSON altogether, while an empty suggestions list is still written as [].
        EXPECT_EQ(suite().data(u"wyvra_ai_response_anon"_s), c.json);
        EXPECT_EQ(Data::aiResponse(), c.response);
    }
}

TEST_F(KeyboardAIBridgeTest, ARequestReadsBackOnlyWhenItDecodes)
{
    struct Case {
        const char* name;
        QVariant stored;
        std::optional<AIRequest> expected;
    };
    // Record timestamps count seconds from the start of 2001, so the stored number 10 means ten
    // seconds past that midnight.
    const QDateTime at2001plus10 = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10), Qt::UTC);
    std::vector<Case> cases = {
        {"unset", QVariant(), std::nullopt},
        {"every type's raw value", QByteArray(R"({"text":"a","type":"personalReply","timestamp":10})"),
         AIRequest{u"a"_s, AIRequestType::personalReply, at2001plus10}},
        {"unknown keys ignored", QByteArray(R"({"text":"a","type":"translate","timestamp":10,"lang":"hi"})"),
         AIRequest{u"a"_s, AIRequestType::translate, at2001plus10}},
        {"type not one of the seven", QByteArray(R"({"text":"a","type":"summarize","timestamp":10})"), std::nullopt},
        {"type in another case", QByteArray(R"({"text":"a","type":"Rephrase","timestamp":10})"), std::nullopt},
        {"no timestamp", QByteArray(R"({"text":"a","type":"rephrase"})"), std::nullopt},
        {"timestamp as text", QByteArray(R"({"text":"a","type":"rephrase","timestamp":"10"})"), std::nullopt},
        {"no text", QByteArray(R"({"type":"rephrase","timestamp":10})"), std::nullopt},
        {"not JSON", QByteArray("text=a"), std::nullopt},
        {"a string, not data", QVariant(u"{\"text\":\"a\",\"type\":\"rephrase\",\"timestamp\":10}"_s), std::nullopt},
    };
    // Must stay alive as long as cases does: each added Case::name is a bare pointer into one of
    // these byte arrays.
    const QList<QByteArray> malformed = testing::malformedJson();
    for (const QByteArray& bytes : malformed)
        cases.push_back({bytes.constData(), bytes, std::nullopt});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(u"wyvra_ai_request_anon"_s, c.stored);
        EXPECT_EQ(Data::aiRequest(), c.expected);
        // The timestamp is available only when the whole request decodes. In the "no text" case a
        // valid 10 is stored, yet the result is nullopt.
        EXPECT_EQ(Data::aiRequestTimestamp(), c.expected ? std::optional(c.expected->timestamp) : std::nullopt);
    }
}

TEST_F(KeyboardAIBridgeTest, EachUserHasOwnRequestAndAnswerSlots)
{
    Data::setCurrentUserId(u"42"_s);
    Data::setAIRequest({.text = u"mine"_s, .type = AIRequestType::rephrase});
    Data::setAIResponse({.suggestions = {u"Mine."_s}, .requestTimestamp = t0});

    Data::setCurrentUserId(u"7"_s);
    EXPECT_EQ(Data::aiRequest(), std::nullopt);
    EXPECT_EQ(Data::aiResponse(), std::nullopt);
    // User 7 fills and clears a slot of their own. If the clears reached beyond the current user,
    // the checks for user 42 below would find nothing.
    Data::setAIRequest({.text = u"theirs"_s, .type = AIRequestType::rephrase});
    Data::clearAIRequest();
    Data::clearAIResponse();

    Data::setCurrentUserId(u"42"_s);
    // The fallback is a default record, so a missing request fails the comparison instead of
    // throwing from value().
    EXPECT_EQ(Data::aiRequest().value_or(AIRequest{}).text, u"mine"_s);
    EXPECT_EQ(Data::aiResponse().value_or(AIResponse{}).suggestions, QStringList{u"Mine."_s});
    Data::clearAIRequest();
    Data::clearAIResponse();
    EXPECT_EQ(suite().data(u"wyvra_ai_request_u42"_s), std::nullopt);
    EXPECT_EQ(suite().data(u"wyvra_ai_response_u42"_s), std::nullopt);
}

TEST_F(KeyboardAIBridgeTest, ALaterRequestReplacesOneNotYetTaken)
{
    Data::setAIRequest({.text = u"first"_s, .type = AIRequestType::rephrase});
    // One second passes between the requests, so the timestamp as well as the text shows which of
    // them is stored.
    clock->advance(1);
    Data::setAIRequest({.text = u"second"_s, .type = AIRequestType::wordPrediction});

    const auto request = Data::aiRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, u"second"_s);
    EXPECT_EQ(request->timestamp, t0.addSecs(1));
    // Reading does not take it: that is clearAIRequest's job.
    EXPECT_TRUE(Data::aiRequest());
}

TEST_F(KeyboardAIBridgeTest, ARecordThatCannotBeEncodedLeavesTheStoredOneAlone)
{
    Data::setAIRequest({.text = u"kept"_s, .type = AIRequestType::rephrase});
    Data::setAIResponse({.suggestions = {u"Kept."_s}, .requestTimestamp = t0});

    // An explicitly invalid date has no JSON form, so the whole write is dropped. Nothing is
    // returned to say so, and the earlier record stays readable.
    Data::setAIRequest({.text = u"bad"_s, .type = AIRequestType::rephrase, .timestamp = QDateTime()});
    Data::setAIResponse({.suggestions = {u"No request time."_s}}); // requestTimestamp missing

    EXPECT_EQ(Data::aiRequest().value_or(AIRequest{}).text, u"kept"_s);
    EXPECT_EQ(Data::aiResponse().value_or(AIResponse{}).suggestions, QStringList{u"Kept."_s});
}

TEST_F(KeyboardAIBridgeTest, TheReaderOfRequestsAndTheWriterOfAnswersSynchronize)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        // How many times a single call is expected to synchronize the suite.
        int synchronizes;
    };
    // Only aiRequest and setAIResponse synchronize, once each. The timestamp reader does not,
    // although it reads the same record as aiRequest, so calling it is no substitute where fresh
    // data from the other process matters.
    const std::vector<Case> cases = {
        {"setAIRequest", [] { Data::setAIRequest({.text = u"a"_s}); }, 0},
        {"aiRequest", [] { (void)Data::aiRequest(); }, 1},
        {"aiRequestTimestamp", [] { (void)Data::aiRequestTimestamp(); }, 0},
        {"clearAIRequest", [] { Data::clearAIRequest(); }, 0},
        {"setAIResponse", [] { Data::setAIResponse({.suggestions = {u"a"_s}, .requestTimestamp = t0}); }, 1},
        {"aiResponse", [] { (void)Data::aiResponse(); }, 0},
        {"clearAIResponse", [] { Data::clearAIResponse(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on across the cases, so each call is measured by the difference it
        // makes.
        const int before = synchronizeCount();
        c.call();
        EXPECT_EQ(synchronizeCount() - before, c.synchronizes);
    }
}

// --- keyboard status values ----------------------------------------------------------------------

TEST_F(KeyboardAIBridgeTest, DirectInsertIsOnUnlessABoolSaysOtherwise)
{
    struct Case {
        const char* name;
        QVariant stored;
        bool expected;
    };
    // The default is on, so only a real stored false turns it off. A stored 0 or the text "false"
    // counts as no choice and reads true.
    const std::vector<Case> cases = {
        {"unset", QVariant(), true},
        {"false", QVariant(false), false},
        {"true", QVariant(true), true},
        {"the number 0 is not a bool", QVariant(qint64(0)), true},
        {"the text false is not a bool", QVariant(u"false"_s), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(u"wyvra_ai_direct_insert"_s, c.stored);
        EXPECT_EQ(Data::aiDirectInsert(), c.expected);
    }
    Data::setAIDirectInsert(false);
    EXPECT_EQ(suite().object(u"wyvra_ai_direct_insert"_s), QVariant(false));
}

TEST_F(KeyboardAIBridgeTest, KeyboardFlagsAreGlobalAndOffWhenUnset)
{
    using Getter = bool (*)();
    using Setter = void (*)(bool);
    struct Case {
        const char* key;
        Getter get;
        Setter set;
    };
    const std::vector<Case> cases = {
        {"wyvra_keyboard_enabled", &Data::keyboardEnabled, &Data::setKeyboardEnabled},
        {"wyvra_full_access", &Data::fullAccess, &Data::setFullAccess},
        {"wyvra_app_awake_ack", &Data::appAwakeAck, &Data::setAppAwakeAck},
    };
    // A user is signed in so that a flag wrongly stored per user would land under a suffixed key,
    // and the lookup by the bare key would fail.
    Data::setCurrentUserId(u"42"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_FALSE(c.get());
        c.set(true);
        EXPECT_TRUE(c.get());
        EXPECT_EQ(suite().object(QString::fromLatin1(c.key)), QVariant(true));
    }
}

TEST_F(KeyboardAIBridgeTest, TheInsertCountIsPerUserAndTheCorrectionCountGlobal)
{
    // The two counters differ in scope: two inserts give 2 under the key ending in _u42, while 5 +
    // 7 = 12 corrected characters go under a key without a suffix. After the change to user 7 the
    // first reads 0 and the second still 12.
    Data::setCurrentUserId(u"42"_s);
    EXPECT_EQ(Data::keyboardAIInsertCount(), 0);
    Data::recordKeyboardAIInsert();
    Data::recordKeyboardAIInsert();
    Data::addCharactersCorrected(5);
    Data::addCharactersCorrected(7);
    EXPECT_EQ(suite().integer(u"wyvra_keyboard_ai_insert_count_u42"_s), 2);
    EXPECT_EQ(suite().integer(u"wyvra_characters_corrected"_s), 12);

    Data::setCurrentUserId(u"7"_s);
    EXPECT_EQ(Data::keyboardAIInsertCount(), 0);
    EXPECT_EQ(Data::charactersCorrected(), 12);
}

TEST_F(KeyboardAIBridgeTest, LastActiveTimeIsSecondsSince1970WithZeroForNone)
{
    struct Case {
        const char* name;
        QVariant stored;
        std::optional<QDateTime> expected;
    };
    // This value counts from 1970, unlike the request and answer timestamps, which count from
    // 2001: t0 is 1735732800.25 here and 757425600.25 there, 978307200 seconds apart. Zero and
    // negative numbers mean no time, and 1e300 gives nullopt because no date can hold it. Integers
    // are accepted as well as fractions, so 1735732800 reads as t0 less 250 ms.
    const std::vector<Case> cases = {
        {"unset", QVariant(), std::nullopt},
        {"zero", QVariant(0.0), std::nullopt},
        {"negative", QVariant(-5.0), std::nullopt},
        {"a fraction", QVariant(1735732800.25), t0},
        {"a whole number", QVariant(qint64(1735732800)), t0.addMSecs(-250)},
        {"beyond the last date", QVariant(1e300), std::nullopt},
        {"not a number", QVariant(u"soon"_s), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(u"wyvra_keyboard_last_active_at"_s, c.stored);
        EXPECT_EQ(Data::keyboardLastActiveAt(), c.expected);
    }

    Data::setKeyboardLastActiveAt(t0);
    EXPECT_EQ(suite().object(u"wyvra_keyboard_last_active_at"_s), QVariant(1735732800.25));
    Data::setKeyboardLastActiveAt(std::nullopt);
    EXPECT_EQ(suite().object(u"wyvra_keyboard_last_active_at"_s), QVariant(0.0)) << "none is 0, not a removed key";
    EXPECT_EQ(Data::keyboardLastActiveAt(), std::nullopt);
}

TEST_F(KeyboardAIBridgeTest, TheKeyboardIsAddedWhenAnEntryBeginsWithItsBundleId)
{
    struct Case {
        const char* name;
        QVariant stored;
        bool expected;
    };
    // The bundle id must be a case-sensitive prefix of some entry, at any position in the list: a
    // longer id matches, a shorter one does not. A single element that is not text disqualifies
    // the whole list, even when another element would match.
    const std::vector<Case> cases = {
        {"missing", QVariant(), false},
        {"empty", QVariant(QStringList{}), false},
        {"exactly the bundle id", QVariant(QStringList{u"com.orvane.wyvra.Keyboard"_s}), true},
        {"longer, after another keyboard",
         QVariant(QStringList{u"en_US@sw=QWERTY"_s, u"com.orvane.wyvra.Keyboard.Extension"_s}), true},
        {"only the app's prefix", QVariant(QStringList{u"com.orvane.wyvra"_s}), false},
        {"other case", QVariant(QStringList{u"com.orvane.wyvra.keyboard"_s}), false},
        {"not a list", QVariant(u"com.orvane.wyvra.Keyboard"_s), false},
        {"a list with a number", QVariant(QVariantList{qint64(1), u"com.orvane.wyvra.Keyboard"_s}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keyboard list is read from the standard defaults, not from the app group suite.
        standardDefaults().set(u"AppleKeyboards"_s, c.stored);
        EXPECT_EQ(Data::isKeyboardAdded(), c.expected);
    }
}

TEST_F(KeyboardAIBridgeTest, WithoutASuiteReadersGiveTheirDefaultsAndWritersNothing)
{
    // Every setter below must be harmless without a suite. The getters then return the same values
    // as on a fresh installation, which differ per value: direct insert reads true, the other flag
    // false, counts 0 and records nullopt.
    withoutSuite();
    standardDefaults().set(u"AppleKeyboards"_s, QStringList{u"com.orvane.wyvra.Keyboard"_s});

    Data::setAIRequest({.text = u"a"_s});
    Data::setAIResponse({.suggestions = {u"a"_s}, .requestTimestamp = t0});
    Data::setAIDirectInsert(false);
    Data::recordKeyboardAIInsert();
    Data::addCharactersCorrected(3);
    Data::setKeyboardEnabled(true);
    Data::setKeyboardLastActiveAt(t0);

    EXPECT_EQ(Data::aiRequest(), std::nullopt);
    EXPECT_EQ(Data::aiResponse(), std::nullopt);
    // False was written above, so true shows that the write was dropped and the default applies.
    EXPECT_TRUE(Data::aiDirectInsert());
    EXPECT_EQ(Data::keyboardAIInsertCount(), 0);
    EXPECT_EQ(Data::charactersCorrected(), 0);
    EXPECT_FALSE(Data::keyboardEnabled());
    EXPECT_EQ(Data::keyboardLastActiveAt(), std::nullopt);
    EXPECT_TRUE(Data::isKeyboardAdded()) << "the keyboard list is in the standard defaults";
    // Looks directly into the fixture's store to confirm that the request did not reach it by
    // another route.
    EXPECT_TRUE(suite().data(u"wyvra_ai_request_anon"_s) == std::nullopt);
}

// --- notifications -------------------------------------------------------------------------------

TEST_F(KeyboardAIBridgeTest, EachPostCarriesItsName)
{
    const QStringList names{u"com.orvane.wyvra.ai.request"_s, u"com.orvane.wyvra.aiAck"_s,
                            u"com.orvane.wyvra.ai.response"_s};
    // Must be constructed before the posts, since it replaces the shared notify center for its
    // lifetime and hears only what is posted after that.
    testing::HeardNotifications heard(names);

    Data::postAIRequest();
    Data::postAIAck();
    Data::postAIResponse();

    // settled() posts a marker of its own and waits for it, so the three posts have arrived by
    // then. Comparing with the list checks each name, their order and that none came twice.
    EXPECT_EQ(heard.settled(), names);
}

} // namespace
} // namespace wyvra
