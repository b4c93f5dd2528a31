#include "Wyvra/voice/CloudVoiceService.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>
#include <QUuid>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::CloudVoiceService {

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("CloudVoiceService", text);
}

QString sentence(CloudVoiceError::Case kind, const QString& message)
{
    using Case = CloudVoiceError::Case;
    switch (kind) {
    case Case::server: return translated("Voice recognition failed. Check your connection and try again.");
    case Case::serverMessage: return message;
    case Case::notAuthorized: return translated("Microphone access is off. Enable it for Wyvra in Settings.");
    case Case::noSpeech: return translated("Didn't catch that. Tap and try again.");
    case Case::recording: return translated("Couldn't start the microphone. Please try again.");
    case Case::signedOut: return translated("Please sign in to Wyvra again to use voice.");
    case Case::rateLimited: return translated("Too many requests right now. Wait a moment and try again.");
    case Case::unreadableReply: return translated("We couldn't read the voice reply. Please try again.");
    }
    return {};
}

QByteArray uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

} // namespace

CloudVoiceError::CloudVoiceError(Case kind, int status, QString message)
    : m_kind(kind)
    , m_status(status)
    , m_message(std::move(message))
    , m_what(sentence(m_kind, m_message).toUtf8())
{
}

std::optional<QString> CloudVoiceError::errorDescription() const
{
    return sentence(m_kind, m_message);
}

QByteArray multipartBody(const QByteArray& boundary, const QByteArray& audio, const QString& filename,
                         const QString& mimeType, const Fields& fields)
{
    QByteArray body;
    body.reserve(audio.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename.toUtf8() + "\"\r\n";
    body += "Content-Type: " + mimeType.toUtf8() + "\r\n\r\n";
    body += audio;
    for (const auto& [name, value] : fields) {
        body += "\r\n--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
        body += value.toUtf8();
    }
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

QCoro::Task<Transcript> transcribe(QByteArray audio, QString filename, QString mimeType, Fields fields)
{
    using Case = CloudVoiceError::Case;
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty())
        throw CloudVoiceError(Case::signedOut);

    const QByteArray boundary = "Boundary-" + uuidText();
    platform::UrlRequest request(platform::appendingPath(WyvraDataService::backendBaseURL(), u"/api/v1/ai/transcribe"_s));
    WyvraDataService::applyBackendHeaders(request);
    request.method = "POST";
    request.timeout = 60s;
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setHeader("X-Idempotency-Key", uuidText());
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
        if (!text)
            throw CloudVoiceError(Case::unreadableReply);
        co_return Transcript{*text, json::textMember(reply, "language")};
    }
    if (status == 401)
        throw CloudVoiceError(Case::signedOut, status);
    if (const std::optional<QString> message = FriendlyError::serverMessage(answer.body))
        throw CloudVoiceError(Case::serverMessage, status, *message);
    if (status == 429)
        throw CloudVoiceError(Case::rateLimited, status);
    throw CloudVoiceError(Case::server, status);
}

} // namespace wyvra::CloudVoiceService
