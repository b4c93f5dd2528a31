#pragma once

#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

// The request building that the backend client's own small calls share (usage, providers,
// generated images, GIFs). They run on their own short-timeout session, not through
// BackendClient::send: no repeat, and each call says whether its answers pass the revocation
// check. None of them throws; a failure is false or nothing and the caller decides what to show.
namespace wyvra::BackendClient {

// A request to `url` on the backend with the backend's headers, the protocol's cache policy, the
// method and the timeout, and "Authorization" when a non-empty token is given.
platform::UrlRequest backendRequest(QUrl url, QByteArray method, std::chrono::milliseconds timeout,
                                    const std::optional<QString>& token = std::nullopt);

// The stored session token; nothing when there is none or it is empty.
std::optional<QString> sessionToken();

// backendRequest for `path` (beginning with "/", already percent-encoded, a query may follow) on
// the backend's address; nothing when the path does not form a URL.
std::optional<platform::UrlRequest> requestForPath(const QString& path, QByteArray method,
                                                   std::chrono::milliseconds timeout,
                                                   const std::optional<QString>& token);

// Ephemeral, 10 s request timeout, fails at once without a network, no extra headers: each
// request gets the backend's headers itself. One per process.
const platform::UrlSession& quickSession();

// An authorised JSON request to `path` (beginning with "/", already percent-encoded) on the
// backend. True when the backend answered with a status from 200 to 299; the answer's body is not
// read and not checked for revocation. Nothing is sent (false) without a stored session token,
// for a path that does not form a URL, or for a body that is not a JSON object or cannot be
// written as JSON.
QCoro::Task<bool> sendJSON(QString path, QByteArray method, std::optional<json::Value> body,
                           std::chrono::milliseconds timeout);

// An authorised GET (sent without "Authorization" when no token is stored) of one JSON answer,
// decoded as T. Every answer passes the revocation check, whatever its status; nothing for any
// failure: an error, a status outside 200 to 299, or a body that does not decode.
template <typename T>
QCoro::Task<std::optional<T>> getDecoded(QString path);

namespace detail {

enum class RevocationCheck { skipped, applied };

// GET of `path` on the quick session with the backend's headers, `timeout` and, when a token is
// stored, "Authorization". The body of a 2xx answer (possibly empty); nothing otherwise.
QCoro::Task<std::optional<QByteArray>> authorisedGet(QString path, std::chrono::milliseconds timeout,
                                                     RevocationCheck check);

} // namespace detail

template <typename T>
QCoro::Task<std::optional<T>> getDecoded(QString path)
{
    const std::optional<QByteArray> body =
        co_await detail::authorisedGet(std::move(path), std::chrono::seconds(10), detail::RevocationCheck::applied);
    if (!body)
        co_return std::nullopt;
    co_return json::decode<T>(*body).toOptional();
}

} // namespace wyvra::BackendClient
