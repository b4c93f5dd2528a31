/*
 * Exercises AnalyzerSession, which passes audio buffers to a transcriber module, converting them
 * when the formats differ, and joins the module's results into one transcript. Apart from the
 * capacity check and the last test, the module is a ScriptedModule: start() hands it the input and
 * two callbacks, and the test then plays the recognizer by calling them. Starting and finishing
 * are coroutines, so the helpers wait until they complete. A test has to wait for the start before
 * it touches the module's input or sends a result.
 */
#include "Wyvra/voice/AnalyzerSession.h"
#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// A module whose results the test sends; it keeps what reached it.
class ScriptedModule final : public TranscriberModule {
public:
    Kind moduleKind = Kind::speechTranscriber;
    // Left empty, the module states no preference and is prepared with the session's input format.
    std::optional<AudioFormat> best;
    bool failPrepare = false;
    std::optional<AudioFormat> prepared;
    // Set together with the two callbacks in start(); before that the pointer is null and the
    // callbacks are empty.
    std::shared_ptr<AnalyzerInput> input;
    std::function<void(TranscriberResult)> send;
    std::function<void()> endResults;
    std::vector<AudioBuffer> received;
    bool cancelled = false;

    Kind kind() const override { return moduleKind; }
    std::optional<AudioFormat> bestAvailableAudioFormat() const override { return best; }
    void prepare(const AudioFormat& format) override
    {
        // Throws before prepared is assigned, so a refused preparation leaves it empty.
        if (failPrepare)
            throw std::runtime_error("no assets");
        prepared = format;
    }
    void start(std::shared_ptr<AnalyzerInput> in, std::function<void(TranscriberResult)> onResult,
               std::function<void()> resultsEnded) override
    {
        input = std::move(in);
        send = std::move(onResult);
        endResults = std::move(resultsEnded);
    }
    void finalizeAndFinishThroughEndOfInput() override
    {
        // An empty optional from next() marks the end of the input. endResults() comes after the
        // loop, so the session hears of the end only once the queued buffers have been taken.
        while (auto buffer = input->next())
            received.push_back(std::move(*buffer));
        endResults();
    }
    void cancelAndFinishNow() override { cancelled = true; }

    // The buffers yielded so far, without waiting for the end.
    void drainWhileOpen(size_t expected)
    {
        // Each result is dereferenced unchecked, so expected must not exceed the number of buffers
        // the test has appended.
        while (received.size() < expected)
            received.push_back(*input->next());
    }
};

// Runs a task to its end and returns its value. If the wait gives up, the test is marked failed
// but goes on with a default-constructed T, so T needs a default constructor.
template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    QCoro::connect(std::move(task), qApp, [&](T value) { result = std::move(value); });
    EXPECT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
    return result.value_or(T());
}

// A failed ASSERT returns from this helper only; the calling test still runs its next lines.
void awaitStart(const std::shared_ptr<AnalyzerSession>& session)
{
    bool started = false;
    QCoro::connect(session->start(), qApp, [&] { started = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return started; }));
}

// The sample count covers all channels together: two channels of 4800 frames make 9600 floats,
// each equal to value.
AudioBuffer buffer(int channels, double rate, int frames, float value = 0.25f)
{
    return AudioBuffer{channels, rate, std::vector<float>(size_t(channels) * frames, value)};
}

// The capacity is the frame count scaled by output rate over input rate, plus 32 spare frames:
// 4800 * 16000 / 48000 = 1600, giving 1632, and 1024 at equal rates gives 1056.
TEST(AnalyzerSession, OutputCapacityLeavesRoomForTheConverter)
{
    EXPECT_EQ(AnalyzerSession::outputCapacity(16000, 48000, 4800), 1632u);
    EXPECT_EQ(AnalyzerSession::outputCapacity(16000, 16000, 1024), 1056u);
}

TEST(AnalyzerSession, BuffersInTheAnalyzersFormatPassThroughUnconverted)
{
    auto module = std::make_shared<ScriptedModule>();
    module->best = AudioFormat{1, 16000};
    auto session = AnalyzerSession::make(module, {1, 16000}, {});
    awaitStart(session);
    EXPECT_FALSE(session->converts());
    session->append(buffer(1, 16000, 1024, 0.125f));
    // The session is not finished here, so the one appended buffer is taken without looking for
    // the end of input.
    module->drainWhileOpen(1);
    EXPECT_EQ(module->received.front().samples, std::vector<float>(1024, 0.125f));
}

TEST(AnalyzerSession, OtherFormatsAreConvertedToTheAnalyzers)
{
    auto module = std::make_shared<ScriptedModule>();
    module->best = AudioFormat{1, 16000};
    auto session = AnalyzerSession::make(module, {2, 48000}, {});
    awaitStart(session);
    EXPECT_TRUE(session->converts());
    EXPECT_EQ(module->prepared->sampleRate, 16000);
    // Ten buffers of 4800 frames are 48000 frames, one second at 48 kHz, which should come out as
    // about 16000 frames at 16 kHz. The tolerance of 400 frames is 25 ms.
    for (int i = 0; i < 10; ++i)
        session->append(buffer(2, 48000, 4800));
    EXPECT_EQ(await(session->finish()), QString());
    size_t frames = 0;
    for (const AudioBuffer& b : module->received) {
        EXPECT_EQ(b.channels, 1);
        EXPECT_EQ(b.sampleRate, 16000);
        frames += size_t(b.frames());
    }
    EXPECT_NEAR(double(frames), 16000.0, 400.0); // a second, less what the converter still holds
}

