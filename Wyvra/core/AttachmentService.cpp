/*
 * Talks to the backend's attachment endpoints and sends file bytes to an upload address. Backend
 * calls share one path: authorizedRequest builds the request with the session token, successBody
 * sends it and turns each failure into a sentence for the user, and sendDecoding parses the body.
 * The upload goes round that path, on the shared session. Nothing is kept between calls, so the
 * caller carries the attachment id and the address from step to step.
 */
#include "Wyvra/core/AttachmentService.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

using platform::UrlDataResult;
using platform::UrlRequest;
using platform::UrlSession;

namespace {

using AttachmentError = AttachmentService::AttachmentError;

// The user texts of this service.
namespace Texts {
// Translated at each call, so a translator installed later still takes effect; a static constant
// would keep the first language.
QString signIn() { return QCoreApplication::translate("AttachmentService", "Sign in to Wyvra to attach files."); }
QString unreachable()
{
    return QCoreApplication::translate("AttachmentService",
                                       "Couldn't reach Wyvra right now. Check your connection and try again.");
}
QString cannotPrepareUpload()
{
    return QCoreApplication::translate("AttachmentService", "Couldn't prepare the upload. Please try again.");
}
QString uploadUnfinished()
{
    return QCoreApplication::translate("AttachmentService",
                                       "The upload didn't finish. Check your connection and try again.");
}
} // namespace Texts

constexpr auto apiBase = "/api/v1"_L1;

// The answer wraps its list in an object, so the list cannot be decoded directly; profileFiles
// unwraps it.
struct ProfileFilesResponse {
    QList<AttachmentService::Meta> files;
    static constexpr auto jsonFields = std::tuple{json::field("files", &ProfileFilesResponse::files)};
};

// What a delete answers when it answers with a body at all. Neither `ok` nor the body is
// examined: the status alone says whether the file is gone.
struct Ack {
    std::optional<bool> ok;
    static constexpr auto jsonFields = std::tuple{json::field("ok", &Ack::ok)};
};

// Id 42 with the suffix "/ingest" gives "/ai/attachments/42/ingest"; without a suffix it is the
// path of the attachment itself.
QString attachmentPath(qint64 attachmentId, QLatin1StringView suffix = {})
{
    return u"/ai/attachments/"_s + QString::number(attachmentId) + suffix;
}

} // namespace

UrlRequest AttachmentService::authorizedRequest(const QString& path, const QByteArray& method,
                                                const std::optional<json::Value>& body) const
{
    const std::optional<QString> token = BackendClient::sessionToken();
    // appendingPath refuses a path without its leading "/".
    const QUrl url = platform::appendingPath(platform::appendingPath(WyvraDataService::backendBaseURL(), apiBase), path);
    // Both causes give the same sign-in sentence. When ingest, meta, profileFiles or remove makes
    // this call, the throw happens inside their coroutine, so their caller meets it on awaiting
    // the task.
    if (!token || !url.isValid())
        throw AttachmentError::friendly(Texts::signIn());

    UrlRequest request(url);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.method = method;
    request.timeout = 60s;
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader("Content-Type", "application/json");
    if (body) {
        if (std::optional<QByteArray> bytes = json::compactObject(*body))
            request.body = std::move(*bytes);
    }
    return request;
}

QCoro::Task<QByteArray> AttachmentService::successBody(UrlRequest request)
{
    UrlDataResult result;
    // Only the send stands in the try; the errors thrown further down for a bad status would
    // otherwise be replaced by the "unreachable" sentence.
    try {
        result = co_await BackendClient::send(std::move(request));
    } catch (...) {
        // Offline, timed out, cancelled: the user hears the same.
        throw AttachmentError::friendly(Texts::unreachable());
    }

    const int status = result.response.statusCode;
    if (result.response.isSuccess())
        co_return std::move(result.body);
    // Only a 4xx body is searched for a message to show. A 500, or a 404 whose body yields no
    // message, falls through to the generic sentence.
    if (status >= 400 && status <= 499) {
        if (std::optional<QString> message = FriendlyError::serverMessage(result.body))
            throw AttachmentError::friendly(std::move(*message));
    }
    throw AttachmentError::friendly(FriendlyError::genericMessage());
}

// Lives here rather than in the sendDecoding template, so that the header need not include
// FriendlyError.
void AttachmentService::throwUndecodable()
{
    throw AttachmentError::friendly(FriendlyError::genericMessage());
}

// The arguments are taken by value: the coroutine owns them, so the caller's originals may go away
// while the transfer runs.
QCoro::Task<> AttachmentService::upload(QByteArray data, QString uploadUrl, QString contentType) const
{
    // The address carries its own authorisation, so it must not travel in clear text; plain http
    // goes only to a loopback host (local setups).
    const QUrl url(uploadUrl, QUrl::StrictMode);
    if (platform::transportRefusal(url))
        throw AttachmentError::friendly(Texts::cannotPrepareUpload());

    UrlRequest request(url);
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.method = "PUT";
    request.setHeader("Content-Type", contentType.toUtf8());
    // Twice the 60 s of the JSON requests, as this one carries the file itself.
    request.timeout = 120s;

    // Going round BackendClient::send also skips its revocation check, so a refusal from the
    // upload address is not examined as a sign of a revoked session.
    const UrlDataResult result = co_await UrlSession::shared().upload(std::move(request), std::move(data));
    if (!result.response.isSuccess())
        throw AttachmentError::friendly(Texts::uploadUnfinished());
}

QCoro::Task<AttachmentService::Meta> AttachmentService::ingest(qint64 attachmentId) const
{
    co_return co_await sendDecoding<Meta>(authorizedRequest(attachmentPath(attachmentId, "/ingest"_L1), "POST"));
}

QCoro::Task<AttachmentService::Meta> AttachmentService::meta(qint64 attachmentId) const
{
    co_return co_await sendDecoding<Meta>(authorizedRequest(attachmentPath(attachmentId), "GET"));
}

QCoro::Task<QList<AttachmentService::Meta>> AttachmentService::profileFiles() const
{
    ProfileFilesResponse response =
        co_await sendDecoding<ProfileFilesResponse>(authorizedRequest(u"/ai/attachments/profile-files"_s, "GET"));
    co_return std::move(response.files);
}

// Awaits successBody directly instead of sendDecoding, which would report an empty body as an
// error.
QCoro::Task<> AttachmentService::remove(qint64 attachmentId) const
{
    // A 204 has no Ack, and a backend that answers 2xx has deleted the file whatever its body says.
    co_await successBody(authorizedRequest(attachmentPath(attachmentId), "DELETE"));
}

} // namespace wyvra
