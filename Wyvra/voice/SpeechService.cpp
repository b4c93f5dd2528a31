/*
 * Runs a voice session from microphone to final text. start() connects the audio input to a
 * recognition task through a tap on the capture thread, and the task's results are posted to the
 * main thread, where handleResult() takes them. Silence, the hard cap, an interruption or the
 * caller leads to finish(), which ends the audio but keeps the task until its final text or a
 * short fallback timer. deliverFinal(), fail() and cancel() set m_didFinish, which turns away
 * later results, and then call teardown(). Posted work and timers check m_life before touching the
 * service, and results also carry a session number.
 */
#include "Wyvra/voice/SpeechService.h"

#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/voice/VocabularyHints.h"
#include "Wyvra/voice/VoiceAudioChain.h"
#include "Wyvra/voice/VoiceCorrection.h"
#include "Wyvra/voice/VoiceRomanizer.h"
#include "platform/defaults/Defaults.h"
#include "platform/locale/PreferredLanguages.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/MainThread.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr auto consentKey = "wyvra_microphone_consent"; // "granted" or "denied"
constexpr auto foregroundAudioWillStart = "WyvraForegroundAudioWillStart";

QString translated(const char* text)
{
    return QCoreApplication::translate("SpeechService", text);
}

// The switch has no default, so a compiler can warn when a new case lacks its sentence.
QString sentence(SpeechService::SpeechError::Case kind)
{
    using Case = SpeechService::SpeechError::Case;
    switch (kind) {
    case Case::audioSessionFailed: return translated("Couldn't start the microphone. Please try again.");
    case Case::engineFailed: return translated("Couldn't start audio capture. Please try again.");
    case Case::recognition: return translated("Voice recognition failed. Check your connection and try again.");
    case Case::notAuthorized: return translated("Microphone or speech access is off. Enable it in the Wyvra app.");
    case Case::recognizerUnavailable: return translated("Voice isn't available for this language right now.");
    case Case::noSpeechModel: return translated("Download the speech model in Settings › AI Models to use voice.");
    case Case::damagedSpeechModel:
        return translated("The speech model is damaged. Download it again in Settings › AI Models to use voice.");
    case Case::noMicrophone: return translated("No microphone is available. Voice typing needs a real device.");
    case Case::noSpeechDetected: return translated("Didn't catch that. Click and try again.");
    }
    return {};
}

// Anything but Yes, closing the dialog included, counts as a refusal, and requestAuthorization()
// stores it.
QCoro::Task<bool> askWithDialog()
{
    const auto answer = QMessageBox::question(
        nullptr, translated("Microphone"),
        translated("Allow Wyvra to use the microphone? What you say is turned into text on this computer."));
    co_return answer == QMessageBox::Yes;
}

} // namespace

// The sentence is kept as bytes because what() returns a pointer that must stay valid as long as
// the error. The underlying reason isn't part of the sentence; it is read through underlying().
SpeechService::SpeechError::SpeechError(Case kind, QString underlying)
    : m_kind(kind)
    , m_underlying(std::move(underlying))
    , m_what(sentence(kind).toUtf8())
{
}

std::optional<QString> SpeechService::SpeechError::errorDescription() const
{
    return sentence(m_kind);
}

SpeechService::SpeechService()
    : m_tapTarget(std::make_shared<TapTarget>())
    , m_timers(timers())
{
}

SpeechService::~SpeechService()
{
    // Life ends first, so timers and posted closures that still hold a weak reference find it
    // expired and don't touch this object.
    m_life.reset();
    teardown();
}

std::shared_ptr<VoiceTimers>& SpeechService::timers()
{
    static std::shared_ptr<VoiceTimers> current = VoiceTimers::system();
    return current;
}

SpeechService::ConsentPrompt& SpeechService::consentPrompt()
{
    static ConsentPrompt prompt = askWithDialog;
    return prompt;
}

