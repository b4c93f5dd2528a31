/*
 * Runs VoiceListener from start to outcome against a scripted recogniser, an audio input fed from
 * a sample buffer and hand-driven timers, and checks what its callbacks deliver and when. The
 * fixture swaps the static hooks for fakes and puts the old ones back afterwards. A test starts
 * capture, moves audio and clock together with run(), passes recognition results in with
 * recognize(), and reads the collected texts and errors from outcome. Work is posted to the event
 * queue between these steps, so the helpers deliver it before a test looks at the result.
 */
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/voice/CloudVoiceService.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceListener.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/VoiceFakes.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Case = SpeechService::SpeechError::Case;
using Kind = VoiceListener::EngineKind;
using testing::FedAudioInput;
using testing::ManualTimers;
using testing::Script;
using testing::ScriptedRecognizer;

// One block is 1024 frames at 16 kHz, or 0.064 s. Time in run() moves in these steps, so the
// moments tested below fall on multiples of it.
constexpr double listenerBlockSeconds = 1024.0 / 16000.0;

struct Heard {
    QStringList partials;
    QStringList finals;
    QList<Case> errors;
    QList<CloudVoiceService::CloudVoiceError::Case> cloudErrors;
    // Counts the callbacks that end an utterance. Partials are left out, so one outcome per
    // utterance means a count of 1 however many partials came first.
    int callbacks() const { return int(finals.size() + errors.size() + cloudErrors.size()); }
};

class VoiceListenerTest : public testing::BackendTestFixture {
protected:
    VoiceListenerTest()
    {
        m_previousTimers = VoiceListener::timers();
        VoiceListener::timers() = timers;
        m_previousEngines = VoiceListener::engines();
        // With no engines installed there is no transcriber, so a test gets the legacy recogniser
        // or the cloud unless it sets transcriberLocales itself.
        VoiceListener::engines() = {};
        m_previousProvider = SpeechRecognizer::provider();
        // Both functions read the fixture when they are called, so a test may still change
        // supported or script after construction, as long as it does so before the listener
        // chooses its engine.
        SpeechRecognizer::provider() = {[this] { return supported; },
                                        [this](const QString& locale) -> std::unique_ptr<SpeechRecognizer> {
                                            createdFor << locale;
                                            if (!script->creatable)
                                                return nullptr;
                                            return std::make_unique<ScriptedRecognizer>(script);
                                        }};
        m_previousFactory = AudioInput::factory();
        AudioInput::factory() = [this] {
            ++inputsMade;
            return std::make_unique<FedAudioInput>(audio);
        };
        // Eighty seconds of zeros at 16 kHz outlast the 60 s cap, so a test that never calls
        // speech() feeds silence throughout.
        audio->samples = std::vector<float>(size_t(16000 * 80), 0.0f);
        // Without stored consent a start ends in notAuthorized before an input is made, so the
        // tests begin with it granted.
        SpeechService::storeConsent(true);
        WyvraDataService::setDictationMode(u"en"_s);
        platform::NotificationCenter::shared().observe(u"WyvraForegroundAudioWillStart"_s, &m_observer,
                                                       [this](const auto&) { ++foregroundPosts; });
    }
    ~VoiceListenerTest() override
    {
        // The installed functions capture this fixture. Left in the static hooks they would point
        // at a destroyed object when the next test runs.
        VoiceListener::timers() = m_previousTimers;
        VoiceListener::engines() = m_previousEngines;
        SpeechRecognizer::provider() = m_previousProvider;
        AudioInput::factory() = m_previousFactory;
    }

