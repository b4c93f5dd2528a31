#pragma once

#include "Wyvra/cloudai/FinishReasons.h"
#include "Wyvra/cloudai/ProviderRequest.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QString>

// One prompt to an outside provider with the user's own key, answered whole (no streaming): an
// OpenAI-compatible chat completion (OpenAI, Groq, xAI: the caller passes the endpoint), a Gemini
// content generation and an Anthropic message. The key travels only in a header, and only to the
// provider's endpoint. A failure status throws CloudAIError::httpError (after the response check
// reported it), an unreadable answer CloudAIError::parseError; transport errors pass unchanged.
namespace wyvra::CloudAIService {

// A whole answer of a provider, exactly as sent, and how it ended.
struct ProviderAnswer {
    QString text;
    StreamEnd end = StreamEnd::normal;
};

QCoro::Task<ProviderAnswer> completeOpenAICompatible(QString endpoint, ProviderPrompt prompt, double timeoutSeconds,
                                                     platform::UrlCancelToken cancel = {});
// The model id goes into the path (geminiEndpoint): an id that could change it is refused and
// nothing is sent.
QCoro::Task<ProviderAnswer> completeGemini(ProviderPrompt prompt, double timeoutSeconds,
                                           platform::UrlCancelToken cancel = {});
QCoro::Task<ProviderAnswer> completeAnthropic(ProviderPrompt prompt, double timeoutSeconds,
                                              platform::UrlCancelToken cancel = {});

} // namespace wyvra::CloudAIService