// Passing nothing removes the stored answer, which makes the permission undetermined again, so the
// next request asks the user once more.
void SpeechService::storeConsent(std::optional<bool> granted)
{
    const auto defaults = platform::Defaults::standard();
    if (!granted)
        defaults->remove(QString::fromLatin1(consentKey));
    else
        defaults->setString(QString::fromLatin1(consentKey), *granted ? u"granted"_s : u"denied"_s);
}

SpeechService::AuthState SpeechService::microphonePermission()
{
    const auto stored = platform::Defaults::standard()->string(QString::fromLatin1(consentKey));
    if (stored == u"granted"_s)
        return AuthState::authorized;
    if (stored == u"denied"_s)
        return AuthState::denied;
    // No stored value, or one other than the two known words, counts as not yet asked.
    return AuthState::undetermined;
}

QCoro::Task<bool> SpeechService::requestAuthorization()
{
    WyvraDataService::setVoicePermissionStartupRequested(true);
    const AuthState state = microphonePermission();
    // A stored answer, yes or no, settles it without a prompt, so a user who refused isn't asked
    // again here.
    if (state != AuthState::undetermined)
        co_return state == AuthState::authorized;
    const bool granted = co_await consentPrompt()();
    storeConsent(granted);
    // Recognition on this computer needs no permission of its own: the consent covers it.
    co_return granted;
}

QString SpeechService::bestLocale()
{
    auto& provider = SpeechRecognizer::provider();
    const QStringList supported = provider.supportedLocales ? provider.supportedLocales() : QStringList();
    // The user's order outweighs exactness. With "de-AT" then "en-US" preferred and "en-US" and
    // "de-DE" supported, the first preference has no exact match, but its base "de" finds "de-DE",
    // which wins over the exact "en-US".
    for (const QString& preferred : platform::preferredLanguages()) {
        const QString lower = preferred.toLower();
        for (const QString& locale : supported)
            if (locale.toLower() == lower)
                return locale;
        QString base = lower;
        for (const QString& piece : lower.split(QRegularExpression(u"[-_]"_s)))
            if (!piece.isEmpty()) {
                base = piece;
                break;
            }
        for (const QString& locale : supported) {
            const QString candidate = locale.toLower();
            // The separator is part of the comparison so that a base such as "fi" matches "fi-FI"
            // but not "fil-PH".
            if (candidate == base || candidate.startsWith(base + u'-') || candidate.startsWith(base + u'_'))
                return locale;
        }
    }
    // Reached when no preference matched. The system name, such as "pt_BR", is rewritten as
    // "pt-BR" and used only if a recognizer can really be made for it; that trial recognizer is
    // dropped at once.
    const QString current = QLocale::system().name().replace(u'_', u'-');
    if (provider.create && provider.create(current))
        return current;
    return u"en-US"_s;
}

QStringList SpeechService::contextualStrings()
{
    return VocabularyHints::contextualStrings();
}

bool SpeechService::configureRecordingSession(QString& error)
{
    // Four tries, as with the mode and option pairs a session may refuse one by one; the last
    // refusal's reason is the answer.
    for (int attempt = 0; attempt < 4; ++attempt)
        if (VoiceAudioSession::shared().activate(VoiceAudioSession::Category::record, error))
            return true;
    return false;
}

