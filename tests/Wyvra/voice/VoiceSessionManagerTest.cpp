/*
 * Drives VoiceSessionManager through the stored commands it takes and the notifications it hears,
 * and checks the keys it publishes for other processes to read. A session stays open across
 * several utterances: begin opens it and starts the first, startDictation starts another, and
 * endSession closes it. An utterance goes from listening to finalizing to idle and leaves its text
 * as the stored result. Recogniser, audio input and timers are fakes installed in static hooks, so
 * time passes only through advance() and text arrives only through recognize().
 */
#include "Wyvra/voice/VoiceSessionManager.h"

#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceSessionState.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/appgroup/HeardNotifications.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"
#include "tests/support/VoiceFakes.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
using Data::VoiceSessionAction;
using Data::VoiceSessionCommand;
using Phase = VoiceSessionState::Phase;
using testing::FedAudioInput;
using testing::ManualTimers;
using testing::Script;
using testing::ScriptedRecognizer;

const QString stateNote = QString::fromLatin1(Data::voiceSessionStateNotification);
const QString partialNote = QString::fromLatin1(Data::voiceSessionPartialNotification);
const QString resultNote = QString::fromLatin1(Data::voiceResultNotification);

// The members are public because the failure table takes the fixture by this base type, and a
// derived test class cannot reach protected members through a reference to its base.
class VoiceSessionManagerTest : public testing::AppGroupFixture {
public:
    VoiceSessionManagerTest()
    {
        m_previousTimers = VoiceSessionManager::timers();
        VoiceSessionManager::timers() = timers;
        m_previousProvider = SpeechRecognizer::provider();
        SpeechRecognizer::provider() = {[this] { return supported; },
                                        [this](const QString& locale) -> std::unique_ptr<SpeechRecognizer> {
                                            createdFor << locale;
                                            if (!script->creatable)
                                                return nullptr;
                                            return std::make_unique<ScriptedRecognizer>(script);
                                        }};
        m_previousFactory = AudioInput::factory();
        AudioInput::factory() = [this] { return std::make_unique<FedAudioInput>(audio); };
        SpeechService::storeConsent(true);
        // This state is shared by the whole process and would otherwise still hold the phase,
        // partial or error of the test before.
        VoiceSessionState::shared().reset();
    }
    ~VoiceSessionManagerTest() override
    {
        // The fakes capture this fixture, so they must be out of the static hooks before it is
        // gone.
        VoiceSessionManager::timers() = m_previousTimers;
        SpeechRecognizer::provider() = m_previousProvider;
        AudioInput::factory() = m_previousFactory;
        // Set back here and not only in the test that changes it, so a test that stops early does
        // not leave later ones with an inactive application.
        VoiceSessionManager::applicationActive() = [] { return true; };
        VoiceAudioSession::shared().deactivate();
    }

    void send(std::initializer_list<std::tuple<VoiceSessionAction, QString, double>> commands)
    {
        // The age is in seconds before the present; a negative one dates the command in the
        // future. The whole list is stored first and then handled in one pass, which is what lets
        // a test check the order of execution.
        for (const auto& [action, nonce, age] : commands)
            Data::appendVoiceSessionCommand({action, nonce, clock->currentTime().addMSecs(-qint64(age * 1000))});
        manager->handleCommands();
        settle();
    }
    // Each call makes a new nonce, since a command with a remembered one would be ignored.
    void begin() { send({{VoiceSessionAction::begin, u"b%1"_s.arg(++m_nonce), 0}}); }
    void recognize(const QString& text, bool isFinal = false)
    {
        script->handler(RecognitionResult{text, isFinal}, std::nullopt);
        settle();
    }
    void recognitionError()
    {
        script->handler(std::nullopt, u"network down"_s);
        settle();
    }
    static void settle() { ASSERT_TRUE(testing::deliverPosted()); }
    // Moves the clock in one go and feeds no audio, so the limits tested with it depend on
    // recognised text and time alone.
    void advance(double seconds)
    {
        timers->advance(seconds);
        settle();
    }
    // Empty when no result is stored, which is different from a stored empty text.
    static std::optional<QString> result()
    {
        const auto stored = Data::voiceCaptureResult();
        return stored ? std::optional(stored->text) : std::nullopt;
    }

