#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "Wyvra/voice/SpeechService.h"
#include "llm/speech/Transcriber.h"
#include "llm/speech/WavFile.h"
#include "llm/speech/WhisperModel.h"
#include "llm/tokenizer/Tokenizer.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/VoiceFakes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <functional>
#include <mutex>
#include <map>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Case = SpeechService::SpeechError::Case;
using testing::FedAudioInput;
using testing::ManualTimers;
using testing::Script;
using testing::ScriptedRecognizer;

struct Outcome {
    QStringList partials;
    QStringList finals;
    QList<Case> errors;
    int callbacks() const { return int(finals.size() + errors.size()); }
};

class SpeechServiceTest : public testing::AppGroupFixture {
protected:
    SpeechServiceTest()
    {
        m_previousTimers = SpeechService::timers();
        SpeechService::timers() = timers;
        m_previousProvider = SpeechRecognizer::provider();
        SpeechRecognizer::provider() = {[] { return QStringList{u"en-US"_s, u"hi-IN"_s}; },
                                        [this](const QString&) -> std::unique_ptr<SpeechRecognizer> {
                                            if (!script->creatable)
                                                return nullptr;
                                            return std::make_unique<ScriptedRecognizer>(script);
                                        }};
        m_previousFactory = AudioInput::factory();
        AudioInput::factory() = [this] { return std::make_unique<FedAudioInput>(audio); };
        audio->samples = testing::toneWithSilence(2.0, 20.0);
        SpeechService::storeConsent(true);
    }
    ~SpeechServiceTest() override
    {
        SpeechService::timers() = m_previousTimers;
        SpeechRecognizer::provider() = m_previousProvider;
        AudioInput::factory() = m_previousFactory;
        VoiceAudioSession::shared().failNextActivations(0);
    }

    void start(SpeechService& service, std::optional<double> trailing = std::nullopt)
    {
        service.start(
            trailing, [this](const QString& text) { outcome.partials << text; },
            [this](const QString& text) { outcome.finals << text; },
            [this](const std::exception_ptr& error) {
                try {
                    std::rethrow_exception(error);
                } catch (const SpeechService::SpeechError& e) {
                    outcome.errors << e.kind();
                }
            });
    }
    // A result from the recognizer's thread, then the main thread's posted work.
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
    void advance(double seconds)
    {
        timers->advance(seconds);
        settle();
    }

    testing::ScopedManualClock clock;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>(clock.clock());
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<FedAudioInput::State> audio = std::make_shared<FedAudioInput::State>();
    Outcome outcome;

private:
    std::shared_ptr<VoiceTimers> m_previousTimers;
    SpeechRecognizer::Provider m_previousProvider;
    AudioInput::Factory m_previousFactory;
};

TEST_F(SpeechServiceTest, NothingHeardStopsAfterTenSecondsAndReportsNoSpeech)
{
    SpeechService service;
    start(service);
    ASSERT_TRUE(service.isRecording());
    advance(9.9);
    EXPECT_EQ(script->ended, 0);
    advance(0.1);
    EXPECT_EQ(script->ended, 1); // listening stopped at 10 s
    EXPECT_TRUE(service.isRecording());
    advance(1.2); // the recognizer said nothing within 1.2 s
    EXPECT_EQ(outcome.errors, QList<Case>{Case::noSpeechDetected});
    EXPECT_FALSE(service.isRecording());
    EXPECT_EQ(timers->pending(), 0);
}

TEST_F(SpeechServiceTest, TrailingSilenceEndsTheUtteranceAfterTheLatestInterimText)
{
    const struct {
        std::optional<double> trailing;
        double expected;
    } cases[] = {{std::nullopt, 4.0}, {3.0, 3.0}, {0.5, 0.5}};
    for (const auto& c : cases) {
        outcome = {};
        SpeechService service;
        start(service, c.trailing);
        advance(2);
        recognize(u"hello"_s);
        advance(c.expected / 2);
        recognize(u"hello there"_s); // restarts the silence timer
        advance(c.expected - 0.01);
        EXPECT_EQ(script->ended, 0) << c.expected;
        advance(0.01);
        EXPECT_EQ(script->ended, 1) << c.expected;
        recognize(u"hello there friend"_s, true);
        EXPECT_EQ(outcome.partials, (QStringList{u"hello"_s, u"hello there"_s}));
        EXPECT_EQ(outcome.finals, QStringList{u"hello there friend"_s});
        script = std::make_shared<Script>();
    }
}

