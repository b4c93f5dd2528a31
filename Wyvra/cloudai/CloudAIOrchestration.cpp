#include "Wyvra/cloudai/CloudAIOrchestration.h"

#include "Wyvra/cloudai/CloudAIError.h"
#include "platform/network/UrlError.h"
#include "platform/text/Characters.h"

#include <algorithm>
#include <cmath>

namespace wyvra {

using WyvraDataService::AIRequestType;

int CloudAIOrchestration::maxTokens(AIRequestType requestType, const QString& prompt)
{
    if (requestType == AIRequestType::wordPrediction)
        return 60;
    const double characters = static_cast<double>(platform::characterCount(prompt));
    const int estimate = static_cast<int>(std::ceil(std::ceil(characters / 3) * 1.3)) + 256;
    int floor = 512;
    switch (requestType) {
    case AIRequestType::smartAssist:
        floor = 1024;
        break;
    case AIRequestType::personalReply:
        floor = 400;
        break;
    case AIRequestType::assistant:
        floor = 1536;
        break;
    default:
        break;
    }
    return std::min(std::max(estimate, floor), 8192);
}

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

bool CloudAIOrchestration::isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::UrlError& urlError) {
        return urlError.code() == platform::UrlError::Cancelled;
    } catch (const CloudAIError& cloudError) {
        return cloudError.kind() == CloudAIError::Kind::networkError && isCancellation(cloudError.underlying());
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> CloudAIOrchestration::logClientError(int, QString, std::optional<QString>, std::optional<QString>)
{
    co_return;
}

} // namespace wyvra
