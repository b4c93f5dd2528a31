#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/core/UserFacingError.h"
#include "Wyvra/voice/SpeechRecognizer.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "Wyvra/voice/VoiceCaptureEngine.h"
#include "Wyvra/voice/VoiceTimers.h"
#include "platform/notify/ObserverRegistry.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <mutex>

namespace wyvra {

// One spoken utterance from the microphone turned into text by the on-device recognizer: interim
// texts while the user speaks, then one final text, cleaned of spoken corrections and romanised
// when it is in Devanagari. The session ends itself after 10 s without speech, 4 s (or the
// caller's time) of silence after speech, or 60 s in all.
//
// The shared instance answers the permission questions (tests put their own in place); each user of
// the microphone makes its own instance as its capture engine. Main thread only.
class SpeechService : public ServiceSeam<SpeechService>, public VoiceCaptureEngine {
public:
    enum class AuthState { authorized, denied, undetermined, restricted };

    class SpeechError final : public UserFacingError {
    public:
        enum class Case {
            audioSessionFailed,
            engineFailed,
            recognition,
            notAuthorized,
            recognizerUnavailable,
            noSpeechModel,
            damagedSpeechModel,
            noMicrophone,
            noSpeechDetected
        };
        SpeechError(Case kind, QString underlying = {});
        Case kind() const { return m_kind; }
        const QString& underlying() const { return m_underlying; }
        std::optional<QString> errorDescription() const override;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        Case m_kind;
        QString m_underlying;
        QByteArray m_what;
    };

    static constexpr double initialSilenceTimeout = 10.0;
    static constexpr double hardCap = 60.0;
    static constexpr double finishFallback = 1.2;

    SpeechService();
    ~SpeechService() override;

    void start(std::optional<double> trailingSilence, PartialHandler onPartial, FinalHandler onFinal,
               ErrorHandler onError) override;
    void finish() override;
    void cancel() override;
    // An interruption of the audio session: one that begins ends the session as finish() does.
    void handleInterruption(bool began);

    bool isRecording() const { return m_isRecording; }
    double trailingSilenceTimeout() const { return m_trailingSilenceTimeout; }

    // The microphone consent: undecided until the user answers the program's own question once.
    virtual AuthState microphonePermission();
    // Records that the start-up request was made, asks for consent when it is undecided and
    // answers whether recognition may listen.
    virtual QCoro::Task<bool> requestAuthorization();

    // The language to recognise: the first preferred language the recognizer supports (exactly, or
    // by its base language), else "en-US".
    static QString bestLocale();
    static QStringList contextualStrings();
    // Prepares the shared session for recording; false with the session's reason.
    static bool configureRecordingSession(QString& error);

    // What the consent question asks; tests and the voice settings answer it themselves.
    using ConsentPrompt = std::function<QCoro::Task<bool>()>;
    static ConsentPrompt& consentPrompt();
    static void storeConsent(std::optional<bool> granted);

    // Timers of every instance made after it is set (tests: a manual clock's).
    static std::shared_ptr<VoiceTimers>& timers();

private:
    struct Life {};
    void startSilenceTimer();
    // The capture heard speech: the silence is measured afresh.
    void heardSpeech(int session);
    void startHardCapTimer();
    void handleResult(std::optional<RecognitionResult> result, std::optional<QString> error);
    void deliverFinal(const QString& text);
    void fail(SpeechError error);
    void teardown();

    bool m_isRecording = false;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::unique_ptr<AudioInput> m_audioInput;
    std::unique_ptr<RecognitionTask> m_task;
    // The tap appends through this, from the capture thread.
    struct TapTarget {
        std::mutex lock;
        RecognitionTask* task = nullptr;
    };
    std::shared_ptr<TapTarget> m_tapTarget;
    PartialHandler m_onPartial;
    FinalHandler m_onFinal;
    ErrorHandler m_onError;
    QString m_lastPartial;
    bool m_didFinish = false;
    std::optional<int> m_silenceTimer, m_hardCapTimer, m_fallbackTimer;
    double m_trailingSilenceTimeout = 4.0;
    bool m_didReceiveSpeech = false;
    std::shared_ptr<VoiceTimers> m_timers;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    platform::ObserverToken m_interruption;
    bool m_finishing = false;
    int m_session = 0;
};

} // namespace wyvra
