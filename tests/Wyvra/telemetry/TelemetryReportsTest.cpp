/*
 * Checks what the usage reports send, which is their path, JSON body and headers, and when nothing
 * may leave at all. The fixture answers every POST with 200, so a test triggers a report and reads
 * it back from the fake backend; some tests build the record or the snapshot directly and need no
 * request. The reporting switch, the back-off and the user's settings sit behind static functions
 * rather than in the fixture. A test therefore sets them before it triggers a report, and the
 * fixture resets the switch and the back-off around each test.
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/telemetry/FeatureTracker.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "platform/json/JsonValue.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;

namespace wyvra {
namespace {

using Type = ds::AIRequestType;

class TelemetryReportsTest : public testing::BackendTestFixture {
protected:
    TelemetryReportsTest()
    {
        // A failure noted by an earlier test would hold back the reports of this one.
        BackendReachability::resetForTesting();
        FeatureTracker::setEnabled(true);
        // Matches every path, so a report sent to a wrong one is answered too; the tests check the
        // path themselves.
        backend.on("POST", QRegularExpression(u".*"_s)).reply(200, "{}");
    }
    ~TelemetryReportsTest() override
    {
        FeatureTracker::setEnabled(true);
        BackendReachability::resetForTesting();
    }

    // Waits for the first request, then expects exactly one at this path. EXPECT does not stop the
    // test, so a missing request gives an empty object here instead of a read from an empty list.
    QJsonObject onlyBody(const char* path)
    {
        EXPECT_TRUE(backend.waitForRequests(1));
        const auto sent = backend.requests("POST", QString::fromLatin1(path));
        EXPECT_EQ(sent.size(), 1);
        return sent.isEmpty() ? QJsonObject() : sent.first().json().object();
    }
    // Goes through JSON text and back so that the result can be compared as a QJsonObject. No
    // record also gives an empty object, so a test for a missing record must ask byokRecord()
    // itself.
    static QJsonObject record(const UsageTelemetry::BYOKUsage& usage)
    {
        const auto value = UsageTelemetry::byokRecord(usage);
        return value ? QJsonDocument::fromJson(json::compactObject(*value).value_or("")).object() : QJsonObject();
    }
    // A successful request with fixed values; the tests change only the fields they are about.
    static UsageTelemetry::BYOKUsage usage(const QString& prompt, const QString& result)
    {
        UsageTelemetry::BYOKUsage u;
        u.provider = u"groq"_s;
        u.model = u"llama"_s;
        u.type = Type::rephrase;
        u.prompt = prompt;
        u.result = result;
        u.success = true;
        u.latencyMs = 812;
        return u;
    }

    UsageTelemetry telemetry;
};

TEST_F(TelemetryReportsTest, AFeatureUsageReportCarriesOneRecord)
{
    // A count of zero is sent as 0 and not left out.
    FeatureTracker::record(KBFeature::selectionTone, FeatureTracker::Outcome::failure, 0);
    const QJsonObject body = onlyBody("/api/v1/feature-usage/batch");
    const QJsonArray records = body.value(u"records"_s).toArray();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).toObject(), (QJsonObject{{u"deviceId"_s, ds::deviceId()},
                                                     {u"feature"_s, u"selection_tone"_s},
                                                     {u"outcome"_s, u"failure"_s},
                                                     {u"charsEmitted"_s, 0}}));
}

TEST_F(TelemetryReportsTest, ASingleEventCarriesOnlyTheKeysItWasGiven)
{
    // Stores a token that is present but empty. This report then goes without the header, while
    // syncPreferences() sends one in the same state.
    signIn(QString());
    FeatureTracker::event(u"kb_opened"_s, std::nullopt, std::nullopt);
    const QJsonObject body = onlyBody("/api/v1/activity");
    // Compares the whole object, so a subtype or metadata key would fail here even with a null
    // value.
    EXPECT_EQ(body, (QJsonObject{{u"deviceId"_s, ds::deviceId()}, {u"eventType"_s, u"kb_opened"_s}, {u"platform"_s, u"ios"_s}}));
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization")) << "an empty token is not sent";

    signIn(u"t"_s);
    FeatureTracker::event(u"kb_opened"_s, u"hi"_s, json::Value{{"n", 1}});
    ASSERT_TRUE(backend.waitForRequests(2));
    const QJsonObject second = backend.lastRequest().json().object();
    EXPECT_EQ(second.value(u"eventSubtype"_s), u"hi"_s);
    EXPECT_EQ(second.value(u"metadata"_s).toObject().value(u"n"_s), 1);
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer t");
}

TEST_F(TelemetryReportsTest, FeaturesAreBuiltFromTheirExactRawValues)
{
    EXPECT_EQ(FeatureTracker::feature(u"smart_paste"), KBFeature::smartPaste);
    EXPECT_EQ(FeatureTracker::feature(u"image_ask"), KBFeature::imageAsk);
    // Every feature the keyboard reports reads back to itself.
    for (const char16_t* name :
         {u"smart_paste", u"selection_fix", u"selection_rephrase", u"selection_translate",
          u"selection_summarize", u"selection_rewrite", u"selection_fluency", u"selection_tone",
          u"inline_math", u"smart_date", u"smart_reply", u"translate_paste", u"inclusive_language",
          u"profile_value_insert", u"image_ask"}) {
        // Checks both directions, from name to feature and back. The list is kept by hand, so a
        // new feature is covered only once its name is added.
        const auto feature = FeatureTracker::feature(QStringView(name));
        ASSERT_TRUE(feature) << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(FeatureTracker::rawValue(*feature), QString::fromUtf16(name));
    }
    // Names are matched with their case, and an empty name is no feature.
    EXPECT_FALSE(FeatureTracker::feature(u"Smart_Paste"));
    EXPECT_FALSE(FeatureTracker::feature(u""));
    EXPECT_EQ(FeatureTracker::outcome(u"success"), FeatureTracker::Outcome::success);
    EXPECT_FALSE(FeatureTracker::outcome(u"SUCCESS"));
}

TEST_F(TelemetryReportsTest, NothingLeavesWhileSwitchedOffOrBackingOff)
{
    // A report made while switched off is dropped and not kept: switching on again does not send
    // it later.
    FeatureTracker::setEnabled(false);
    FeatureTracker::record(KBFeature::smartPaste, FeatureTracker::Outcome::success, 3);
    FeatureTracker::setEnabled(true);
    // One noted failure is enough to hold back all three reports that follow.
    BackendReachability::noteFailure();
    FeatureTracker::event(u"x"_s, std::nullopt, std::nullopt);
    telemetry.logBYOK(usage(u"a"_s, u"b"_s));
    telemetry.syncPreferences();
    testing::deliverPosted();
    // That nothing was sent can only be shown by waiting, so this test spends the full 200 ms when
    // it passes.
    EXPECT_FALSE(backend.waitForRequests(1, std::chrono::milliseconds(200)));
}

TEST_F(TelemetryReportsTest, TwoReportsInARowAreTwoRequests)
{
    // Although the path is called a batch, two reports of the same feature are not joined into one
    // request.
    FeatureTracker::record(KBFeature::smartReply, FeatureTracker::Outcome::success, 12);
    FeatureTracker::record(KBFeature::smartReply, FeatureTracker::Outcome::success, 13);
    EXPECT_TRUE(backend.waitForRequests(2));
}

TEST_F(TelemetryReportsTest, AUsageRecordSharesTheCutTextsAndCountsTheWholeOnes)
{
    ds::setCurrentUserId(u"42"_s);
    const QString emoji = u"👍🏽"_s; // one character, four UTF-16 units
    struct Case {
        // Without sharing both texts read as empty, yet the tokens are still counted from the
        // whole texts.
        bool share;
        QString prompt;
        QString result;
        QString sentPrompt;
        QString sentResult;
        // A quarter of the characters of both whole texts, rounded down: 10 and 13 give 5, 9000
        // and 20000 give 7250. Counting the cut texts would give 6000, and counting UTF-16 units
        // 29000.
        int tokens;
    };
    // The second case shows the limits, 8000 characters for the prompt and 16000 for the result.
    // They count whole characters: a cut at 8000 UTF-16 units would leave only 2000 of these
    // emoji.
    const Case cases[] = {
        {true, u"0123456789"_s, u"0123456789abc"_s, u"0123456789"_s, u"0123456789abc"_s, 5},
        {true, emoji.repeated(9000), emoji.repeated(20000), emoji.repeated(8000), emoji.repeated(16000), 7250},
        {false, u"0123456789"_s, u"0123456789abc"_s, u""_s, u""_s, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens);
        // The switch is read while the record is built, so it has to be set first.
        ds::setShareAIContent(c.share);
        const QJsonObject sent = record(usage(c.prompt, c.result));
        EXPECT_EQ(sent.value(u"prompt"_s).toString(), c.sentPrompt);
        EXPECT_EQ(sent.value(u"result"_s).toString(), c.sentResult);
        EXPECT_EQ(sent.value(u"tokensUsed"_s), c.tokens);
    }

    UsageTelemetry::BYOKUsage counted = usage(u"a"_s, u"b"_s);
    // A given count replaces the estimate, which would be 0 for these two single characters.
    counted.tokensOverride = 99;
    EXPECT_EQ(record(counted).value(u"tokensUsed"_s), 99);
}

TEST_F(TelemetryReportsTest, AUsageRecordHasTheBackendsKeys)
{
    ds::setCurrentUserId(u"42"_s);
    signIn(u"token-9"_s);
    UsageTelemetry::BYOKUsage failed = usage(u"p"_s, QString());
    failed.type = Type::personalReply;
    failed.success = false;
    // Longer than the limit: the record below carries only the first 500 of these 800 characters.
    failed.errorMessage = QString(u'e').repeated(800);
    failed.kind = u"image"_s;
    telemetry.logBYOK(failed);

    const QJsonObject sent = onlyBody("/api/v1/ai/log-usage");
    // Compares every key at once, so an added or renamed one fails here. The tokens are 0 because
    // one character of prompt and an empty result round down to nothing.
    EXPECT_EQ(sent, (QJsonObject{{u"provider"_s, u"groq"_s}, {u"requestType"_s, u"personalReply"_s},
                                 {u"model"_s, u"llama"_s}, {u"prompt"_s, u"p"_s}, {u"result"_s, u""_s},
                                 {u"success"_s, false}, {u"latencyMs"_s, 812}, {u"tokensUsed"_s, 0},
                                 {u"deviceId"_s, ds::deviceId()}, {u"source"_s, u"byok"_s}, {u"kind"_s, u"image"_s},
                                 {u"userId"_s, u"42"_s}, {u"errorMessage"_s, QString(u'e').repeated(500)}}));
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-9");
    EXPECT_EQ(backend.lastRequest().header("Content-Type"), "application/json");
}

TEST_F(TelemetryReportsTest, SignedOutRecordsHaveNoUserAndEmptyTokensAreStillSent)
{
    ds::setCurrentUserId(std::nullopt);
    // Without a user or an error the keys are left out altogether, not sent as null or empty.
    const QJsonObject sent = record(usage(u"a"_s, u"b"_s));
    EXPECT_FALSE(sent.contains(u"userId"_s));
    EXPECT_FALSE(sent.contains(u"errorMessage"_s));

    telemetry.logBYOK(usage(u"a"_s, u"b"_s));
    ASSERT_TRUE(backend.waitForRequests(1));
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
    // Before this no token was stored and the header was missing. Now an empty one is stored, and
    // the header goes out with nothing after the word Bearer.
    signIn(QString());
    telemetry.syncPreferences();
    ASSERT_TRUE(backend.waitForRequests(2));
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer");
}

TEST_F(TelemetryReportsTest, WordPredictionsAreNeverRecorded)
{
    UsageTelemetry::BYOKUsage prediction = usage(u"a"_s, u"b"_s);
    prediction.type = Type::wordPrediction;
    // The refusal lies in building the record, so logBYOK() has nothing to send for this type.
    EXPECT_FALSE(UsageTelemetry::byokRecord(prediction));
    telemetry.logBYOK(prediction);
    testing::deliverPosted();
    EXPECT_FALSE(backend.waitForRequests(1, std::chrono::milliseconds(200)));
}

TEST_F(TelemetryReportsTest, ThePreferencesSnapshotReadsEverySwitchNow)
{
    // Builds a new snapshot at each call, so settings changed between two calls show up in the
    // second.
    const auto snapshot = [] {
        return QJsonDocument::fromJson(json::compactObject(UsageTelemetry::preferencesSnapshot()).value_or("")).object();
    };
    const QJsonObject defaults = snapshot();
    // With nothing stored, auto-correct and smart suggestions are off and the other switches on.
    // There is no userId key until a user is set.
    EXPECT_EQ(defaults, (QJsonObject{{u"deviceId"_s, ds::deviceId()}, {u"featAutoCorrect"_s, false},
                                     {u"featSmartPaste"_s, true}, {u"featSelectionActions"_s, true},
                                     {u"featInlineMath"_s, true}, {u"featSmartDates"_s, true},
                                     {u"featSmartReply"_s, true}, {u"featTranslatePaste"_s, true},
                                     {u"featSmartSuggestions"_s, false}, {u"featDirectInsert"_s, true},
                                     {u"preferredLanguage"_s, u"en"_s},
                                     {u"extras"_s, QJsonObject{{u"featProfileFill"_s, true}, {u"featImageAttach"_s, true}}}}));

    ds::setCurrentUserId(u"7"_s);
    ds::setFeatureEnabled(ds::FeatureFlag::autoCorrect, true);
    ds::setFeatureEnabled(ds::FeatureFlag::imageAttach, false);
    ds::setAIDirectInsert(false);
    ds::setPreferredLanguage(u"hi"_s);
    ds::setSmartSuggestionsEnabled(true);
    QJsonObject changed = snapshot();
    EXPECT_EQ(changed.value(u"userId"_s), u"7"_s);
    EXPECT_EQ(changed.value(u"featAutoCorrect"_s), true);
    EXPECT_EQ(changed.value(u"featDirectInsert"_s), false);
    EXPECT_EQ(changed.value(u"preferredLanguage"_s), u"hi"_s);
    EXPECT_EQ(changed.value(u"featSmartSuggestions"_s), true);
    EXPECT_EQ(changed.value(u"extras"_s).toObject(),
              (QJsonObject{{u"featProfileFill"_s, true}, {u"featImageAttach"_s, false}}));

    // The server's kill switch wins over the user's switch.
    ds::AppConfigSnapshot config;
    // The user's switch was turned on above, so the false below can come only from this entry.
    config.killSwitches = QStringList{u"smart_suggestions"_s};
    ds::setAppConfig(config);
    EXPECT_EQ(snapshot().value(u"featSmartSuggestions"_s), false);
    // The config is not held by this test, so leaving it set could switch suggestions off for
    // later ones.
    ds::resetAppConfigForTesting();
}

} // namespace
} // namespace wyvra
