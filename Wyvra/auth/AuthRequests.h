#pragma once

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/KeychainService.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/Urls.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// How the account code addresses the backend: everything lives under /api/v1/auth/.
namespace wyvra::AuthRequests {

// The backend's address of `relativePath` (already percent-encoded) under /api/v1/auth/; invalid
// when none can be formed.
inline QUrl url(const QString& relativePath)
{
    return platform::appendingPath(WyvraDataService::backendBaseURL(), QStringLiteral("/api/v1/auth/") + relativePath);
}

// The session token of the signed-in user (moved from the own keyring when an older version left
// it there); nothing when there is none or it is empty.
inline std::optional<QString> sessionToken()
{
    std::optional<QString> token = KeychainService::authToken();
    if (token && token->isEmpty())
        return std::nullopt;
    return token;
}

// A request carrying the session token.
inline platform::UrlRequest authorised(QUrl address, QByteArray method, const QString& token,
                                       std::chrono::milliseconds timeout)
{
    return BackendClient::backendRequest(std::move(address), std::move(method), timeout, token);
}

} // namespace wyvra::AuthRequests
