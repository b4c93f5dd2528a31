#pragma once

#include "platform/network/UrlRequest.h"
#include "platform/network/UrlSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// The requests of the library sync and the per-user keys it keeps in the standard defaults.
namespace wyvra::LibrarySync {

// The standard upper-case UUID text, without braces: how document and sticker ids travel.
QString uuidText(const QUuid& id);
// A UUID from its 8-4-4-4-12 text (either case) and nothing else: braces, URNs and other forms a
// lenient reader would take are refused, so that a path is only ever built from a real id.
std::optional<QUuid> uuidFromText(const QString& text);
// "/documents/by-uuid/" and the id's text.
QString documentPath(const QUuid& id);

// A request for `path` (beginning with "/", a query may follow) under the backend's /api/v1:
// 60 s, "Authorization" with the session token, "Content-Type: application/json", and the body
// written as compact JSON when one is given. Nothing without a session token, or when the path
// forms no URL.
std::optional<platform::UrlRequest> makeRequest(const QString& path, QByteArray method,
                                                const std::optional<QJsonObject>& body = std::nullopt);

// Sends a request of the sync as BackendClient::send does and tells the back-off gate
// (BackendReachability) whether the backend answered. A request that got no answer is remembered
// until clearUnanswered(), and posts requestUnanswered (no object, main thread).
QCoro::Task<platform::UrlDataResult> send(platform::UrlRequest request, bool longRunning = false,
                                          std::optional<bool> retry = std::nullopt);
inline constexpr auto requestUnanswered = "wyvraLibraryRequestUnanswered";
// Whether a request of the sync went without an answer since the last clearUnanswered().
bool unanswered();
void clearUnanswered();

// `prefix` followed by the current user scope.
QString scopedKey(const char* prefix);
QString scopedKey(const char* prefix, const QString& scope);

} // namespace wyvra::LibrarySync