// The on-device recognizer reports its whole text every 0.75 s of audio, silence included: a text
// it repeats is no new speech, so the silence counts from the last change (before any speech, from
// the start).
TEST_F(SpeechServiceTest, ARepeatedInterimTextDoesNotHoldTheMicrophoneOpen)
{
    const struct {
        const char* heard; // what the recognizer keeps reporting
        std::optional<double> trailing;
        double endsAfterChange; // seconds from the last change (or the start) to the end of listening
    } cases[] = {{"hello there", std::nullopt, 4.0}, {"hello there", 1.5, 1.5}, {"", std::nullopt, 10.0}};
    for (const auto& c : cases) {
        outcome = {};
        script = std::make_shared<Script>();
        SpeechService service;
        start(service, c.trailing);
        const QString text = QString::fromUtf8(c.heard);
        double elapsed = 0;
        if (!text.isEmpty()) {
            recognize(u"hello"_s);
            advance(0.75);
            recognize(text); // the last change
        }
        while (elapsed + 0.75 < c.endsAfterChange) {
            advance(0.75);
            elapsed += 0.75;
            recognize(text);
        }
        advance(c.endsAfterChange - elapsed - 0.01);
        EXPECT_EQ(script->ended, 0) << c.heard << " " << c.endsAfterChange;
        advance(0.01);
        EXPECT_EQ(script->ended, 1) << c.heard << " " << c.endsAfterChange;
        recognize(text, true);
        advance(1.2);
        if (text.isEmpty())
            EXPECT_EQ(outcome.errors, QList<Case>{Case::noSpeechDetected});
        else
            EXPECT_EQ(outcome.finals, QStringList{text});
    }
}

TEST_F(SpeechServiceTest, TheSessionIsCappedAtSixtySeconds)
{
    SpeechService service;
    start(service);
    for (int second = 1; second < 60; ++second) {
        advance(1);
        recognize(u"word %1"_s.arg(second));
    }
    EXPECT_EQ(script->ended, 0);
    advance(1);
    EXPECT_EQ(script->ended, 1);
    advance(1.2);
    EXPECT_EQ(outcome.finals, QStringList{u"word 59"_s});
}

TEST_F(SpeechServiceTest, ExactlyOneOutcomeWhateverTheOrder)
{
    // A final result inside the 1.2 s wins over the interim text taken at finish.
    {
        SpeechService service;
        start(service);
        recognize(u"draft"_s);
        service.finish();
        advance(0.5);
        recognize(u"draft text"_s, true);
        advance(2);
        service.finish();
        service.cancel();
        EXPECT_EQ(outcome.finals, QStringList{u"draft text"_s});
        EXPECT_EQ(outcome.callbacks(), 1);
    }
    // The fallback delivers the interim text; a late final result and an error change nothing.
    outcome = {};
    {
        SpeechService service;
        start(service);
        recognize(u"late"_s);
        service.finish();
        advance(1.2);
        recognize(u"too late"_s, true);
        recognitionError();
        EXPECT_EQ(outcome.finals, QStringList{u"late"_s});
        EXPECT_EQ(outcome.callbacks(), 1);
    }
    // A recognition error after interim text delivers that text; without it, the error.
    outcome = {};
    {
        SpeechService service;
        start(service);
        recognize(u"kept words"_s);
        recognitionError();
        EXPECT_EQ(outcome.finals, QStringList{u"kept words"_s});
    }
    outcome = {};
    {
        SpeechService service;
        start(service);
        recognitionError();
        advance(20);
        EXPECT_EQ(outcome.errors, QList<Case>{Case::recognition});
        EXPECT_EQ(outcome.callbacks(), 1);
    }
    // Cancel: nothing at all, also not from the timers or the recognizer afterwards.
    outcome = {};
    script = std::make_shared<Script>();
    {
        SpeechService service;
        start(service);
        recognize(u"abandoned"_s);
        service.cancel();
        recognize(u"abandoned final"_s, true);
        advance(70);
        EXPECT_EQ(outcome.callbacks(), 0);
        EXPECT_EQ(script->cancelled, 1);
        EXPECT_FALSE(service.isRecording());
    }
    // An empty final result is no speech.
    outcome = {};
    {
        SpeechService service;
        start(service);
        recognize(u"   "_s, true);
        EXPECT_EQ(outcome.errors, QList<Case>{Case::noSpeechDetected});
    }
}

