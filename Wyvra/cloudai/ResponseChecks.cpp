/*
 * Turns a failure status into a thrown error before a caller reads the answer. Both checks return
 * at once below 400; otherwise they show the raw bytes to the session-revocation record, make text
 * of them, start the client-error report and throw, in that order. One pulls the body chunk by
 * chunk up to a limit, the other is handed it whole. The report is posted to the main thread, so
 * the throw doesn't wait for it.
 */
#include "Wyvra/cloudai/ResponseChecks.h"

#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/cloudai/CloudAIOrchestration.h"
#include "Wyvra/core/SessionRevocation.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlByteStream.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"
#include "platform/time/MainThread.h"

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

namespace {

// Where a UTF-8 text cut at an arbitrary byte stops being whole: the start of a trailing
// sequence that announces more bytes than follow it; the size when the end is whole.
qsizetype wholeCharactersEnd(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    // Three steps back are enough, since an incomplete UTF-8 character holds at most three bytes.
    // For 'a', E2, 82 the lead E2 is met at back 2 but needs 3, so the result is 1 and only 'a'
    // stays.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    // Reached for empty input, or when only continuation bytes were seen: the end of a whole
    // four-byte character, or invalid text.
    return size;
}

// The selected provider and its chosen model: what the client-error log is told of a failure.
void reportFailure(int statusCode, const QString& bodyText)
{
    // Asked for at the moment of failure, so this is the current selection, not one taken from the
    // request. With none selected, both fields stay empty.
    const auto provider = WyvraDataService::cloudAIProvider();
    startClientErrorLog(statusCode, bodyText, provider ? std::optional(WyvraDataService::rawValue(*provider)) : std::nullopt,
                        provider ? WyvraDataService::cloudModel(*provider) : std::nullopt);
}

} // namespace

std::optional<QByteArray> decodeBase64Strictly(const QString& text)
{
    if (text.contains(u'\n') || text.contains(u'\r'))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

QString errorBodyText(QByteArray body, bool cut)
{
    if (cut && !QByteArrayView(body).isValidUtf8())
        body.truncate(wholeCharactersEnd(body));
    // Checked again because dropping the tail doesn't cure bad bytes further in.
    if (!QByteArrayView(body).isValidUtf8())
        return u"unknown error"_s;
    return QString::fromUtf8(body);
}

void startClientErrorLog(int statusCode, const QString& body, const std::optional<QString>& provider,
                         const std::optional<QString>& model)
{
    // Captured by value: the caller throws right after, and its strings are gone when this runs.
    platform::MainThread::post([=] { CloudAIOrchestration::shared().logClientError(statusCode, body, provider, model); });
}

QCoro::Task<void> checkStreamResponse(const platform::UrlResponse& response, platform::UrlByteStream& body,
                                      const platform::UrlRequest* request)
{
    if (response.statusCode < 400)
        co_return;

    QByteArray bytes;
    try {
        while (bytes.size() < maxStreamErrorBodyBytes) {
            const std::optional<QByteArray> chunk = co_await body.next();
            if (!chunk)
                break;
            // Trims the last chunk so the limit is never passed: with 8,190 bytes held, a 100-byte
            // chunk adds 3.
            bytes.append(chunk->left(maxStreamErrorBodyBytes - bytes.size()));
        }
    } catch (const platform::UrlError& error) {
        // Built anew to carry the request's URL, or an empty one when there is no request.
        if (error.code() == platform::UrlError::Cancelled)
            throw platform::UrlError(platform::UrlError::Cancelled, request ? request->url : QUrl());
        // Any other failure: what arrived is the body.
    }

    SessionRevocation::recordIfRevoked(&response, bytes, request);
    // A body of exactly the limit also counts as cut, which changes nothing when it is valid
    // UTF-8.
    const QString text = errorBodyText(bytes, bytes.size() >= maxStreamErrorBodyBytes);
    reportFailure(response.statusCode, text);
    throw CloudAIError::httpError(response.statusCode, text);
}

void checkProviderResponse(const platform::UrlResponse& response, const QByteArray& body,
                           const platform::UrlRequest* request)
{
    if (response.statusCode < 400)
        return;
    SessionRevocation::recordIfRevoked(&response, body, request);
    // Nothing was cut here, so an incomplete last character makes the whole text "unknown error".
    const QString text = errorBodyText(body, false);
    reportFailure(response.statusCode, text);
    throw CloudAIError::httpError(response.statusCode, text);
}

CloudAIError proxyStreamFailure(const QString& message, const std::optional<QString>& code,
                                const platform::UrlRequest* request)
{
    const QString path = request && !request->url.path().isEmpty() ? request->url.path() : u"/api/v1/ai/proxy/stream"_s;
    json::Value body = {{"statusCode", 502}, {"error", "StreamError"}, {"message", message}, {"path", path}};
    if (code)
        body["code"] = *code;
    const std::optional<QByteArray> text = json::compactObject(body);
    // If the object can't be written as JSON, the bare message becomes the body.
    return CloudAIError::httpError(502, text ? QString::fromUtf8(*text) : message);
}

} // namespace wyvra::CloudAIService
