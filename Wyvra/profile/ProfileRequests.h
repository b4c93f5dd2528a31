#pragma once

#include "platform/json/JsonValue.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The backend calls of the profile pages: the backend host and the path, a 60 s timeout, the
// session token as a bearer, JSON bodies. Without a token nothing is sent.
namespace wyvra::ProfileRequests {

// The request, or nothing without a session token or when the address cannot be formed.
std::optional<platform::UrlRequest> make(const QString& path, const QByteArray& method,
                                         const std::optional<json::Value>& body = std::nullopt);
// Sends it through the backend client; nothing when no answer came.
QCoro::Task<std::optional<platform::UrlDataResult>> send(platform::UrlRequest request);
// Makes and sends; the answer only when it was 2xx.
QCoro::Task<std::optional<QByteArray>> sendForSuccess(QString path, QByteArray method, std::optional<json::Value> body = std::nullopt);
// The body read as a JSON object; nothing for anything else.
std::optional<json::Value> object(const QByteArray& body);

} // namespace wyvra::ProfileRequests
