/*
 * Carries one dictated utterance from the microphone to a single ending. start() picks an engine
 * on a worker queue, beginCapture() opens the input, and processBuffer() conditions the sound on
 * the capture thread, keeps it in a ring and feeds the engine. Recognised texts return to the main
 * thread through handleText(); stop() then leads through finishUtterance() and afterFinalText() to
 * deliver(). Delayed callbacks hold a plain pointer, so they check m_life first, and m_utterance
 * tells results of an earlier utterance apart. m_didFinish lets an utterance end once, and
 * teardown() makes the listener ready for the next start().
 */
#include "Wyvra/voice/VoiceListener.h"

#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/voice/CloudVoiceService.h"
#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceCorrection.h"
#include "Wyvra/voice/VoiceLanguagePlan.h"
#include "Wyvra/voice/VoiceRomanizer.h"
#include "platform/locale/PreferredLanguages.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Case = SpeechService::SpeechError::Case;

std::exception_ptr speechError(Case kind, QString underlying = {})
{
    return std::make_exception_ptr(SpeechService::SpeechError(kind, std::move(underlying)));
}

// Gives the lower-case language part: "en_GB" becomes "en", "fr" stays "fr", and "mul-IN" becomes
// "mul".
QString baseOf(const QString& tag)
{
    const QString lower = tag.toLower();
    const qsizetype cut = lower.indexOf(QRegularExpression(u"[-_]"_s));
    return cut < 0 ? lower : lower.left(cut);
}

bool hasVisibleCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c != u' ' && c != u'\t' && c != QChar(0xA0); });
}

platform::SerialQueue& choosingQueue()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.voice.engine"_s);
    return queue;
}

QCoro::Task<QString> cloudTranscription(std::vector<float> samples, bool whispered, QStringList languages)
{
    // At 16000 samples a second, 4800 samples are 0.3 s. A recording of that length or shorter is
    // not sent, and the empty text ends in deliver() as noSpeechDetected.
    if (samples.size() <= size_t(VoiceListener::minimumCloudSamples))
        co_return QString();
    CloudVoiceService::Fields fields;
    fields.append({u"language"_s,
                   VoiceLanguagePlan::localeIdentifiers(languages, platform::preferredLanguages()).join(u',')});
    // Multiplying before dividing keeps the milliseconds: 24000 samples give 1500, where whole
    // seconds would give 1000.
    fields.append({u"durationMs"_s, QString::number(qint64(samples.size()) * 1000 / 16000)});
    if (whispered)
        fields.append({u"whisper"_s, u"1"_s});
    // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
    const QByteArray wav = VoiceDSP::wavData(samples);
    const QString filename = u"audio.wav"_s;
    const QString mimeType = u"audio/wav"_s;
    const auto transcript = co_await CloudVoiceService::transcribe(wav, filename, mimeType, fields);
    co_return transcript.text;
}

} // namespace

VoiceListener::Engines& VoiceListener::engines()
{
    static Engines current{[] {
                               // Our model is the streaming transcriber; without one there is none.
                               return OnDeviceSpeech::modelFolder() ? SpeechRecognizer::provider().supportedLocales()
                                                                    : QStringList();
                           },
                           [](const QString& locale) { return OnDeviceSpeech::transcriberModule(locale); }};
    return current;
}

std::shared_ptr<VoiceTimers>& VoiceListener::timers()
{
    static std::shared_ptr<VoiceTimers> current = VoiceTimers::system();
    return current;
}

VoiceListener::VoiceListener(std::optional<QString> keyboardLanguage)
    : m_keyboardLanguage(std::move(keyboardLanguage))
    , m_timers(timers())
{
}

VoiceListener::~VoiceListener()
{
    // Dropped first, so callbacks still waiting find no life to lock and leave the dead listener
    // alone.
    m_life.reset();
    teardown();
}

