/*
 * Runs voice dictation on the main thread: commands taken from the app group open a session and
 * start or stop utterances, and phases, partial texts and results are written back there and
 * announced. A session holds the engine, the recognizer and a renewed lease, and can span several
 * utterances. startDictation opens an utterance; deliver, cancelDictation or a recognition error
 * closes it, and m_didFinalizeCurrent keeps it from being closed twice. The capture thread reaches
 * the recognition task through m_tapTarget under its lock, and work posted from elsewhere checks
 * m_life before it touches the manager.
 */
#include "Wyvra/voice/VoiceSessionManager.h"

#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceAudioChain.h"
#include "Wyvra/voice/VoiceCorrection.h"
#include "Wyvra/voice/VoiceLanguagePlan.h"
#include "Wyvra/voice/VoiceRomanizer.h"
#include "Wyvra/voice/VoiceSessionState.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/locale/PreferredLanguages.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Phase = VoiceSessionState::Phase;
using WyvraDataService::VoiceSessionAction;

const QString accessOff = u"Microphone or speech access is off. Allow both for Wyvra in Settings."_s;
const QString noLanguage = u"Voice isn't available for this language right now."_s;
const QString noSpeechModel = u"Download the speech model in Settings › AI Models to use voice."_s;
const QString damagedSpeechModel = u"The speech model is damaged. Download it again in Settings › AI Models to use voice."_s;
const QString microphoneFailed = u"Couldn't start the microphone. Please try again."_s;
const QString captureFailed = u"Couldn't start audio capture. Please try again."_s;
const QString recognitionUnavailable = u"Voice recognition is unavailable right now."_s;
const QString notResponding = u"Voice recognition isn't responding."_s;

constexpr auto commandNoteName = "WyvraVoiceSessionCommand";
constexpr auto foregroundAudioName = "WyvraForegroundAudioWillStart";

void synchronize()
{
    if (const auto defaults = WyvraDataService::sharedDefaults())
        defaults->synchronize();
}

bool voicePlanOn() { return WyvraDataService::voiceV2Enabled(); }

// Empty both when there is no capture request and when the request names no language.
std::optional<QString> requestLanguage()
{
    const auto request = WyvraDataService::voiceCaptureRequest();
    return request ? request->keyboardLanguage : std::nullopt;
}

} // namespace

VoiceSessionManager::VoiceSessionManager() : m_phase(int(Phase::ended)) {}

VoiceSessionManager::~VoiceSessionManager()
{
    // The tap closure keeps its own copy of the target and may still run, so the raw task pointer
    // is cleared under the lock before the members go away.
    std::lock_guard guard(m_tapTarget->lock);
    m_tapTarget->task = nullptr;
}

std::function<bool()>& VoiceSessionManager::applicationActive()
{
    static std::function<bool()> active = [] { return true; };
    return active;
}

std::shared_ptr<VoiceTimers>& VoiceSessionManager::timers()
{
    static std::shared_ptr<VoiceTimers> current = VoiceTimers::system();
    return current;
}

void VoiceSessionManager::observeNotifications()
{
    // Registers once; a second call would otherwise handle each notification twice.
    if (!m_observers.isEmpty())
        return;
    auto& center = platform::NotificationCenter::shared();
    const std::weak_ptr<Life> life = m_life;
    m_observers << center.observe(QString::fromLatin1(commandNoteName), nullptr, [this, life](const auto&) {
        if (life.lock())
            handleCommands();
    });
    m_observers << center.observe(QString::fromLatin1(audioSessionInterruptionName), nullptr,
                                  [this, life](const platform::NotificationCenter::Notification& note) {
                                      if (life.lock())
                                          onInterruption(note.userInfo);
                                  });
    m_observers << center.observe(QString::fromLatin1(foregroundAudioName), nullptr, [this, life](const auto&) {
        if (life.lock())
            onForegroundAudioPreempt();
    });
}

// --- state ---------------------------------------------------------------------------------------

