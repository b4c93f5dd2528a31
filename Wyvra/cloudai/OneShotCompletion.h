#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/cloudai/CloudAIRecords.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QString>

// A whole answer for one text in a single request: through the backend's AI proxy, or with the
// user's own key when the user prefers it and has a key for the selected provider (that route
// also reports a usage record). Errors are CloudAIError or the transport's, unchanged.
namespace wyvra::CloudAIService {

inline constexpr auto proxyCompletePath = "/api/v1/ai/proxy/complete";

QCoro::Task<CloudAIResult> completeOnce(QString text, WyvraDataService::AIRequestType requestType,
                                        platform::UrlCancelToken cancel = {});

// The proxy's "result" text, unchanged.
QCoro::Task<QString> completeViaProxy(QString text, WyvraDataService::AIRequestType requestType,
                                      platform::UrlCancelToken cancel = {});

// The selected provider's trimmed answer, with the user's key.
QCoro::Task<QString> completeWithOwnKey(QString system, QString prompt, WyvraDataService::AIRequestType requestType,
                                        platform::UrlCancelToken cancel = {});

// The answer trimmed, and what to offer: for a word prediction up to five trimmed, non-empty
// comma-separated words, for any other type the whole trimmed answer.
CloudAIResult resultFromText(const QString& text, WyvraDataService::AIRequestType requestType);

// The time a one-shot request may take: 35 s plus 6 s per 1,000 characters, at most 150 s.
double oneShotTimeoutSeconds(const QString& text);

} // namespace wyvra::CloudAIService