// Runs off the main thread, so it works from its arguments and the shared engine tables and
// touches no listener's members. The default Engine returned at the end is cloudOnly.
VoiceListener::Engine VoiceListener::chooseEngine(const QStringList& languages, const QStringList& preferredLanguages)
{
    const QString primary = VoiceLanguagePlan::primaryLocaleIdentifier(languages, preferredLanguages);
    // The streaming transcriber: a locale it has installed that speaks the primary language.
    if (const auto& installed = engines().transcriberLocales) {
        // Only the language part has to match, and the wanted locale is returned, not the
        // installed one: with "en-US" installed, a primary "en-GB" is returned as "en-GB".
        const QString base = baseOf(primary);
        for (const QString& locale : installed())
            if (baseOf(locale) == base)
                return {EngineKind::speechTranscriber, primary};
    }
    // The older recognizer: per candidate, its exact locale, else any with the same language.
    auto& provider = SpeechRecognizer::provider();
    const QStringList supported = provider.supportedLocales ? provider.supportedLocales() : QStringList();
    // Candidate order outranks closeness: a loose match for the first language is taken before an
    // exact one for the second. The locale is returned in the provider's own spelling, since
    // startLegacy() hands it back to the provider.
    for (const QString& language : languages) {
        const QString wanted = VoiceLanguagePlan::localeIdentifier(language, preferredLanguages).toLower();
        const QString prefix = wanted.section(u'-', 0, 0);
        for (const QString& locale : supported)
            if (locale.toLower().replace(u'_', u'-') == wanted)
                return {EngineKind::legacy, locale};
        for (const QString& locale : supported)
            if (locale.toLower().startsWith(prefix))
                return {EngineKind::legacy, locale};
    }
    return {};
}

void VoiceListener::start(std::optional<double> trailingSilence, PartialHandler onPartial, FinalHandler onFinal,
                          ErrorHandler onError)
{
    // A second start while the engine is still being chosen would open a second microphone.
    if (m_input || m_stopping || m_choosing)
        return;
    m_stopRequested = false;
    platform::NotificationCenter::shared().post(u"WyvraForegroundAudioWillStart"_s);
    // Without a value the previous one stays in force, 4 s at first.
    if (trailingSilence)
        m_trailingSilence = *trailingSilence;
    m_onPartial = std::move(onPartial);
    m_onFinal = std::move(onFinal);
    m_onError = std::move(onError);
    m_didFinish = false;
    m_lastText.clear();
    m_heardWords = false;
    // Read again for each utterance, so a listener made earlier also picks up timers replaced
    // since.
    m_timers = timers();
    const int utterance = ++m_utterance;

    // Checked only after the handlers are stored and m_didFinish is cleared; before that, fail()
    // could return early or report to the previous caller.
    if (SpeechService::shared().microphonePermission() != SpeechService::AuthState::authorized)
        return fail(speechError(Case::notAuthorized));

    const QStringList preferred = platform::preferredLanguages();
    m_languages = VoiceLanguagePlan::candidateLanguages(WyvraDataService::dictationMode(), m_keyboardLanguage,
                                                        WyvraDataService::enabledKeyboardLanguages(), preferred);
    // m_input stays null until the engine is known, so this flag is what turns away a second
    // start() in the meantime.
    m_choosing = true;
    // Choosing may load the model: off the main thread, back here for the capture.
    [](std::weak_ptr<Life> life, VoiceListener* self, QStringList languages, QStringList preferred,
       int utterance) -> QCoro::Task<void> {
        // The coroutine takes all it needs as parameters, which live in its frame; captures would
        // die with the temporary lambda while the choice is still running.
        const auto choose = [languages, preferred] { return chooseEngine(languages, preferred); };
        const Engine engine = co_await choosingQueue().run(choose);
        // Back to the main thread before the life check, so that the listener is not used from the
        // queue's thread.
        co_await platform::MainThread::resume();
        if (life.lock())
            self->beginCapture(engine, utterance);
    }(m_life, this, m_languages, preferred, utterance);
}

