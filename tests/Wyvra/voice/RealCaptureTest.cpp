// Capture through the real sound server: the test runs a PulseAudio daemon of its own, under its own
// runtime folder, with a null sink whose monitor is the only source, plays a WAV file into the sink
// and records it through the capture module.
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/SpeechSynthesis.h"
#include "Wyvra/voice/SpeechSynthesizer.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "llm/speech/WavFile.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class SoundServer {
public:
    SoundServer()
    {
        m_program = QStandardPaths::findExecutable(u"pulseaudio"_s);
        m_player = QStandardPaths::findExecutable(u"paplay"_s);
        if (m_program.isEmpty() || m_player.isEmpty())
            return;
        const QString runtime = QString::fromStdString(m_folder.path());
        m_socket = runtime + u"/native"_s;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        environment.insert(u"HOME"_s, runtime);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start(m_program, {u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--disable-shm=yes"_s,
                                   u"--use-pid-file=no"_s, u"--system=no"_s,
                                   u"-L"_s, u"module-native-protocol-unix socket=%1 auth-anonymous=1"_s.arg(m_socket),
                                   u"-L"_s, u"module-null-sink sink_name=feed format=float32le rate=16000 channels=1"_s});
        m_started = m_daemon.waitForStarted(5000) && testing::waitUntil([&] { return QFile::exists(m_socket); });
        if (m_started) {
            m_previousServer = qgetenv("PULSE_SERVER");
            qputenv("PULSE_SERVER", "unix:" + m_socket.toUtf8());
        }
    }
    ~SoundServer()
    {
        if (m_started) {
            if (m_previousServer.isEmpty())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", m_previousServer);
        }
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }

    bool running() const { return m_started; }
    QByteArray log() { return m_daemon.readAll(); }

    // Plays the file into the sink and waits until it has been played.
    bool play(const QString& file)
    {
        QProcess player;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_SERVER"_s, u"unix:"_s + m_socket);
        player.setProcessEnvironment(environment);
        player.start(m_player, {u"--device=feed"_s, file});
        return player.waitForFinished(30000) && player.exitCode() == 0;
    }

private:
    testing::TemporaryFolder m_folder;
    QString m_program, m_player, m_socket;
    QProcess m_daemon;
    bool m_started = false;
    QByteArray m_previousServer;
};

class RealCaptureTest : public testing::AppGroupFixture {
protected:
    void SetUp() override
    {
        WYVRA_REQUIRE(!QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty(),
                      "PulseAudio is not installed (scripts/install-deps installs it)");
        server = std::make_unique<SoundServer>();
        WYVRA_REQUIRE(server->running(), "the test's own PulseAudio did not start: " << server->log().toStdString());
        tone = testing::toneWithSilence(1.5, 0.5);
        wav = QString::fromStdString(folder.file("speech.wav"));
        {
            std::ofstream(folder.file("speech.wav"), std::ios::binary) << llm::speech::writeWav(tone, 16000);
        }
        played = llm::speech::readWavFile(folder.file("speech.wav")).samples; // as the file holds it
    }

    testing::TemporaryFolder folder;
    std::unique_ptr<SoundServer> server;
    std::vector<float> tone, played;
    QString wav;
};

// What was recorded holds the played file: the whole of it, in order, at the capture's rate.
TEST_F(RealCaptureTest, RecordsWhatThePlayerPlays)
{
    auto input = AudioInput::factory()();
    const AudioFormat format = input->inputFormat();
    ASSERT_EQ(format.channels, 1);
    ASSERT_EQ(format.sampleRate, 16000);
    std::mutex lock;
    std::vector<float> recorded;
    std::atomic<int> buffers{0};
    input->installTap(1024, [&](AudioBuffer& buffer) {
        std::lock_guard guard(lock);
        recorded.insert(recorded.end(), buffer.samples.begin(), buffer.samples.end());
        ++buffers;
    });
    QString error;
    ASSERT_TRUE(input->start(error)) << error.toStdString();
    ASSERT_TRUE(server->play(wav));
    ASSERT_TRUE(testing::waitUntil([&] {
        std::lock_guard guard(lock);
        return recorded.size() > played.size() + 16000;
    }));
    input->stop();
    input->removeTap();
    EXPECT_FALSE(input->isRunning());

    std::lock_guard guard(lock);
    // The server may glitch where a stream joins a sink, so the test looks for the tone itself:
    // windows as loud as the file's tone whose zero crossings give its 440 Hz.
    auto loudness = [](const float* samples, size_t count) {
        double sum = 0;
        for (size_t i = 0; i < count; ++i)
            sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(count));
    };
    const double toneLevel = loudness(played.data(), 16000);
    const size_t window = 1600; // 0.1 s
    int toneWindows = 0;
    for (size_t at = 0; at + window <= recorded.size(); at += window) {
        const double level = loudness(recorded.data() + at, window);
        int crossings = 0;
        for (size_t i = at + 1; i < at + window; ++i)
            crossings += (recorded[i - 1] < 0) != (recorded[i] < 0);
        if (level > toneLevel * 0.7 && level < toneLevel * 1.4 && std::abs(crossings - 88) <= 9)
            ++toneWindows;
    }
    EXPECT_GE(toneWindows, 13); // of the 1.5 s of tone
}