void SpeechService::start(std::optional<double> trailingSilence, PartialHandler onPartial, FinalHandler onFinal,
                          ErrorHandler onError)
{
    using Case = SpeechError::Case;
    if (m_isRecording)
        return;
    // Posted ahead of the checks below, so observers hear it even when this start is then
    // rejected.
    platform::NotificationCenter::shared().post(QString::fromLatin1(foregroundAudioWillStart));
    // Without a value the current timeout stays: 4 s at first, or the last one a caller gave.
    if (trailingSilence)
        m_trailingSilenceTimeout = *trailingSilence;
    // Failures before the engine runs are reported at once, on the caller's thread.
    const ErrorHandler errorHandler = onError;
    // Works on the copy of the handler, because onError itself is moved into the member further
    // down.
    auto reject = [&errorHandler](Case kind, QString underlying = {}) {
        if (errorHandler)
            errorHandler(std::make_exception_ptr(SpeechError(kind, std::move(underlying))));
    };
    // The shared instance is asked rather than this one, so a replacement put there decides for
    // separate capture instances too.
    if (shared().microphonePermission() != AuthState::authorized)
        return reject(Case::notAuthorized);
    auto& provider = SpeechRecognizer::provider();
    auto recognizer = provider.create ? provider.create(bestLocale()) : nullptr;
    if (!recognizer) {
        // Damage is asked about first, so a refused model gets the advice to download it again
        // instead of the plain missing-model message.
        if (provider.modelDamaged && provider.modelDamaged())
            return reject(Case::damagedSpeechModel);
        return reject(provider.lacksModel && provider.lacksModel() ? Case::noSpeechModel : Case::recognizerUnavailable);
    }

    m_recognizer = std::move(recognizer);
    m_onPartial = std::move(onPartial);
    m_onFinal = std::move(onFinal);
    m_onError = std::move(onError);
    m_lastPartial.clear();
    m_didFinish = false;
    m_didReceiveSpeech = false;
    m_finishing = false;
    // Taken at each start, when no timer of an earlier session is pending: a timer must be
    // cancelled on the object that scheduled it.
    m_timers = timers();

    RecognitionRequest request;
    request.contextualStrings = contextualStrings();
    // An unavailable recognizer can still serve if it works on the device, and the request then
    // insists on that. With neither, the start fails.
    if (!m_recognizer->isAvailable()) {
        if (!m_recognizer->supportsOnDeviceRecognition()) {
            reject(Case::recognizerUnavailable);
            return teardown();
        }
        request.requiresOnDeviceRecognition = true;
    }

    // The task takes the audio as it comes; its results reach the main thread while this service lives.
    // Results that a torn-down session's task posted before it stopped never reach a later session.
    const std::weak_ptr<Life> life = m_life;
    const int session = ++m_session;
    m_task = m_recognizer->recognize(request, [this, life, session](std::optional<RecognitionResult> result,
                                                                    std::optional<QString> error) {
        platform::MainThread::post([this, life, session, result = std::move(result), error = std::move(error)] {
            if (life.lock() && session == m_session)
                handleResult(result, error);
        });
    });
    m_audioInput = AudioInput::factory()();

    QString error;
    if (!configureRecordingSession(error)) {
        reject(Case::audioSessionFailed, error);
        return teardown();
    }
    const AudioFormat format = m_audioInput->inputFormat();
    // Zero channels or no positive rate means there is no usable input. The negated comparison
    // also catches a rate that isn't a number.
    if (format.channels == 0 || !(format.sampleRate > 0)) {
        reject(Case::noMicrophone);
        return teardown();
    }
    {
        // The tap sees a plain pointer while m_task owns the task. It is set before the tap is
        // installed, so the first buffer already has somewhere to go.
        std::lock_guard guard(m_tapTarget->lock);
        m_tapTarget->task = m_task.get();
    }
    // The end of the utterance is told from the audio: speech, not steady noise or a recognizer's
    // changing guesses over silence, keeps the session open. The level is judged before the gain.
    auto detector = std::make_shared<VoiceSpeechDetector>(format.sampleRate);
    // Runs on the capture thread. The detector is shared so that its state carries over from
    // buffer to buffer. The target's lock is held during append(), which makes teardown() wait for
    // one in progress before it destroys the task. Timers belong to the main thread, so heard
    // speech is posted there.
    m_audioInput->installTap(1024, [this, life, session, detector,
                                    target = std::weak_ptr<TapTarget>(m_tapTarget)](AudioBuffer& buffer) {
        buffer.heldSpeech = detector->process(buffer.samples.data(), buffer.frames(), buffer.channels);
        normaliseGain(buffer);
        if (const auto t = target.lock()) {
            std::lock_guard guard(t->lock);
            if (t->task)
                t->task->append(buffer);
        }
        if (buffer.heldSpeech && !life.expired())
            platform::MainThread::post([this, life, session] {
                if (life.lock())
                    heardSpeech(session);
            });
    });
    // A refused start gets one more try with the session in the play-and-record category. Only the
    // second failure is reported, with the input's reason rather than the session's.
    if (!m_audioInput->start(error)) {
        QString ignored;
        VoiceAudioSession::shared().activate(VoiceAudioSession::Category::playAndRecord, ignored);
        if (!m_audioInput->start(error)) {
            reject(Case::engineFailed, error);
            return teardown();
        }
    }

    // Set only once the input runs: finish() and the silence restarts do nothing before this.
    m_isRecording = true;
    m_interruption = platform::NotificationCenter::shared().observe(
        QString::fromLatin1(audioSessionInterruptionName), nullptr,
        [this, life](const platform::NotificationCenter::Notification& n) {
            // A missing or non-numeric type converts to 0 and so doesn't count as a beginning.
            if (life.lock())
                handleInterruption(n.userInfo.value(u"type"_s).toUInt() == 1);
        });
    startHardCapTimer();
    startSilenceTimer();
}

