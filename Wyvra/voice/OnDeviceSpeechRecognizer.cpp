#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "Wyvra/voice/SpeechModelDownload.h"

#include "llm/model/ModelFileError.h"
#include "llm/speech/Transcriber.h"
#include "llm/speech/WavFile.h"
#include "llm/speech/WhisperModel.h"
#include "llm/tokenizer/Tokenizer.h"
#include "platform/folders/Folders.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <chrono>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

struct LoadedModel {
    std::unique_ptr<llm::speech::WhisperModel> model;
    std::unique_ptr<llm::Tokenizer> tokenizer;
    std::unique_ptr<llm::speech::Transcriber> transcriber;
    std::mutex running; // one decoding at a time
};

// The folder whose model the loader last refused as damaged; a load of it that succeeds clears it.
std::mutex g_damagedLock;
QString g_damagedFolder;

void setDamagedFolder(const QString& folder)
{
    std::lock_guard guard(g_damagedLock);
    g_damagedFolder = folder;
}

// The model in use stays loaded between sessions (its weights are mapped, its tokenizer read once);
// another folder replaces it.
std::shared_ptr<LoadedModel> loadedModel(const QString& folder)
{
    static std::mutex lock;
    static QString loadedFolder;
    static std::shared_ptr<LoadedModel> loaded;
    std::lock_guard guard(lock);
    if (loaded && loadedFolder == folder)
        return loaded;
    try {
        auto model = std::make_shared<LoadedModel>();
        model->model = llm::speech::WhisperModel::load(folder.toStdString());
        model->tokenizer = llm::Tokenizer::load(folder.toStdString());
        model->transcriber = std::make_unique<llm::speech::Transcriber>(*model->model, *model->tokenizer);
        loaded = model;
        loadedFolder = folder;
        setDamagedFolder({});
        return model;
    } catch (const llm::ModelFileError& error) {
        log::error(log::core(), u"[OnDeviceSpeech] the speech model in %1 is damaged: %2"_s.arg(folder,
                                                                                             QString::fromUtf8(error.what())));
        setDamagedFolder(folder);
        // A downloaded model no longer counts as downloaded: the settings offer the download again.
        if (folder == SpeechModelDownload::defaultFolder())
            SpeechModelDownload::markDamaged(folder);
        return nullptr;
    } catch (const std::exception& error) {
        log::error(log::core(), u"[OnDeviceSpeech] the speech model in %1 could not be loaded: %2"_s.arg(
                                    folder, QString::fromUtf8(error.what())));
        return nullptr;
    }
}

QString baseLanguage(const QString& locale)
{
    const QString lower = locale.toLower();
    const qsizetype cut = lower.indexOf(QRegularExpression(u"[-_]"_s));
    return cut < 0 ? lower : lower.left(cut);
}

std::string joinedText(const std::string& first, const std::string& second)
{
    if (first.empty() || second.empty())
        return first.empty() ? second : first;
    return first + " " + second;
}

// The open window's length at which an interim pass closes it, so that an interim pass (and the
// final one) never hears much more than that.
size_t closeSamples(const llm::speech::Transcriber& transcriber)
{
    return std::min(transcriber.windowSamples() / 2,
                    size_t(OnDeviceSpeech::windowCloseSeconds * llm::speech::kSpeechSampleRate));
}

// The task's state lives as long as its worker: a cancelled task returns at once and its worker
// stops the decoding under way at its next step, reporting nothing, so the main thread never
// waits for it.
//
// The worker turns the audio into 16 kHz as it comes. Interim passes decode only the open window
// (the audio after the last window done for good); once it is longer than closeSamples(), the pass
// closes it: its text is kept, and the next one opens at its last complete segment. Every pass runs
// the encoder once and no window is encoded again; only texts are kept between passes. So the final
// pass never has more than about closeSamples() to hear, whatever the utterance's length: the end of
// the audio stops an interim pass under way and the final pass decodes what is left.
class OnDeviceTask final : public RecognitionTask {
public:
    OnDeviceTask(std::shared_ptr<LoadedModel> model, std::string language, std::string prompt,
                 SpeechRecognizer::Handler handler)
        : m_state(std::make_shared<State>())
    {
        m_state->model = std::move(model);
        m_state->language = std::move(language);
        m_state->prompt = std::move(prompt);
        m_state->handler = std::move(handler);
        std::thread([state = m_state] { run(*state); }).detach();
    }
    ~OnDeviceTask() override { cancel(); }

