/*
 * Runs CloudVoiceService through whole recordings, from fed samples to an AAC file to an upload
 * answered by a fake backend. The fixture replaces the service's timers and the audio input with
 * ones the test drives, so seconds of speech and silence pass without real waiting. A test fills
 * the shared audio state, starts an engine, moves time on with run() and then reads the collected
 * texts and errors. The temporary folder is checked along the way, because no ending may leave a
 * recording behind. The last test uses AacRecording directly for its level meter.
 */
#include "Wyvra/voice/AacRecording.h"
#include "Wyvra/voice/CloudVoiceService.h"
#include "Wyvra/voice/SpeechService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/VoiceFakes.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using RecordingCase = CloudVoiceService::CloudVoiceError::Case;

// The timers and the input factory are process-wide, so the constructor saves the previous ones
// and the destructor puts them back; otherwise later tests would use this fixture's.
class CloudVoiceRecordingTest : public testing::BackendTestFixture {
protected:
    CloudVoiceRecordingTest()
    {
        m_previousTimers = CloudVoiceService::timers();
        CloudVoiceService::timers() = timers;
        m_previousFactory = AudioInput::factory();
        // Each engine gets an input of its own, but all of them read the same state, so the read
        // position carries over from one engine to the next unless a test resets it.
        AudioInput::factory() = [this] { return std::make_unique<testing::FedAudioInput>(audio); };
        SpeechService::storeConsent(true);
        signIn(u"token-1"_s);
    }
    ~CloudVoiceRecordingTest() override
    {
        CloudVoiceService::timers() = m_previousTimers;
        AudioInput::factory() = m_previousFactory;
    }

    // Returns once the input runs or a service error has arrived, so a refused start ends the wait
    // too. Without a trailing value the engine picks its own.
    void start(CloudVoiceService& engine, std::optional<double> trailing = std::nullopt)
    {
        engine.start(
            trailing, {}, [this](const QString& text) { finals << text; },
            [this](const std::exception_ptr& error) {
                // Rethrowing is the way to learn the type behind an exception_ptr. The two kinds
                // go to separate lists so a test can tell a failed read from the service's other
                // errors.
                try {
                    std::rethrow_exception(error);
                } catch (const CloudVoiceService::CloudVoiceError& e) {
                    errors << e.kind();
                } catch (const CloudVoiceService::RecordingReadError& e) {
                    readErrors << *e.errorDescription();
                }
            });
        ASSERT_TRUE(testing::waitUntil([&] { return audio->running || !errors.isEmpty(); }));
    }
    void run(double seconds)
    {
        // One step is 1024 samples at 16 kHz, or 0.064 s, and the clock moves by the same amount
        // so audio and timers stay together. Time is rounded up to whole steps: run(0.3) makes 5
        // steps, 0.32 s. The 1e-9 keeps rounding in the sum from adding a step when seconds is an
        // exact multiple.
        for (double t = 0; t < seconds - 1e-9; t += 1024.0 / 16000.0) {
            testing::FedAudioInput::pump(*audio, 1);
            timers->advance(1024.0 / 16000.0);
        }
        testing::deliverPosted();
    }
    QStringList recordings() const { return QDir(temp.path()).entryList({u"wyvra-voice-*.m4a"_s}, QDir::Files); }

    // The order of these members matters: the folder must exist before its path goes into temp and
    // TMPDIR, and the clock before the timers built on it.
    testing::TemporaryFolder tempFolder;
    QDir temp{QString::fromStdString(tempFolder.path())};
    testing::ScopedSetting tmpdir{"TMPDIR", QByteArray::fromStdString(tempFolder.path())};
    testing::ScopedManualClock clock;
    std::shared_ptr<testing::ManualTimers> timers = std::make_shared<testing::ManualTimers>(clock.clock());
    std::shared_ptr<testing::FedAudioInput::State> audio = std::make_shared<testing::FedAudioInput::State>();
    QStringList finals;
    QList<RecordingCase> errors;
    QStringList readErrors;

private:
    std::shared_ptr<VoiceTimers> m_previousTimers;
    AudioInput::Factory m_previousFactory;
};

TEST_F(CloudVoiceRecordingTest, TheTrailingSilenceIsAtLeastOneAndAHalfSeconds)
{
    audio->samples = std::vector<float>(16000 * 20, 0.f);
    const struct {
        std::optional<double> given;
        // No value gives 2.5 s, 1.0 is raised to the 1.5 s minimum, and 3.0 is above it and kept.
        double used;
    } cases[] = {{std::nullopt, 2.5}, {1.0, 1.5}, {3.0, 3.0}};
    for (const auto& c : cases) {
        CloudVoiceService engine;
        start(engine, c.given);
        EXPECT_DOUBLE_EQ(engine.trailingSilence(), c.used);
        engine.cancel();
    }
}