void SpeechService::startSilenceTimer()
{
    // Restarting replaces the pending timer, so the time runs from the latest sign of speech. The
    // longer limit holds until a text that isn't empty arrives: with the defaults, sound at 3 s
    // moves the end to 13 s, and a first text at 5 s moves it to 9 s.
    if (m_silenceTimer)
        m_timers->cancel(*m_silenceTimer);
    const std::weak_ptr<Life> life = m_life;
    m_silenceTimer = m_timers->schedule(m_didReceiveSpeech ? m_trailingSilenceTimeout : initialSilenceTimeout,
                                        [this, life] {
                                            if (!life.lock())
                                                return;
                                            // This timer has fired, so its number is dropped
                                            // before finish() cancels whatever is still pending.
                                            m_silenceTimer.reset();
                                            finish();
                                        });
}

void SpeechService::heardSpeech(int session)
{
    // The call was posted from the capture thread and may arrive after the session has ended or
    // been replaced, when a new timer would act on the wrong one.
    if (session == m_session && m_isRecording && !m_finishing && !m_didFinish)
        startSilenceTimer();
}

// Unlike the silence timer, this one isn't restarted by speech, so it limits even a speaker who
// never pauses.
void SpeechService::startHardCapTimer()
{
    if (m_hardCapTimer)
        m_timers->cancel(*m_hardCapTimer);
    const std::weak_ptr<Life> life = m_life;
    m_hardCapTimer = m_timers->schedule(hardCap, [this, life] {
        if (!life.lock())
            return;
        m_hardCapTimer.reset();
        finish();
    });
}

void SpeechService::handleResult(std::optional<RecognitionResult> result, std::optional<QString> error)
{
    if (result) {
        // A final text ends the session whether or not finish() asked for it.
        if (result->isFinal)
            return deliverFinal(result->text);
        if (m_didFinish)
            return;
        // The on-device recognizer reports its text again for every stretch of audio, silence
        // included: only a changed text is new speech and measures the silence afresh.
        const bool changed = result->text != m_lastPartial;
        m_lastPartial = result->text;
        if (!result->text.isEmpty())
            m_didReceiveSpeech = true;
        // Once finishing, the audio has ended: no silence is measured any more.
        if (changed && m_isRecording && !m_finishing)
            startSilenceTimer();
        if (m_onPartial)
            m_onPartial(result->text);
    }
    if (!error || m_didFinish)
        return;
    // A recognizer that fails after hearing something still yields its last text; the error is
    // reported only when there is none.
    if (!m_lastPartial.trimmed().isEmpty())
        return deliverFinal(m_lastPartial);
    fail(SpeechError(SpeechError::Case::recognition, *error));
}