// Keyboard dictation end to end: the command from the shared store opens the real microphone, the
// on-device recognizer (a tiny test model) hears the played file, and the keyboard's stop command
// ends the utterance with one delivery.
TEST_F(RealCaptureTest, DictationRecognisesTheRecordedAudio)
{
    testing::writeTinySpeechModel(folder.path());
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(folder.path()));
    const auto previousProvider = SpeechRecognizer::provider();
    auto onDevice = OnDeviceSpeech::provider();
    auto results = std::make_shared<std::atomic<int>>(0);
    SpeechRecognizer::provider() = {onDevice.supportedLocales, [onDevice, results](const QString& locale) {
        struct Counting final : SpeechRecognizer {
            std::unique_ptr<SpeechRecognizer> inner;
            std::shared_ptr<std::atomic<int>> results;
            QString locale() const override { return inner->locale(); }
            bool isAvailable() const override { return inner->isAvailable(); }
            bool supportsOnDeviceRecognition() const override { return inner->supportsOnDeviceRecognition(); }
            std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, Handler handler) override
            {
                return inner->recognize(request, [results = results, handler](auto result, auto error) {
                    if (result)
                        ++*results;
                    handler(std::move(result), std::move(error));
                });
            }
        };
        auto recognizer = std::make_unique<Counting>();
        recognizer->inner = onDevice.create(locale);
        recognizer->results = results;
        return recognizer->inner ? std::unique_ptr<SpeechRecognizer>(std::move(recognizer)) : nullptr;
    }};
    SpeechService::storeConsent(true);

    VoiceSessionManager manager;
    WyvraDataService::appendVoiceSessionCommand({WyvraDataService::VoiceSessionAction::begin, u"real-1"_s});
    manager.handleCommands();
    ASSERT_TRUE(manager.dictating()) << WyvraDataService::voiceSessionError().toStdString();
    ASSERT_TRUE(server->play(wav));
    // Interim decodings of the recorded audio.
    EXPECT_TRUE(testing::waitUntil([&] { return *results > 0; }));
    WyvraDataService::appendVoiceSessionCommand({WyvraDataService::VoiceSessionAction::stopDictation, u"real-2"_s});
    manager.handleCommands();
    ASSERT_TRUE(testing::waitUntil([&] { return !manager.dictating(); }));
    EXPECT_TRUE(manager.sessionActive());
    EXPECT_EQ(WyvraDataService::voiceSessionPhase(), u"idle"_s);
    manager.stopEngine(true);

    SpeechRecognizer::provider() = previousProvider;
    qunsetenv("WYVRA_SPEECH_MODEL");
}

// The utterance's end through the real sound server with the on-device recognizer and a tiny model
// that hears its input (its tokens depend on the audio at this weight scale).
class EndOfUtteranceTest : public RealCaptureTest {
protected:
    void SetUp() override
    {
        RealCaptureTest::SetUp();
        if (IsSkipped())
            return;
        testing::writeTinySpeechModel(model.path(), {.weightScale = 0.3f});
        qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(model.path()));
        SpeechRecognizer::provider() = OnDeviceSpeech::provider();
        SpeechService::storeConsent(true);
    }
    void TearDown() override
    {
        SpeechRecognizer::provider() = savedProvider;
        qunsetenv("WYVRA_SPEECH_MODEL");
    }
    // A file of the test's folder with these 16 kHz samples.
    QString wavOf(const char* name, const std::vector<float>& samples)
    {
        std::ofstream(folder.file(name), std::ios::binary) << llm::speech::writeWav(samples, 16000);
        return QString::fromStdString(folder.file(name));
    }
    // A sentence as espeak-ng says it, at 16 kHz.
    std::vector<float> spoken()
    {
        const auto speech = SpeechSynthesis::synthesize(u"Hello there, this is a test of the microphone."_s,
                                                        SpeechSynthesizer::defaultVoiceIdentifier(), 175);
        if (!speech || speech->samples.empty())
            return {};
        std::vector<float> samples;
        const double step = double(speech->sampleRate) / 16000.0;
        for (double at = 0; at < double(speech->samples.size()); at += step)
            samples.push_back(float(speech->samples[size_t(at)]) / 32768.0f);
        return samples;
    }
    // Starts the service; a start the sound server refuses while it still closes the last
    // capture is tried again for a few seconds.
    void start(SpeechService& service, std::optional<double> trailing)
    {
        for (int attempt = 0; attempt < 20 && !service.isRecording(); ++attempt) {
            if (attempt > 0)
                QTest::qWait(250);
            errors.clear();
            service.start(
                trailing,
                [this](const QString& text) {
                    if (!text.isEmpty())
                        partials << text;
                },
                [this](const QString& text) { final = text; },
                [this](const std::exception_ptr& error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const SpeechService::SpeechError& e) {
                        errors << e.kind();
                    } catch (...) {
                        errors << SpeechService::SpeechError::Case::recognition;
                    }
                });
        }
    }
    // Seconds from `since` until the service delivered a final text or an error.
    double secondsToTheEnd(std::chrono::steady_clock::time_point since)
    {
        EXPECT_TRUE(testing::waitUntil([&] { return final || !errors.isEmpty(); }, std::chrono::seconds(90)));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    testing::TemporaryFolder model;
    SpeechRecognizer::Provider savedProvider = SpeechRecognizer::provider();
    std::optional<QString> final;
    QList<SpeechService::SpeechError::Case> errors;
    QStringList partials;
};

