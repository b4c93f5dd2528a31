/*
 * Checks the voice records, command queue, session state and preferences kept in the shared suite,
 * and the notifications posted about them. Tests either write through the Data setters and inspect
 * the raw stored value, or store a raw value and read it through the getters, which fixes both the
 * format and how odd input is treated. Records and session state live under keys that end in the
 * current user, such as _u42, or _anon when no user is set, while preferences use keys without a
 * suffix. A manual clock starting at t0 supplies the time for records without a timestamp and for
 * deciding whether a session is live.
 */
#include "Wyvra/appgroup/VoiceBridge.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/json/Json.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/Wyvra/appgroup/HeardNotifications.h"
#include "tests/support/ManualClock.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
using Data::VoiceCaptureRequest;
using Data::VoiceCaptureResult;
using Data::VoiceSessionAction;
using Data::VoiceSessionCommand;

// 2025-01-01T12:00:00.250Z: 757425600.25 s after 2001-01-01, 1735732800.25 s after 1970-01-01.
const QDateTime t0 = QDateTime(QDate(2025, 1, 1), QTime(12, 0, 0, 250), Qt::UTC);

// Reduces commands to their nonces, so queue checks compare order and membership and leave action
// and timestamp aside.
QStringList noncesOf(const QList<VoiceSessionCommand>& commands)
{
    QStringList nonces;
    for (const VoiceSessionCommand& command : commands)
        nonces.append(command.nonce);
    return nonces;
}

// Both ends are included: numbered(2, 4) gives n2, n3, n4, and numbered(100, 100) gives n100
// alone. The names match those made by commands(), so seeded queues and expected lists line up.
QStringList numbered(int from, int to)
{
    QStringList nonces;
    for (int i = from; i <= to; ++i)
        nonces.append(u"n%1"_s.arg(i));
    return nonces;
}

class VoiceBridgeTest : public testing::AppGroupFixture {
protected:
    // The cast is to a reference, so a suite of another type throws std::bad_cast and fails the
    // test instead of yielding a null pointer.
    int synchronizeCount() { return dynamic_cast<platform::MemoryDefaults&>(suite()).synchronizeCount(); }

    // Commands n<from> .. n<to>, one second apart.
    static QList<VoiceSessionCommand> commands(int from, int to)
    {
        // Position and age agree in this list: n1 is stored first and is the oldest at t0 + 1 s,
        // and n20 would be at t0 + 20 s.
        QList<VoiceSessionCommand> list;
        for (int i = from; i <= to; ++i)
            list.append({VoiceSessionAction::startDictation, u"n%1"_s.arg(i), t0.addSecs(i)});
        return list;
    }

    // Time stands still unless a test advances it, which makes stored timestamps exact enough to
    // compare as text.
    testing::ScopedManualClock clock{t0};
};

// --- records -------------------------------------------------------------------------------------