// A result the previous session's recognizer posted just before it was torn down is not taken as
// the next session's.
TEST_F(SpeechServiceTest, ALateResultOfTheLastSessionNeverReachesTheNextOne)
{
    SpeechService service;
    start(service);
    const auto oldHandler = script->handler;
    service.cancel();
    start(service);
    oldHandler(RecognitionResult{u"old words"_s, true}, std::nullopt);
    settle();
    EXPECT_EQ(outcome.callbacks(), 0);
    EXPECT_TRUE(outcome.partials.isEmpty());
    recognize(u"new words"_s, true);
    EXPECT_EQ(outcome.finals, QStringList{u"new words"_s});
}

TEST_F(SpeechServiceTest, FinalTextsAreCleanedAndRomanisedButInterimTextsAreNot)
{
    SpeechService service;
    start(service);
    recognize(u"मेरा नाम"_s);
    recognize(u"  send it to sales no wait finance by Friday please  "_s, true);
    EXPECT_EQ(outcome.partials, QStringList{u"मेरा नाम"_s});
    EXPECT_EQ(outcome.finals, QStringList{u"send it to finance by Friday please"_s});

    outcome = {};
    SpeechService hindi;
    start(hindi);
    recognize(u"मेरा नाम data"_s, true);
    EXPECT_EQ(outcome.finals, QStringList{u"mera nam data"_s});
    // A text that the clean-up empties is no speech.
    outcome = {};
    SpeechService scratched;
    start(scratched);
    recognize(u"scratch that"_s, true);
    EXPECT_EQ(outcome.finals, QStringList{u"scratch that"_s}); // the guard gives it back as said
}

TEST_F(SpeechServiceTest, StartRefusesWithTheRightErrorAndLeavesNothingRunning)
{
    auto expectStartFails = [this](Case expected, const char* name) {
        outcome = {};
        SpeechService service;
        start(service);
        EXPECT_EQ(outcome.errors, QList<Case>{expected}) << name; // synchronously, inside start
        EXPECT_FALSE(service.isRecording()) << name;
        EXPECT_FALSE(audio->running) << name;
        EXPECT_FALSE(VoiceAudioSession::shared().isActive()) << name;
    };
    SpeechService::storeConsent(std::nullopt);
    expectStartFails(Case::notAuthorized, "undecided");
    SpeechService::storeConsent(false);
    expectStartFails(Case::notAuthorized, "refused");
    SpeechService::storeConsent(true);
    script->creatable = false;
    expectStartFails(Case::recognizerUnavailable, "no recognizer");
    script->creatable = true;
    script->available = false;
    script->onDevice = false;
    expectStartFails(Case::recognizerUnavailable, "neither available nor on the device");
    script->onDevice = true;
    VoiceAudioSession::shared().failNextActivations(4);
    expectStartFails(Case::audioSessionFailed, "session refuses four times");
    audio->format = {0, 16000};
    expectStartFails(Case::noMicrophone, "no channels");
    audio->format = {1, 0};
    expectStartFails(Case::noMicrophone, "no rate");
    audio->format = {1, 16000};
    audio->startFailures = 2;
    expectStartFails(Case::engineFailed, "engine twice");

    // Three refusals of the session and one failed start are retried.
    VoiceAudioSession::shared().failNextActivations(3);
    outcome = {};
    audio->startFailures = 1;
    audio->starts = 0;
    SpeechService service;
    start(service);
    EXPECT_TRUE(service.isRecording());
    EXPECT_EQ(audio->starts, 2);
    EXPECT_TRUE(script->request.requiresOnDeviceRecognition); // not available, but on the device
    EXPECT_EQ(outcome.callbacks(), 0);
}

TEST_F(SpeechServiceTest, StartWhileRecordingDoesNothingAndInterruptionsFinish)
{
    int announced = 0;
    const auto token = platform::NotificationCenter::shared().observe(u"WyvraForegroundAudioWillStart"_s, nullptr,
                                                                      [&](const auto&) { ++announced; });
    SpeechService service;
    start(service, 2.0);
    EXPECT_EQ(announced, 1);
    start(service, 9.0);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(service.trailingSilenceTimeout(), 2.0);
    recognize(u"interrupted words"_s);
    platform::NotificationCenter::shared().post(QString::fromLatin1(audioSessionInterruptionName), {{u"type"_s, 0u}});
    EXPECT_EQ(script->ended, 0);
    platform::NotificationCenter::shared().post(QString::fromLatin1(audioSessionInterruptionName), {{u"type"_s, 1u}});
    EXPECT_EQ(script->ended, 1);
    advance(1.2);
    EXPECT_EQ(outcome.finals, QStringList{u"interrupted words"_s});
    platform::NotificationCenter::shared().stopObserving(token);
}