void VoiceListener::beginCapture(Engine engine, int utterance)
{
    // cancel() during the choice leaves m_didFinish set, and a restart after it changes
    // m_utterance; either way this engine is no longer wanted.
    if (utterance != m_utterance || m_didFinish)
        return; // cancelled (and perhaps started again) meanwhile
    m_choosing = false;
    m_chosen = engine;
    // stop() came before there was any sound. The utterance ends quietly, with neither the final
    // nor the error handler called.
    if (m_stopRequested) {
        m_didFinish = true;
        return teardown();
    }
    QString error;
    if (!SpeechService::configureRecordingSession(error))
        return fail(speechError(Case::audioSessionFailed, error));
    // No input gain to raise here: the chain's own gain brings quiet input up.
    m_input = AudioInput::factory()();
    const AudioFormat format = m_input->inputFormat();
    // Written as a negation so that a NaN sample rate is refused as well.
    if (format.channels <= 0 || !(format.sampleRate > 0))
        return fail(speechError(Case::noMicrophone));

    auto capture = std::make_shared<Capture>();
    capture->chain.emplace(format.sampleRate);
    capture->ring = std::make_shared<VoiceRingBuffer>(format.sampleRate, VoiceDSP::ringSeconds);
    // Starts the 10 s wait for speech now; the silence check measures from this time until
    // something is heard.
    capture->lastSpeechAt = platform::Clock::now();
    m_capture = capture;

    if (m_chosen.kind == EngineKind::legacy)
        startLegacy(m_chosen.locale);
    else if (m_chosen.kind == EngineKind::speechTranscriber || m_chosen.kind == EngineKind::dictationTranscriber)
        startAnalyzer();
    {
        // Filled in after the engine start, because startLegacy() may have changed m_chosen to
        // cloudOnly, and before the tap is installed, so that the first buffer already finds its
        // engine.
        std::lock_guard guard(capture->lock);
        capture->feedsLegacy = m_chosen.kind == EngineKind::legacy;
        capture->legacyTask = m_legacyTask.get();
        capture->analyzer = m_analyzer;
    }
    // The tap holds the capture weakly: a buffer that arrives after teardown() has let go of it is
    // ignored.
    m_input->installTap(1024, [weak = std::weak_ptr<Capture>(capture)](AudioBuffer& buffer) {
        if (const auto c = weak.lock())
            processBuffer(*c, buffer);
    });
    const std::weak_ptr<Life> life = m_life;
    // The device or the sound server went away: what was heard so far is the utterance.
    m_input->setLostHandler([this, life, utterance] {
        platform::MainThread::post([this, life, utterance] {
            if (life.lock() && utterance == m_utterance)
                stop();
        });
    });
    if (!m_input->start(error)) {
        m_input->removeTap();
        return fail(speechError(Case::engineFailed, error));
    }
    // Comes last, so the failures above leave no timers running.
    startTimers();
}

void VoiceListener::startLegacy(const QString& locale)
{
    auto& provider = SpeechRecognizer::provider();
    auto recognizer = provider.create ? provider.create(locale) : nullptr;
    // Recording without a recognizer is still useful: the ring fills, and afterFinalText() can
    // send it to the backend if the user allows that.
    if (!recognizer) {
        m_chosen = {};
        return; // capture goes on for the cloud fallback
    }
    RecognitionRequest request;
    request.reportPartialResults = true;
    request.addsPunctuation = true;
    request.contextualStrings = SpeechService::contextualStrings();
    // A recognizer that is unavailable can still serve if it works on the device, and the request
    // then insists on that. Otherwise the engine becomes cloudOnly.
    if (!recognizer->isAvailable()) {
        if (!recognizer->supportsOnDeviceRecognition()) {
            m_chosen = {};
            return;
        }
        request.requiresOnDeviceRecognition = true;
    }
    m_legacyRecognizer = std::move(recognizer);
    const std::weak_ptr<Life> life = m_life;
    const int utterance = m_utterance;
    m_legacyTask = m_legacyRecognizer->recognize(
        request, [this, life, utterance](std::optional<RecognitionResult> result, std::optional<QString> error) {
            platform::MainThread::post([this, life, utterance, result = std::move(result), error = std::move(error)] {
                if (!life.lock() || utterance != m_utterance || m_didFinish)
                    return;
                if (result) {
                    // Stored before legacyFinal(), which delivers m_lastText; the other order
                    // would deliver the text before this one.
                    handleText(result->text);
                    if (result->isFinal && m_stopping)
                        legacyFinal();
                } else if (error && m_stopping) {
                    // An error matters only once the user has stopped. Earlier ones are dropped,
                    // and capture goes on until the silence rules or the caller end it.
                    legacyFinal();
                }
            });
        });
}

