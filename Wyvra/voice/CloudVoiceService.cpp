/*
 * Records one utterance, sends it to the backend as a form upload and hands the text or an error
 * to the handlers given to start(). After permission, startRecording() opens file, input and
 * timers; levelCheck() then repeats until a silence calls finish(), which leads to uploadFile()
 * and transcribe(). Failures while recording, and cancel(), go through discardRecording() instead.
 * m_didFinish lets one of these endings win, while m_active stays set until the handlers are taken
 * out. Timers, the permission reply and the resumed upload check a weak m_life before touching a
 * member.
 */
#include "Wyvra/voice/CloudVoiceService.h"

#include "Wyvra/voice/AacRecording.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceAudio.h"
#include "Wyvra/voice/VoiceRomanizer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

QString cloudText(const char* text)
{
    return QCoreApplication::translate("CloudVoiceService", text);
}

// Serves both errorDescription() and what(). Only serverMessage uses the message; the other cases
// ignore it.
QString cloudSentence(CloudVoiceService::CloudVoiceError::Case kind, const QString& message)
{
    using Case = CloudVoiceService::CloudVoiceError::Case;
    switch (kind) {
    case Case::server: return cloudText("Voice recognition failed. Check your connection and try again.");
    case Case::serverMessage: return message;
    case Case::notAuthorized: return cloudText("Microphone access is off. Enable it for Wyvra in Settings.");
    case Case::noSpeech: return cloudText("Didn't catch that. Click and try again.");
    case Case::recording: return cloudText("Couldn't start the microphone. Please try again.");
    case Case::signedOut: return cloudText("Please sign in to Wyvra again to use voice.");
    case Case::rateLimited: return cloudText("Too many requests right now. Wait a moment and try again.");
    case Case::unreadableReply: return cloudText("We couldn't read the voice reply. Please try again.");
    }
    return {};
}

// Hex digits and hyphens only, so Latin-1 loses nothing and the text fits a header, a boundary and
// a file name as it is.
QByteArray cloudUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

} // namespace

// Members are set in the order of their declaration, so m_what is built from m_message after the
// move, not from the parameter. The bytes are kept because what() hands out a pointer into them.
CloudVoiceService::CloudVoiceError::CloudVoiceError(Case kind, int status, QString message)
    : m_kind(kind)
    , m_status(status)
    , m_message(std::move(message))
    , m_what(cloudSentence(m_kind, m_message).toUtf8())
{
}

std::optional<QString> CloudVoiceService::CloudVoiceError::errorDescription() const
{
    return cloudSentence(m_kind, m_message);
}

// m_reason must stay declared before m_what, whose text comes from errorDescription() and so reads
// it.
CloudVoiceService::RecordingReadError::RecordingReadError(QString reason)
    : m_reason(std::move(reason))
    , m_what(errorDescription().value_or(QString()).toUtf8())
{
}

std::optional<QString> CloudVoiceService::RecordingReadError::errorDescription() const
{
    return cloudText("The recording couldn't be read (%1). Please try again.").arg(m_reason);
}