TEST_F(SpeechServiceTest, CapturedAudioIsGainNormalisedBeforeTheRecognizer)
{
    SpeechService service;
    start(service);
    float quietPeak = 0.f;
    for (size_t i = 0; i < audio->samples.size(); ++i) {
        audio->samples[i] *= 0.025f; // a quiet tone: peak about 0.0105
        if (i < 10 * 1024)
            quietPeak = std::max(quietPeak, std::fabs(audio->samples[i]));
    }
    FedAudioInput::pump(*audio, 10);
    EXPECT_EQ(script->appendedFrames, 10 * 1024);
    EXPECT_NEAR(script->lastPeak, 10 * quietPeak, 1e-4); // at most ten times louder
    service.finish();
    FedAudioInput::pump(*audio, 5); // stopped: nothing more reaches the recognizer
    EXPECT_EQ(script->appendedFrames, 10 * 1024);
}

TEST(SpeechGain, ScalesQuietBuffersWithinLimits)
{
    const struct {
        float peak;
        float expectedGain;
    } cases[] = {{0.01f, 10.f}, {0.3f, 1.5f}, {0.44f, 1.f}, {0.0005f, 1.f}, {0.9f, 1.f}};
    for (const auto& c : cases) {
        AudioBuffer buffer{2, 48000, {c.peak, -c.peak / 2, 0.f, c.peak / 4}};
        normaliseGain(buffer);
        EXPECT_NEAR(buffer.samples[0], c.peak * c.expectedGain, 1e-5) << c.peak;
        EXPECT_NEAR(buffer.samples[1], -c.peak / 2 * c.expectedGain, 1e-5) << c.peak;
    }
    AudioBuffer empty;
    normaliseGain(empty);
    EXPECT_TRUE(empty.samples.empty());
}

TEST_F(SpeechServiceTest, BestLocaleMatchesExactlyThenByBaseLanguage)
{
    const struct {
        const char* language;
        QString expected;
    } cases[] = {{"en_IN", u"en-US"_s}, {"hi_IN", u"hi-IN"_s}, {"hi", u"hi-IN"_s}, {"fr_FR", u"en-US"_s}};
    const QByteArray previous = qgetenv("LC_ALL");
    for (const auto& c : cases) {
        qputenv("LC_ALL", QByteArray(c.language) + ".UTF-8");
        EXPECT_EQ(SpeechService::bestLocale(), c.expected) << c.language;
    }
    qputenv("LC_ALL", previous);
}

TEST_F(SpeechServiceTest, ConsentIsAskedOnceAndRemembered)
{
    int asked = 0;
    auto previous = SpeechService::consentPrompt();
    SpeechService::consentPrompt() = [&asked]() -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    SpeechService::storeConsent(std::nullopt);
    SpeechService& shared = SpeechService::shared();
    EXPECT_EQ(shared.microphonePermission(), SpeechService::AuthState::undetermined);
    bool granted = false;
    QCoro::connect(shared.requestAuthorization(), qApp, [&](bool answer) { granted = answer; });
    ASSERT_TRUE(testing::waitUntil([&] { return granted; }));
    EXPECT_EQ(shared.microphonePermission(), SpeechService::AuthState::authorized);
    EXPECT_TRUE(WyvraDataService::voicePermissionStartupRequested());
    QCoro::connect(shared.requestAuthorization(), qApp, [](bool) {});
    settle();
    EXPECT_EQ(asked, 1);
    SpeechService::consentPrompt() = previous;
}

