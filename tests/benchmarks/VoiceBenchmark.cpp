// Keyboard dictation's cost on the main thread: the longest stall of the main thread's event loop
// while capture and on-device recognition run on 30 s of audio fed in real time (a tiny test
// model, 1,024-frame buffers from a capture thread), against the same loop's longest stall while
// idle, measured in the same run. Goals: no buffer dropped, longest stall within 2x idle.
//
// Read-aloud's latency: from the moment a streamed 300-word reply's first sentence is handed to
// the speaker to its first sample reaching the output, against espeak-ng synthesising the same
// sentence alone. Goals: within 1.2x and under 150 ms.
//
// The on-device recognizer as the user waits for it: a model of Whisper base's shapes and vocabulary
// (random 16-bit weights, timestamps, a text context of 448) on 4 threads, fed speech-like audio in
// real time. Random weights never end a text, so each window's pass is bounded to 3 tokens per
// second of its audio, as speech gives, after a prompt of the text so far. For 10 s and 60 s
// utterances: the largest gap between interim texts and the time from the last sample to the
// delivered final text; then where the time of a pass that closes a window goes. Goals: gaps
// within 1 s; final text within 1 s of a 10 s utterance and 1.5 s of a 60 s one.
//
// The transcript clean-up's growth: VoiceCorrection::clean over 1,000 to 100,000 words full of
// spoken corrections and scratched sentences, each against splitting and joining the same words
// in the same run. Goal: linear, the ratio at 100,000 words within 2x of the ratio at 1,000.

#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/SpeechSynthesis.h"
#include "Wyvra/voice/VoiceCorrection.h"
#include "Wyvra/voice/VoiceSpeaker.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestEnvironment.h"
#include "llm/runtime/ThreadPool.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/speech/LogMel.h"
#include "llm/speech/Transcriber.h"
#include "llm/speech/WhisperModel.h"
#include "llm/tokenizer/Tokenizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

constexpr double feedSeconds = 30;
constexpr int frames = 1024;
constexpr double rate = 16000;

// Capture from samples at the pace of a real device: one buffer every 64 ms on its own thread.
class PacedInput final : public AudioInput {
public:
    explicit PacedInput(std::vector<float> samples, std::atomic<int>& fed) : m_samples(std::move(samples)), m_fed(fed) {}
    ~PacedInput() override { stop(); }
    AudioFormat inputFormat() const override { return {1, rate}; }
    void installTap(int, Tap tap) override
    {
        std::lock_guard guard(m_lock);
        m_tap = std::move(tap);
    }
    void removeTap() override
    {
        std::lock_guard guard(m_lock);
        m_tap = nullptr;
    }
    bool start(QString&) override
    {
        m_running = true;
        m_thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (size_t at = 0; m_running && at + frames <= m_samples.size(); at += frames) {
                next += std::chrono::microseconds(int64_t(frames / rate * 1e6));
                std::this_thread::sleep_until(next);
                AudioBuffer buffer{1, rate, {m_samples.begin() + std::ptrdiff_t(at), m_samples.begin() + std::ptrdiff_t(at + frames)}};
                std::lock_guard guard(m_lock);
                if (m_tap) {
                    ++m_fed;
                    m_tap(buffer);
                }
            }
        });
        return true;
    }
    void stop() override
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool isRunning() const override { return m_running; }
    bool finished() const { return !m_running; }

private:
    std::vector<float> m_samples;
    std::atomic<int>& m_fed;
    std::mutex m_lock;
    Tap m_tap;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// The longest gap between the ticks of a 1 ms timer while the loop runs for `seconds`.
double longestStallMs(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    QTimer::singleShot(int(seconds * 1000), qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return double(longest) / 1e6;
}

} // namespace

