#pragma once

#include "Wyvra/cloudai/CloudAIServiceOneShot.h"
#include "Wyvra/core/ServiceSeam.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace wyvra {

// The calls of the one-shot completion and the response checks that their tests replace with
// recorders: the one-shot provider calls and the client-error report. The defaults are the real
// calls of CloudAIServiceOneShot.h and CloudAIServiceReports.h.
class CloudAIOrchestration : public ServiceSeam<CloudAIOrchestration> {
public:
    // One non-streamed answer from a provider with the user's key.
    virtual QCoro::Task<CloudAIService::ProviderAnswer>
    completeOpenAICompatible(QString url, CloudAIService::ProviderPrompt prompt, double timeoutSeconds,
                             platform::UrlCancelToken cancel);
    virtual QCoro::Task<CloudAIService::ProviderAnswer>
    completeGemini(CloudAIService::ProviderPrompt prompt, double timeoutSeconds, platform::UrlCancelToken cancel);
    virtual QCoro::Task<CloudAIService::ProviderAnswer>
    completeAnthropic(CloudAIService::ProviderPrompt prompt, double timeoutSeconds, platform::UrlCancelToken cancel);

    // Reports a failed answer (status, its raw body, provider and model when known) to the
    // backend's client-error log. Never throws.
    virtual QCoro::Task<void> logClientError(int statusCode, QString body, std::optional<QString> provider,
                                             std::optional<QString> model);
};

} // namespace wyvra
