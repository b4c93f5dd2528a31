#pragma once

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/Urls.h"

#include <QString>
#include <QUrl>

#include <chrono>

// How the account code addresses the backend: everything lives under /api/v1/auth/.
namespace wyvra::AuthRequests {

// The backend's address of `relativePath` (already percent-encoded) under /api/v1/auth/; invalid
// when none can be formed.
inline QUrl url(const QString& relativePath)
{
    return platform::appendingPath(WyvraDataService::backendBaseURL(), QStringLiteral("/api/v1/auth/") + relativePath);
}

// A request carrying the session token.
inline platform::UrlRequest authorised(QUrl address, QByteArray method, const QString& token,
                                       std::chrono::milliseconds timeout)
{
    return BackendClient::backendRequest(std::move(address), std::move(method), timeout, token);
}

} // namespace wyvra::AuthRequests