    void append(const AudioBuffer& buffer) override
    {
        State& s = *m_state;
        std::lock_guard guard(s.lock);
        if (s.ended || s.cancelled || buffer.channels <= 0 || !(buffer.sampleRate > 0))
            return;
        s.rate = buffer.sampleRate;
        const int frames = buffer.frames();
        for (int f = 0; f < frames; ++f) {
            float sum = 0.f;
            for (int c = 0; c < buffer.channels; ++c)
                sum += buffer.samples[size_t(f) * buffer.channels + c];
            s.audio.push_back(sum / float(buffer.channels));
        }
        s.frames += frames;
        if (buffer.heldSpeech)
            s.speechEnd = s.frames;
        s.changed.notify_all();
    }
    void endAudio() override
    {
        std::lock_guard guard(m_state->lock);
        m_state->ended = true;
        m_state->stopInterim = true;
        m_state->changed.notify_all();
    }
    void cancel() override
    {
        std::lock_guard guard(m_state->lock);
        m_state->cancelled = true;
        m_state->stopInterim = true;
        m_state->stopAll = true;
        m_state->handler = nullptr;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::shared_ptr<LoadedModel> model;
        std::string language, prompt;
        SpeechRecognizer::Handler handler;
        std::mutex lock;
        std::condition_variable changed;
        std::vector<float> audio; // at the capture's rate, not yet taken by the worker
        double rate = 0;
        // Frames appended in all, and the end of the last buffer that held speech (0: none yet).
        std::int64_t frames = 0, speechEnd = 0;
        bool ended = false, cancelled = false;
        std::atomic<bool> stopInterim{false}, stopAll{false};
    };