void VoiceListener::startAnalyzer()
{
    const auto& make = engines().transcriberModule;
    auto module = make ? make(m_chosen.locale) : nullptr;
    if (!module)
        return; // no session: the final text is whatever was heard
    const std::weak_ptr<Life> life = m_life;
    const int utterance = m_utterance;
    // Texts are posted to the main thread because handleText() uses members that belong to it. The
    // utterance check drops those that arrive after a cancel and restart.
    m_analyzer = AnalyzerSession::make(std::move(module), m_input->inputFormat(), [this, life, utterance](const QString& text) {
        platform::MainThread::post([this, life, utterance, text] {
            if (life.lock() && utterance == m_utterance && !m_didFinish)
                handleText(text);
        });
    });
    // A failing start is dropped: the silence rules then end the utterance with what exists.
    [](std::shared_ptr<AnalyzerSession> session) -> QCoro::Task<void> {
        try {
            co_await session->start();
        } catch (...) {
        }
    }(m_analyzer);
}

void VoiceListener::processBuffer(Capture& c, AudioBuffer& buffer)
{
    // Held for the whole block. teardown() takes the same lock before it clears the engine
    // pointers, so legacyTask cannot be destroyed while it is in use here.
    std::lock_guard guard(c.lock);
    const int channels = buffer.channels;
    if (!c.chain || channels < 1 || buffer.samples.empty())
        return;
    // Capped at the size of scratch, 8192 frames.
    const int n = std::min(8192, buffer.frames());
    // Samples are interleaved and only the first channel is taken: in stereo, frame 3 is read from
    // index 6.
    for (int i = 0; i < n; ++i)
        c.scratch[size_t(i)] = buffer.samples[size_t(i) * size_t(channels)];
    const VoiceBlockInfo info = c.chain->process(c.scratch.data(), n);
    c.ring->append(c.scratch.data(), n);
    // The older recognizer gets the conditioned sound, copied over every channel of the buffer.
    // The analyzer branch passes the buffer on as it was captured.
    if (c.feedsLegacy)
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < channels; ++k)
                buffer.samples[size_t(i) * size_t(channels) + size_t(k)] = c.scratch[size_t(i)];
    // Once set, the boost stays on for the rest of the utterance. It is set after process(), so it
    // takes effect from the next block.
    if (!c.chain->whisperBoost && c.chain->stats.looksWhispered())
        c.chain->whisperBoost = true;
    {
        // A separate lock held just for the copy, so the silence check on the main thread need not
        // wait for a whole block to be processed.
        std::lock_guard stats(c.statsLock);
        c.stats = c.chain->stats;
        if (info.isSpeech)
            c.lastSpeechAt = platform::Clock::now();
    }
    if (c.feedsLegacy) {
        if (c.legacyTask)
            c.legacyTask->append(buffer);
    } else if (c.analyzer) {
        c.analyzer->append(buffer);
    }
}

void VoiceListener::startTimers()
{
    const std::weak_ptr<Life> life = m_life;
    m_hardCapTimer = m_timers->schedule(hardCap, [this, life] {
        if (!life.lock())
            return;
        // This timer has fired, so its id is forgotten before stop() goes through the timers to
        // cancel.
        m_hardCapTimer.reset();
        stop();
    });
    scheduleSilenceCheck();
}

void VoiceListener::scheduleSilenceCheck()
{
    const std::weak_ptr<Life> life = m_life;
    m_silenceTimer = m_timers->schedule(silenceCheckInterval, [this, life] {
        if (!life.lock())
            return;
        m_silenceTimer.reset();
        silenceCheck();
    });
}

// Each check books the next one, 0.25 s later, so the end can come up to about that much after the
// limit is reached.
void VoiceListener::silenceCheck()
{
    if (!m_capture)
        return;
    QDateTime lastSpeech;
    VoiceUtteranceStats stats;
    {
        std::lock_guard guard(m_capture->statsLock);
        lastSpeech = m_capture->lastSpeechAt;
        stats = m_capture->stats;
    }
    const double quiet = double(lastSpeech.msecsTo(platform::Clock::now())) / 1000.0;
    double limit = initialSilence;
    // Speech found by the chain or words from the recognizer switch from the 10 s limit to the
    // trailing silence. Whispering stretches it by half: 4 s becomes 6 s.
    if (stats.hasSpeech() || m_heardWords)
        limit = m_trailingSilence * (stats.looksWhispered() ? 1.5 : 1.0);
    // Booked before stop(), which cancels it again. The other way round, a check would stay
    // pending after the utterance had stopped.
    scheduleSilenceCheck();
    if (quiet >= limit)
        stop();
}

