/*
 * Carries one attachment from the server's upload address to an ingested id. putAttachment checks
 * the address answer and starts the PUT in runPut, whose outcome reaches finishPut; that asks for
 * the ingest, and readIngestReply turns the last answer into the id or an error. A single
 * completion is moved from step to step, so each step must either call it or hand it on. The
 * upload rule in isAllowedUploadUrl guards both the first address and later redirects.
 */
#include "Wyvra_Assistant/AIClient.h"

#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <QCoroTask>

#include <atomic>

using namespace Qt::StringLiterals;

// The upload of an attachment: the upload-address answer, the PUT of the bytes, the ingest request.
namespace wyvra::assistant {

namespace {

constexpr auto finishedUploadFailed = "The upload didn't finish. Check your connection and try again.";
constexpr auto unreadableFile = "Wyvra couldn't read this file. Try another one.";
constexpr auto validationFailed = "Couldn't attach the file. Please try again.";

// One flag for the whole process, created on first use. It is atomic, so setLoopbackUploadsAllowed
// and the address check may run on different threads.
std::atomic<bool>& loopbackAllowed()
{
    static std::atomic<bool> allowed{false};
    return allowed;
}

// Queues the completion on the application's event loop, so a caller of putAttachment never sees
// it run before that call has returned, even when the reply is refused at once.
void deliverUpload(AIClient::UploadReply reply, AIClient::UploadCompletion completion)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [reply = std::move(reply), completion = std::move(completion)]() mutable { completion(std::move(reply)); },
                              Qt::QueuedConnection);
}

// The request, bytes and completion are taken by value because the coroutine outlives the call
// that started it; references would dangle after the first suspension.
QCoro::Task<> runPut(platform::UrlRequest request, QByteArray data, int attachmentId, AIClient::UploadCompletion completion)
{
    bool transportError = false;
    int status = 0;
    try {
        const platform::UrlDataResult result = co_await platform::UrlSession::shared().upload(std::move(request), std::move(data));
        status = result.response.statusCode;
    } catch (const std::exception&) {
        transportError = true;
    }
    AIClient::finishPut(transportError, status, attachmentId, std::move(completion));
}

} // namespace

// An https address with a host passes whatever the host is. Plain http needs both the flag and a
// loopback host, and other schemes are refused.
bool AIClient::isAllowedUploadUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https"_s)
        return true;
    // The user's file never travels in clear text; only a test's own server on this machine may
    // take it over http.
    return loopbackAllowed() && url.scheme() == u"http"_s && platform::isLoopback(url);
}

void AIClient::setLoopbackUploadsAllowed(bool allowed)
{
    loopbackAllowed() = allowed;
}

// Matches fragments of the message and swaps the whole text for a general one; an error without
// these fragments goes through unchanged.
AIClient::AIError AIClient::friendlyUploadError(const AIError& error)
{
    // The server's validation texts name fields the user knows nothing about.
    if (error.message.contains(u"must be"_s) || error.message.contains(u"should not"_s) || error.message.contains(u"property "_s))
        return {QString::fromUtf8(validationFailed), false};
    return error;
}

void AIClient::putAttachment(const Reply& reply, const QString& mime, const QByteArray& data, UploadCompletion completion)
{
    if (!reply.ok()) {
        deliverUpload(UploadReply::failure(friendlyUploadError(reply.error)), std::move(completion));
        return;
    }
    const nlohmann::json& grant = *reply.object;
    // The types are checked before any get, because nlohmann's get throws when the JSON value has
    // another type.
    const bool hasId = grant.contains("attachmentId") && grant["attachmentId"].is_number_integer();
    const bool hasUrl = grant.contains("uploadUrl") && grant["uploadUrl"].is_string();
    // A missing or non-string address leaves an empty QUrl, which isAllowedUploadUrl refuses, so
    // both cases end in the generic error below.
    const QUrl url = hasUrl ? QUrl(QString::fromStdString(grant["uploadUrl"].get<std::string>()), QUrl::StrictMode) : QUrl();
    if (!hasId || !isAllowedUploadUrl(url)) {
        deliverUpload(UploadReply::failure({QString::fromUtf8(genericMessage), false}), std::move(completion));
        return;
    }
    const int attachmentId = grant["attachmentId"].get<int>();
    platform::UrlRequest request(url);
    request.method = "PUT";
    request.cachePolicy = platform::UrlCachePolicy::UseProtocolCachePolicy;
    request.timeout = std::chrono::seconds(60);
    request.setHeader("Content-Type", mime.toUtf8());
    // A redirect may not take the bytes anywhere the first address could not go.
    request.allowsRedirect = [](const QUrl& next) { return isAllowedUploadUrl(next); };
    QCoro::connect(runPut(std::move(request), data, attachmentId, std::move(completion)), QCoreApplication::instance(), [] {});
}

void AIClient::finishPut(bool transportError, int status, int attachmentId, UploadCompletion completion)
{
    // The client's state and its requests belong to the main thread.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [transportError, status, attachmentId, completion = std::move(completion)]() mutable {
                finishPut(transportError, status, attachmentId, std::move(completion));
            },
            Qt::QueuedConnection);
        return;
    }
    // When the upload threw, status is still 0. Only 200 to 299 goes on to the ingest; a 304 or
    // 403, for instance, ends here.
    if (transportError || status < 200 || status > 299) {
        deliverUpload(UploadReply::failure({QString::fromUtf8(finishedUploadFailed), false}), std::move(completion));
        return;
    }
    // The id fills %1: attachment 42 posts to /api/v1/ai/attachments/42/ingest with an empty JSON
    // object.
    send(u"/api/v1/ai/attachments/%1/ingest"_s.arg(attachmentId), nlohmann::json::object(), std::chrono::seconds(60),
         [completion = std::move(completion)](Reply reply) mutable { readIngestReply(reply, std::move(completion)); });
}

// Success needs both a status of exactly "ready" and an integer id. An answer that arrived but
// lacks either is reported as an unreadable file, while a failed request keeps its own error.
void AIClient::readIngestReply(const Reply& reply, UploadCompletion completion)
{
    if (!reply.ok()) {
        completion(UploadReply::failure(friendlyUploadError(reply.error)));
        return;
    }
    const nlohmann::json& answer = *reply.object;
    const bool ready = answer.contains("status") && answer["status"].is_string() && answer["status"].get<std::string>() == "ready";
    if (ready && answer.contains("id") && answer["id"].is_number_integer()) {
        completion(UploadReply::success(answer["id"].get<int>()));
        return;
    }
    completion(UploadReply::failure({QString::fromUtf8(unreadableFile), false}));
}

} // namespace wyvra::assistant