// A sentence and then silence: the utterance ends once the trailing silence has passed after the
// speech, with the recognizer's text; the recognizer's guesses over the silence that follows keep
// nothing open. The keyboard's dictation the same way, with its own trailing silence.
TEST_F(EndOfUtteranceTest, SpeechThenSilenceEndsAfterTheTrailingSilence)
{
    const std::vector<float> sentence = spoken();
    WYVRA_REQUIRE(!sentence.empty(), "espeak-ng has no voice to speak with");
    const QString file = wavOf("sentence.wav", sentence);
    constexpr double trailing = 1.0;
    SpeechService service;
    start(service, trailing);
    ASSERT_TRUE(service.isRecording()) << errors.size();
    ASSERT_TRUE(server->play(file));
    const double seconds = secondsToTheEnd(std::chrono::steady_clock::now());
    ASSERT_TRUE(final) << (errors.isEmpty() ? -1 : int(errors.front()));
    EXPECT_FALSE(final->isEmpty());
    EXPECT_LT(seconds, trailing + 1.0);

    VoiceSessionManager manager;
    WyvraDataService::appendVoiceSessionCommand({WyvraDataService::VoiceSessionAction::begin, u"silence-1"_s});
    manager.handleCommands();
    ASSERT_TRUE(manager.dictating()) << WyvraDataService::voiceSessionError().toStdString();
    ASSERT_TRUE(server->play(file));
    const auto dictated = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::waitUntil([&] { return !manager.dictating(); }, std::chrono::seconds(90)));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - dictated).count(),
              VoiceSessionManager::trailingSilence + 1.0);
    const auto delivered = WyvraDataService::voiceCaptureResult();
    ASSERT_TRUE(delivered);
    EXPECT_FALSE(delivered->text.isEmpty());
    manager.stopEngine(true);
}

// Nobody speaks, in a silent room or beside steady noise at -30 dBFS (playing before the
// microphone opens): the utterance ends after the initial silence with nothing heard, and no text
// is sent, although the recognizer would find words in that audio.
TEST_F(EndOfUtteranceTest, SilenceOrSteadyNoiseAloneEndsAfterTheInitialSilenceWithNothingSent)
{
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.f, std::pow(10.f, -30.f / 20.f));
    std::vector<float> noise(size_t(16000 * (SpeechService::initialSilenceTimeout + 6)));
    for (float& sample : noise)
        sample = normal(random);
    const struct {
        const char* name;
        std::optional<QString> background;
    } cases[] = {{"silence", std::nullopt}, {"noise at -30 dBFS", wavOf("noise.wav", noise)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        final.reset();
        errors.clear();
        partials.clear();
        QProcess player;
        if (c.background) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            player.setProcessEnvironment(environment);
            player.start(u"paplay"_s, {u"--device=feed"_s, *c.background});
            ASSERT_TRUE(player.waitForStarted(5000));
            QTest::qWait(1000); // the noise is there when the microphone opens
        }
        SpeechService service;
        const auto started = std::chrono::steady_clock::now();
        start(service, 1.0);
        ASSERT_TRUE(service.isRecording());
        const double seconds = secondsToTheEnd(started);
        EXPECT_FALSE(final) << final->toStdString();
        EXPECT_EQ(errors, QList<SpeechService::SpeechError::Case>{SpeechService::SpeechError::Case::noSpeechDetected});
        EXPECT_TRUE(partials.isEmpty()) << partials.join(u" | "_s).toStdString();
        EXPECT_GE(seconds, SpeechService::initialSilenceTimeout - 0.5);
        EXPECT_LT(seconds, SpeechService::initialSilenceTimeout + 3.0);
        player.kill();
        player.waitForFinished(3000);
    }
}

} // namespace
} // namespace wyvra