namespace {

// Takes the samples and keeps them: nothing is heard, nothing ends.
class HeldOutput final : public SpeechOutput {
public:
    void play(std::vector<std::int16_t>, int, std::function<void()>) override {}
    std::int64_t playedSamples() const override { return 0; }
    void endAt(std::int64_t) override {}
    void stop() override {}
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A reply of about 300 words in sentences, as the assistant streams it.
QStringList replySentences()
{
    QStringList sentences;
    int words = 0;
    for (int i = 0; words < 300; ++i) {
        const QString sentence = u"Here is point number %1 of the answer, which explains one more part of the idea in plain words."_s.arg(i + 1);
        words += int(sentence.split(u' ').size());
        sentences.append(sentence);
    }
    return sentences;
}

int readAloudLatency()
{
    if (SpeechSynthesis::voices().isEmpty()) {
        std::printf("read-aloud: espeak-ng has no voices here\n");
        return 1;
    }
    SpeechOutput::factory() = [] { return std::make_unique<HeldOutput>(); };
    const QStringList sentences = replySentences();
    const QString voice = SpeechSynthesizer::defaultVoiceIdentifier();
    const int wpm = SpeechSynthesis::wordsPerMinute(VoiceSpeaker::storedRate());
    constexpr int runs = 21;

    std::vector<double> alone;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        SpeechSynthesis::synthesize(sentences.first(), voice, wpm);
        alone.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    std::vector<double> choosing;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        VoiceSpeaker::voiceChoice(sentences.first());
        choosing.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    std::vector<double> streamed;
    for (int run = 0; run < runs; ++run) {
        VoiceSpeaker speaker;
        QObject context; // the rest of the reply stops arriving with this run
        bool started = false;
        QElapsedTimer timer;
        speaker.synthesizer().didStartAudio = [&](const auto&, const auto&) {
            if (!started)
                streamed.push_back(double(timer.nsecsElapsed()) / 1e6);
            started = true;
        };
        timer.start();
        // The first sentence ends; the rest streams in behind it, a sentence per turn of the loop.
        speaker.enqueueStream(sentences.first());
        for (const QString& sentence : sentences.mid(1))
            QTimer::singleShot(0, &context, [&speaker, sentence] { speaker.enqueueStream(sentence); });
        while (!started)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        speaker.stop();
    }

    const double a = median(alone);
    const double s = median(streamed);
    std::printf("read-aloud: a %lld-sentence reply of about 300 words, median of %d runs, espeak-ng voice %s\n",
                qlonglong(sentences.size()), runs, qPrintable(voice));
    std::printf("%-40s %10s\n", "", "ms");
    std::printf("%-40s %10.2f\n", "espeak-ng, the first sentence alone", a);
    std::printf("%-40s %10.2f   (goal: under 150)\n", "first sentence to its first sample", s);
    std::printf("%-40s %10.2f\n", "  of which choosing the voice", median(choosing));
    std::printf("%-40s %10.2f   (goal: within 1.2x)\n\n", "ratio", a > 0 ? s / a : 0.0);
    return 0;
}

} // namespace

// Words that keep the clean-up busy: a correction every four words, a scratched sentence every
// eight, filler between.
QString correctedTranscript(int words)
{
    static const QStringList pattern = {u"um"_s, u"tea"_s, u"no"_s, u"wait"_s, u"coffee"_s, u"well"_s, u"scratch"_s, u"that."_s};
    QStringList said;
    said.reserve(words);
    for (int i = 0; i < words; ++i)
        said.append(pattern.at(i % pattern.size()));
    return said.join(u' ');
}

template<typename Work>
double medianMilliseconds(int rounds, Work work)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int cleanUpGrowth()
{
    std::printf("Transcript clean-up (median of 5 rounds; baseline: split and join of the same words)\n");
    double firstRatio = 0;
    double lastRatio = 0;
    for (const int words : {1'000, 10'000, 100'000}) {
        const QString text = correctedTranscript(words);
        qsizetype sink = 0;
        const double baseline = medianMilliseconds(5, [&] { sink += text.split(u' ', Qt::SkipEmptyParts).join(u' ').size(); });
        const double cleaned = medianMilliseconds(5, [&] { sink += VoiceCorrection::clean(text).size(); });
        const double ratio = cleaned / std::max(baseline, 1e-6);
        std::printf("  %7d words: clean %9.2f ms, baseline %7.2f ms, ratio %6.2f (%lld)\n", words, cleaned, baseline, ratio,
                    static_cast<long long>(sink % 10));
        if (firstRatio == 0)
            firstRatio = ratio;
        lastRatio = ratio;
    }
    const bool linear = lastRatio <= 2 * firstRatio;
    std::printf("  growth of the ratio from 1,000 to 100,000 words: %.2fx (goal: within 2x) %s\n", lastRatio / firstRatio,
                linear ? "ok" : "MISSED");
    return linear ? 0 : 1;
}

namespace {

std::vector<float> speechLike(double seconds)
{
    std::vector<float> samples;
    while (samples.size() < size_t(seconds * rate)) {
        const auto piece = testing::toneWithSilence(1.4, 0.3, 200 + double(samples.size() % 7) * 30, uint32_t(samples.size()));
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    samples.resize(size_t(seconds * rate));
    return samples;
}

struct Utterance {
    double largestGap = 0;   // between interim texts, and from the first sample to the first
    double largestGapEnd = 0; // seconds after the first sample
    double finalSeconds = 0; // from the last sample to the final text
    int interims = 0;
    bool passInFlight = false; // an interim pass had started on the encoder when the audio ended
    size_t finalCharacters = 0;
};

Utterance recognize(SpeechRecognizer& recognizer, double seconds)
{
    using Clock = std::chrono::steady_clock;
    const std::vector<float> samples = speechLike(seconds);
    std::mutex lock;
    std::condition_variable done;
    std::vector<Clock::time_point> interims;
    std::optional<Clock::time_point> finalAt;
    QString finalText;
    const uint64_t runsBefore = llm::speech::WhisperModel::encoderRuns();
    auto task = recognizer.recognize({}, [&](std::optional<RecognitionResult> result, std::optional<QString> error) {
        std::lock_guard guard(lock);
        if (error)
            std::printf("  recognizer error: %s\n", qPrintable(*error));
        if (result && !result->isFinal)
            interims.push_back(Clock::now());
        if (error || (result && result->isFinal)) {
            finalAt = Clock::now();
            finalText = result ? result->text : QString();
            done.notify_all();
        }
    });
    const auto start = Clock::now();
    auto next = start;
    for (size_t at = 0; at < samples.size(); at += frames) {
        next += std::chrono::microseconds(int64_t(frames / rate * 1e6));
        std::this_thread::sleep_until(next);
        AudioBuffer buffer{1, rate, {samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(std::min(at + frames, samples.size()))}};
        task->append(buffer);
    }
    Utterance u;
    {
        std::lock_guard guard(lock);
        // Every pass runs the encoder once: one run more than the texts delivered is a pass under way.
        u.passInFlight = llm::speech::WhisperModel::encoderRuns() - runsBefore > interims.size();
    }
    const auto end = Clock::now();
    task->endAudio();
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return finalAt.has_value(); });
    u.finalSeconds = std::chrono::duration<double>(*finalAt - end).count();
    u.interims = int(interims.size());
    u.finalCharacters = size_t(finalText.size());
    auto previous = start;
    for (const auto& at : interims) {
        const double gap = std::chrono::duration<double>(at - previous).count();
        if (gap > u.largestGap) {
            u.largestGap = gap;
            u.largestGapEnd = std::chrono::duration<double>(at - start).count();
        }
        previous = at;
    }
    return u;
}

constexpr double tokensPerSecond = 3;

// One pass as the recognizer runs it when it closes a window: the spectrogram, the encoder, the
// cross-attention's keys and values, the prefix (a prompt of the text so far) and the tokens.
void passBreakdown(const std::string& folder, double seconds, int promptTokens)
{
    using Clock = std::chrono::steady_clock;
    auto model = llm::speech::WhisperModel::load(folder);
    auto tokenizer = llm::Tokenizer::load(folder);
    llm::speech::Transcriber transcriber(*model, *tokenizer);
    const std::vector<float> samples = speechLike(seconds);
    std::vector<int> ids;
    for (int i = 0; i < promptTokens; ++i)
        ids.push_back(1000 + i * 37 % 40000);
    const std::string prompt = tokenizer->decode(std::vector<int32_t>(ids.begin(), ids.end()), true);
    const std::vector<int> prefix = transcriber.prefixTokens("en", prompt, true);
    const int steps = int(std::ceil(tokensPerSecond * seconds));
    constexpr int rounds = 7;
    std::vector<double> mel, encoder, cross, prompted, allLogits, tokens, whole;
    std::vector<float> every(prefix.size() * size_t(model->config().vocabSize));
    // As the transcriber does, one decoder serves every window.
    std::unique_ptr<llm::speech::WhisperModel::Decoder> decoder;
    for (int round = 0; round < rounds; ++round) {
        const auto t0 = Clock::now();
        const auto spectrogram = llm::speech::logMelSpectrogram(samples, model->config().mels, &model->pool());
        const auto t1 = Clock::now();
        const auto features = model->encode(spectrogram);
        const auto t2 = Clock::now();
        if (decoder)
            model->setAudio(*decoder, features);
        else
            decoder = model->newDecoder(features);
        const auto t3 = Clock::now();
        std::vector<float> logits(2 * size_t(model->config().vocabSize));
        const int sot = int(std::find(prefix.begin(), prefix.end(), transcriber.specials().startOfTranscript) - prefix.begin());
        const std::vector<int> positions = {sot, int(prefix.size()) - 1};
        model->decode(*decoder, prefix, logits.data(), positions);
        const auto t4 = Clock::now();
        // The baseline: the prefix with every position's logits, as passes used to run it.
        decoder->reset();
        const auto a0 = Clock::now();
        model->decode(*decoder, prefix, every.data(), true);
        allLogits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a0).count());
        decoder->reset();
        transcriber.decodePass(*decoder, prefix, 0.f, steps, 0, true);
        const auto t5 = Clock::now();
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        mel.push_back(ms(t0, t1));
        encoder.push_back(ms(t1, t2));
        cross.push_back(ms(t2, t3));
        prompted.push_back(ms(t3, t4));
        tokens.push_back(ms(t4, t5) - ms(t3, t4));
        whole.push_back(ms(t0, t3) + ms(t4, t5));
    }
    const auto least = [](const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); };
    std::printf("  a pass over %.2f s with a %zu-token prefix and %d tokens, ms, median (least) of %d:\n", seconds,
                prefix.size(), steps, rounds);
    std::printf("    spectrogram %.0f (%.0f), encoder %.0f (%.0f), cross-attention set-up %.0f (%.0f), prefix %.0f (%.0f), "
                "tokens %.0f (%.0f, %.1f each)\n    whole pass %.0f (%.0f)\n",
                median(mel), least(mel), median(encoder), least(encoder), median(cross), least(cross), median(prompted),
                least(prompted), median(tokens), least(tokens), least(tokens) / std::max(1, steps), median(whole), least(whole));
    std::printf("    the prefix with the logits of all its positions, the same run: %.0f (%.0f); ratio %.2f\n",
                median(allLogits), least(allLogits), median(prompted) / std::max(1e-9, median(allLogits)));
}