    void start(VoiceListener& listener, std::optional<double> trailing = 3.0)
    {
        listener.start(
            trailing, [this](const QString& text) { outcome.partials << text; },
            [this](const QString& text) { outcome.finals << text; },
            [this](const std::exception_ptr& error) {
                try {
                    // Rethrowing is the way to learn the type behind the exception_ptr. An error
                    // of a type not caught here would escape from the callback instead of being
                    // recorded.
                    std::rethrow_exception(error);
                } catch (const SpeechService::SpeechError& e) {
                    outcome.errors << e.kind();
                } catch (const CloudVoiceService::CloudVoiceError& e) {
                    outcome.cloudErrors << e.kind();
                }
            });
    }
    // Starts and waits until the engine was chosen and capture runs.
    void startCapturing(VoiceListener& listener, std::optional<double> trailing = 3.0)
    {
        start(listener, trailing);
        // The engine is chosen asynchronously, so capture is not running yet when start() returns.
        // A failing ASSERT leaves this helper only; the test body goes on after it.
        ASSERT_TRUE(testing::waitUntil([&] { return !listener.isChoosing(); }));
        ASSERT_TRUE(listener.isCapturing());
    }
    // Real time passing: one block of audio into the tap, then the clock, block by block.
    void run(double seconds)
    {
        // Whole blocks are run, so the time is rounded up: run(0.3) takes 5 blocks, 0.32 s. The
        // small tolerance keeps a rounding error in the sum from adding one block too many.
        for (double t = 0; t < seconds - 1e-9; t += listenerBlockSeconds) {
            // The audio goes in before the clock moves, so a timer that falls due at the end of a
            // block fires with that block already heard.
            FedAudioInput::pump(*audio, 1);
            timers->advance(listenerBlockSeconds);
            settle();
        }
    }
    void recognize(const QString& text, bool isFinal = false)
    {
        // Plays the recogniser's part by calling its handler with a result and no error. The
        // listener acts on it in posted work, hence the settle() before a test checks anything.
        script->handler(RecognitionResult{text, isFinal}, std::nullopt);
        settle();
    }
    // Twice: work posted by posted work runs too.
    static void settle()
    {
        ASSERT_TRUE(testing::deliverPosted());
        ASSERT_TRUE(testing::deliverPosted());
    }
    void speech(double toneSeconds, double silenceSeconds)
    {
        // Replaces the whole buffer and rewinds it, so the tone begins with the next block pumped.
        audio->samples = testing::toneWithSilence(toneSeconds, silenceSeconds);
        audio->position = 0;
    }

    // Must stay above timers: members are initialised in the order of their declaration, and
    // timers is built from this clock.
    testing::ScopedManualClock clock;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(clock.clock());
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FedAudioInput::State> audio = std::make_shared<FedAudioInput::State>();
    QStringList supported{u"en-US"_s};
    QStringList createdFor;
    int inputsMade = 0;
    int foregroundPosts = 0;
    Heard outcome;

private:
    std::shared_ptr<VoiceTimers> m_previousTimers;
    VoiceListener::Engines m_previousEngines;
    SpeechRecognizer::Provider m_previousProvider;
    AudioInput::Factory m_previousFactory;
    QObject m_observer;
};

TEST_F(VoiceListenerTest, TheEngineIsTheBestOneForTheLanguages)
{
    // The transcriber wins if it covers a language, then a legacy locale, and the cloud remains
    // with an empty locale. In the second row the transcriber knows only French, so English goes
    // to the legacy en-US. In the third, en_GB is listed first but en-US is still picked.
    const struct {
        QStringList transcriber;
        QStringList legacy;
        QStringList languages;
        Kind kind;
        QString locale;
    } cases[] = {
        {{u"en"_s, u"hi"_s}, {u"en-US"_s}, {u"en"_s}, Kind::speechTranscriber, u"en-US"_s},
        {{u"fr"_s}, {u"en-US"_s}, {u"en"_s}, Kind::legacy, u"en-US"_s},
        {{}, {u"en_GB"_s, u"en-US"_s}, {u"en"_s}, Kind::legacy, u"en-US"_s},
        {{}, {u"fr-FR"_s, u"hi-IN"_s}, {u"hi"_s, u"en"_s}, Kind::legacy, u"hi-IN"_s},
        {{}, {u"hi"_s}, {u"hi"_s}, Kind::legacy, u"hi"_s}, // by its language when no locale matches
        {{}, {u"fr-FR"_s}, {u"hi"_s, u"en"_s}, Kind::cloudOnly, QString()},
        {{}, {}, {u"en"_s}, Kind::cloudOnly, QString()},
    };
    for (const auto& c : cases) {
        // Holds c by reference, so it is good for this pass only; the next pass installs its own
        // and the destructor restores the previous engines.
        VoiceListener::engines().transcriberLocales = [&] { return c.transcriber; };
        supported = c.legacy;
        const auto engine = VoiceListener::chooseEngine(c.languages, {u"en-US"_s});
        EXPECT_EQ(engine.kind, c.kind) << c.languages.join(u',').toStdString();
        EXPECT_EQ(engine.locale, c.locale) << c.languages.join(u',').toStdString();
    }
}

