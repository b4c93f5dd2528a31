#pragma once

#include "Wyvra/core/UserFacingError.h"
#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlRequest.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <tuple>
#include <utility>

namespace wyvra {

// Puts the user's files on the backend so that its AI can read them: chat attachments and the
// profile's own files. A file travels in three steps, in this order, and a failed step ends the
// attempt (nothing is undone on the backend):
//   1. grant:  sendDecoding<UploadGrant>(authorizedRequest(uploadGrantPath, "POST", body)), the body
//              holding "name", "mime", "sizeBytes" and "sessionId" (chat) or "purpose": "profile";
//   2. upload: upload(bytes, grant.uploadUrl, the same MIME type);
//   3. ingest: ingest(grant.attachmentId).
// Every failure is an AttachmentError whose sentence the user may see as it is; only a transport
// failure of the upload itself comes through unchanged as platform::UrlError.
//
// Holds no state: instances are cheap and interchangeable.
class AttachmentService final {
public:
    // Below the backend's API base.
    static constexpr auto uploadGrantPath = "/ai/attachments/upload-url";

    struct UploadGrant {
        qint64 attachmentId = 0;
        QString kind;
        QString uploadUrl;   // carries its own authorisation: the upload sends no session token
        QString storagePath; // kept as received

        friend bool operator==(const UploadGrant&, const UploadGrant&) = default;
        static constexpr auto jsonFields = std::tuple{
            json::field("attachmentId", &UploadGrant::attachmentId),
            json::field("kind", &UploadGrant::kind),
            json::field("uploadUrl", &UploadGrant::uploadUrl),
            json::field("storagePath", &UploadGrant::storagePath)};
    };

    struct Meta {
        qint64 id = 0;
        QString kind;   // "image", "audio", ...
        QString mime;
        QString name;
        QString status; // "ready", "failed", anything else while the backend still reads the file
        std::optional<QString> preview;
        std::optional<QString> purpose; // "profile" for a profile file
        std::optional<QString> summary;
        std::optional<qint64> sizeBytes;

        friend bool operator==(const Meta&, const Meta&) = default;
        static constexpr auto jsonFields = std::tuple{
            json::field("id", &Meta::id),
            json::field("kind", &Meta::kind),
            json::field("mime", &Meta::mime),
            json::field("name", &Meta::name),
            json::field("status", &Meta::status),
            json::field("preview", &Meta::preview),
            json::field("purpose", &Meta::purpose),
            json::field("summary", &Meta::summary),
            json::field("sizeBytes", &Meta::sizeBytes)};
    };

    // The one error of this service; its sentence is meant for the user as it is.
    class AttachmentError final : public UserFacingError {
    public:
        enum class Case { friendly };

        static AttachmentError friendly(QString sentence) { return AttachmentError(std::move(sentence)); }

        Case kind() const { return Case::friendly; }
        const QString& sentence() const { return m_sentence; }
        std::optional<QString> errorDescription() const override { return m_sentence; }
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        explicit AttachmentError(QString sentence) : m_sentence(std::move(sentence)), m_what(m_sentence.toUtf8()) {}
        QString m_sentence;
        QByteArray m_what;
    };

    // An authorised JSON request for `path` (beginning with "/", below "/api/v1") with a 60 s
    // timeout. A body that is not an object or cannot be written as JSON is left out.
    // Throws AttachmentError when no session token is stored or the address is not a URL.
    platform::UrlRequest authorizedRequest(const QString& path, const QByteArray& method,
                                           const std::optional<json::Value>& body = std::nullopt) const;

    // Sends through BackendClient::send and decodes a 2xx answer as T.
    template <typename T>
    QCoro::Task<T> sendDecoding(platform::UrlRequest request) const;

    // PUTs the bytes to the grant's address on the shared default session: no token, no backend
    // headers, no repeat. The address must be https (or http to a loopback host) or nothing is
    // sent. A transport failure is thrown unchanged as platform::UrlError.
    QCoro::Task<> upload(QByteArray data, QString uploadUrl, QString contentType) const;

    // The file's metadata as the backend has it at that moment; nothing waits for "ready".
    QCoro::Task<Meta> ingest(qint64 attachmentId) const;
    QCoro::Task<Meta> meta(qint64 attachmentId) const;
    QCoro::Task<QList<Meta>> profileFiles() const;
    // The backend's "delete" (a C++ keyword). Any 2xx answer succeeds, whatever its body.
    QCoro::Task<> remove(qint64 attachmentId) const;

private:
    // The body of a 2xx answer; every other outcome throws AttachmentError.
    static QCoro::Task<QByteArray> successBody(platform::UrlRequest request);
    [[noreturn]] static void throwUndecodable();
};

template <typename T>
QCoro::Task<T> AttachmentService::sendDecoding(platform::UrlRequest request) const
{
    const QByteArray body = co_await successBody(std::move(request));
    json::DecodeResult<T> decoded = json::decode<T>(body);
    if (!decoded)
        throwUndecodable();
    co_return std::move(decoded).value();
}

} // namespace wyvra