TEST_F(VoiceBridgeTest, RecordsAreCodedAsTheKeyboardDecodesThem)
{
    Data::setCurrentUserId(u"42"_s);
    // No timestamp is given, so the stored one comes from the clock: t0, written as 757425600.25.
    // The comparison is byte for byte and so also fixes the field order and the fraction.
    Data::appendVoiceSessionCommand({.action = VoiceSessionAction::startDictation, .nonce = u"N-1"_s});
    EXPECT_EQ(suite().data(u"wyvra_voice_session_commands_u42"_s),
              R"([{"action":"startDictation","nonce":"N-1","timestamp":757425600.25}])");

    struct Case {
        const char* name;
        std::function<void()> store;
        const char* key;
        QByteArray json;
    };
    // A missing language is left out of the JSON, not written as null. The rows run in order, and
    // the second request replaces the first under the same key.
    const std::vector<Case> cases = {
        {"capture request without a language", [] { Data::setVoiceCaptureRequest({}); },
         "wyvra_voice_capture_request_u42", R"({"timestamp":757425600.25})"},
        {"capture request with a language", [] { Data::setVoiceCaptureRequest({.keyboardLanguage = u"hi"_s}); },
         "wyvra_voice_capture_request_u42", R"({"timestamp":757425600.25,"keyboardLanguage":"hi"})"},
        {"capture result", [] { Data::setVoiceCaptureResult({.text = u"नमस्ते"_s}); },
         "wyvra_voice_capture_result_u42", R"({"text":"नमस्ते","timestamp":757425600.25})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.store();
        EXPECT_EQ(suite().data(QString::fromLatin1(c.key)), c.json);
    }
    // Reads back what the last request row and the result row stored, so the language is hi and
    // both times are t0.
    EXPECT_EQ(Data::voiceCaptureRequest(), (VoiceCaptureRequest{t0, u"hi"_s}));
    EXPECT_EQ(Data::voiceCaptureResult(), (VoiceCaptureResult{u"नमस्ते"_s, t0}));
}

TEST_F(VoiceBridgeTest, CaptureRecordsReadBackOnlyWhenTheyDecode)
{
    struct Case {
        const char* name;
        QVariant stored;
        std::optional<VoiceCaptureRequest> expected;
    };
    // A stored 10 means ten seconds after the start of 2001, since record timestamps do not count
    // from 1970.
    const QDateTime at2001plus10 = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10), Qt::UTC);
    // The timestamp is required and the language optional, with null treated like a missing field.
    // A language of the wrong type rejects the whole record, even though its timestamp is good.
    const std::vector<Case> cases = {
        {"unset", QVariant(), std::nullopt},
        {"timestamp only", QByteArray(R"({"timestamp":10})"), VoiceCaptureRequest{at2001plus10, std::nullopt}},
        {"null language", QByteArray(R"({"timestamp":10,"keyboardLanguage":null})"), VoiceCaptureRequest{at2001plus10, std::nullopt}},
        {"no timestamp", QByteArray(R"({"keyboardLanguage":"hi"})"), std::nullopt},
        {"language as a number", QByteArray(R"({"timestamp":10,"keyboardLanguage":7})"), std::nullopt},
        {"not JSON", QByteArray("{"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(u"wyvra_voice_capture_request_anon"_s, c.stored);
        EXPECT_EQ(Data::voiceCaptureRequest(), c.expected);
    }
    // The result record needs its timestamp too; text alone does not decode.
    suite().setData(u"wyvra_voice_capture_result_anon"_s, R"({"text":"hi"})");
    EXPECT_EQ(Data::voiceCaptureResult(), std::nullopt);
}

TEST_F(VoiceBridgeTest, CaptureRecordsAreClearedPerUser)
{
    Data::setCurrentUserId(u"42"_s);
    Data::setVoiceCaptureRequest({});
    Data::setVoiceCaptureResult({.text = u"hello"_s});
    // As user 7 nothing can be read, and the two clears below must touch only 7's keys. Switching
    // back to 42 then shows that both records survived.
    Data::setCurrentUserId(u"7"_s);
    EXPECT_EQ(Data::voiceCaptureRequest(), std::nullopt);
    Data::clearVoiceCaptureRequest();
    Data::clearVoiceCaptureResult();

    Data::setCurrentUserId(u"42"_s);
    EXPECT_TRUE(Data::voiceCaptureRequest());
    EXPECT_TRUE(Data::voiceCaptureResult());
    // The same calls made as the owner do remove the records, so their survival above was due to
    // the user and not to clears that do nothing.
    Data::clearVoiceCaptureRequest();
    Data::clearVoiceCaptureResult();
    EXPECT_EQ(Data::voiceCaptureRequest(), std::nullopt);
    EXPECT_EQ(Data::voiceCaptureResult(), std::nullopt);
}

// --- command queue -------------------------------------------------------------------------------

TEST_F(VoiceBridgeTest, TheQueueKeepsTheNewestSixteen)
{
    struct Case {
        const char* name;
        int storedBefore;
        QStringList after;
    };
    // Appending trims the whole excess, not just one entry. With 20 stored, the append makes 21
    // and the five oldest go, leaving n6 to n20 and n100, which is sixteen. With 16 stored, only
    // n1 goes.
    const std::vector<Case> cases = {
        {"empty", 0, numbered(100, 100)},
        {"fifteen", 15, numbered(1, 15) + numbered(100, 100)},
        {"sixteen: the 17th pushes out the oldest", 16, numbered(2, 16) + numbered(100, 100)},
        {"twenty stored by an older keyboard", 20, numbered(6, 20) + numbered(100, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding writes encoded JSON straight into the suite, because going through the append
        // would apply the limit and twenty could never be stored.
        if (c.storedBefore > 0)
            suite().setData(u"wyvra_voice_session_commands_anon"_s, json::encode(commands(1, c.storedBefore)));
        else
            suite().remove(u"wyvra_voice_session_commands_anon"_s);

        // n100 takes its time from the clock, t0, and is therefore earlier than each seeded
        // command, yet it stays and ends up last. Trimming goes by position in the queue, not by
        // timestamp.
        Data::appendVoiceSessionCommand({.action = VoiceSessionAction::stopDictation, .nonce = u"n100"_s});

        EXPECT_EQ(noncesOf(Data::voiceSessionCommands()), c.after);
    }
}

TEST_F(VoiceBridgeTest, AnUnknownActionMakesTheWholeQueueUnreadableUntilTheNextAppend)
{
    // Here begin is a known action and pause is not. The array decodes as a whole or not at all,
    // so the good first entry is not returned on its own.
    suite().setData(u"wyvra_voice_session_commands_anon"_s,
                    R"([{"action":"begin","nonce":"a","timestamp":1},{"action":"pause","nonce":"b","timestamp":2}])");
    EXPECT_TRUE(Data::voiceSessionCommands().isEmpty());

    // The append starts from what can be read, which is nothing, and overwrites the stored array.
    // Afterwards only c is left, and a is lost along with b.
    Data::appendVoiceSessionCommand({.action = VoiceSessionAction::cancel, .nonce = u"c"_s});

    EXPECT_EQ(noncesOf(Data::voiceSessionCommands()), QStringList{u"c"_s});
}

TEST_F(VoiceBridgeTest, TakingGivesTheQueueOldestFirstAndEmptiesIt)
{
    Data::setCurrentUserId(u"42"_s);
    // Gives an explicit timestamp, which is kept in place of the clock's time, so commands can be
    // queued out of time order.
    const auto append = [](const char* nonce, double secondsAfterT0) {
        Data::appendVoiceSessionCommand({.action = VoiceSessionAction::begin,
                                         .nonce = QString::fromLatin1(nonce),
                                         .timestamp = t0.addMSecs(qint64(secondsAfterT0 * 1000))});
    };
    append("late", 3);
    append("early", 1);
    append("tie-first", 2);
    append("tie-second", 2);

    const QList<VoiceSessionCommand> taken = Data::takeVoiceSessionCommands();

    // Sorted by timestamp, 1, 2, 2, 3 s after t0, although late was queued first. The two at 2 s
    // keep the order they were appended in, so the sort has to be stable.
    EXPECT_EQ(noncesOf(taken), (QStringList{u"early"_s, u"tie-first"_s, u"tie-second"_s, u"late"_s}));
    // Taking removes the key itself and does not leave an empty array behind. A second take then
    // finds nothing, so a command is handed out once.
    EXPECT_FALSE(suite().object(u"wyvra_voice_session_commands_u42"_s).isValid());
    EXPECT_TRUE(Data::takeVoiceSessionCommands().isEmpty());
}

// --- session state -------------------------------------------------------------------------------

TEST_F(VoiceBridgeTest, SessionStateReadsEndedAndEmptyUntilPublishedForTheUser)
{
    // No user is set yet, so these reads find nothing stored and show the defaults.
    EXPECT_FALSE(Data::voiceSessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
    EXPECT_EQ(Data::voiceSessionPartial(), QString());
    EXPECT_EQ(Data::voiceSessionError(), QString());
    EXPECT_EQ(Data::voiceSessionExpiry(), std::nullopt);

    Data::setCurrentUserId(u"42"_s);
    Data::setVoiceSessionActive(true);
    // The phase is passed as an enum value here but stored and read back as the plain string
    // listening.
    Data::setVoiceSessionPhase(Data::VoiceSessionPhase::listening);
    Data::setVoiceSessionPartial(u"hel"_s);
    Data::setVoiceSessionError(u"Microphone unavailable."_s);
    Data::setVoiceSessionExpiry(t0);
    EXPECT_EQ(suite().object(u"wyvra_voice_session_active_u42"_s), QVariant(true));
    EXPECT_EQ(suite().object(u"wyvra_voice_session_phase_u42"_s), QVariant(u"listening"_s));
    EXPECT_EQ(suite().object(u"wyvra_voice_session_partial_u42"_s), QVariant(u"hel"_s));
    EXPECT_EQ(suite().object(u"wyvra_voice_session_error_u42"_s), QVariant(u"Microphone unavailable."_s));
    // The expiry counts seconds from 1970, unlike the timestamps in the records, which count from
    // 2001. The same instant t0 is 1735732800.25 here and 757425600.25 there, so the two must not
    // be mixed.
    EXPECT_EQ(suite().object(u"wyvra_voice_session_expiry_u42"_s), QVariant(1735732800.25));
    EXPECT_EQ(Data::voiceSessionExpiry(), t0);

    // User 7 has published nothing, so the defaults come back instead of 42's live session.
    Data::setCurrentUserId(u"7"_s);
    EXPECT_FALSE(Data::voiceSessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
}

TEST_F(VoiceBridgeTest, ExpiryIsSecondsSince1970WithZeroForNone)
{
    struct Case {
        const char* name;
        QVariant stored;
        std::optional<QDateTime> expected;
    };
    // Zero, a negative number and text all read as no expiry. An integer is accepted as well as a
    // double: 1735732801 is 0.75 s after t0, whose own fraction is .25, hence the 750 ms.
    const std::vector<Case> cases = {
        {"unset", QVariant(), std::nullopt},
        {"zero", QVariant(0.0), std::nullopt},
        {"negative", QVariant(-1.0), std::nullopt},
        {"a fraction", QVariant(1735732800.25), t0},
        {"a whole number", QVariant(qint64(1735732801)), t0.addMSecs(750)},
        {"not a number", QVariant(u"later"_s), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(u"wyvra_voice_session_expiry_anon"_s, c.stored);
        EXPECT_EQ(Data::voiceSessionExpiry(), c.expected);
    }
    Data::setVoiceSessionExpiry(std::nullopt);
    EXPECT_EQ(suite().object(u"wyvra_voice_session_expiry_anon"_s), QVariant(0.0)) << "none is 0, not a removed key";
}

TEST_F(VoiceBridgeTest, ASessionIsLiveWhileActiveAndBeforeItsExpiry)
{
    struct Case {
        const char* name;
        bool active;
        QVariant expiry;
        bool live;
    };
    // t0 in seconds since 1970, the same instant the clock shows, so the rows sit exactly around
    // the boundary.
    const double now = 1735732800.25;
    // The expiry is exclusive: one millisecond ahead is live, the very instant is not. A missing
    // or zero expiry sets no limit, so the active flag alone decides, and no expiry can make an
    // inactive session live.
    const std::vector<Case> cases = {
        {"active, no expiry recorded", true, QVariant(), true},
        {"active, expiry 0", true, QVariant(0.0), true},
        {"active, expiry ahead", true, QVariant(now + 0.001), true},
        {"active, expiry now", true, QVariant(now), false},
        {"active, expiry passed", true, QVariant(now - 1), false},
        {"inactive, expiry ahead", false, QVariant(now + 1200), false},
        {"inactive, expiry 0", false, QVariant(0.0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data::setVoiceSessionActive(c.active);
        // Written raw, because the setter takes a date and could not express the unset row, for
        // which it would store 0.
        suite().set(u"wyvra_voice_session_expiry_anon"_s, c.expiry);
        EXPECT_EQ(Data::isVoiceSessionLive(), c.live);
    }

    // A lease taken now runs out 1200 s later.
    Data::setVoiceSessionActive(true);
    Data::setVoiceSessionExpiry(t0.addSecs(Data::voiceSessionLeaseSeconds));
    // The first step stops one millisecond short of the 1200 s lease, and the second lands exactly
    // on the expiry, where the session is already over.
    clock->advance(1199.999);
    EXPECT_TRUE(Data::isVoiceSessionLive());
    clock->advance(0.001);
    EXPECT_FALSE(Data::isVoiceSessionLive());
}

TEST_F(VoiceBridgeTest, OnlyAppendingACommandSynchronizes)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        int synchronizes;
    };
    // The order matters a little: the append comes first, so the read and the take that follow
    // have a command to work on and still must not synchronize.
    const std::vector<Case> cases = {
        {"appendVoiceSessionCommand", [] { Data::appendVoiceSessionCommand({.nonce = u"a"_s}); }, 1},
        {"voiceSessionCommands", [] { (void)Data::voiceSessionCommands(); }, 0},
        {"takeVoiceSessionCommands", [] { (void)Data::takeVoiceSessionCommands(); }, 0},
        {"setVoiceSessionActive", [] { Data::setVoiceSessionActive(true); }, 0},
        {"setVoiceSessionPhase", [] { Data::setVoiceSessionPhase(u"idle"_s); }, 0},
        {"setVoiceSessionExpiry", [] { Data::setVoiceSessionExpiry(t0); }, 0},
        {"setVoiceSessionPartial", [] { Data::setVoiceSessionPartial(u"a"_s); }, 0},
        {"setVoiceSessionError", [] { Data::setVoiceSessionError(u"a"_s); }, 0},
        {"setVoiceCaptureRequest", [] { Data::setVoiceCaptureRequest({}); }, 0},
        {"setVoiceCaptureResult", [] { Data::setVoiceCaptureResult({.text = u"a"_s}); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on over all rows, so each call is judged by the difference and not by
        // the total.
        const int before = synchronizeCount();
        c.call();
        EXPECT_EQ(synchronizeCount() - before, c.synchronizes);
    }
}

// --- preferences ---------------------------------------------------------------------------------

TEST_F(VoiceBridgeTest, PreferencesReadTheirDefaultsWhenUnsetOrNotABool)
{
    using Getter = bool (*)();
    // whenNotABool is what the getter gives when the integer 1 is stored.
    struct Case {
        const char* key;
        Getter get;
        bool whenUnset;
        bool whenNotABool;
    };
    // The first three getters accept only a stored bool and answer 1 with their default: false,
    // false and true. The last three convert, so 1 reads as true although their default is false.
    const std::vector<Case> cases = {
        {"wyvra_voice_flow_session_enabled", &Data::voiceFlowSessionEnabled, false, false},
        {"wyvra_voice_cloud_fallback", &Data::voiceCloudFallback, false, false},
        {"wyvra_voice_history_save", &Data::voiceHistorySave, true, true},
        {"wyvra_voice_history_cloud_sync", &Data::voiceHistoryCloudSync, false, true}, // a plain bool: 1 is true
        {"wyvra_voice_permission_startup_requested", &Data::voicePermissionStartupRequested, false, true},
        {"wyvra_voice_v2", &Data::voiceV2Enabled, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // Must come before the writes below, since nothing removes the key again within a row.
        EXPECT_EQ(c.get(), c.whenUnset);
        suite().set(key, qint64(1));
        EXPECT_EQ(c.get(), c.whenNotABool);
        // Stores the opposite of the default, so a getter that ignored the suite would be caught.
        suite().set(key, !c.whenUnset);
        EXPECT_EQ(c.get(), !c.whenUnset);
    }
    EXPECT_EQ(Data::dictationMode(), u"follow"_s);
    Data::setDictationMode(u"all"_s);
    EXPECT_EQ(suite().object(u"wyvra_dictation_mode"_s), QVariant(u"all"_s));
}

TEST_F(VoiceBridgeTest, PreferenceWritersStoreGlobalKeys)
{
    // A user is signed in on purpose: the keys checked below have no _u42 ending, which shows that
    // these preferences are shared by all users.
    Data::setCurrentUserId(u"42"_s);
    Data::setVoiceFlowSessionEnabled(true);
    Data::setVoiceCloudFallback(true);
    Data::setVoiceV2Enabled(true);
    // History saving is on by default, so false is the value that proves a write; the other five
    // are off by default and are set to true.
    Data::setVoiceHistorySave(false);
    Data::setVoiceHistoryCloudSync(true);
    Data::setVoicePermissionStartupRequested(true);

    for (const QString& key : {u"wyvra_voice_flow_session_enabled"_s, u"wyvra_voice_cloud_fallback"_s,
                               u"wyvra_voice_v2"_s, u"wyvra_voice_history_cloud_sync"_s,
                               u"wyvra_voice_permission_startup_requested"_s})
        EXPECT_EQ(suite().object(key), QVariant(true)) << qPrintable(key);
    EXPECT_EQ(suite().object(u"wyvra_voice_history_save"_s), QVariant(false));
}

TEST_F(VoiceBridgeTest, TheServerCanSwitchTheSecondVoiceVersionOff)
{
    Data::setVoiceV2Enabled(true);
    // Confirms that the feature is on beforehand, so the false further down can only come from the
    // kill switch.
    ASSERT_TRUE(Data::voiceV2Enabled());

    Data::AppConfigSnapshot config;
    // The switch is applied when the preference is read, not written into it: stored true combined
    // with voice_v2 in this list gives false.
    config.killSwitches = {u"voice_v2"_s};
    Data::setAppConfig(config);

    EXPECT_FALSE(Data::voiceV2Enabled());
    EXPECT_EQ(suite().object(u"wyvra_voice_v2"_s), QVariant(true)) << "the user's choice stays stored";
}

TEST_F(VoiceBridgeTest, WithoutASuiteReadersGiveTheirDefaultsAndWritersNothing)
{
    // The calls below must neither fail nor leave anything behind. Most values written differ from
    // what the readers give by default, such as listening against ended, so a value kept elsewhere
    // would show up.
    withoutSuite();
    Data::appendVoiceSessionCommand({.nonce = u"a"_s});
    Data::setVoiceSessionActive(true);
    Data::setVoiceSessionPhase(u"listening"_s);
    Data::setVoiceSessionExpiry(t0.addSecs(60));
    Data::setVoiceCaptureRequest({});
    Data::setVoiceHistorySave(false);
    Data::setDictationMode(u"all"_s);

    EXPECT_TRUE(Data::takeVoiceSessionCommands().isEmpty());
    EXPECT_FALSE(Data::voiceSessionActive());
    EXPECT_FALSE(Data::isVoiceSessionLive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
    EXPECT_EQ(Data::voiceSessionExpiry(), std::nullopt);
    EXPECT_EQ(Data::voiceCaptureRequest(), std::nullopt);
    EXPECT_TRUE(Data::voiceHistorySave());
    EXPECT_EQ(Data::dictationMode(), u"follow"_s);
}

// --- notifications -------------------------------------------------------------------------------

TEST_F(VoiceBridgeTest, EachPostCarriesItsName)
{
    const QStringList names{u"com.orvane.wyvra.voice.session.command"_s, u"com.orvane.wyvra.voice.session.state"_s,
                            u"com.orvane.wyvra.voice.session.partial"_s, u"com.orvane.wyvra.voice.result"_s};
    // Created before the posts so that it is already listening when they happen.
    testing::HeardNotifications heard(names);

    Data::postVoiceSessionCommand();
    Data::postVoiceSessionState();
    Data::postVoiceSessionPartial();
    Data::postVoiceResult();

    // Comparing the whole list shows that each call posts its own name once, in call order, with
    // no extra post among the four names.
    EXPECT_EQ(heard.settled(), names);
}

} // namespace
} // namespace wyvra