void VoiceSessionManager::setPhase(int phase, const QString& message)
{
    // publishState derives its text from m_phase, so the phase has to be set before publishing.
    m_phase = phase;
    VoiceSessionState::shared().setPhase(Phase(phase), message);
}

QString VoiceSessionManager::phaseText() const
{
    namespace P = WyvraDataService::VoiceSessionPhase;
    switch (Phase(m_phase)) {
    case Phase::idle: return P::idle;
    case Phase::listening: return P::listening;
    case Phase::finalizing: return P::finalizing;
    case Phase::ended: return P::ended;
    case Phase::error: return P::error;
    }
    return P::ended;
}

// Writes the whole session state, then synchronizes, then posts, so that a listener woken by the
// notification finds the new values. While a session is active, each publish also moves the expiry
// to a full lease from now; without one the expiry is removed.
void VoiceSessionManager::publishState()
{
    WyvraDataService::setVoiceSessionActive(m_sessionActive);
    WyvraDataService::setVoiceSessionPhase(phaseText());
    WyvraDataService::setVoiceSessionExpiry(
        m_sessionActive ? std::optional(platform::Clock::now().addSecs(WyvraDataService::voiceSessionLeaseSeconds))
                        : std::nullopt);
    synchronize();
    WyvraDataService::postVoiceSessionState();
}

void VoiceSessionManager::clearPartial()
{
    m_partial.clear();
    VoiceSessionState::shared().setPartial({});
    WyvraDataService::setVoiceSessionPartial({});
}

// The returned Timer holds the clock that issued the id, so a later cancel goes to that same clock
// even if timers() has been replaced in between.
std::optional<VoiceSessionManager::Timer> VoiceSessionManager::schedule(double seconds, std::function<void()> fire)
{
    auto clock = timers();
    const std::weak_ptr<Life> life = m_life;
    const int id = clock->schedule(seconds, [life, fire = std::move(fire)] {
        if (life.lock())
            fire();
    });
    return Timer{clock, id};
}

void VoiceSessionManager::cancelTimer(std::optional<Timer>& timer)
{
    if (timer)
        timer->timers->cancel(timer->id);
    timer.reset();
}

// On the main thread the work has finished when this returns. From any other thread it is merely
// posted, and is dropped if the manager is gone by then.
void VoiceSessionManager::withSelf(const std::function<void()>& work)
{
    if (platform::MainThread::isCurrent()) {
        work();
        return;
    }
    const std::weak_ptr<Life> life = m_life;
    platform::MainThread::post([life, work] {
        if (life.lock())
            work();
    });
}

// --- entry points --------------------------------------------------------------------------------

void VoiceSessionManager::onMain()
{
    withSelf([this] { beginSession([this] { startDictation(); }); });
}

void VoiceSessionManager::beginIntentSession()
{
    withSelf([this] {
        // A dictation already under way is left alone, with its mode unchanged.
        if (m_dictating)
            return;
        m_intentMode = true;
        VoiceSessionState::shared().setIntentMode(true);
        launchedForVoice = true;
        VoiceSessionState::shared().setDeliveredText({});
        beginSession([this] { startDictation(); });
    });
}

void VoiceSessionManager::handleCommands()
{
    if (!platform::MainThread::isCurrent())
        return withSelf([this] { handleCommands(); });
    const auto commands = WyvraDataService::takeVoiceSessionCommands();
    if (commands.isEmpty())
        return;
    const QDateTime now = platform::Clock::now();
    for (const auto& command : commands) {
        // A command that has waited commandFreshness seconds or longer is skipped, so an old
        // request cannot open the microphone now.
        if (command.timestamp.msecsTo(now) >= qint64(commandFreshness * 1000))
            continue;
        // A nonce acts once, even if its command is read again. The list is capped at
        // maxSeenNonces by forgetting the oldest entry.
        if (m_seenNonces.contains(command.nonce))
            continue;
        if (m_seenNonces.size() >= maxSeenNonces)
            m_seenNonces.removeFirst();
        m_seenNonces.append(command.nonce);
        switch (command.action) {
        case VoiceSessionAction::begin:
        case VoiceSessionAction::startDictation:
            beginSession([this] { startDictation(); });
            break;
        case VoiceSessionAction::stopDictation:
            stopDictation();
            break;
        case VoiceSessionAction::endSession:
            stopEngine(true);
            break;
        case VoiceSessionAction::cancel:
            cancelDictation();
            break;
        }
    }
    // Published once for the whole batch, also when every command was skipped, so the sender still
    // gets a current state.
    publishState();
}