void VoiceListener::handleText(const QString& text)
{
    if (hasVisibleCharacter(text)) {
        m_heardWords = true;
        // New words are speech even when the input was too quiet for the chain to call it so:
        // the trailing silence then counts from them, not from the start of capture.
        if (text != m_lastText && m_capture) {
            std::lock_guard guard(m_capture->statsLock);
            // The capture thread may have noted a later time already, so the time never moves
            // back.
            m_capture->lastSpeechAt = std::max(m_capture->lastSpeechAt, platform::Clock::now());
        }
    }
    // Replaced only after the comparison above. A recognizer repeating the same text therefore
    // does not put off the end of the utterance.
    m_lastText = text;
    if (m_onPartial)
        m_onPartial(text);
}

void VoiceListener::stop()
{
    // No input yet usually means the engine is still being chosen, so the wish is kept for
    // beginCapture(). start() clears it, so a stop() before any start() has no effect.
    if (!m_input) {
        if (!m_didFinish)
            m_stopRequested = true;
        return;
    }
    if (m_didFinish || m_stopping)
        return;
    m_stopping = true;
    for (auto* timer : {&m_silenceTimer, &m_hardCapTimer})
        if (*timer) {
            m_timers->cancel(**timer);
            timer->reset();
        }
    // Sound stops before the engine is told to finish. m_input itself stays until teardown(),
    // which keeps start() closed while the final text is awaited.
    if (m_input->isRunning())
        m_input->stop();
    m_input->removeTap();
    const std::weak_ptr<Life> life = m_life;
    const int utterance = m_utterance;
    // The state is checked again when this runs, because cancel() or a new start() may have come
    // in between.
    platform::MainThread::post([this, life, utterance] {
        if (life.lock() && utterance == m_utterance && m_stopping && !m_didFinish)
            finishUtterance();
    });
}

void VoiceListener::finishUtterance()
{
    const int utterance = m_utterance;
    switch (m_chosen.kind) {
    case EngineKind::legacy: {
        if (!m_legacyTask)
            return afterFinalText(m_lastText, utterance);
        // Asks for the closing result. From here legacyFinal() accepts either that result or the
        // timer; a final result handled earlier only updated m_lastText.
        m_legacyTask->endAudio();
        m_awaitingLegacyFinal = true;
        const std::weak_ptr<Life> life = m_life;
        m_legacyTimer = m_timers->schedule(legacyFinalWait, [this, life] {
            if (!life.lock())
                return;
            m_legacyTimer.reset();
            legacyFinal();
        });
        return;
    }
    case EngineKind::speechTranscriber:
    case EngineKind::dictationTranscriber:
        if (!m_analyzer)
            return afterFinalText(m_lastText, utterance);
        [](std::weak_ptr<Life> life, VoiceListener* self, std::shared_ptr<AnalyzerSession> session,
           int utterance) -> QCoro::Task<void> {
            QString text;
            try {
                // The session's own closing text is used, not the last partial. If finishing
                // throws, the text stays empty and afterFinalText() may turn to the cloud.
                text = co_await session->finish();
            } catch (...) {
            }
            if (life.lock())
                self->afterFinalText(text, utterance);
        }(m_life, this, m_analyzer, utterance);
        return;
    // No recognizer ran, so m_lastText is still empty, and the cloud is the one way left to get
    // words.
    case EngineKind::cloudOnly:
        return afterFinalText(m_lastText, utterance);
    }
}

// The older recognizer's final text came, or 1.2 s passed since stop(): whichever is first.
void VoiceListener::legacyFinal()
{
    // The recognizer's answer and the timer can both arrive; clearing the flag makes the second
    // one do nothing.
    if (!m_awaitingLegacyFinal)
        return;
    m_awaitingLegacyFinal = false;
    if (m_legacyTimer) {
        m_timers->cancel(*m_legacyTimer);
        m_legacyTimer.reset();
    }
    afterFinalText(m_lastText, m_utterance);
}