// Without a speech model the microphone says where to get one; with one, a language the model does
// not know is still unavailable.
TEST_F(SpeechServiceTest, WithoutASpeechModelTheMicrophoneSaysWhereToGetOne)
{
    qunsetenv("WYVRA_SPEECH_MODEL");
    SpeechRecognizer::provider() = OnDeviceSpeech::provider();
    SpeechService service;
    start(service);
    ASSERT_EQ(outcome.errors, QList<Case>{Case::noSpeechModel});
    EXPECT_EQ(QString::fromUtf8(SpeechService::SpeechError(Case::noSpeechModel).what()),
              u"Download the speech model in Settings › AI Models to use voice."_s);

    testing::TemporaryFolder folder;
    testing::writeTinySpeechModel(folder.path());
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(folder.path()));
    outcome = {};
    SpeechRecognizer::provider().create = [create = SpeechRecognizer::provider().create](const QString&) {
        return create(u"fr-FR"_s); // the tiny model knows en, hi, de
    };
    SpeechService french;
    start(french);
    EXPECT_EQ(outcome.errors, QList<Case>{Case::recognizerUnavailable});
    qunsetenv("WYVRA_SPEECH_MODEL");
}

// The real recognizer on a tiny random-weight model, fed from a WAV file: interim texts while the
// audio comes, one final outcome when the silence ends it.
TEST_F(SpeechServiceTest, OnDeviceRecognizerRunsASessionFromAWavFile)
{
    testing::TemporaryFolder folder;
    testing::writeTinySpeechModel(folder.path());
    // A moment of silence before the tone, as before speech: a sound there from the first sample on
    // is steady noise for all the recognizer can tell.
    std::vector<float> tone(4800, 0.0f);
    const std::vector<float> sound = testing::toneWithSilence(1.5, 0.5);
    tone.insert(tone.end(), sound.begin(), sound.end());
    {
        std::ofstream(folder.file("speech.wav"), std::ios::binary) << llm::speech::writeWav(tone, 16000);
    }
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(folder.path()));
    SpeechRecognizer::provider() = OnDeviceSpeech::provider();
    audio->samples = llm::speech::readWavFile(folder.file("speech.wav")).samples;
    ASSERT_TRUE(OnDeviceSpeech::modelFolder());

    SpeechService service;
    start(service);
    ASSERT_TRUE(service.isRecording()) << (outcome.errors.isEmpty() ? -1 : int(outcome.errors.front()));
    FedAudioInput::pump(*audio, 40); // 2.5 s worth: all of it
    // Interim decodings run on the recognizer's thread about once a second of audio.
    ASSERT_TRUE(testing::waitUntil([&] { return !outcome.partials.isEmpty(); }));
    service.finish();
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.callbacks() == 1; }));
    advance(5);
    EXPECT_EQ(outcome.callbacks(), 1);

    // Cancelled while the model decodes: the worker finishes on its own and reports nothing.
    outcome = {};
    audio->position = 0;
    SpeechService cancelled;
    start(cancelled);
    FedAudioInput::pump(*audio, 40);
    cancelled.finish();
    cancelled.cancel();
    EXPECT_FALSE(testing::waitUntil([&] { return outcome.callbacks() > 0; }, std::chrono::milliseconds(1500)));
    qunsetenv("WYVRA_SPEECH_MODEL");
}

// Spoken pieces, each a tone and a pause.
std::vector<float> spokenPieces(int rounds)
{
    const struct {
        double tone, silence, hertz;
    } pieces[] = {{1.6, 0.4, 440.0}, {1.2, 0.8, 880.0}, {1.3, 0.7, 300.0}, {0.5, 0.3, 600.0}};
    std::vector<float> speech;
    for (int round = 0; round < rounds; ++round)
        for (const auto& p : pieces) {
            const auto piece = testing::toneWithSilence(p.tone, p.silence, p.hertz);
            speech.insert(speech.end(), piece.begin(), piece.end());
        }
    return speech;
}

// The on-device recognizer fed three quarters of a second at a time, each waiting for its interim
// text, as a speaker would; `onResult` runs on the recognizer's thread with each text.
struct RecognizerRun {
    std::mutex lock;
    QStringList partials;
    std::optional<QString> final;

