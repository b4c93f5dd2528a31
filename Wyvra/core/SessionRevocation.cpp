/*
 * Filters answers down to the backend's own report of a revoked session, then stores the end of
 * the token concerned in the shared defaults and posts a notification. The account side can later
 * ask whether the record names a given token and clear it. Writing and comparing both shorten the
 * token with recordOf(), so the two must keep using the same cut.
 */
#include "Wyvra/core/SessionRevocation.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/JsonValue.h"
#include "platform/log/Log.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/MainThread.h"

using namespace Qt::StringLiterals;

namespace wyvra::SessionRevocation {

namespace {

constexpr qsizetype recordedSuffixLength = 24;

// Only the backend can revoke our session. An outside provider answering 401 with the same code
// must not make us record its bearer value, which is the user's own provider key.
bool isFromBackend(const platform::UrlResponse& response, const platform::UrlRequest* request)
{
    // The host the request was sent to decides; the response's host serves only when no request
    // was given. An empty host on either side never matches, so two missing hosts do not count as
    // equal.
    const QString host = request ? request->url.host() : response.url.host();
    const QString backendHost = WyvraDataService::backendBaseURL().host();
    return !host.isEmpty() && !backendHost.isEmpty() && host.compare(backendHost, Qt::CaseInsensitive) == 0;
}

// The token the request carried comes before the stored one, which may have been replaced while
// the request was under way. "Bearer abc" gives "abc"; without such a header the stored token is
// used.
std::optional<QString> revokedToken(const platform::UrlRequest* request)
{
    static constexpr QByteArrayView bearer = "Bearer ";
    if (request) {
        if (const auto authorization = request->header("Authorization"); authorization && authorization->startsWith(bearer))
            return QString::fromUtf8(authorization->mid(bearer.size()));
    }
    return WyvraDataService::authToken();
}

QString recordOf(const QString& token)
{
    // A token of 24 characters or fewer is recorded whole.
    return token.right(recordedSuffixLength);
}

} // namespace

bool isRecordedFor(const QString& token)
{
    const auto defaults = WyvraDataService::sharedDefaults();
    // Without a suite or a record the answer is false.
    const auto record = defaults ? defaults->string(QString::fromLatin1(recordKey)) : std::nullopt;
    return record && *record == recordOf(token);
}

void clearRecord()
{
    if (const auto defaults = WyvraDataService::sharedDefaults())
        defaults->remove(QString::fromLatin1(recordKey));
}

bool isRevoked(int statusCode, const QByteArray& body)
{
    // Both are required: a 401 with another code or none is not a revocation.
    return statusCode == 401 && json::textMember(body, "code") == u"session_revoked"_s;
}

void recordIfRevoked(const platform::UrlResponse* response, const QByteArray& body, const platform::UrlRequest* request)
{
    if (!response || !isRevoked(response->statusCode, body) || !isFromBackend(*response, request))
        return;
    const std::optional<QString> token = revokedToken(request);
    // An empty token would leave an empty record that names no session.
    if (!token || token->isEmpty())
        return;

    if (const auto defaults = WyvraDataService::sharedDefaults())
        defaults->setString(QString::fromLatin1(recordKey), recordOf(*token));
    log::info(log::auth(), u"[SessionRevocation] the backend revoked the session"_s);

    // Observers run on the main thread, after the record is written.
    platform::MainThread::post([] { platform::NotificationCenter::shared().post(QString::fromLatin1(recordedNotification)); });
}

} // namespace wyvra::SessionRevocation
