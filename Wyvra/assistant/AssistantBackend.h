#pragma once

#include "platform/network/UrlRequest.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// The assistant's backend requests: the session token (the app group's, else the keychain's) and
// an authorised request to a path on the backend host.
namespace wyvra::AssistantBackend {

std::optional<QString> sessionToken();

// `method` to `path` on the backend with the backend's headers, the timeout and "Authorization"
// with the session token; nothing without a token or when the address does not form.
std::optional<platform::UrlRequest> request(const QString& path, const QByteArray& method,
                                            std::chrono::milliseconds timeout);
// The same with a JSON body ("Content-Type: application/json").
std::optional<platform::UrlRequest> jsonRequest(const QString& path, const QByteArray& body,
                                                std::chrono::milliseconds timeout);

} // namespace wyvra::AssistantBackend