// Whisper base: 512 wide, 8 heads, 6 layers each side, 51,865 tokens with the timestamps.
void writeBaseShapedModel(const std::string& folder)
{
    testing::writeTinySpeechModel(folder, {.state = 512, .heads = 8, .audioLayers = 6, .textLayers = 6,
                                           .audioContext = 1500, .textContext = 448, .timestamps = true,
                                           .fillerTokens = 51865 - 1501 - testing::TinySpeechVocabulary::size});
}

// The longest interim pass: the one that closes a window, after about 45 s of text as its prompt.
void closingPassBreakdown(const std::string& folder)
{
    passBreakdown(folder, OnDeviceSpeech::windowCloseSeconds + OnDeviceSpeech::interimCadence, int(tokensPerSecond * 45));
}

int passOnly()
{
    testing::TemporaryFolder folder;
    writeBaseShapedModel(folder.path());
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("Whisper base's shapes, random 16-bit weights, %d threads, %s kernels, load %.1f\n",
                llm::ThreadPool::defaultThreadCount(), llm::isaName(llm::activeIsa()), load[0]);
    closingPassBreakdown(folder.path());
    return 0;
}

int recognizerLatency()
{
    testing::TemporaryFolder folder;
    writeBaseShapedModel(folder.path());
    llm::speech::Transcriber::setBenchmarkTokensPerSecond(tokensPerSecond);
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(folder.path()));
    auto recognizer = OnDeviceSpeech::provider().create(u"en-US"_s);
    if (!recognizer) {
        std::printf("recognizer: the model did not load\n");
        return 1;
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("on-device recognizer: Whisper base's shapes, random 16-bit weights, %d threads, %s kernels, "
                "real-time audio in %d-frame buffers, load %.1f\n"
                "  each window's pass bounded to %.0f tokens per second of its audio, first temperature only\n",
                llm::ThreadPool::defaultThreadCount(), llm::isaName(llm::activeIsa()), frames, load[0], tokensPerSecond);
    recognize(*recognizer, 3); // faults the weights in
    bool met = true;
    for (const double seconds : {10.0, 60.0}) {
        const double goal = seconds < 30 ? 1.0 : 1.5;
        for (int round = 0; round < 3; ++round) {
            const Utterance u = recognize(*recognizer, seconds + 0.25 * round);
            const bool ok = u.largestGap <= 1.0 && u.finalSeconds <= goal;
            met = met && ok;
            std::printf("  %4.1f s: %3d interim texts, largest gap %.2f s (goal 1, ending %.1f s in); final text %.2f s "
                        "after the last sample (goal %.1f)%s; %zu characters %s\n",
                        seconds + 0.25 * round, u.interims, u.largestGap, u.largestGapEnd, u.finalSeconds, goal,
                        u.passInFlight ? ", an interim pass in flight" : ", no pass in flight", u.finalCharacters,
                        ok ? "ok" : "MISSED");
            std::fflush(stdout);
        }
    }
    closingPassBreakdown(folder.path());
    getloadavg(load, 3);
    std::printf("  load at the end %.1f\n", load[0]);
    qunsetenv("WYVRA_SPEECH_MODEL");
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::ScopedDataRoot root;
    testing::TemporaryFolder model;
    testing::writeTinySpeechModel(model.path());
    qputenv("WYVRA_SPEECH_MODEL", QByteArray::fromStdString(model.path()));
    SpeechService::storeConsent(true);
    if (argc > 1 && QByteArrayView(argv[1]) == "read-aloud")
        return readAloudLatency();
    if (argc > 1 && QByteArrayView(argv[1]) == "clean-up")
        return cleanUpGrowth();
    if (argc > 1 && QByteArrayView(argv[1]) == "recognizer") {
        qputenv("WYVRA_LLM_THREADS", "4");
        return recognizerLatency();
    }
    if (argc > 1 && QByteArrayView(argv[1]) == "pass") {
        if (qEnvironmentVariableIsEmpty("WYVRA_LLM_THREADS"))
            qputenv("WYVRA_LLM_THREADS", "4");
        return passOnly();
    }
    if (const int failed = cleanUpGrowth())
        return failed;
    if (const int failed = readAloudLatency())
        return failed;

    // Speech-like input without pauses, so that one utterance lasts the whole feed.
    std::vector<float> samples;
    while (samples.size() < size_t(feedSeconds * rate)) {
        const auto piece = testing::toneWithSilence(1.0, 0.0, 200 + double(samples.size() % 7) * 30);
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    samples.resize(size_t(feedSeconds * rate));

    std::atomic<int> fed{0};
    std::atomic<int> heard{0};
    auto onDevice = OnDeviceSpeech::provider();
    SpeechRecognizer::provider() = {onDevice.supportedLocales, [onDevice, &heard](const QString& locale) -> std::unique_ptr<SpeechRecognizer> {
        struct Counting final : SpeechRecognizer {
            std::unique_ptr<SpeechRecognizer> inner;
            std::atomic<int>* heard = nullptr;
            QString locale() const override { return inner->locale(); }
            bool isAvailable() const override { return inner->isAvailable(); }
            bool supportsOnDeviceRecognition() const override { return inner->supportsOnDeviceRecognition(); }
            std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, Handler handler) override
            {
                struct Task final : RecognitionTask {
                    std::unique_ptr<RecognitionTask> inner;
                    std::atomic<int>* heard;
                    void append(const AudioBuffer& buffer) override
                    {
                        ++*heard;
                        inner->append(buffer);
                    }
                    void endAudio() override { inner->endAudio(); }
                    void cancel() override { inner->cancel(); }
                };
                auto task = std::make_unique<Task>();
                task->inner = inner->recognize(request, std::move(handler));
                task->heard = heard;
                return task;
            }
        };
        auto inner = onDevice.create(locale);
        if (!inner)
            return nullptr;
        auto counting = std::make_unique<Counting>();
        counting->inner = std::move(inner);
        counting->heard = &heard;
        return counting;
    }};
    PacedInput* input = nullptr;
    AudioInput::factory() = [&] {
        auto made = std::make_unique<PacedInput>(samples, fed);
        input = made.get();
        return made;
    };

    const double idle = longestStallMs(feedSeconds);

    VoiceSessionManager manager;
    WyvraDataService::appendVoiceSessionCommand({WyvraDataService::VoiceSessionAction::begin, u"bench"_s});
    manager.handleCommands();
    if (!manager.dictating()) {
        std::printf("dictation did not start: %s\n", qPrintable(WyvraDataService::voiceSessionError()));
        return 1;
    }
    const double busy = longestStallMs(feedSeconds + 0.5);
    const bool stillDictating = manager.dictating();
    manager.stopEngine(true);

    const int dropped = fed.load() - heard.load();
    std::printf("voice dictation: %.0f s of 16 kHz audio in %d-frame buffers, tiny test model\n", feedSeconds, frames);
    std::printf("%-40s %10s\n", "", "ms");
    std::printf("%-40s %10.2f\n", "longest main-thread stall, idle loop", idle);
    std::printf("%-40s %10.2f\n", "longest main-thread stall, dictating", busy);
    std::printf("%-40s %10.2f   (goal: within 2x)\n", "ratio", idle > 0 ? busy / idle : 0.0);
    std::printf("%-40s %10d of %d   (goal: 0)%s\n", "buffers dropped", dropped, fed.load(),
                stillDictating ? "" : "   the utterance ended early");
    return 0;
}