// Runs then once a session with a working engine exists. An active session needs at most an engine
// restart; otherwise the checks run in order: app active, microphone permission, recognizer, audio
// session, engine. Waiting for activation or for permission stores then and later enters this
// method again from the top, so conditions that changed meanwhile are checked anew.
void VoiceSessionManager::beginSession(std::function<void()> then)
{
    if (m_sessionActive) {
        if (m_engine && m_engine->isRunning())
            return then();
        if (startEngine())
            return then();
        // The engine could not be revived, so the session is torn down without an announcement and
        // a full start is tried below.
        stopEngine(false);
    }
    if (!applicationActive()()) {
        const std::weak_ptr<Life> life = m_life;
        // Holds one waiting start: a newer request replaces it, onDidBecomeActive runs it and
        // stopEngine discards it.
        m_pendingStart = [this, life, then] {
            if (life.lock())
                beginSession(then);
        };
        setPhase(int(Phase::ended));
        publishState();
        return;
    }
    switch (SpeechService::shared().microphonePermission()) {
    case SpeechService::AuthState::authorized:
        break;
    case SpeechService::AuthState::undetermined: {
        // While the permission request is pending, further starts are dropped; the first one
        // continues when it is answered.
        if (m_requestingPermission)
            return;
        m_requestingPermission = true;
        setPhase(int(Phase::ended));
        const std::weak_ptr<Life> life = m_life;
        // The values are passed as parameters rather than captured because a coroutine copies its
        // parameters into its frame, while captures live in the temporary lambda, which is gone
        // once the coroutine suspends. Life is checked before self is used again.
        [](VoiceSessionManager* self, std::weak_ptr<Life> life, std::function<void()> then) -> QCoro::Task<void> {
            const bool granted = co_await SpeechService::shared().requestAuthorization();
            if (!life.lock())
                co_return;
            self->m_requestingPermission = false;
            if (granted)
                self->beginSession(then);
            else
                self->fail(accessOff);
        }(this, life, then);
        return;
    }
    case SpeechService::AuthState::denied:
    case SpeechService::AuthState::restricted:
        return fail(accessOff);
    }

    auto& provider = SpeechRecognizer::provider();
    // Created once per session, so a changed language takes effect with the next session, not the
    // next utterance.
    m_recognizer = provider.create ? provider.create(recognizerLocale()) : nullptr;
    if (!m_recognizer) {
        // The most specific cause is reported first: a damaged model, then a missing one, then an
        // unsupported language.
        if (provider.modelDamaged && provider.modelDamaged())
            return fail(damagedSpeechModel);
        return fail(provider.lacksModel && provider.lacksModel() ? noSpeechModel : noLanguage);
    }
    QString error;
    if (!VoiceAudioSession::shared().activate(VoiceAudioSession::Category::playAndRecord, error))
        return fail(microphoneFailed);
    // The audio session is already active at this point and has to be released if capture cannot
    // start.
    if (!startEngine()) {
        deactivateVoiceAudioSession();
        return fail(captureFailed);
    }
    // Set before the lease timer and the publish, which both read it. The continuation runs last
    // because startDictation returns at once without an active session and a recognizer.
    m_sessionActive = true;
    m_consecutiveErrors = 0;
    m_interrupted = false;
    setPhase(int(Phase::idle));
    startLeaseTimer();
    publishState();
    then();
}

// Leaves the session inactive with the error phase and message published. The inactive flag is set
// before publishing so that the expiry is cleared too.
void VoiceSessionManager::fail(const QString& message)
{
    setPhase(int(Phase::error), message);
    m_sessionActive = false;
    dropEngine();
    m_recognizer.reset();
    WyvraDataService::setVoiceSessionError(message);
    publishState();
}