void VoiceListener::afterFinalText(const QString& text, int utterance)
{
    if (utterance != m_utterance || m_didFinish || !m_capture)
        return;
    VoiceUtteranceStats stats;
    {
        std::lock_guard guard(m_capture->statsLock);
        stats = m_capture->stats;
    }
    const QString trimmed = text.trimmed();
    // The cloud is asked only when no words were recognised, the chain did detect speech and the
    // user's setting allows it. Silence alone is not uploaded.
    if (trimmed.isEmpty() && stats.hasSpeech() && WyvraDataService::voiceCloudFallback() && m_capture->ring) {
        [](std::weak_ptr<Life> life, VoiceListener* self, std::vector<float> samples, bool whispered,
           QStringList languages, int utterance) -> QCoro::Task<void> {
            QString heard;
            std::exception_ptr failure;
            try {
                heard = co_await cloudTranscription(samples, whispered, languages);
            } catch (...) {
                failure = std::current_exception();
            }
            // The reply may come after a cancel and restart. If there was only a cancel, the
            // number still matches, but deliver() stops at m_didFinish.
            if (life.lock() && utterance == self->m_utterance)
                self->deliver(heard.trimmed(), failure);
        }(m_life, this, m_capture->ring->snapshot(), stats.looksWhispered(), m_languages, utterance);
        return;
    }
    deliver(trimmed, nullptr);
}

void VoiceListener::deliver(const QString& text, std::exception_ptr failure)
{
    if (m_didFinish)
        return;
    m_didFinish = true;
    // Copied before teardown, and no member is used once a handler is called, so the handler may
    // start a new utterance straight away.
    const FinalHandler onFinal = m_onFinal;
    const ErrorHandler onError = m_onError;
    teardown();
    if (failure) {
        if (onError)
            onError(failure);
    } else if (!text.isEmpty()) {
        QString result = VoiceCorrection::clean(text);
        // Romanising follows the keyboard language, not the language heard. With no keyboard
        // language, or one the registry lacks, the text is romanised too.
        if (!VoiceLanguagePlan::keepsNativeScript(m_keyboardLanguage))
            result = VoiceRomanizer::romanize(result);
        if (onFinal)
            onFinal(result);
    } else if (onError) {
        onError(speechError(Case::noSpeechDetected));
    }
}

void VoiceListener::fail(std::exception_ptr error)
{
    if (m_didFinish)
        return;
    m_didFinish = true;
    const ErrorHandler onError = m_onError;
    teardown();
    // Posted so that start() has returned before the caller hears of the failure. The closure
    // holds only the handler and the error, so it does not depend on the listener still existing.
    platform::MainThread::post([onError, error] {
        if (onError)
            onError(error);
    });
}

// Ends the utterance without a final text or an error. An engine choice still running finds
// m_didFinish set and opens no microphone.
void VoiceListener::cancel()
{
    if (m_didFinish)
        return;
    m_didFinish = true;
    teardown();
}

// Can run at any stage, even twice, since each part is released only if it exists; the destructor
// relies on this after a normal ending.
void VoiceListener::teardown()
{
    if (m_timers)
        for (auto* timer : {&m_silenceTimer, &m_hardCapTimer, &m_legacyTimer})
            if (*timer) {
                m_timers->cancel(**timer);
                timer->reset();
            }
    m_awaitingLegacyFinal = false;
    if (m_input) {
        if (m_input->isRunning())
            m_input->stop();
        m_input->removeTap();
        m_input.reset();
    }
    if (m_capture) {
        // Waits for a block still being processed, then clears the plain legacyTask pointer before
        // the task it points to is destroyed below.
        std::lock_guard guard(m_capture->lock);
        m_capture->chain.reset();
        m_capture->legacyTask = nullptr;
        m_capture->analyzer.reset();
    }
    m_capture.reset();
    if (m_legacyTask) {
        m_legacyTask->endAudio();
        m_legacyTask->cancel();
        m_legacyTask.reset();
    }
    // Released after its task, so the recognizer outlives the recognition it started.
    m_legacyRecognizer.reset();
    if (m_analyzer) {
        m_analyzer->cancel();
        m_analyzer.reset();
    }
    m_stopping = false;
    m_choosing = false;
    deactivateVoiceAudioSession();
    m_onPartial = nullptr;
}

} // namespace wyvra