// The boundary must not occur in the audio or in a field's value, or the part would end there.
QByteArray CloudVoiceService::multipartBody(const QByteArray& boundary, const QByteArray& audio, const QString& filename,
                         const QString& mimeType, const Fields& fields)
{
    QByteArray body;
    body.reserve(audio.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename.toUtf8() + "\"\r\n";
    body += "Content-Type: " + mimeType.toUtf8() + "\r\n\r\n";
    body += audio;
    for (const auto& [name, value] : fields) {
        // This CR LF belongs to the delimiter, not to the part before it, so the audio keeps its
        // exact bytes.
        body += "\r\n--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
        body += value.toUtf8();
    }
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Parameters are taken by value because the coroutine may still run after the caller's arguments
// are gone.
QCoro::Task<CloudVoiceService::Transcript> CloudVoiceService::transcribe(QByteArray audio, QString filename, QString mimeType, Fields fields)
{
    using Case = CloudVoiceError::Case;
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty())
        throw CloudVoiceError(Case::signedOut);

    const QByteArray boundary = "Boundary-" + cloudUuidText();
    platform::UrlRequest request(platform::appendingPath(WyvraDataService::backendBaseURL(), u"/api/v1/ai/transcribe"_s));
    WyvraDataService::applyBackendHeaders(request);
    request.method = "POST";
    request.timeout = 60s;
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setHeader("X-Idempotency-Key", cloudUuidText());
    const QByteArray body = multipartBody(boundary, audio, filename, mimeType, fields);

    platform::UrlDataResult answer;
    try {
        answer = co_await platform::UrlSession::shared().upload(request, body);
    } catch (const std::exception& failure) {
        throw CloudVoiceError(Case::serverMessage, 0, FriendlyError::message(failure));
    }

    const int status = answer.response.statusCode;
    if (answer.response.isSuccess()) {
        const json::Value reply = json::Value::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
        const std::optional<QString> text = json::textMember(reply, "text");
        // Only a missing text fails here; an empty one goes on and becomes noSpeech in
        // uploadFile().
        if (!text)
            throw CloudVoiceError(Case::unreadableReply);
        co_return Transcript{*text, json::textMember(reply, "language")};
    }
    // The order decides which sentence wins: 401 is signedOut whatever the body says, while a 429
    // whose body has a message becomes serverMessage with status 429 and is rateLimited only
    // without one.
    if (status == 401)
        throw CloudVoiceError(Case::signedOut, status);
    if (const std::optional<QString> message = FriendlyError::serverMessage(answer.body))
        throw CloudVoiceError(Case::serverMessage, status, *message);
    if (status == 429)
        throw CloudVoiceError(Case::rateLimited, status);
    throw CloudVoiceError(Case::server, status);
}

// --- The recording engine

CloudVoiceService::CloudVoiceService()
    : m_startedAt(platform::Clock::now())
    , m_lastVoiceAt(m_startedAt)
    , m_timers(timers())
{
}

CloudVoiceService::~CloudVoiceService()
{
    // Goes first: an upload still in flight then finds it gone and calls neither handler.
    m_life.reset();
    cancelTimers();
    stopRecorder();
    deleteFile();
}

// Returned by reference so that the source can be replaced. start() copies it into m_timers, so a
// running recording cancels its timers where they were scheduled.
std::shared_ptr<VoiceTimers>& CloudVoiceService::timers()
{
    static std::shared_ptr<VoiceTimers> current = VoiceTimers::system();
    return current;
}

void CloudVoiceService::start(std::optional<double> trailingSilence, PartialHandler, FinalHandler onFinal,
                              ErrorHandler onError)
{
    // A second start while one recording is under way would leave the first one's file behind.
    if (m_active)
        return;
    m_active = true;
    m_onFinal = std::move(onFinal);
    m_onError = std::move(onError);
    m_didFinish = false;
    m_didDetectSpeech = false;
    m_startedAt = m_lastVoiceAt = platform::Clock::now();
    m_timers = timers();
    // The floor is 1.5 s: 0.8 becomes 1.5 and 3 stays 3. Without a value the one in place is kept,
    // 2.5 at first.
    if (trailingSilence)
        m_trailingSilence = std::max(*trailingSilence, 1.5);
    platform::NotificationCenter::shared().post(u"WyvraForegroundAudioWillStart"_s);
    const std::weak_ptr<Life> life = m_life;
    QCoro::connect(SpeechService::shared().requestAuthorization(), qApp, [this, life](bool granted) {
        if (!life.lock())
            return;
        if (granted)
            startRecording();
        else
            endWithError(CloudVoiceError::Case::notAuthorized);
    });
}

void CloudVoiceService::startRecording()
{
    // Turns away a grant that arrives after cancel() has ended the recording.
    if (m_didFinish)
        return;
    QString error;
    if (!VoiceAudioSession::shared().activate(VoiceAudioSession::Category::record, error))
        return endWithError(CloudVoiceError::Case::recording);
    // Set before the recorder is created, so that each failure below also deletes a file already
    // begun.
    m_fileURL = QDir::tempPath() + u"/wyvra-voice-"_s + QString::fromLatin1(cloudUuidText()) + u".m4a"_s;
    m_recorder = AacRecording::create(*m_fileURL, error);
    m_input = AudioInput::factory()();
    const AudioFormat format = m_input->inputFormat();
    // The capture layer gives 16 kHz mono, the recording's own format.
    if (!m_recorder || format.channels < 1 || format.sampleRate != AacRecording::sampleRate)
        return endWithError(CloudVoiceError::Case::recording);
    // The tap runs off the main thread and holds the recorder weakly: lock() keeps it alive for
    // one append, and fails once stopRecorder() has let it go.
    m_input->installTap(1024, [recorder = std::weak_ptr<AacRecording>(m_recorder)](AudioBuffer& buffer) {
        const auto r = recorder.lock();
        if (!r || buffer.channels < 1)
            return;
        std::vector<float> mono(size_t(buffer.frames()));
        // Takes the first channel of interleaved samples: with two channels, indexes 0, 2, 4 and
        // so on.
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = buffer.samples[i * size_t(buffer.channels)];
        r->append(mono.data(), int(mono.size()));
    });
    if (!m_input->start(error))
        return endWithError(CloudVoiceError::Case::recording);
    const std::weak_ptr<Life> life = m_life;
    // Talk that never pauses ends here after 60 s, and what was said is still uploaded.
    m_hardCapTimer = m_timers->schedule(hardCap, [this, life] {
        if (!life.lock())
            return;
        // This timer has fired, so its id is cleared before finish() cancels those still pending.
        m_hardCapTimer.reset();
        finish();
    });
    m_levelTimer = m_timers->schedule(levelInterval, [this, life] {
        if (!life.lock())
            return;
        m_levelTimer.reset();
        levelCheck();
    });
}

void CloudVoiceService::levelCheck()
{
    // If the input has stopped by itself, the checks end here and the hard cap remains to finish
    // the recording.
    if (!m_recorder || !m_input || !m_input->isRunning())
        return;
    const std::weak_ptr<Life> life = m_life;
    // Scheduled before the level is judged, so that an ending below finds the id and cancels it.
    m_levelTimer = m_timers->schedule(levelInterval, [this, life] {
        if (!life.lock())
            return;
        m_levelTimer.reset();
        levelCheck();
    });
    const QDateTime now = platform::Clock::now();
    if (m_recorder->averagePower() > speechLevelDB) {
        m_didDetectSpeech = true;
        m_lastVoiceAt = now;
    }
    if (m_didDetectSpeech) {
        // Silence counts from the last check that was loud enough. With 2.5 s and checks every 0.2
        // s, a voice last heard at 3.0 s ends the recording at about 5.6 s.
        if (double(m_lastVoiceAt.msecsTo(now)) / 1000.0 >= m_trailingSilence)
            finish();
        // Once speech was heard, the 6 s limit for the first word no longer applies.
        return;
    }
    if (double(m_startedAt.msecsTo(now)) / 1000.0 >= initialSilence)
        endWithError(CloudVoiceError::Case::noSpeech);
}

void CloudVoiceService::finish()
{
    if (m_didFinish)
        return;
    if (!m_fileURL)
        return endWithError(CloudVoiceError::Case::noSpeech);
    m_didFinish = true;
    cancelTimers();
    // Must come before the upload, which reads the file the recorder has been writing.
    stopRecorder();
    deactivateVoiceAudioSession();
    // The task starts at once and runs to its first wait within this call, so a reading error
    // reaches the handler before finish() returns.
    uploadFile();
}

QCoro::Task<void> CloudVoiceService::uploadFile()
{
    const std::weak_ptr<Life> life = m_life;
    const QString path = *m_fileURL;
    QFile file(path);
    QByteArray audio;
    if (file.open(QIODevice::ReadOnly))
        audio = file.readAll();
    // A read that breaks off midway counts as well, otherwise a cut recording would be uploaded.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        // The reading error itself: the microphone worked, the file did not.
        const QString reason = file.errorString();
        deleteFile();
        // Handlers leave the members and m_active is cleared before the call, so the handler may
        // call start() again.
        const ErrorHandler onError = std::exchange(m_onError, nullptr);
        m_onFinal = nullptr;
        m_active = false;
        if (onError)
            onError(std::make_exception_ptr(RecordingReadError(reason)));
        co_return;
    }
    file.close();
    // The file goes whatever the answer: the bytes are in memory.
    deleteFile();
    const QString filename = u"audio.m4a"_s;
    const QString mimeType = u"audio/m4a"_s;
    const Fields fields;
    std::optional<Transcript> transcript;
    std::exception_ptr failure;
    try {
        transcript = co_await transcribe(audio, filename, mimeType, fields);
    } catch (...) {
        // Kept for later, so that success and failure both pass the life check before a member is
        // touched.
        failure = std::current_exception();
    }
    if (!life.lock())
        co_return;
    const FinalHandler onFinal = std::exchange(m_onFinal, nullptr);
    const ErrorHandler onError = std::exchange(m_onError, nullptr);
    m_active = false;
    if (failure) {
        if (onError)
            onError(failure);
        co_return;
    }
    // Emptiness is judged after trimming and romanising: a reply of blanks alone is reported as
    // noSpeech.
    const QString text = VoiceRomanizer::romanize(transcript->text.trimmed());
    if (!text.isEmpty()) {
        if (onFinal)
            onFinal(text);
    } else if (onError) {
        onError(std::make_exception_ptr(CloudVoiceError(CloudVoiceError::Case::noSpeech)));
    }
}

