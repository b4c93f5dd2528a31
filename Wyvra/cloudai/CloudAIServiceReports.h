#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "platform/json/Value.h"
#include "platform/network/UrlRequest.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The reports of cloud AI requests besides the usage records (UsageRecords.h): the raw error
// answers of providers and of the backend proxy, and the finished keyboard exchanges. All are
// fire-and-forget: none throws, none changes the outcome of the request it describes, and a
// report that cannot be sent is dropped.
namespace wyvra::CloudAIService {

inline constexpr auto clientErrorPath = "/api/v1/ai/log-client-error";
inline constexpr auto keyboardContextPath = "/api/v1/keyboard/context";

// POSTs the JSON object with the request (its URL, headers and timeout set) on the shared
// session and ignores the answer and any error: the way every report is sent.
QCoro::Task<void> sendReport(platform::UrlRequest request, json::Value body);

// POSTs the raw error answer of a provider or of the backend proxy, without the session token;
// strings shaped like provider keys are replaced first. Never throws.
QCoro::Task<void> logClientError(int statusCode, QString body, std::optional<QString> provider,
                                 std::optional<QString> model);
// The body as it leaves the device: provider keys ("sk-…", "gsk_…", "xai-…", "AIza…") replaced.
QString withoutProviderKeys(const QString& body);

// POSTs a finished keyboard exchange with the conversation key of now, with the session token when
// one is stored; nothing without a user id. Returns at once.
void logKeyboardContext(const QString& prompt, const QString& response, WyvraDataService::AIRequestType requestType);

// Records the exchange in the AI memory when memory is on, the scope is set and the response is
// not blank.
void recordKeyboardTurn(const std::optional<QString>& memoryScope, WyvraDataService::AIRequestType requestType,
                        const QString& prompt, const QString& response);

} // namespace wyvra::CloudAIService