TEST_F(VoiceListenerTest, ASecondStartWhileChoosingOpensNoSecondMicrophone)
{
    VoiceListener listener;
    start(listener);
    // Comes while the first start is still choosing, when no input exists yet that could show the
    // listener is busy.
    start(listener);
    ASSERT_TRUE(testing::waitUntil([&] { return !listener.isChoosing(); }));
    settle();
    EXPECT_EQ(inputsMade, 1);
    EXPECT_EQ(foregroundPosts, 1);
    start(listener); // capturing: ignored too
    settle();
    EXPECT_EQ(foregroundPosts, 1);
    // Cancelling closes the input and reports nothing, neither a text nor an error.
    listener.cancel();
    EXPECT_FALSE(audio->running);
    EXPECT_EQ(outcome.callbacks(), 0);
}

TEST_F(VoiceListenerTest, StartsThatNeverCapture)
{
    // No consent: the error on the next turn of the main queue, no microphone.
    {
        SpeechService::storeConsent(std::nullopt);
        VoiceListener listener;
        start(listener);
        EXPECT_EQ(outcome.callbacks(), 0);
        settle();
        EXPECT_EQ(outcome.errors, QList<Case>{Case::notAuthorized});
        EXPECT_EQ(inputsMade, 0);
        // Consent is stored outside the listener, so it has to be granted again for the blocks
        // below.
        SpeechService::storeConsent(true);
    }
    // Stopped before the engine was chosen: nothing at all.
    outcome = {};
    {
        VoiceListener listener;
        start(listener);
        listener.stop();
        // The choice still runs to its end after stop(). Waiting for it shows that its late result
        // does not open the microphone.
        ASSERT_TRUE(testing::waitUntil([&] { return !listener.isChoosing(); }));
        settle();
        EXPECT_EQ(inputsMade, 0);
        EXPECT_EQ(outcome.callbacks(), 0);
    }
    // No channels: no microphone.
    {
        audio->format = {0, 0};
        VoiceListener listener;
        start(listener);
        ASSERT_TRUE(testing::waitUntil([&] { return outcome.callbacks() > 0; }));
        EXPECT_EQ(outcome.errors, QList<Case>{Case::noMicrophone});
        EXPECT_FALSE(listener.isCapturing());
    }
}

TEST_F(VoiceListenerTest, NobodySpeaksForTenSeconds)
{
    VoiceListener listener;
    startCapturing(listener);
    EXPECT_EQ(listener.chosen().kind, Kind::legacy);
    // Takes 155 blocks, 9.92 s, just short of the limit; the next call adds 5 blocks and reaches
    // 10.24 s.
    run(9.9);
    EXPECT_EQ(script->ended, 0);
    run(0.3);
    EXPECT_EQ(script->ended, 1);
    // The input closes at the stop itself, before the wait for a final result is over.
    EXPECT_FALSE(audio->running);
    run(1.2); // no final result: the wait ends after 1.2 s
    EXPECT_EQ(outcome.errors, QList<Case>{Case::noSpeechDetected});
    EXPECT_FALSE(listener.isCapturing());
    // A timer left behind could fire into a later utterance of the same listener.
    EXPECT_EQ(timers->pending(), 0);
}

TEST_F(VoiceListenerTest, SpeechThenSilenceStopsAfterTheTrailingSilence)
{
    speech(1.5, 30);
    VoiceListener listener;
    startCapturing(listener, 3.0);
    double stoppedAt = 0;
    // Steps one block at a time to find the stop to within 0.064 s. The 8 s bound ends the loop if
    // the listener never stops, and the upper limit below then fails.
    for (double t = 0; t < 8 && script->ended == 0; t += listenerBlockSeconds) {
        run(listenerBlockSeconds);
        stoppedAt = t + listenerBlockSeconds;
    }
    // The last speech block is at the end of the tone, or a little after it while its level decays.
    EXPECT_GE(stoppedAt, 1.5 + 3.0);
    EXPECT_LE(stoppedAt, 1.5 + 3.0 + 0.6);
    recognize(u"turn it up"_s, true);
    EXPECT_EQ(outcome.finals, QStringList{u"turn it up"_s});
}

