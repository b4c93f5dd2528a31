/*
 * Builds the library sync's authorised requests, sends them and forms the id texts and per-user
 * defaults keys. Callers get a request from makeRequest and hand it to send, which passes it to
 * BackendClient, reports the outcome to BackendReachability and rethrows failures for the caller
 * to catch. A lost connection also sets one flag shared by all requests, which stays set until
 * clearUnanswered, so a pass can be judged as a whole.
 */
#include "Wyvra/sync/SyncRequests.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/BackendRequests.h"

#include "platform/network/UrlError.h"
#include "platform/notify/NotificationCenter.h"

#include <QJsonDocument>

namespace wyvra::LibrarySync {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text)
{
    // 32 hex digits and four hyphens. With the hyphen positions checked below, exactly 32 nibbles
    // fill the 16 bytes.
    if (text.size() != 36)
        return std::nullopt;
    // Read as it is checked: every pass reads the id of every listed document.
    uchar bytes[16] = {};
    int nibble = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            return std::nullopt;
        // Two digits make a byte, the high one first: "A7" gives 0x0A, then 0x0A << 4 | 7 = 0xA7.
        bytes[nibble / 2] = uchar(bytes[nibble / 2] << 4 | value);
        ++nibble;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
}

QString documentPath(const QUuid& id)
{
    return QStringLiteral("/documents/by-uuid/") + uuidText(id);
}

std::optional<platform::UrlRequest> makeRequest(const QString& path, QByteArray method,
                                                const std::optional<QJsonObject>& body)
{
    // Without a session there is no request, and callers treat that as nothing to do or not
    // uploaded.
    const std::optional<QString> token = BackendClient::sessionToken();
    if (!token)
        return std::nullopt;
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QStringLiteral("/api/v1") + path, std::move(method), std::chrono::seconds(60), token);
    if (!request)
        return std::nullopt;
    request->setHeader("Content-Type", "application/json");
    if (body)
        request->body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    return request;
}

namespace {

bool anyUnanswered = false; // main thread

} // namespace

QCoro::Task<platform::UrlDataResult> send(platform::UrlRequest request, bool longRunning, std::optional<bool> retry)
{
    try {
        platform::UrlDataResult reply = co_await BackendClient::send(std::move(request), longRunning, retry);
        // Any reply counts as contact with the backend. Its status is not looked at here, so
        // callers still check isSuccess.
        BackendReachability::noteSuccess();
        co_return reply;
    } catch (const platform::UrlError& error) {
        // Other errors pass through without touching the gate or the flag.
        if (BackendReachability::isConnectivityError(error)) {
            // One step of the gate per outage, not one per request of a pass.
            if (!BackendReachability::isBackingOff())
                BackendReachability::noteFailure();
            // Set before the post, so an observer that calls unanswered() already sees true.
            anyUnanswered = true;
            platform::NotificationCenter::shared().post(QString::fromLatin1(requestUnanswered));
        }
        throw;
    }
}

bool unanswered()
{
    return anyUnanswered;
}

void clearUnanswered()
{
    anyUnanswered = false;
}

// For callers that captured a scope before a wait and must go on using that user's key.
QString scopedKey(const char* prefix, const QString& scope)
{
    return QString::fromLatin1(prefix) + scope;
}

QString scopedKey(const char* prefix)
{
    return scopedKey(prefix, WyvraDataService::userScope());
}

} // namespace wyvra::LibrarySync
