#pragma once

#include "Wyvra/voice/AnalyzerSession.h"
#include "Wyvra/voice/SpeechRecognizer.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "Wyvra/voice/VoiceAudioChain.h"
#include "Wyvra/voice/VoiceCaptureEngine.h"
#include "Wyvra/voice/VoiceTimers.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wyvra {

// The assistant's voice input: one utterance from the microphone, conditioned by the capture chain,
// recognised by the best engine this computer has for the user's languages, with interim texts,
// its own silence rules (10 s before speech, the trailing silence after it, 60 s in all) and one
// cleaned final text or one error. When nothing was recognised although the user spoke, the
// recording can go to the backend instead (the user's cloud fallback setting).
//
// Engines here: our model's streaming session takes the place of the newer system transcriber,
// the recognizer of SpeechRecognizer::provider() that of the older one. Main thread only, except
// the capture tap.
class VoiceListener final : public VoiceCaptureEngine {
public:
    enum class EngineKind { speechTranscriber, dictationTranscriber, legacy, cloudOnly };
    struct Engine {
        EngineKind kind = EngineKind::cloudOnly;
        QString locale; // empty for cloudOnly
        bool operator==(const Engine& other) const
        {
            return kind == other.kind && (kind == EngineKind::cloudOnly || locale == other.locale);
        }
    };

    // The speech engines of this computer; tests put scripted ones in place.
    struct Engines {
        // Locales the streaming transcriber has installed; empty when there is none.
        std::function<QStringList()> transcriberLocales;
        std::function<std::shared_ptr<TranscriberModule>(const QString& locale)> transcriberModule;
    };
    static Engines& engines();
    // Timers of listeners made after it is set (tests: a manual clock's).
    static std::shared_ptr<VoiceTimers>& timers();

    static constexpr double initialSilence = 10.0;
    static constexpr double hardCap = 60.0;
    static constexpr double silenceCheckInterval = 0.25;
    static constexpr double legacyFinalWait = 1.2;
    static constexpr int minimumCloudSamples = 4800;

    explicit VoiceListener(std::optional<QString> keyboardLanguage = std::nullopt);
    ~VoiceListener() override;

    void start(std::optional<double> trailingSilence, PartialHandler onPartial, FinalHandler onFinal,
               ErrorHandler onError) override;
    // The user is done speaking: finish and deliver.
    void finish() override { stop(); }
    void stop();
    void cancel() override;

    // The engine for these candidate languages (blocking: it may load the model).
    static Engine chooseEngine(const QStringList& languages, const QStringList& preferredLanguages);

    bool isCapturing() const { return m_input != nullptr; }
    bool isChoosing() const { return m_choosing; }
    Engine chosen() const { return m_chosen; }
    const QStringList& languages() const { return m_languages; }
    double trailingSilence() const { return m_trailingSilence; }

private:
    struct Life {};
    // What the capture thread touches; the main thread swaps or drops it under `lock`.
    struct Capture {
        std::mutex lock;
        std::optional<VoiceAudioChain> chain;
        std::shared_ptr<VoiceRingBuffer> ring;
        std::vector<float> scratch = std::vector<float>(8192, 0.0f);
        bool feedsLegacy = false;
        RecognitionTask* legacyTask = nullptr;
        std::shared_ptr<AnalyzerSession> analyzer;
        // statsLock of the listener: the statistics and the last speech time for the main thread.
        std::mutex statsLock;
        VoiceUtteranceStats stats;
        QDateTime lastSpeechAt;
    };

    void beginCapture(Engine engine, int utterance);
    void startLegacy(const QString& locale);
    void startAnalyzer();
    void startTimers();
    void scheduleSilenceCheck();
    void silenceCheck();
    void handleText(const QString& text);
    void finishUtterance();
    void legacyFinal();
    void afterFinalText(const QString& text, int utterance);
    void deliver(const QString& text, std::exception_ptr failure);
    void fail(std::exception_ptr error);
    void teardown();
    static void processBuffer(Capture& capture, AudioBuffer& buffer);

    std::optional<QString> m_keyboardLanguage;
    std::unique_ptr<AudioInput> m_input;
    std::shared_ptr<Capture> m_capture;
    std::unique_ptr<SpeechRecognizer> m_legacyRecognizer;
    std::unique_ptr<RecognitionTask> m_legacyTask;
    std::shared_ptr<AnalyzerSession> m_analyzer;
    Engine m_chosen;
    QStringList m_languages{QStringLiteral("en")};
    PartialHandler m_onPartial;
    FinalHandler m_onFinal;
    ErrorHandler m_onError;
    QString m_lastText;
    bool m_didFinish = false;
    bool m_stopping = false;
    bool m_stopRequested = false;
    bool m_choosing = false;
    bool m_heardWords = false;
    double m_trailingSilence = 4.0;
    std::optional<int> m_silenceTimer, m_hardCapTimer, m_legacyTimer;
    bool m_awaitingLegacyFinal = false;
    int m_utterance = 0;
    std::shared_ptr<VoiceTimers> m_timers;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace wyvra
