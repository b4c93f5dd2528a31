/*
 * Forwards each overridable call to the CloudAIService function of the same name, adding no logic
 * of its own. Callers go through the virtual methods, so a subclass can stand in for the provider
 * calls and the error report.
 */
#include "Wyvra/cloudai/CloudAIOrchestration.h"

#include "Wyvra/cloudai/CloudAIServiceReports.h"

namespace wyvra {

QCoro::Task<CloudAIService::ProviderAnswer>
CloudAIOrchestration::completeOpenAICompatible(QString url, CloudAIService::ProviderPrompt prompt, double timeoutSeconds,
                                               platform::UrlCancelToken cancel)
{
    // The arguments are taken by value and live in this coroutine's frame until they are moved on.
    // An exception from the awaited call passes through to the caller unchanged.
    co_return co_await CloudAIService::completeOpenAICompatible(std::move(url), std::move(prompt), timeoutSeconds,
                                                                std::move(cancel));
}

QCoro::Task<CloudAIService::ProviderAnswer>
CloudAIOrchestration::completeGemini(CloudAIService::ProviderPrompt prompt, double timeoutSeconds,
                                     platform::UrlCancelToken cancel)
{
    co_return co_await CloudAIService::completeGemini(std::move(prompt), timeoutSeconds, std::move(cancel));
}

QCoro::Task<CloudAIService::ProviderAnswer>
CloudAIOrchestration::completeAnthropic(CloudAIService::ProviderPrompt prompt, double timeoutSeconds,
                                        platform::UrlCancelToken cancel)
{
    co_return co_await CloudAIService::completeAnthropic(std::move(prompt), timeoutSeconds, std::move(cancel));
}

QCoro::Task<void> CloudAIOrchestration::logClientError(int statusCode, QString body, std::optional<QString> provider,
                                                       std::optional<QString> model)
{
    // Awaited rather than started and dropped, so the caller resumes only when the report call has
    // finished.
    co_await CloudAIService::logClientError(statusCode, std::move(body), std::move(provider), std::move(model));
}

} // namespace wyvra
