#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/cloudai/TextAccumulator.h"
#include "platform/network/UrlCancelToken.h"
#include "platform/network/UrlRequest.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// One streamed answer from the backend's AI proxy (POST /api/v1/ai/proxy/stream, server-sent
// events). Each piece reaches the caller's handler on the main thread, in order, and the next
// line is read only after the handler returned. Cancelling `cancel` stops the request at once
// and the call throws platform::UrlError::Cancelled.
namespace wyvra::CloudAIService {

using ResetHandler = std::function<void()>;

inline constexpr auto proxyStreamPath = "/api/v1/ai/proxy/stream";
// The most a collecting caller keeps of an answer, in UTF-8 bytes.
inline constexpr qsizetype collectedAnswerLimit = 524288;

// What one proxy stream asks for.
struct ProxyStreamRequest {
    QString prompt;
    WyvraDataService::AIRequestType requestType = WyvraDataService::AIRequestType::assistant;
    std::optional<QList<int>> attachmentIds;
    bool voiceInput = false;
    QStringList integrationProviders;
    std::optional<QString> keyboardLanguage;
    std::optional<QString> targetLanguage;
    // A conversation key of its own ("oneshot-" + a new UUID) instead of the user's current one.
    bool oneShot = false;
};

// True when the answer ended normally, false when the backend reported the finish reason
// "length" or "blocked". Throws CloudAIError (a failure status, an error event, an answer cut
// off before "[DONE]") or the transport's platform::UrlError.
QCoro::Task<bool> streamViaProxy(ProxyStreamRequest request, ResetHandler onReset, DeltaHandler onDelta,
                                 platform::UrlCancelToken cancel = {});

// The collecting form: each piece is first added to `accumulator` (up to collectedAnswerLimit,
// not forced) and then handed to onDelta whether it was kept or not; a reset clears the
// accumulator and is then passed on to onReset when given.
QCoro::Task<bool> streamViaProxy(ProxyStreamRequest request, std::shared_ptr<TextAccumulator> accumulator,
                                 ResetHandler onReset, DeltaHandler onDelta, platform::UrlCancelToken cancel = {});

// A new UUID as upper-case text without braces: idempotency and one-shot conversation keys.
QString newUuidText();

// A JSON POST to the backend's AI proxy at `path`: the backend's headers, the session token when
// there is one and a new idempotency key. Throws CloudAIError::parseError for an unusable address.
platform::UrlRequest proxyRequest(const char* path);

} // namespace wyvra::CloudAIService