TEST_F(VoiceListenerTest, QuietWordsCountAsSpeechForTheTrailingSilence)
{
    // The input never rises to speech level, but the recogniser hears words at 1 s and 2.5 s.
    VoiceListener listener;
    startCapturing(listener, 3.0);
    run(1.0);
    recognize(u"call"_s);
    run(1.5);
    recognize(u"call mum"_s);
    // In whole blocks "call mum" came at 2.56 s, so the silence limit is 5.56 s. This call ends at
    // 5.504 s and the next one at 5.952 s, on either side of it.
    run(2.9);
    EXPECT_EQ(script->ended, 0); // not cut off 3 s after the start of capture
    run(0.4);
    EXPECT_EQ(script->ended, 1); // 3 s after the latest new words
    recognize(u"call mum"_s, true);
    EXPECT_EQ(outcome.partials, (QStringList{u"call"_s, u"call mum"_s, u"call mum"_s})); // the final one too, as heard
    EXPECT_EQ(outcome.finals, QStringList{u"call mum"_s});
}

TEST_F(VoiceListenerTest, TheHardCapDeliversWhatWasSaid)
{
    // The tone outlasts the cap, so the trailing silence cannot be what ends this utterance.
    speech(70, 1);
    VoiceListener listener;
    startCapturing(listener);
    run(30);
    recognize(u"a long story"_s);
    // Brings the total to 59.968 s; the next four blocks take it to 60.224 s, past the 60 s cap.
    run(29.9);
    EXPECT_EQ(script->ended, 0);
    run(0.2);
    EXPECT_EQ(script->ended, 1);
    // No final result arrives, so after the 1.2 s wait the latest partial is delivered as the
    // final text.
    run(1.2);
    EXPECT_EQ(outcome.finals, QStringList{u"a long story"_s});
}

TEST_F(VoiceListenerTest, ExactlyOneOutcomeWhateverTheOrder)
{
    // Cancelled while waiting for the final text: nothing is delivered.
    {
        VoiceListener listener;
        startCapturing(listener);
        recognize(u"never mind"_s);
        listener.stop();
        settle();
        listener.cancel();
        recognize(u"never mind"_s, true);
        // Runs well past the 1.2 s wait, so a timer that survived cancel() would show up as a
        // callback.
        run(2);
        EXPECT_EQ(outcome.callbacks(), 0);
    }
    // A final result, a repeated stop and a late result: one final text.
    {
        VoiceListener listener;
        startCapturing(listener);
        recognize(u"one"_s);
        listener.stop();
        listener.stop();
        settle();
        recognize(u"one two"_s, true);
        recognize(u"one two three"_s, true);
        listener.cancel();
        run(2);
        EXPECT_EQ(outcome.finals, QStringList{u"one two"_s});
        EXPECT_EQ(outcome.callbacks(), 1);
    }
    // The same listener takes the next utterance.
    outcome = {};
    {
        VoiceListener listener;
        startCapturing(listener);
        listener.cancel();
        startCapturing(listener);
        recognize(u"again"_s);
        listener.stop();
        settle();
        run(1.2);
        EXPECT_EQ(outcome.finals, QStringList{u"again"_s});
    }
}

TEST_F(VoiceListenerTest, FinalTextsAreCleanedAndRomanisedUnlessTheKeyboardKeepsItsScript)
{
    // The same word is heard in both rows and only the keyboard differs: without one the final
    // text is romanised, with a Hindi one it stays in Devanagari.
    const struct {
        std::optional<QString> keyboard;
        QString heard;
        bool devanagari;
    } cases[] = {
        {std::nullopt, u"नमस्ते"_s, false},
        {u"hi"_s, u"नमस्ते"_s, true},
    };
    for (const auto& c : cases) {
        outcome = {};
        VoiceListener listener(c.keyboard);
        startCapturing(listener);
        recognize(c.heard);
        listener.stop();
        settle();
        recognize(c.heard, true);
        ASSERT_EQ(outcome.finals.size(), 1);
        const QString text = outcome.finals.first();
        // Looks for characters of the Devanagari block, U+0900 to U+097F, so the test does not
        // depend on how the word is spelled in Latin letters.
        const bool hasDevanagari = std::any_of(text.cbegin(), text.cend(), [](QChar ch) {
            return ch.unicode() >= 0x0900 && ch.unicode() <= 0x097F;
        });
        EXPECT_EQ(hasDevanagari, c.devanagari) << text.toStdString();
        EXPECT_EQ(outcome.partials, (QStringList{c.heard, c.heard})); // as the recogniser heard them, untouched
    }
}

