#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/voice/SpeechRecognizer.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "Wyvra/voice/VoiceTimers.h"
#include "platform/notify/ObserverRegistry.h"
#include "platform/time/MainThread.h"

#include <QDateTime>
#include <QList>
#include <QVariantMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace wyvra {

// Dictation on behalf of the keyboard: the keyboard queues commands in the shared store and posts;
// this opens the microphone for a session that stays open between utterances, recognises one
// utterance at a time, and publishes the phase, the live text and the final text back, each write
// synchronised before its notification. An intent capture is one utterance, kept in deliveredText.
// Main thread only, except the capture tap.
class VoiceSessionManager : public ServiceSeam<VoiceSessionManager> {
public:
    VoiceSessionManager();
    ~VoiceSessionManager() override;

    // The application was started or brought forward for dictation (skips the model warm-up).
    bool launchedForVoice = false;

    // Opens a flow session (when needed) and dictates the next utterance.
    virtual void onMain();
    // One utterance for the keyboard, then the session ends.
    virtual void beginIntentSession();
    // Closes the session; publish: tell the keyboard the new state.
    virtual void stopEngine(bool publish);

    // stopEngine(true) now on the main thread, else posted there.
    void stopOnMainThread()
    {
        if (platform::MainThread::isCurrent())
            stopEngine(true);
        else
            platform::MainThread::post([] { shared().stopEngine(true); });
    }

    // Listens for the keyboard's commands, audio interruptions and other audio users; the
    // application calls it once at start (stand-ins of tests do not listen).
    void observeNotifications();
    // Reads and runs the keyboard's queued commands (the shell re-posts its notification).
    void handleCommands();
    // The application came forward: runs a start that waited for it.
    void onDidBecomeActive();
    // The capture device changed under a running session: restart capture on the new one.
    void onEngineConfigurationChange();

    bool sessionActive() const { return m_sessionActive; }
    bool dictating() const { return m_dictating; }
    int consecutiveErrors() const { return m_consecutiveErrors; }

    // Whether the program may open the microphone now; a desktop program always may, tests decide.
    static std::function<bool()>& applicationActive();
    // Timers of the session (tests: a manual clock's); read when a timer is armed.
    static std::shared_ptr<VoiceTimers>& timers();

    static constexpr double initialSilence = 10.0;
    static constexpr double trailingSilence = 3.0;
    static constexpr double hardCap = 60.0;
    static constexpr double partialThrottle = 0.16;
    static constexpr double stopFallback = 1.2;
    static constexpr int maxSeenNonces = 32;
    static constexpr double commandFreshness = 20.0;

private:
    struct Life {};
    struct Timer {
        std::shared_ptr<VoiceTimers> timers;
        int id = 0;
    };
    // What the capture thread appends to; swapped under its lock by the main thread.
    struct TapTarget {
        std::mutex lock;
        RecognitionTask* task = nullptr;
    };

    void beginSession(std::function<void()> then);
    void fail(const QString& message);
    void publishState();
    void startLeaseTimer();
    void leaseTick();
    bool startEngine();
    void dropEngine();
    QString recognizerLocale() const;
    void startDictation();
    void handleResult(std::optional<RecognitionResult> result, std::optional<QString> error);
    void publishPartial(bool force);
    void armSilenceTimer();
    void armHardCapTimer();
    void stopDictation();
    void deliver(const QString& text);
    void cancelDictation();
    void cancelRecognition();
    void onInterruption(const QVariantMap& userInfo);
    void onForegroundAudioPreempt();
    void clearPartial();

    void setPhase(int phase, const QString& message = {});
    QString phaseText() const;
    std::optional<Timer> schedule(double seconds, std::function<void()> fire);
    static void cancelTimer(std::optional<Timer>& timer);
    void withSelf(const std::function<void()>& work);

    int m_phase; // VoiceSessionState::Phase
    QString m_partial;
    std::unique_ptr<AudioInput> m_engine;
    int m_engineGeneration = 0; // which engine a lost-capture report is about
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    std::unique_ptr<RecognitionTask> m_task;
    std::shared_ptr<TapTarget> m_tapTarget = std::make_shared<TapTarget>();
    bool m_sessionActive = false;
    bool m_dictating = false;
    QString m_lastPartial;
    bool m_didReceiveSpeech = false;
    bool m_didFinalizeCurrent = false;
    QStringList m_seenNonces;
    int m_consecutiveErrors = 0;
    bool m_interrupted = false;
    bool m_requestingPermission = false;
    std::function<void()> m_pendingStart;
    std::optional<Timer> m_leaseTimer, m_silenceTimer, m_hardCapTimer, m_fallbackTimer;
    bool m_intentMode = false;
    QDateTime m_lastPartialAt;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    QList<platform::ObserverToken> m_observers;
};

} // namespace wyvra
