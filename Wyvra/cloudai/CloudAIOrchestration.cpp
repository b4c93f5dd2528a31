#include "Wyvra/cloudai/CloudAIOrchestration.h"

#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"

namespace wyvra {

QCoro::Task<CloudAIService::ProviderAnswer> CloudAIOrchestration::completeOpenAICompatible(
    QString, QString, QString, QString, QString, int, double, double, platform::UrlCancelToken)
{
    throw CloudAIError::notConfigured();
    co_return {};
}

QCoro::Task<CloudAIService::ProviderAnswer> CloudAIOrchestration::completeGemini(QString, QString, QString, QString, int,
                                                                                 double, double, platform::UrlCancelToken)
{
    throw CloudAIError::notConfigured();
    co_return {};
}

QCoro::Task<CloudAIService::ProviderAnswer> CloudAIOrchestration::completeAnthropic(QString, QString, QString, QString, int,
                                                                                    double, double, platform::UrlCancelToken)
{
    throw CloudAIError::notConfigured();
    co_return {};
}

QCoro::Task<void> CloudAIOrchestration::logClientError(int statusCode, QString body, std::optional<QString> provider,
                                                       std::optional<QString> model)
{
    co_await CloudAIService::logClientError(statusCode, std::move(body), std::move(provider), std::move(model));
}

} // namespace wyvra