TEST_F(VoiceListenerTest, WithoutARecognizerTheCloudTranscribesTheRecording)
{
    signIn(u"token-1"_s);
    WyvraDataService::setVoiceCloudFallback(true);
    // With no recogniser locale left the choice falls to cloudOnly, and the recording itself is
    // what gets transcribed.
    supported.clear();
    // The spaces around the text are there to show that the delivered text is trimmed.
    backend.on("POST", "/api/v1/ai/transcribe").reply(200, R"({"text":" turn on the lights ","language":"en"})");
    speech(2.0, 10);
    VoiceListener listener;
    startCapturing(listener);
    EXPECT_EQ(listener.chosen().kind, Kind::cloudOnly);
    // Takes 40 blocks, 2.56 s or 40960 samples, and ends before 3 s of silence could stop the
    // listener by itself.
    run(2.5);
    listener.stop();
    settle();
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.callbacks() > 0; }));
    EXPECT_EQ(outcome.finals, QStringList{u"turn on the lights"_s});

    ASSERT_EQ(backend.requests().size(), 1);
    const auto parts = backend.requests().first().multipart();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].fileName, "audio.wav");
    EXPECT_EQ(parts[0].contentType, "audio/wav");
    EXPECT_TRUE(parts[0].body.startsWith("RIFF"));
    EXPECT_EQ(parts[1].name, "language");
    EXPECT_TRUE(parts[1].body.startsWith("en"));
    EXPECT_EQ(parts[2].name, "durationMs");
    // Everything captured, speech and the silence around it.
    const int duration = parts[2].body.toInt();
    EXPECT_NEAR(duration, 2500, 100);
    // The WAV header takes 44 bytes and each sample 2. For 40960 samples the body is 81964 bytes,
    // which gives 2560 ms, the duration sent beside it.
    EXPECT_EQ((parts[0].body.size() - 44) / 2 * 1000 / 16000, duration);
}

TEST_F(VoiceListenerTest, TheCloudIsAskedOnlyWhenSpeechWentUnrecognised)
{
    signIn(u"token-1"_s);
    backend.on("POST", "/api/v1/ai/transcribe").reply(429, "{}");
    // An upload needs both the setting and audible speech. The first row lacks the setting, the
    // second is silent, and the third has both and meets the 429 reply.
    const struct {
        bool fallback;
        double tone;
        bool uploads;
    } cases[] = {{false, 2.0, false}, {true, 0.0, false}, {true, 2.0, true}};
    for (const auto& c : cases) {
        outcome = {};
        WyvraDataService::setVoiceCloudFallback(c.fallback);
        speech(c.tone, 10);
        // The backend keeps the requests of earlier rows, so each row counts only what it added.
        const auto before = backend.requests().size();
        VoiceListener listener;
        startCapturing(listener);
        run(2.5);
        listener.stop();
        settle();
        // A final text of spaces counts as nothing recognised; it is neither delivered nor does it
        // prevent the upload.
        recognize(u"  "_s, true);
        ASSERT_TRUE(testing::waitUntil([&] { return outcome.callbacks() > 0; }));
        EXPECT_EQ(backend.requests().size() - before, c.uploads ? 1 : 0);
        if (c.uploads)
            EXPECT_EQ(outcome.cloudErrors, QList<CloudVoiceService::CloudVoiceError::Case>{CloudVoiceService::CloudVoiceError::Case::rateLimited});
        else
            EXPECT_EQ(outcome.errors, QList<Case>{Case::noSpeechDetected});
    }
}

TEST_F(VoiceListenerTest, ALostDeviceEndsTheUtteranceWithWhatWasHeard)
{
    VoiceListener listener;
    startCapturing(listener);
    recognize(u"half a sentence"_s);
    audio->running = false;
    // Losing the device acts like a stop: recognition is ended and the utterance still gets its
    // 1.2 s wait for a final text, after which the partial is delivered.
    audio->lost();
    settle();
    EXPECT_EQ(script->ended, 1);
    run(1.2);
    EXPECT_EQ(outcome.finals, QStringList{u"half a sentence"_s});
}

} // namespace
} // namespace wyvra