    testing::ScopedManualClock clock;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(clock.clock());
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FedAudioInput::State> audio = std::make_shared<FedAudioInput::State>();
    // Holds both separator styles, and both "hi_IN" and the bare "hi", so the locale tests have
    // something to choose between.
    QStringList supported{u"en-US"_s, u"hi_IN"_s, u"hi"_s, u"pa_Guru"_s};
    QStringList createdFor;
    // Built before the constructor body installs the fakes, so the manager has to look the hooks
    // up when it uses them. It stands below the clock, timers, script and audio, and is therefore
    // destroyed before them.
    std::unique_ptr<VoiceSessionManager> manager = std::make_unique<VoiceSessionManager>();

private:
    std::shared_ptr<VoiceTimers> m_previousTimers;
    SpeechRecognizer::Provider m_previousProvider;
    AudioInput::Factory m_previousFactory;
    int m_nonce = 0;
};

// --- command intake ------------------------------------------------------------------------------

TEST_F(VoiceSessionManagerTest, CommandsRunWhenFreshAndOncePerNonce)
{
    using A = VoiceSessionAction;
    // A command runs while it is younger than 20 s, so exactly 20 is too old. In the repeated
    // nonce row the endSession is skipped and the session stays open. In the oldest first row
    // endSession is stored first but is the younger of the two, so it runs after begin and closes
    // the session.
    const struct {
        const char* name;
        std::vector<std::tuple<A, QString, double>> commands;
        bool active;
    } cases[] = {
        {"19.9 s old runs", {{A::begin, u"a"_s, 19.9}}, true},
        {"20 s old is stale", {{A::begin, u"a"_s, 20.0}}, false},
        {"from the future counts as fresh", {{A::startDictation, u"a"_s, -30}}, true},
        {"a repeated nonce runs once", {{A::begin, u"a"_s, 2}, {A::endSession, u"a"_s, 1}}, true},
        {"commands run oldest first", {{A::endSession, u"b"_s, 1}, {A::begin, u"a"_s, 2}}, false},
        {"stop without an utterance does nothing", {{A::begin, u"a"_s, 2}, {A::cancel, u"b"_s, 1}, {A::stopDictation, u"c"_s, 0.5}}, true},
    };
    for (const auto& c : cases) {
        // A new manager remembers no nonces; with the old one the "a" of an earlier row would
        // block the rows after it.
        manager = std::make_unique<VoiceSessionManager>();
        for (const auto& [action, nonce, age] : c.commands)
            Data::appendVoiceSessionCommand({action, nonce, clock->currentTime().addMSecs(-qint64(age * 1000))});
        manager->handleCommands();
        settle();
        EXPECT_EQ(manager->sessionActive(), c.active) << c.name;
        EXPECT_EQ(Data::voiceSessionActive(), c.active) << c.name;
        // Handling empties the stored list, including commands that were stale or repeated.
        EXPECT_TRUE(Data::voiceSessionCommands().isEmpty()) << c.name;
        manager->stopEngine(false);
    }
}

TEST_F(VoiceSessionManagerTest, AStaleNonceIsNotRememberedAndTheLast32AreKept)
{
    using A = VoiceSessionAction;
    send({{A::begin, u"a"_s, 25}});
    EXPECT_FALSE(manager->sessionActive());
    send({{A::begin, u"a"_s, 0}});
    EXPECT_TRUE(manager->sessionActive()); // the stale one did not use up the nonce

    // The nonce "x" and 31 others fill the 32 places, so the second "x" is still refused and the
    // session stays open. With 32 others "x" has been pushed out, and its endSession runs.
    for (const int others : {31, 32}) {
        manager = std::make_unique<VoiceSessionManager>();
        send({{A::begin, u"x"_s, 0}});
        for (int i = 0; i < others; ++i)
            send({{A::cancel, u"c%1-%2"_s.arg(others).arg(i), 0}});
        send({{A::endSession, u"x"_s, 0}});
        EXPECT_EQ(manager->sessionActive(), others < 32) << others;
        manager->stopEngine(false);
    }
}