// Ends the whole session, not just the utterance, and delivers nothing. Recognition is cancelled
// before the engine is dropped, so buffers still arriving from the tap find no task. With publish
// false the app group is not told of the end.
void VoiceSessionManager::stopEngine(bool publish)
{
    cancelTimer(m_leaseTimer);
    m_intentMode = false;
    VoiceSessionState::shared().setIntentMode(false);
    cancelTimer(m_silenceTimer);
    cancelTimer(m_hardCapTimer);
    m_pendingStart = nullptr;
    cancelRecognition();
    m_dictating = false;
    m_interrupted = false;
    dropEngine();
    m_recognizer.reset();
    deactivateVoiceAudioSession();
    m_sessionActive = false;
    clearPartial();
    // An error phase survives the teardown so its message stays visible; callers that want it set
    // it before calling.
    if (Phase(m_phase) != Phase::error)
        setPhase(int(Phase::ended));
    if (publish)
        publishState();
}

void VoiceSessionManager::startLeaseTimer()
{
    cancelTimer(m_leaseTimer);
    if (m_sessionActive)
        m_leaseTimer = schedule(WyvraDataService::voiceSessionLeaseRefreshSeconds, [this] {
            // The timer fires once and is armed again from here. Its spent handle is cleared
            // first, so the test below can tell whether leaseTick led to a new timer, and a
            // session that leaseTick ended gets none.
            m_leaseTimer.reset();
            leaseTick();
            if (m_sessionActive && !m_leaseTimer)
                startLeaseTimer();
        });
}

void VoiceSessionManager::leaseTick()
{
    if (!m_sessionActive)
        return;
    // The lease is extended only while capture runs or can be restarted. If the ticks stop, the
    // published expiry simply passes.
    if ((m_engine && m_engine->isRunning()) || startEngine()) {
        WyvraDataService::setVoiceSessionExpiry(platform::Clock::now().addSecs(WyvraDataService::voiceSessionLeaseSeconds));
        synchronize();
        return;
    }
    stopEngine(true);
}

void VoiceSessionManager::onDidBecomeActive()
{
    // The slot is emptied before the call because the pending start may store itself again if the
    // app is not active after all.
    if (auto pending = std::exchange(m_pendingStart, nullptr))
        pending();
}

void VoiceSessionManager::onInterruption(const QVariantMap& userInfo)
{
    if (!userInfo.contains(u"type"_s) || !m_sessionActive)
        return;
    // Type 1 opens an interruption, and text heard so far is delivered at once. Any other type
    // closes one, and is ignored if none was open.
    if (userInfo.value(u"type"_s).toUInt() == 1) {
        if (m_dictating)
            deliver(m_lastPartial);
        m_interrupted = true;
        setPhase(int(Phase::idle));
        publishState();
        return;
    }
    if (!m_interrupted)
        return;
    m_interrupted = false;
    // Only the lowest bit of the options asks to resume: 3 resumes, 2 does not, and missing
    // options end the session.
    const bool shouldResume = userInfo.contains(u"options"_s) && (userInfo.value(u"options"_s).toUInt() & 1u);
    QString error;
    if (shouldResume && VoiceAudioSession::shared().activate(VoiceAudioSession::Category::playAndRecord, error)
        && startEngine()) {
        publishState();
        return;
    }
    stopEngine(true);
}

void VoiceSessionManager::onEngineConfigurationChange()
{
    if (!m_sessionActive)
        return;
    // What was heard so far goes out before the restart, which reads the input format afresh and
    // so adapts to a changed device.
    if (m_dictating)
        deliver(m_lastPartial);
    if (startEngine())
        publishState();
    else
        stopEngine(true);
}

void VoiceSessionManager::onForegroundAudioPreempt()
{
    if (m_sessionActive)
        stopEngine(true);
}

// --- capture and recognition ---------------------------------------------------------------------