// The handler is copied and posted, so it runs after teardown() and doesn't depend on this object
// still existing.
void SpeechService::fail(SpeechError error)
{
    m_didFinish = true;
    ErrorHandler onError = m_onError;
    teardown();
    platform::MainThread::post([onError, error] {
        if (onError)
            onError(std::make_exception_ptr(error));
    });
}

void SpeechService::finish()
{
    if (!m_isRecording || m_didFinish)
        return;
    // The session stays open from here: m_isRecording remains true and the task lives on, because
    // its final text is still to come through handleResult().
    m_finishing = true;
    for (auto* timer : {&m_silenceTimer, &m_hardCapTimer})
        if (*timer) {
            m_timers->cancel(**timer);
            timer->reset();
        }
    if (m_task)
        m_task->endAudio();
    if (m_audioInput) {
        m_audioInput->stop();
        m_audioInput->removeTap();
    }
    // The text as it stands now is what the fallback delivers if no final result comes within 1.2
    // s. If it is empty, deliverFinal() turns it into the "nothing heard" error.
    const QString heard = m_lastPartial;
    const std::weak_ptr<Life> life = m_life;
    m_fallbackTimer = m_timers->schedule(finishFallback, [this, life, heard] {
        if (!life.lock())
            return;
        m_fallbackTimer.reset();
        if (!m_didFinish)
            deliverFinal(heard);
    });
}

void SpeechService::deliverFinal(const QString& text)
{
    if (m_didFinish)
        return;
    // Set before teardown(), which ends and cancels the task, so that a result caused by that is
    // ignored.
    m_didFinish = true;
    const QString cleaned = VoiceCorrection::clean(text.trimmed());
    FinalHandler onFinal = m_onFinal;
    ErrorHandler onError = m_onError;
    teardown();
    // Just one of the two handlers is called. A text that is empty after trimming and cleaning is
    // reported as noSpeechDetected, so the final handler doesn't receive an empty string.
    platform::MainThread::post([onFinal, onError, cleaned] {
        if (!cleaned.isEmpty()) {
            if (onFinal)
                onFinal(VoiceRomanizer::romanize(cleaned));
        } else if (onError) {
            onError(std::make_exception_ptr(SpeechError(SpeechError::Case::noSpeechDetected)));
        }
    });
}

// Ends the session without calling the final or error handler: the caller who cancels gets no
// outcome.
void SpeechService::cancel()
{
    if (m_didFinish)
        return;
    m_didFinish = true;
    teardown();
}

void SpeechService::handleInterruption(bool began)
{
    if (began)
        finish();
}

// Also runs after a start that failed halfway and from the destructor, so each resource is checked
// before it is released.
void SpeechService::teardown()
{
    m_isRecording = false;
    for (auto* timer : {&m_silenceTimer, &m_hardCapTimer, &m_fallbackTimer})
        if (*timer) {
            m_timers->cancel(**timer);
            timer->reset();
        }
    if (m_interruption.isValid()) {
        platform::NotificationCenter::shared().stopObserving(m_interruption);
        m_interruption = {};
    }
    if (m_audioInput) {
        // finish() may already have stopped the input while the tap and the object were still in
        // place.
        if (m_audioInput->isRunning())
            m_audioInput->stop();
        m_audioInput->removeTap();
        m_audioInput.reset();
    }
    {
        // Cleared under the lock before the task is destroyed below, so a late buffer finds no
        // task instead of a dangling pointer.
        std::lock_guard guard(m_tapTarget->lock);
        m_tapTarget->task = nullptr;
    }
    if (m_task) {
        m_task->endAudio();
        m_task->cancel();
        m_task.reset();
    }
    // Released after the task it created.
    m_recognizer.reset();
    deactivateVoiceAudioSession();
    m_onPartial = nullptr;
}

} // namespace wyvra