    static void run(State& s)
    {
        std::unique_ptr<llm::speech::SpeechRateConverter> converter;
        std::vector<float> speech; // 16 kHz, from the open window on
        std::string done;          // the text of the windows done for good
        std::string prompt = s.prompt; // the hints, then the text done since the last hot window
        auto lastText = std::chrono::steady_clock::now(); // or the start
        double lastPass = 0;                              // seconds
        // Only audio up to the end of the last speech is heard: a window of silence or steady noise
        // adds no words, and silence after speech does not change the text. Positions in 16 kHz
        // samples since the start; `speech` begins at `dropped`.
        size_t dropped = 0;
        std::int64_t passedSpeechEnd = 0; // the speech end that the last pass heard up to
        std::string openText;             // the open window's text at the last pass
        for (;;) {
            std::vector<float> audio;
            double rate = 0;
            bool ended = false;
            std::int64_t speechEnd = 0;
            {
                // A pass starts after interimCadence of new audio, or sooner, with whatever audio
                // has come, where waiting longer would bring its text more than a second after the
                // last one: a pass may take twice as long as the one before (it hears more, and
                // other programs share the processor).
                const auto due = lastText + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(std::max(0.0, 1.0 - 2 * lastPass)));
                std::unique_lock guard(s.lock);
                // A pause after new speech brings its text at once: the utterance may be over.
                const auto paused = [&] {
                    return s.speechEnd > passedSpeechEnd && s.rate > 0
                           && double(s.frames - s.speechEnd) >= OnDeviceSpeech::pauseSeconds * s.rate;
                };
                const bool enough = s.changed.wait_until(guard, due, [&] {
                    return s.cancelled || s.ended || paused()
                           || (s.rate > 0 && double(s.audio.size()) >= OnDeviceSpeech::interimCadence * s.rate);
                });
                if (!enough)
                    s.changed.wait(guard, [&] { return s.cancelled || s.ended || !s.audio.empty(); });
                if (s.cancelled)
                    return;
                audio.swap(s.audio);
                rate = s.rate;
                ended = s.ended;
                speechEnd = s.speechEnd;
            }
            std::string text;
            bool stopped = false;
            const auto passStart = std::chrono::steady_clock::now();
            try {
                const int sampleRate = int(rate > 0 ? rate : llm::speech::kSpeechSampleRate);
                if (!converter || converter->sampleRate() != sampleRate)
                    converter = std::make_unique<llm::speech::SpeechRateConverter>(sampleRate);
                converter->convert(audio, ended, speech);
                // The open window's samples up to the end of its speech (and the little after it
                // that ends the last word).
                const auto heard = [&]() -> size_t {
                    if (speechEnd <= 0)
                        return 0;
                    const double end = double(speechEnd) * llm::speech::kSpeechSampleRate / double(sampleRate);
                    return end > double(dropped) ? std::min(speech.size(), size_t(end) - dropped) : 0;
                };
                const bool newSpeech = speechEnd > passedSpeechEnd;
                passedSpeechEnd = speechEnd;
                llm::speech::Transcriber& transcriber = *s.model->transcriber;
                if (!ended && !newSpeech) {
                    // Nothing new was said: the text stands. A window grown long with silence is
                    // done with what it said.
                    if (speech.size() > closeSamples(transcriber)) {
                        done = joinedText(done, openText);
                        prompt = joinedText(prompt, openText);
                        openText.clear();
                        dropped += speech.size();
                        speech.clear();
                    }
                    continue;
                }
                llm::speech::Transcriber::Options options;
                options.language = s.language;
                options.prompt = prompt;
                std::lock_guard running(s.model->running);
                if (ended) {
                    options.stop = &s.stopAll;
                    const size_t end = heard();
                    size_t position = 0;
                    const auto rest = end == 0 ? llm::speech::Transcriber::Result{}
                                               : transcriber.transcribeStream(
                                                     [&](float* out, size_t count) {
                                                         const size_t n = std::min(count, end - position);
                                                         std::copy_n(speech.data() + position, n, out);
                                                         position += n;
                                                         return n;
                                                     },
                                                     options);
                    stopped = rest.stopped;
                    text = joinedText(done, rest.text);
                } else {
                    options.stop = &s.stopInterim;
                    for (;;) {
                        const size_t end = heard();
                        if (end <= closeSamples(transcriber)) {
                            auto open = options;
                            open.fallbacks = false; // interim texts take the first pass
                            const auto window =
                                end == 0 ? llm::speech::Transcriber::Window{}
                                         : transcriber.transcribeWindow(std::span(speech.data(), end), false, open);
                            stopped = window.result.stopped;
                            openText = window.result.text;
                            text = joinedText(done, openText);
                            break;
                        }
                        // The window is done at this pass: its one encoding gives both its text for
                        // good and the interim text of what follows its last complete segment, so a
                        // pass that closes a window costs no more than any other.
                        const bool heardWhole = end <= transcriber.windowSamples();
                        const auto window = transcriber.transcribeWindow(std::span(speech.data(), end), true, options);
                        stopped = window.result.stopped;
                        if (stopped)
                            break;
                        done = joinedText(done, window.result.text);
                        // As the transcriber does from window to window: a window that needed a hot
                        // pass is no prompt for the next.
                        prompt = window.result.temperature > 0.5f ? std::string() : joinedText(prompt, window.result.text);
                        options.prompt = prompt;
                        const size_t advance =
                            std::min(window.advance > 0 ? window.advance : transcriber.windowSamples(), speech.size());
                        speech.erase(speech.begin(), speech.begin() + std::ptrdiff_t(advance));
                        dropped += advance;
                        if (heardWhole) {
                            openText = window.tail;
                            text = joinedText(done, window.tail);
                            break;
                        }
                    }
                }
            } catch (const std::exception& error) {
                std::lock_guard guard(s.lock);
                if (!s.cancelled && s.handler)
                    s.handler(std::nullopt, QString::fromUtf8(error.what()));
                return;
            }
            std::lock_guard guard(s.lock);
            if (s.cancelled || !s.handler)
                return;
            // An interim pass stopped by the end of the audio reports nothing: the final pass follows.
            if (stopped)
                continue;
            s.handler(RecognitionResult{QString::fromStdString(text), ended}, std::nullopt);
            lastText = std::chrono::steady_clock::now();
            lastPass = std::chrono::duration<double>(lastText - passStart).count();
            if (ended)
                return;
        }
    }

    std::shared_ptr<State> m_state;
};