void VoiceSessionManager::dropEngine()
{
    if (!m_engine)
        return;
    // Capture is stopped and the tap removed before the engine is released.
    if (m_engine->isRunning())
        m_engine->stop();
    m_engine->removeTap();
    m_engine.reset();
}

// Replaces any current engine. m_engine is set only after a successful start, so a false result
// leaves it null and callers can rely on that.
bool VoiceSessionManager::startEngine()
{
    dropEngine();
    auto& factory = AudioInput::factory();
    auto engine = factory ? factory() : nullptr;
    if (!engine)
        return false;
    const AudioFormat format = engine->inputFormat();
    if (format.channels <= 0 || format.sampleRate <= 0)
        return false;
    // The capture thread appends only through the target, which the main thread empties under
    // the same lock before it drops a task.
    // Capture that ends by itself (the device was removed) counts as a device change, for the
    // engine it came from only.
    const std::weak_ptr<Life> life = m_life;
    // Marks callbacks with the engine they came from: after a restart moves the count from 4 to 5,
    // a late post carrying 4 is ignored.
    const int generation = ++m_engineGeneration;
    // Speech heard measures the silence afresh; steady noise and silence do not.
    auto detector = std::make_shared<VoiceSpeechDetector>(format.sampleRate);
    engine->installTap(1024, [this, life, generation, detector, target = m_tapTarget](AudioBuffer& buffer) {
        // Runs on the capture thread. The speech flag is set before the append, so the task
        // receives the buffer with it.
        buffer.heldSpeech = detector->process(buffer.samples.data(), buffer.frames(), buffer.channels);
        {
            std::lock_guard guard(target->lock);
            if (target->task)
                target->task->append(buffer);
        }
        if (buffer.heldSpeech && !life.expired())
            platform::MainThread::post([this, life, generation] {
                // A silence timer must already be pending. stopDictation cancels it while
                // m_dictating is still true, and late speech must not bring it back during
                // finalizing.
                if (life.lock() && m_engineGeneration == generation && m_dictating && !m_didFinalizeCurrent
                    && m_silenceTimer)
                    armSilenceTimer();
            });
    });
    engine->setLostHandler([this, life, generation] {
        // Posted rather than called directly, because the handler replaces the very engine that is
        // reporting the loss.
        platform::MainThread::post([this, life, generation] {
            if (life.lock() && m_engine && m_engineGeneration == generation)
                onEngineConfigurationChange();
        });
    });
    QString error;
    if (!engine->start(error)) {
        engine->removeTap();
        return false;
    }
    m_engine = std::move(engine);
    return true;
}

// Picks the recognizer's locale in three steps: an exact match, then the first supported locale of
// the same language, then the service's own choice. With "en-in" planned, a supported "en_IN" is
// compared as "en-in" and wins; if it is absent, an "en_GB" can still match on "en".
QString VoiceSessionManager::recognizerLocale() const
{
    if (!voicePlanOn())
        return SpeechService::bestLocale();
    QStringList keyboardLanguages = WyvraDataService::keyboardLanguages();
    if (keyboardLanguages.isEmpty())
        keyboardLanguages = WyvraDataService::reloadKeyboardLanguages();
    const QStringList preferred = platform::preferredLanguages();
    const QStringList candidates = VoiceLanguagePlan::candidateLanguages(WyvraDataService::dictationMode(), requestLanguage(),
                                                                         keyboardLanguages, preferred);
    const QString planned = VoiceLanguagePlan::localeIdentifier(candidates.value(0, u"en"_s), preferred).toLower();
    const auto& provider = SpeechRecognizer::provider();
    const QStringList supported = provider.supportedLocales ? provider.supportedLocales() : QStringList{};
    for (const QString& locale : supported)
        if (QString(locale).replace(u'_', u'-').toLower() == planned)
            return locale;
    const QString language = planned.section(u'-', 0, 0);
    for (const QString& locale : supported)
        if (locale.toLower().startsWith(language))
            return locale;
    return SpeechService::bestLocale();
}