    void run(const std::vector<float>& speech, const std::function<void(bool isFinal)>& onResult = {})
    {
        auto recognizer = OnDeviceSpeech::provider().create(u"en-US"_s);
        ASSERT_TRUE(recognizer);
        auto task = recognizer->recognize({}, [&](std::optional<RecognitionResult> result, std::optional<QString> error) {
            std::lock_guard guard(lock);
            EXPECT_FALSE(error) << error->toStdString();
            if (result && onResult)
                onResult(result->isFinal);
            if (result && result->isFinal)
                final = result->text;
            else if (result)
                partials << result->text;
        });
        for (size_t at = 0; at < speech.size(); at += 12000) {
            AudioBuffer buffer;
            buffer.sampleRate = 16000;
            buffer.samples.assign(speech.begin() + std::ptrdiff_t(at),
                                  speech.begin() + std::ptrdiff_t(std::min(at + 12000, speech.size())));
            const qsizetype before = [&] { std::lock_guard guard(lock); return partials.size(); }();
            task->append(buffer);
            if (buffer.samples.size() == 12000) {
                ASSERT_TRUE(testing::waitUntil([&] { std::lock_guard guard(lock); return partials.size() > before; }));
            }
        }
        task->endAudio();
        ASSERT_TRUE(testing::waitUntil([&] { std::lock_guard guard(lock); return final.has_value(); }));
    }
};

// An utterance longer than the model's window (2 s for the tiny model): windows are done for good
// while the user speaks (once the open one is over half the encoder's window; fed 0.75 s at a time,
// the tiny model's are 1.5 s, heard whole as it has no timestamps), interim texts keep their text,
// and the final text holds every window, each heard with the text before it as its prompt.
TEST(OnDeviceSpeechModels, ALongUtteranceKeepsEveryWindow)
{
    testing::TemporaryFolder folder;
    testing::writeTinySpeechModel(folder.path());
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(folder.path()));
    const std::vector<float> speech = spokenPieces(1);
    auto tokenizer = llm::Tokenizer::load(folder.path());
    auto model = llm::speech::WhisperModel::load(folder.path(), {.threads = 2});
    llm::speech::Transcriber transcriber(*model, *tokenizer);
    std::string whole, prompt, firstWindow;
    for (size_t at = 0; at < speech.size(); at += 24000) {
        const std::vector<float> window(speech.begin() + std::ptrdiff_t(at),
                                        speech.begin() + std::ptrdiff_t(std::min(at + 24000, speech.size())));
        const auto heard = transcriber.transcribe(window, {.language = "en", .prompt = prompt});
        prompt = heard.temperature > 0.5f ? std::string() : (prompt.empty() ? heard.text : prompt + " " + heard.text);
        if (!heard.text.empty())
            whole += (whole.empty() ? "" : " ") + heard.text;
        if (at == 0)
            firstWindow = heard.text;
    }
    ASSERT_FALSE(firstWindow.empty());

    RecognizerRun run;
    ASSERT_NO_FATAL_FAILURE(run.run(speech));
    std::lock_guard guard(run.lock);
    EXPECT_EQ(run.final->toStdString(), whole);
    EXPECT_TRUE(run.partials.back().startsWith(QString::fromStdString(firstWindow))) << run.partials.back().toStdString();
    qunsetenv("WYVRA_SPEECH_MODEL");
}

// With timestamps a window ends at its last complete segment, and what follows is heard again by
// the next window. The pass that closes a window still runs the encoder once: the interim text of
// that rest comes from the same encoding, so the pass is no longer than any other and interim
// texts keep their pace. The final pass encodes only what the closed windows left.
TEST(OnDeviceSpeechModels, EveryPassRunsTheEncoderOnce)
{
    testing::TemporaryFolder folder;
    testing::writeTinySpeechModel(folder.path(), {.timestamps = true});
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(folder.path()));
    std::vector<uint64_t> runs; // encoder runs of each pass, the final last
    uint64_t before = llm::speech::WhisperModel::encoderRuns();
    RecognizerRun run;
    ASSERT_NO_FATAL_FAILURE(run.run(spokenPieces(2), [&](bool) {
        const uint64_t now = llm::speech::WhisperModel::encoderRuns();
        runs.push_back(now - before);
        before = now;
    }));
    ASSERT_GE(runs.size(), 10u);
    EXPECT_EQ(runs, std::vector<uint64_t>(runs.size(), 1));
    qunsetenv("WYVRA_SPEECH_MODEL");
}

TEST(OnDeviceSpeechModels, DefaultSizeFollowsMemoryAndCores)
{
    EXPECT_STREQ(OnDeviceSpeech::defaultSize(2, 2).name, "tiny");
    EXPECT_STREQ(OnDeviceSpeech::defaultSize(8, 4).name, "base");
    EXPECT_STREQ(OnDeviceSpeech::defaultSize(32, 4).name, "base");
    EXPECT_STREQ(OnDeviceSpeech::defaultSize(32, 16).name, "small");
}

} // namespace
} // namespace wyvra