class OnDeviceRecognizer final : public SpeechRecognizer {
public:
    OnDeviceRecognizer(QString locale, std::shared_ptr<LoadedModel> model)
        : m_locale(std::move(locale))
        , m_model(std::move(model))
    {
    }
    QString locale() const override { return m_locale; }
    bool isAvailable() const override { return true; }
    bool supportsOnDeviceRecognition() const override { return true; }
    std::unique_ptr<RecognitionTask> recognize(const RecognitionRequest& request, Handler handler) override
    {
        return std::make_unique<OnDeviceTask>(m_model, baseLanguage(m_locale).toStdString(),
                                              request.contextualStrings.join(u", "_s).toStdString(), std::move(handler));
    }

private:
    QString m_locale;
    std::shared_ptr<LoadedModel> m_model;
};

// The recognizer's task behind the analyzer's interface: a thread moves the input stream's buffers
// into the task; its interim texts are volatile results and its final text the one final result.
class OnDeviceModule final : public TranscriberModule {
public:
    explicit OnDeviceModule(std::unique_ptr<SpeechRecognizer> recognizer) : m_recognizer(std::move(recognizer)) {}
    ~OnDeviceModule() override { cancelAndFinishNow(); }

    Kind kind() const override { return Kind::dictationTranscriber; }
    std::optional<AudioFormat> bestAvailableAudioFormat() const override { return AudioFormat{1, 16000}; }
    void prepare(const AudioFormat& format) override
    {
        if (format.channels != 1 || format.sampleRate != 16000)
            throw std::runtime_error("the on-device model takes 16 kHz mono");
    }
    void start(std::shared_ptr<AnalyzerInput> input, std::function<void(TranscriberResult)> onResult,
               std::function<void()> resultsEnded) override
    {
        auto ended = std::make_shared<std::once_flag>();
        auto endOnce = [this, ended, resultsEnded] {
            std::call_once(*ended, [&] {
                resultsEnded();
                std::lock_guard guard(m_lock);
                m_ended = true;
                m_changed.notify_all();
            });
        };
        m_task = m_recognizer->recognize({}, [onResult, endOnce](std::optional<RecognitionResult> result,
                                                                 std::optional<QString> error) {
            if (result)
                onResult({result->text, result->isFinal});
            if (error || (result && result->isFinal))
                endOnce();
        });
        m_input = input;
        m_pump = std::thread([this, input] {
            while (const auto buffer = input->next())
                m_task->append(*buffer);
        });
    }
    void finalizeAndFinishThroughEndOfInput() override
    {
        joinPump();
        if (!m_task)
            return;
        m_task->endAudio();
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_ended; });
    }
    void cancelAndFinishNow() override
    {
        if (m_task)
            m_task->cancel();
        if (m_input)
            m_input->finish();
        joinPump();
        std::lock_guard guard(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }

private:
    void joinPump()
    {
        std::lock_guard guard(m_joinLock);
        if (m_pump.joinable() && m_pump.get_id() != std::this_thread::get_id())
            m_pump.join();
    }

    std::mutex m_joinLock;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::unique_ptr<RecognitionTask> m_task;
    std::shared_ptr<AnalyzerInput> m_input;
    std::thread m_pump;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ended = false;
};