TEST_F(CloudVoiceRecordingTest, SpeechThenSilenceIsUploadedAsAacAndTheFileGoes)
{
    backend.on("POST", "/api/v1/ai/transcribe").reply(200, R"({"text":" नमस्ते दोस्त ","language":"hi"})");
    audio->samples = testing::toneWithSilence(1.0, 10.0);
    CloudVoiceService engine;
    start(engine, 1.0);
    ASSERT_EQ(recordings().size(), 1);
    // One second of tone, then the 1.5 s of silence that the requested 1.0 is raised to, plus 0.3
    // s of margin. Nothing calls finish(): the silence alone ends the recording.
    run(1.0 + 1.5 + 0.3);
    ASSERT_TRUE(testing::waitUntil([&] { return !finals.isEmpty() || !errors.isEmpty(); }));
    ASSERT_EQ(finals.size(), 1);
    // U+0928 is the first letter of the reply's text, so its absence shows that the Devanagari was
    // not passed on as received.
    EXPECT_FALSE(finals.first().contains(QChar(0x0928))); // romanised
    EXPECT_TRUE(recordings().isEmpty());

    const auto parts = backend.requests().first().multipart();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].fileName, "audio.m4a");
    EXPECT_EQ(parts[0].contentType, "audio/m4a");
    // An MP4 box starts with a four-byte size followed by its type, hence the offset of 4.
    EXPECT_EQ(parts[0].body.mid(4, 4), "ftyp"); // an MP4 file
    EXPECT_TRUE(parts[0].body.contains("mp4a"));
    EXPECT_FALSE(engine.isActive());
}

TEST_F(CloudVoiceRecordingTest, ARecordingThatCannotBeReadReportsTheReadError)
{
    audio->samples = testing::toneWithSilence(1.0, 10.0);
    CloudVoiceService engine;
    start(engine);
    run(0.5);
    ASSERT_TRUE(engine.fileURL());
    // Removed while recording is still under way, so the microphone has worked and only the later
    // read of the file can fail.
    ASSERT_TRUE(QFile::remove(*engine.fileURL()));
    engine.finish();
    ASSERT_TRUE(testing::waitUntil([&] { return !readErrors.isEmpty() || !errors.isEmpty(); }));
    EXPECT_TRUE(errors.isEmpty()) << "not the microphone's failure";
    ASSERT_EQ(readErrors.size(), 1);
    EXPECT_TRUE(readErrors.first().startsWith(u"The recording couldn't be read ("_s)) << readErrors.first().toStdString();
    // The text in the parentheses comes from the system, so only its core is matched, in either
    // case.
    EXPECT_TRUE(readErrors.first().contains(u"No such file"_s, Qt::CaseInsensitive)) << readErrors.first().toStdString();
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_FALSE(engine.isActive());
}

TEST_F(CloudVoiceRecordingTest, NothingSaidInSixSecondsUploadsNothing)
{
    audio->samples = std::vector<float>(16000 * 20, 0.f);
    CloudVoiceService engine;
    start(engine);
    // Rounded up to whole steps this is 93 * 0.064 = 5.952 s, just under the limit; the five steps
    // of the next run bring it to 6.272 s, just over.
    run(5.9);
    EXPECT_TRUE(errors.isEmpty());
    run(0.3);
    EXPECT_EQ(errors, QList<RecordingCase>{RecordingCase::noSpeech});
    EXPECT_TRUE(recordings().isEmpty());
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(CloudVoiceRecordingTest, EveryEndingTakesTheFileAndOneRecordingRunsAtATime)
{
    audio->samples = testing::toneWithSilence(2.0, 10.0);
    // A second start while recording is ignored: no second file, no second callback.
    {
        CloudVoiceService engine;
        start(engine);
        const auto file = engine.fileURL();
        // The empty callbacks would swallow any outcome, so the unchanged file URL and the count
        // of one show that this call did nothing.
        engine.start(std::nullopt, {}, [](const QString&) {}, [](const std::exception_ptr&) {});
        EXPECT_EQ(engine.fileURL(), file);
        EXPECT_EQ(recordings().size(), 1);
        engine.cancel();
        EXPECT_TRUE(recordings().isEmpty());
    }
    // The microphone refuses to start: the file made for it goes too.
    {
        // Makes the next start of the input fail once; the later engine in this test starts
        // normally again.
        audio->startFailures = 1;
        audio->position = 0;
        CloudVoiceService engine;
        start(engine);
        testing::deliverPosted();
        EXPECT_EQ(errors, QList<RecordingCase>{RecordingCase::recording});
        EXPECT_TRUE(recordings().isEmpty());
    }
    // A refused upload: the error as the request gave it, the file gone.
    errors.clear();
    backend.on("POST", "/api/v1/ai/transcribe").reply(401, "{}");
    {
        audio->position = 0;
        CloudVoiceService engine;
        // This relies on errors having been emptied above: an old entry would end the wait in
        // start() at once, and the later wait for the upload's answer as well.
        start(engine);
        run(0.5);
        engine.finish();
        // The repeated finish must not upload again; the request count below stays at one.
        engine.finish();
        engine.cancel(); // the upload and its answer go on
        ASSERT_TRUE(testing::waitUntil([&] { return !errors.isEmpty(); }));
        EXPECT_EQ(errors, QList<RecordingCase>{RecordingCase::signedOut});
        EXPECT_EQ(backend.requests().size(), 1);
        EXPECT_TRUE(recordings().isEmpty());
    }
}

// A reading covers only the samples since the one before it and then starts afresh. With no new
// samples it is -160. A constant 0.5 gives 20 * log10(0.5), about -6.02 dB, and reading again at
// once gives -160.
TEST_F(CloudVoiceRecordingTest, TheMeterReadsTheLevelSinceItWasLastRead)
{
    QString error;
    const auto recording = AacRecording::create(temp.filePath(u"meter.m4a"_s), error);
    ASSERT_TRUE(recording) << error.toStdString();
    EXPECT_EQ(recording->averagePower(), -160.0f);
    const std::vector<float> half(3200, 0.5f);
    recording->append(half.data(), int(half.size()));
    EXPECT_NEAR(recording->averagePower(), -6.02f, 0.01f);
    EXPECT_EQ(recording->averagePower(), -160.0f);
    EXPECT_TRUE(recording->finish());
}

} // namespace
} // namespace wyvra