void VoiceSessionManager::startDictation()
{
    if (!m_sessionActive || !m_recognizer)
        return;
    // The capture comes back first, then the utterance the keyboard asked for starts with it.
    if ((!m_engine || !m_engine->isRunning()) && !startEngine())
        return stopEngine(true);
    if (m_dictating)
        return;
    // A fallback still waiting for the previous utterance must not deliver into this one.
    cancelTimer(m_fallbackTimer);
    RecognitionRequest request;
    request.contextualStrings = SpeechService::contextualStrings();
    // An unavailable recognizer is still used if it can work on the device, and the request then
    // insists on that. Otherwise the error is published but the session stays open for another
    // try.
    if (!m_recognizer->isAvailable()) {
        if (!m_recognizer->supportsOnDeviceRecognition()) {
            setPhase(int(Phase::error), recognitionUnavailable);
            WyvraDataService::setVoiceSessionError(recognitionUnavailable);
            publishState();
            return;
        }
        request.requiresOnDeviceRecognition = true;
    }
    m_dictating = true;
    // Per-utterance state is reset before the timers are armed, since armSilenceTimer chooses its
    // delay from m_didReceiveSpeech.
    m_didFinalizeCurrent = false;
    m_didReceiveSpeech = false;
    m_lastPartial.clear();
    clearPartial();
    WyvraDataService::setVoiceSessionError({});
    setPhase(int(Phase::listening));
    armSilenceTimer();
    armHardCapTimer();
    publishPartial(true);

    const std::weak_ptr<Life> life = m_life;
    auto task = m_recognizer->recognize(request, [this, life](std::optional<RecognitionResult> result,
                                                              std::optional<QString> error) {
        platform::MainThread::post([this, life, result = std::move(result), error = std::move(error)] {
            if (life.lock())
                handleResult(result, error);
        });
    });
    // From here on captured buffers reach the recognizer. m_task owns the task and the target only
    // borrows it, so both change under the same lock.
    std::lock_guard guard(m_tapTarget->lock);
    m_task = std::move(task);
    m_tapTarget->task = m_task.get();
}

void VoiceSessionManager::handleResult(std::optional<RecognitionResult> result, std::optional<QString> error)
{
    if (result) {
        if (result->isFinal)
            return deliver(result->text);
        // The on-device recognizer repeats its text over silence: only a changed text restarts
        // the silence timer.
        const bool changed = result->text != m_lastPartial;
        m_lastPartial = result->text;
        if (!m_lastPartial.isEmpty())
            m_didReceiveSpeech = true;
        m_partial = m_lastPartial;
        VoiceSessionState::shared().setPartial(m_partial);
        publishPartial(false);
        if (changed)
            armSilenceTimer();
    }
    // An error after the utterance was closed is ignored. Before that, any text already heard
    // counts as the result, and only a blank utterance is treated as a failure.
    if (error && !m_didFinalizeCurrent) {
        // Trimmed just to test for blank text; deliver gets the original and trims it itself.
        QString trimmed = m_lastPartial;
        while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t'))
            trimmed.remove(0, 1);
        while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t'))
            trimmed.chop(1);
        if (!trimmed.isEmpty())
            return deliver(m_lastPartial);
        ++m_consecutiveErrors;
        m_didFinalizeCurrent = true;
        cancelRecognition();
        m_dictating = false;
        clearPartial();
        if (m_intentMode)
            return stopEngine(true);
        // The first blank failure returns to idle, and a second in a row ends the session with an
        // error. The count goes back to zero with a new session or a non-empty delivery.
        if (m_consecutiveErrors < 2) {
            setPhase(int(Phase::idle));
            return publishState();
        }
        WyvraDataService::setVoiceSessionError(notResponding);
        setPhase(int(Phase::error), notResponding);
        stopEngine(true);
    }
}

void VoiceSessionManager::publishPartial(bool force)
{
    const QDateTime now = platform::Clock::now();
    // A partial arriving within the throttle interval is not queued; m_partial keeps the newest
    // text, so the next publish carries it. Forced calls skip the check.
    if (!force && m_lastPartialAt.isValid() && m_lastPartialAt.msecsTo(now) <= qint64(partialThrottle * 1000))
        return;
    m_lastPartialAt = now;
    WyvraDataService::setVoiceSessionPartial(m_partial);
    synchronize();
    WyvraDataService::postVoiceSessionPartial();
}