TEST_F(VoiceSessionManagerTest, PublishesStateOnlyWhenCommandsCame)
{
    testing::HeardNotifications heard({stateNote, partialNote, resultNote});
    manager->handleCommands();
    Data::appendVoiceSessionCommand({VoiceSessionAction::begin, u"old"_s, clock->currentTime().addSecs(-60)});
    // The pass without commands published nothing, and storing a command does not publish by
    // itself.
    EXPECT_TRUE(heard.settled().isEmpty());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);

    manager->handleCommands(); // only a stale command: still one publication
    EXPECT_EQ(heard.settled(), QStringList{stateNote});

    begin();
    // The list is cumulative. The first entry is from the stale pass; begin adds a state, the
    // empty partial that clears the last text, and another state.
    EXPECT_EQ(heard.settled(), (QStringList{stateNote, stateNote, partialNote, stateNote}));
    EXPECT_EQ(Data::voiceSessionPhase(), u"listening"_s);
    EXPECT_TRUE(Data::voiceSessionActive());
    // The lease is 1200 s from the latest publication, so a reader can tell a session that is no
    // longer being renewed.
    EXPECT_EQ(Data::voiceSessionExpiry(), clock->currentTime().addSecs(1200));
}

TEST_F(VoiceSessionManagerTest, EndSessionRewritesTheKeysAndTheLeaseMovesOn)
{
    const QDateTime start = clock->currentTime();
    begin();
    recognize(u"hello"_s);
    // One long step still fires each timer at its own time: the silence limit at 3 s and the
    // fallback 1.2 s later. The lease therefore counts from 4.2 s and not from 299 s.
    advance(299); // "hello" was delivered at 4.2 s, which published the state
    EXPECT_EQ(Data::voiceSessionExpiry(), start.addMSecs(4200).addSecs(1200));
    EXPECT_TRUE(manager->sessionActive());
    advance(1.0); // the 300 s tick pushes the lease on
    EXPECT_EQ(Data::voiceSessionExpiry(), clock->currentTime().addSecs(1200));
    advance(300);
    EXPECT_EQ(Data::voiceSessionExpiry(), clock->currentTime().addSecs(1200));

    send({{VoiceSessionAction::endSession, u"end"_s, 0}});
    EXPECT_FALSE(Data::voiceSessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
    EXPECT_EQ(Data::voiceSessionExpiry(), std::nullopt);
    EXPECT_EQ(Data::voiceSessionPartial(), QString());
    EXPECT_FALSE(audio->running);
    EXPECT_FALSE(VoiceAudioSession::shared().isActive());

    // Also with no session open.
    Data::setVoiceSessionPhase(u"listening"_s);
    // The session is already closed here, yet the command must still rewrite the phase, or a
    // "listening" left in the store would stay there.
    send({{VoiceSessionAction::endSession, u"end2"_s, 0}});
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
}

TEST_F(VoiceSessionManagerTest, SignOutWipesThePerUserKeys)
{
    begin();
    recognize(u"hello"_s, true);
    // Makes sure there is a result to wipe; without it the empty result below would prove nothing.
    ASSERT_EQ(result(), u"hello"_s);
    Data::wipeUserData(false);
    EXPECT_EQ(result(), std::nullopt);
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
    EXPECT_FALSE(Data::voiceSessionActive());
}

// --- beginning -----------------------------------------------------------------------------------

TEST_F(VoiceSessionManagerTest, FailuresToBeginLeaveTheSessionClosedWithTheirText)
{
    // Each arrange function breaks one condition of a working setup, and the message tells which
    // one it was.
    const struct {
        const char* name;
        std::function<void(VoiceSessionManagerTest&)> arrange;
        QString message;
    } cases[] = {
        {"consent refused", [](auto&) { SpeechService::storeConsent(false); },
         u"Microphone or speech access is off. Allow both for Wyvra in Settings."_s},
        {"no recognizer", [](auto& t) { t.script->creatable = false; }, u"Voice isn't available for this language right now."_s},
        {"audio session refused", [](auto&) { VoiceAudioSession::shared().failNextActivations(1); },
         u"Couldn't start the microphone. Please try again."_s},
        {"no microphone", [](auto& t) { t.audio->format = {0, 0}; }, u"Couldn't start audio capture. Please try again."_s},
        {"capture refuses to start", [](auto& t) { t.audio->startFailures = 1; }, u"Couldn't start audio capture. Please try again."_s},
        {"no speech model",
         [](auto& t) {
             // Needs both settings: the model message replaces the general one when no recogniser
             // can be made and the model is missing. The hook stays installed after the loop,
             // where begin succeeds because a recogniser can be made again.
             t.script->creatable = false;
             SpeechRecognizer::provider().lacksModel = [] { return true; };
         },
         u"Download the speech model in Settings › AI Models to use voice."_s},
    };
    for (const auto& c : cases) {
        manager = std::make_unique<VoiceSessionManager>();
        SpeechService::storeConsent(true);
        *script = {};
        *audio = {};
        VoiceAudioSession::shared().failNextActivations(0);
        // Comes after the resets above, which would otherwise undo what it arranges.
        c.arrange(*this);
        begin();
        EXPECT_FALSE(manager->sessionActive()) << c.name;
        EXPECT_EQ(Data::voiceSessionPhase(), u"error"_s) << c.name;
        EXPECT_EQ(Data::voiceSessionError(), c.message) << c.name;
        // The message goes both to the stored key and to the state object inside the process.
        EXPECT_EQ(VoiceSessionState::shared().errorMessage(), c.message) << c.name;
        EXPECT_FALSE(audio->running) << c.name;
        // The error stays across closing; the next good begin clears it.
        manager->stopEngine(true);
        EXPECT_EQ(Data::voiceSessionPhase(), u"error"_s) << c.name;
    }
    SpeechService::storeConsent(true);
    *script = {};
    *audio = {};
    begin();
    EXPECT_EQ(Data::voiceSessionPhase(), u"listening"_s);
    EXPECT_EQ(Data::voiceSessionError(), QString());
}

TEST_F(VoiceSessionManagerTest, AStartWaitsForTheApplicationToBecomeActive)
{
    VoiceSessionManager::applicationActive() = [] { return false; };
    begin();
    // The command has been taken, but the start is held back without being reported as an error.
    EXPECT_FALSE(manager->sessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
    VoiceSessionManager::applicationActive() = [] { return true; };
    manager->onDidBecomeActive();
    EXPECT_TRUE(manager->dictating());
    manager->onDidBecomeActive(); // the pending start ran once
    EXPECT_EQ(audio->starts, 1);
}

TEST_F(VoiceSessionManagerTest, ARecognizerLocaleIsPlannedWhenTheVoicePlanIsOn)
{
    const struct {
        bool plan;
        std::optional<QString> keyboard;
        QString mode;
        QString expected;
    } cases[] = {
        {true, u"hi"_s, u"follow"_s, u"hi_IN"_s},   // exact match beats the bare "hi"
        {true, u"pa"_s, u"follow"_s, u"pa_Guru"_s}, // language match
        {true, u"en"_s, u"follow"_s, u"en-US"_s},
        {false, u"hi"_s, u"follow"_s, SpeechService::bestLocale()},
    };
    for (const auto& c : cases) {
        manager = std::make_unique<VoiceSessionManager>();
        // Cleared for each row, so the comparison below also shows that begin made just one
        // recogniser.
        createdFor.clear();
        Data::setVoiceV2Enabled(c.plan);
        Data::setDictationMode(c.mode);
        Data::setVoiceCaptureRequest({clock->currentTime(), c.keyboard});
        begin();
        EXPECT_EQ(createdFor, QStringList{c.expected}) << c.keyboard.value_or(u"-"_s).toStdString();
        manager->stopEngine(false);
    }
}

// --- utterances ----------------------------------------------------------------------------------

TEST_F(VoiceSessionManagerTest, NothingHeardStopsAtTenSecondsAndWritesNoResult)
{
    begin();
    advance(9.9);
    EXPECT_EQ(script->ended, 0);
    advance(0.1);
    EXPECT_EQ(script->ended, 1);
    EXPECT_EQ(VoiceSessionState::shared().phase(), Phase::finalizing);
    // The fallback comes 1.2 s after the stop. With no text heard it stores no result, and the
    // session stays open for the next command.
    advance(1.2);
    EXPECT_FALSE(manager->dictating());
    EXPECT_EQ(result(), std::nullopt);
    EXPECT_EQ(Data::voiceSessionPhase(), u"idle"_s);
    EXPECT_TRUE(manager->sessionActive());
}

TEST_F(VoiceSessionManagerTest, SilenceAfterSpeechDeliversOnce)
{
    testing::HeardNotifications heard({resultNote});
    begin();
    recognize(u"hello"_s);
    advance(2.0);
    // New words move the silence limit: it was 3.0 s after "hello" and is now 5.0 s.
    recognize(u"hello there"_s);
    advance(2.99);
    EXPECT_EQ(script->ended, 0);
    advance(0.01);
    EXPECT_EQ(script->ended, 1); // 3 s after the latest partial
    recognize(u"Hello there."_s, true);
    advance(1.2); // the fallback finds the utterance delivered
    EXPECT_EQ(result(), u"Hello there."_s);
    EXPECT_EQ(heard.settled(), QStringList{resultNote});
    EXPECT_EQ(Data::voiceSessionPhase(), u"idle"_s);
}

// The on-device recognizer repeats its text every 0.75 s of audio while the user is silent: the
// dictation still ends 3 s after the text last changed.
TEST_F(VoiceSessionManagerTest, ARepeatedPartialDoesNotHoldTheDictationOpen)
{
    begin();
    recognize(u"hello"_s);
    advance(0.75);
    recognize(u"hello there"_s);
    for (int i = 0; i < 3; ++i) {
        advance(0.75);
        recognize(u"hello there"_s);
    }
    // The text last changed at 0.75 s and was repeated at 1.5, 2.25 and 3.0 s. This step ends at
    // 3.74 s and the next one at 3.75 s, which is 0.75 + 3. If repeats counted, the limit would be
    // 6.0 s.
    advance(0.74);
    EXPECT_EQ(script->ended, 0);
    advance(0.01);
    EXPECT_EQ(script->ended, 1);
    recognize(u"Hello there."_s, true);
    EXPECT_EQ(result(), u"Hello there."_s);
}

TEST_F(VoiceSessionManagerTest, TheFallbackDeliversThePartialHeardAtTheStop)
{
    begin();
    recognize(u"hello"_s);
    send({{VoiceSessionAction::stopDictation, u"s"_s, 0}});
    EXPECT_EQ(Data::voiceSessionPhase(), u"finalizing"_s);
    recognize(u"hello world"_s); // after the stop: not what was heard at the stop
    // The partial is noted at the stop, so the fallback delivers "hello" although a longer text
    // came in during the wait.
    advance(1.2);
    EXPECT_EQ(result(), u"hello"_s);
}

TEST_F(VoiceSessionManagerTest, AnEarlierUtterancesFallbackNeverDeliversIntoTheNextOne)
{
    begin();
    recognize(u"first"_s);
    send({{VoiceSessionAction::stopDictation, u"s1"_s, 0}});
    recognize(u"first"_s, true); // the final result came before the 1.2 s fallback
    ASSERT_EQ(result(), u"first"_s);
    advance(0.5);
    send({{VoiceSessionAction::startDictation, u"s2"_s, 0}});
    recognize(u"second utterance"_s);
    // Emptied so that a late delivery of the first text would be visible.
    Data::clearVoiceCaptureResult();
    // Ends at 1.5 s. The first utterance's fallback was due at 1.2 s, while the second, heard at
    // 0.5 s, has until 3.5 s before silence ends it.
    advance(1.0); // past the first utterance's fallback
    EXPECT_TRUE(manager->dictating());
    EXPECT_EQ(result(), std::nullopt);
}

TEST_F(VoiceSessionManagerTest, ContinuousSpeechStopsAtTheHardCap)
{
    begin();
    // A new word each second keeps moving the silence limit. The last one comes at 58 s and puts
    // it at 61 s, so the stop at 60 s can only be the cap.
    for (int i = 0; i < 59; ++i) {
        recognize(u"word %1"_s.arg(i));
        advance(1.0);
    }
    EXPECT_EQ(script->ended, 0);
    advance(1.0);
    EXPECT_EQ(script->ended, 1);
}

TEST_F(VoiceSessionManagerTest, PartialsAreThrottled)
{
    begin();
    QStringList written;
    for (int i = 1; i <= 5; ++i) {
        advance(0.1);
        recognize(u"p%1"_s.arg(i));
        written << Data::voiceSessionPartial();
    }
    // p1 at 0.1 s is within 0.16 s of the forced empty write at 0; p2 at 0.2 s is written; p3 is
    // within 0.16 s of it; p4 at 0.4 s is written.
    EXPECT_EQ(written, (QStringList{QString(), u"p2"_s, u"p2"_s, u"p4"_s, u"p4"_s}));
    // Throttling applies to the stored key alone; the state inside the process has the newest text
    // at once.
    EXPECT_EQ(VoiceSessionState::shared().partial(), u"p5"_s);
}

TEST_F(VoiceSessionManagerTest, RecognitionErrors)
{
    begin();
    recognize(u"hello "_s);
    recognitionError();
    // An error after some text delivers that text, trimmed, without waiting for the fallback, and
    // does not count towards the limit on errors.
    EXPECT_EQ(result(), u"hello"_s);
    EXPECT_EQ(manager->consecutiveErrors(), 0);

    send({{VoiceSessionAction::startDictation, u"n1"_s, 0}});
    recognitionError();
    // A first error with nothing heard ends the utterance but keeps the session open for another
    // try.
    EXPECT_TRUE(manager->sessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"idle"_s);
    send({{VoiceSessionAction::startDictation, u"n2"_s, 0}});
    recognitionError();
    // The second such error in a row closes the session and leaves a message.
    EXPECT_FALSE(manager->sessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"error"_s);
    EXPECT_EQ(Data::voiceSessionError(), u"Voice recognition isn't responding."_s);
}

TEST_F(VoiceSessionManagerTest, DevanagariIsKeptOnlyForANativeLayoutWithThePlanOn)
{
    // Keeping the script takes both the plan and a Hindi keyboard; the other two rows each lack
    // one of them.
    const struct {
        bool plan;
        QString keyboard;
        bool kept;
    } cases[] = {{true, u"hi"_s, true}, {false, u"hi"_s, false}, {true, u"en"_s, false}};
    const QString devanagari = u"नमस्ते"_s;
    for (const auto& c : cases) {
        manager = std::make_unique<VoiceSessionManager>();
        Data::setVoiceV2Enabled(c.plan);
        Data::setVoiceCaptureRequest({clock->currentTime(), c.keyboard});
        begin();
        recognize(devanagari, true);
        // Stops the test here if nothing was delivered, because the next line reads the value of
        // the optional.
        ASSERT_TRUE(result());
        EXPECT_EQ(*result() == devanagari, c.kept) << c.keyboard.toStdString() << c.plan;
        manager->stopEngine(false);
    }
}

TEST_F(VoiceSessionManagerTest, IntentCaptureEndsAfterOneUtterance)
{
    manager->beginIntentSession();
    settle();
    EXPECT_TRUE(manager->launchedForVoice);
    EXPECT_TRUE(VoiceSessionState::shared().intentMode());
    recognize(u"note this"_s, true);
    EXPECT_EQ(VoiceSessionState::shared().deliveredText(), u"note this"_s);
    // An ordinary session goes idle after a final text; one begun by an intent closes without
    // waiting for endSession.
    EXPECT_FALSE(manager->sessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
}

TEST_F(VoiceSessionManagerTest, ARestartedCaptureStillStartsTheAskedUtterance)
{
    begin();
    recognize(u"one"_s, true);
    audio->running = false; // the device went away between utterances
    // The input stopped without calling its lost callback, so the command itself has to find
    // capture not running. It must restart it and still begin the utterance asked for.
    send({{VoiceSessionAction::startDictation, u"again"_s, 0}});
    EXPECT_TRUE(audio->running);
    EXPECT_TRUE(manager->dictating());
    EXPECT_EQ(Data::voiceSessionPhase(), u"listening"_s);
}

TEST_F(VoiceSessionManagerTest, NoBufferReachesADroppedRecognition)
{
    audio->samples.assign(16000, 0.1f);
    begin();
    FedAudioInput::pump(*audio, 2);
    // Two blocks of 1024 frames.
    EXPECT_EQ(script->appendedFrames, 2048);
    recognize(u"done"_s, true);
    FedAudioInput::pump(*audio, 2);
    // The session is still open after the final text, but further blocks must not go to a
    // recognition that has ended.
    EXPECT_EQ(script->appendedFrames, 2048);
}

// --- audio events --------------------------------------------------------------------------------

TEST_F(VoiceSessionManagerTest, InterruptionsAndOtherAudioUsers)
{
    // The fixture's manager is not subscribed until this call, so the other tests are not affected
    // by posted notifications.
    manager->observeNotifications();
    auto& center = platform::NotificationCenter::shared();
    const QString interruption = QString::fromLatin1(audioSessionInterruptionName);
    const struct {
        // A type of 1 begins an interruption and 0 ends it. Only an ending whose options say to
        // resume reopens capture; without that, or without options, the session closes.
        const char* name;
        QVariantMap ending;
        bool open;
    } cases[] = {
        {"should resume", {{u"type"_s, 0u}, {u"options"_s, 1u}}, true},
        {"no should-resume", {{u"type"_s, 0u}, {u"options"_s, 0u}}, false},
        {"no options", {{u"type"_s, 0u}}, false},
    };
    for (const auto& c : cases) {
        begin();
        recognize(u"half a sentence"_s);
        center.post(interruption, {{u"type"_s, 1u}});
        // The text heard so far is delivered at once, with no 1.2 s wait, and the session stays
        // open until the interruption ends.
        EXPECT_EQ(result(), u"half a sentence"_s) << c.name;
        EXPECT_TRUE(manager->sessionActive()) << c.name;
        EXPECT_EQ(Data::voiceSessionPhase(), u"idle"_s) << c.name;
        // Starts add up over the rows, so each row compares with the count from just before the
        // ending.
        const int starts = audio->starts;
        center.post(interruption, c.ending);
        EXPECT_EQ(manager->sessionActive(), c.open) << c.name;
        EXPECT_EQ(audio->starts, starts + (c.open ? 1 : 0)) << c.name;
        EXPECT_FALSE(manager->dictating()) << c.name; // the next utterance needs a command
        manager->stopEngine(false);
        // Otherwise the next row would find this row's result and pass without a delivery of its
        // own.
        Data::clearVoiceCaptureResult();
    }

    center.post(interruption, {{u"type"_s, 0u}, {u"options"_s, 1u}}); // nothing open: nothing happens
    EXPECT_FALSE(manager->sessionActive());
    begin();
    // VoiceListener posts this when it starts listening in the foreground; the session gives up
    // the microphone by closing, and this is not an error.
    center.post(u"WyvraForegroundAudioWillStart"_s);
    EXPECT_FALSE(manager->sessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
}

TEST_F(VoiceSessionManagerTest, ADeviceLostMidUtteranceDeliversAndRestartsCapture)
{
    begin();
    recognize(u"so far"_s);
    const int starts = audio->starts;
    // Copied because the restart installs a new callback in audio->lost, and the old one is needed
    // below to act for the replaced engine.
    auto lost = audio->lost;
    audio->running = false;
    lost();
    settle();
    // The partial is delivered straight away; no time has been advanced that could have run the
    // fallback.
    EXPECT_EQ(result(), u"so far"_s);
    EXPECT_EQ(audio->starts, starts + 1);
    EXPECT_TRUE(audio->running);
    EXPECT_TRUE(manager->sessionActive());
    lost(); // from the engine already replaced: ignored
    settle();
    EXPECT_EQ(audio->starts, starts + 1);

    audio->format = {0, 0}; // removed, and no other device is there
    audio->running = false;
    audio->lost();
    settle();
    // With no channels left the restart cannot succeed, so the session closes with the phase
    // "ended" and not "error".
    EXPECT_FALSE(manager->sessionActive());
    EXPECT_EQ(Data::voiceSessionPhase(), u"ended"_s);
}

} // namespace
} // namespace wyvra