bool holdsModel(const QString& folder)
{
    const QDir dir(folder);
    return QFileInfo::exists(dir.filePath(u"config.json"_s)) && QFileInfo::exists(dir.filePath(u"tokenizer.json"_s))
           && !dir.entryList({u"*.safetensors"_s}, QDir::Files).isEmpty();
}

} // namespace

namespace OnDeviceSpeech {

const std::vector<ModelSize>& sizes()
{
    static const std::vector<ModelSize> list = {
        {"tiny", "mlx-community/whisper-tiny-mlx", "openai/whisper-tiny", 75, 1.0},
        {"base", "mlx-community/whisper-base-mlx", "openai/whisper-base", 145, 2.0},
        {"small", "mlx-community/whisper-small-mlx", "openai/whisper-small", 480, 4.0},
    };
    return list;
}

const ModelSize& defaultSize(double memoryGigabytes, int cores)
{
    if (memoryGigabytes >= 16 && cores >= 8)
        return sizes()[2];
    if (memoryGigabytes < 4)
        return sizes()[0];
    return sizes()[1];
}

std::optional<QString> modelFolder()
{
    const QString chosen = qEnvironmentVariable("WYVRA_SPEECH_MODEL");
    if (!chosen.isEmpty())
        return holdsModel(chosen) ? std::optional(chosen) : std::nullopt;
    const QString base = platform::Folders::caches().value_or(platform::Folders::cacheRoot()) + u"/models/"_s;
    const double memory = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)) / 1e9;
    const ModelSize& preferred = defaultSize(memory, QThread::idealThreadCount());
    std::vector<const ModelSize*> order = {&preferred};
    for (const ModelSize& size : sizes())
        if (&size != &preferred)
            order.push_back(&size);
    for (const ModelSize* size : order) {
        const QString folder = base + QString::fromLatin1(size->repository);
        if (holdsModel(folder))
            return folder;
    }
    // The model downloaded in the settings, once every file of it was checked.
    const QString downloaded = SpeechModelDownload::defaultFolder();
    if (hasVerifiedListing(downloaded, SpeechModelDownload::modelFiles()) && holdsModel(downloaded))
        return downloaded;
    return std::nullopt;
}

SpeechRecognizer::Provider provider()
{
    SpeechRecognizer::Provider p;
    p.supportedLocales = [] {
        QStringList locales;
        const auto folder = modelFolder();
        if (!folder)
            return locales;
        if (const auto model = loadedModel(*folder))
            for (const auto& [code, id] : model->transcriber->specials().languages)
                locales.append(QString::fromStdString(code));
        return locales;
    };
    p.create = [](const QString& locale) -> std::unique_ptr<SpeechRecognizer> {
        const auto folder = modelFolder();
        if (!folder)
            return nullptr;
        const auto model = loadedModel(*folder);
        if (!model || !model->transcriber->specials().languageToken(baseLanguage(locale).toStdString()))
            return nullptr;
        return std::make_unique<OnDeviceRecognizer>(locale, model);
    };
    p.lacksModel = [] { return !modelFolder(); };
    p.modelDamaged = [] {
        if (const auto folder = modelFolder()) {
            std::lock_guard guard(g_damagedLock);
            return *folder == g_damagedFolder;
        }
        return SpeechModelDownload::isMarkedDamaged(SpeechModelDownload::defaultFolder());
    };
    return p;
}

std::shared_ptr<TranscriberModule> transcriberModule(const QString& locale)
{
    auto recognizer = provider().create(locale);
    if (!recognizer)
        return nullptr;
    return std::make_shared<OnDeviceModule>(std::move(recognizer));
}

} // namespace OnDeviceSpeech

SpeechRecognizer::Provider& SpeechRecognizer::provider()
{
    static Provider current = OnDeviceSpeech::provider();
    return current;
}

} // namespace wyvra