TEST(AnalyzerSession, WithoutAPreferredFormatTheInputFormatIsUsed)
{
    auto module = std::make_shared<ScriptedModule>();
    auto session = AnalyzerSession::make(module, {2, 44100}, {});
    awaitStart(session);
    EXPECT_EQ(module->prepared->channels, 2);
    EXPECT_EQ(module->prepared->sampleRate, 44100);
    EXPECT_FALSE(session->converts());
}

// A final result is added to the settled text for good, while a provisional one is shown after it
// until the next result replaces it. Here " wor" gives "Hello wor", then the final "and" takes its
// place and gives "Helloand".
TEST(AnalyzerSession, ResultsMakeOneTranscript)
{
    auto module = std::make_shared<ScriptedModule>();
    QStringList texts;
    auto session = AnalyzerSession::make(module, {1, 16000}, [&](const QString& text) { texts << text; });
    awaitStart(session);
    module->send({u"Hel"_s, false});
    module->send({u"Hello"_s, true});
    module->send({u" wor"_s, false});
    module->send({u"and"_s, true}); // no leading space: glued on
    module->send({u" more"_s, false});
    EXPECT_EQ(texts, (QStringList{u"Hel"_s, u"Hello"_s, u"Hello wor"_s, u"Helloand"_s, u"Helloand more"_s}));
    // The last result was still provisional, yet the finished transcript keeps it.
    EXPECT_EQ(await(session->finish()), u"Helloand more"_s);
    // Nothing is taken after the end.
    session->append(buffer(1, 16000, 100));
    EXPECT_TRUE(module->received.empty());
}

// Both kinds end with an empty string and no text callback, but for different reasons: the speech
// transcriber sends nothing, while the other kind sends a final result that the session ignores.
TEST(AnalyzerSession, FinishWithoutResultsAndOtherModulesAnswerEmpty)
{
    for (auto kind : {TranscriberModule::Kind::speechTranscriber, TranscriberModule::Kind::other}) {
        auto module = std::make_shared<ScriptedModule>();
        module->moduleKind = kind;
        QStringList texts;
        auto session = AnalyzerSession::make(module, {1, 16000}, [&](const QString& text) { texts << text; });
        awaitStart(session);
        if (kind == TranscriberModule::Kind::other)
            module->send({u"ignored"_s, true});
        EXPECT_EQ(await(session->finish()), QString());
        EXPECT_TRUE(texts.isEmpty());
    }
}

TEST(AnalyzerSession, CancelStopsInputAndAnalysis)
{
    auto module = std::make_shared<ScriptedModule>();
    auto session = AnalyzerSession::make(module, {1, 16000}, {});
    awaitStart(session);
    session->cancel();
    session->append(buffer(1, 16000, 100));
    // The buffer appended after the cancel must not show up here; an empty optional means that the
    // input has ended with nothing queued.
    EXPECT_FALSE(module->input->next().has_value()); // finished and empty
    ASSERT_TRUE(testing::waitUntil([&] { return module->cancelled; }));
}

// The module's std::runtime_error has to come out of start() with its type intact, since the
// coroutine below catches only that type.
TEST(AnalyzerSession, AFailedPreparationFinishesTheInputAndRethrows)
{
    auto module = std::make_shared<ScriptedModule>();
    module->failPrepare = true;
    auto session = AnalyzerSession::make(module, {1, 16000}, {});
    bool threw = false;
    // The session and the flag are parameters, not captures: a coroutine keeps its parameters in
    // its own frame, whereas captures live in the lambda object, a temporary that is gone after
    // this statement even if the coroutine is still suspended.
    QCoro::connect([](std::shared_ptr<AnalyzerSession> s, bool& flag) -> QCoro::Task<void> {
        try {
            co_await s->start();
        } catch (const std::runtime_error&) {
            flag = true;
        }
    }(session, threw), qApp, [] {});
    ASSERT_TRUE(testing::waitUntil([&] { return threw; }));
}

// The on-device model as the module: a WAV's worth of audio at 48 kHz stereo in, a final transcript out.
TEST(AnalyzerSession, RunsTheOnDeviceModel)
{
    testing::TemporaryFolder folder;
    testing::writeTinySpeechModel(folder.path());
    // Has to be set before the module is requested, so that the tiny model just written is the one
    // in use.
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(folder.path()));
    auto module = OnDeviceSpeech::transcriberModule(u"de-DE"_s);
    ASSERT_TRUE(module);
    EXPECT_FALSE(OnDeviceSpeech::transcriberModule(u"fr-FR"_s)); // the tiny model knows en, hi, de
    QStringList texts;
    auto session = AnalyzerSession::make(module, {2, 48000}, [&](const QString& text) { texts << text; });
    awaitStart(session);
    const std::vector<float> tone = testing::toneWithSilence(1.5, 0.3);
    // Each step takes 1600 tone samples and writes each one six times, so a full buffer holds 9600
    // floats: 4800 stereo frames, or 0.1 s at 48 kHz. The last buffer may be shorter.
    for (size_t at = 0; at < tone.size(); at += 1600) {
        AudioBuffer b{2, 48000, {}};
        for (size_t i = at; i < std::min(tone.size(), at + 1600); ++i)
            for (int copy = 0; copy < 6; ++copy) // three frames of 48 kHz per sample, two channels each
                b.samples.push_back(tone[i]);
        session->append(b);
    }
    const QString final = await(session->finish());
    // What the tiny model hears in a plain tone is not fixed, so no wording is expected; if text
    // was reported, the final transcript must equal the last report.
    if (!texts.isEmpty()) {
        EXPECT_EQ(final, texts.back());
    }
    qunsetenv("WYVRA_SPEECH_MODEL");
}

} // namespace
} // namespace wyvra
