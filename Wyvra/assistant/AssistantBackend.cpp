/*
 * Builds authorised backend requests in layers: sessionToken finds a token, request hands it to
 * BackendClient, and jsonRequest adds a body to what request made. A missing token or a request
 * that could not be formed travels up as an empty optional.
 */
#include "Wyvra/assistant/AssistantBackend.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/KeychainService.h"

namespace wyvra::AssistantBackend {

std::optional<QString> sessionToken()
{
    // An empty token counts as none, so an empty string in the app group's store still lets the
    // keychain be asked.
    if (std::optional<QString> token = WyvraDataService::authToken(); token && !token->isEmpty())
        return token;
    if (std::optional<QString> token = KeychainService::authToken(); token && !token->isEmpty())
        return token;
    return std::nullopt;
}

std::optional<platform::UrlRequest> request(const QString& path, const QByteArray& method,
                                            std::chrono::milliseconds timeout)
{
    const std::optional<QString> token = sessionToken();
    if (!token)
        return std::nullopt;
    return BackendClient::requestForPath(path, method, timeout, token);
}

std::optional<platform::UrlRequest> jsonRequest(const QString& path, const QByteArray& body,
                                                std::chrono::milliseconds timeout)
{
    std::optional<platform::UrlRequest> made = request(path, "POST", timeout);
    if (!made)
        return std::nullopt;
    made->setHeader("Content-Type", "application/json");
    made->body = body;
    return made;
}

} // namespace wyvra::AssistantBackend