void CloudVoiceService::endWithError(CloudVoiceError::Case kind)
{
    if (!discardRecording())
        return;
    const ErrorHandler onError = std::exchange(m_onError, nullptr);
    m_onFinal = nullptr;
    m_active = false;
    // The handler runs later from the main thread's queue. The lambda holds only copies, so it
    // needs no life check and reports even if the service is gone by then.
    platform::MainThread::post([onError, kind] {
        if (onError)
            onError(std::make_exception_ptr(CloudVoiceError(kind)));
    });
}

// Calls no handler. Once finish() has begun the upload this does nothing, and the outcome is still
// delivered.
void CloudVoiceService::cancel()
{
    if (!discardRecording())
        return;
    m_onFinal = nullptr;
    m_onError = nullptr;
    m_active = false;
}

// The true result goes to the first ending alone, which keeps endWithError() and cancel() from
// settling a recording twice.
bool CloudVoiceService::discardRecording()
{
    if (m_didFinish)
        return false;
    m_didFinish = true;
    cancelTimers();
    stopRecorder();
    // Every ending takes the recording with it.
    deleteFile();
    deactivateVoiceAudioSession();
    return true;
}

void CloudVoiceService::stopRecorder()
{
    // The input goes first, so that the tap is removed before the recorder is finished. It may not
    // be running, as when its start failed.
    if (m_input) {
        if (m_input->isRunning())
            m_input->stop();
        m_input->removeTap();
        m_input.reset();
    }
    if (m_recorder) {
        m_recorder->finish();
        m_recorder.reset();
    }
}

void CloudVoiceService::cancelTimers()
{
    // Clearing each id makes a second call, such as the destructor's, do nothing.
    for (auto* timer : {&m_levelTimer, &m_hardCapTimer})
        if (*timer) {
            m_timers->cancel(**timer);
            timer->reset();
        }
}

void CloudVoiceService::deleteFile()
{
    // The path stays set afterwards; removing a file that is already gone merely returns false.
    if (m_fileURL)
        QFile::remove(*m_fileURL);
}

} // namespace wyvra