void VoiceSessionManager::armSilenceTimer()
{
    cancelTimer(m_silenceTimer);
    // Each call restarts the wait. It lasts initialSilence until the recognizer has returned some
    // text, then trailingSilence; detected sound alone does not switch it.
    m_silenceTimer = schedule(m_didReceiveSpeech ? trailingSilence : initialSilence, [this] {
        m_silenceTimer.reset();
        stopDictation();
    });
}

// Armed once per utterance and not extended by speech, so it bounds the length of continuous
// talking.
void VoiceSessionManager::armHardCapTimer()
{
    cancelTimer(m_hardCapTimer);
    m_hardCapTimer = schedule(hardCap, [this] {
        m_hardCapTimer.reset();
        stopDictation();
    });
}

// Ends the audio but leaves m_dictating set, because the recognizer may still send its final text.
// Whichever comes first, that result or the fallback timer, closes the utterance through deliver.
void VoiceSessionManager::stopDictation()
{
    if (!m_dictating || m_didFinalizeCurrent)
        return;
    cancelTimer(m_silenceTimer);
    cancelTimer(m_hardCapTimer);
    setPhase(int(Phase::finalizing));
    if (m_task)
        m_task->endAudio();
    // The fallback uses the text as it stood at the stop.
    const QString heard = m_lastPartial;
    cancelTimer(m_fallbackTimer);
    m_fallbackTimer = schedule(stopFallback, [this, heard] {
        m_fallbackTimer.reset();
        if (m_dictating && !m_didFinalizeCurrent)
            deliver(heard);
    });
}

void VoiceSessionManager::deliver(const QString& text)
{
    // The first caller wins, be it a final result, the fallback, an error with text or an
    // interruption; later ones return here.
    if (m_didFinalizeCurrent)
        return;
    m_didFinalizeCurrent = true;
    m_dictating = false;
    cancelRecognition();
    QString finalText = VoiceCorrection::clean(text.trimmed());
    // The native script is kept only when the voice plan is on and the requested language calls
    // for it; otherwise Devanagari is romanized.
    const bool keepsScript = voicePlanOn() && VoiceLanguagePlan::keepsNativeScript(requestLanguage());
    if (!keepsScript)
        finalText = VoiceRomanizer::romanize(finalText);
    clearPartial();
    // An empty text produces no result notification, yet the phase below still returns to idle.
    // The result is stored and synchronized before it is announced.
    if (!finalText.isEmpty()) {
        m_consecutiveErrors = 0;
        WyvraDataService::setVoiceCaptureResult({finalText, platform::Clock::now()});
        synchronize();
        WyvraDataService::postVoiceResult();
    }
    // An intent session lasts for one utterance: its text is handed over inside the app and the
    // session ends.
    if (m_intentMode) {
        VoiceSessionState::shared().setDeliveredText(finalText);
        return stopEngine(true);
    }
    setPhase(int(Phase::idle));
    publishState();
}

void VoiceSessionManager::cancelDictation()
{
    if (!m_dictating)
        return;
    // Closed before the cancel, so a late final result or error finds the utterance finished and
    // delivers nothing.
    m_didFinalizeCurrent = true;
    cancelRecognition();
    m_dictating = false;
    clearPartial();
    if (m_intentMode)
        return stopEngine(true);
    setPhase(int(Phase::idle));
    publishState();
}

void VoiceSessionManager::cancelRecognition()
{
    std::unique_ptr<RecognitionTask> task;
    {
        // The task is detached under the lock, so no append can be running or start afterwards.
        // Ending and cancelling it happen outside the lock to avoid holding up the capture thread.
        // Without a task this does nothing.
        std::lock_guard guard(m_tapTarget->lock);
        m_tapTarget->task = nullptr;
        task = std::move(m_task);
    }
    if (task) {
        task->endAudio();
        task->cancel();
    }
}

} // namespace wyvra
