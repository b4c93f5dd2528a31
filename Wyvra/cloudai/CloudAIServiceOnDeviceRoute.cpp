/*
 * Streams an answer for the on-device service through the backend's AI proxy. The text becomes a
 * full user prompt, with the profile where the request type allows it, and the callbacks are
 * handed on to the proxy stream, whose result is returned.
 */
#include "Wyvra/cloudai/CloudAIServiceOnDeviceRoute.h"

#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/ProxyStream.h"

namespace wyvra::CloudAIService {

QCoro::Task<bool> ProxyAnswerRoute::streamAnswer(QString text, WyvraDataService::AIRequestType type,
                                                 std::function<void(const QString&)> onDelta, std::function<void()> onReset)
{
    // The assistant's answers may draw on its memory; corrections never do.
    const std::optional<QString> memoryScope =
        type == AIRequestType::assistant ? std::optional<QString>(QStringLiteral("assistant")) : std::nullopt;
    ProxyStreamRequest request;
    request.prompt = buildUserPrompt(text, type, memoryScope, true, std::nullopt, std::nullopt);
    request.requestType = type;
    request.integrationProviders = {};
    co_return co_await streamViaProxy(std::move(request), std::move(onReset), std::move(onDelta));
}

void installOnDeviceRoute()
{
    // Static, because install gets just the address.
    static ProxyAnswerRoute route;
    CloudAnswerRoute::install(&route);
}

} // namespace wyvra::CloudAIService
