#include "Wyvra/cloudai/UsageRecords.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/OneShotCompletion.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "platform/json/JsonValue.h"
#include "platform/text/Characters.h"

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

QString errorDescriptionForRecord(const std::exception_ptr& error)
{
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const CloudAIError& cloudError) {
        description = cloudError.debugDescription();
    } catch (const std::exception& other) {
        description = QString::fromUtf8(other.what());
    } catch (...) {
        description = u"unknown error"_s;
    }
    return platform::leadingCharacters(description, 500);
}

void logUsage(const UsageOutcome& outcome, const std::exception_ptr& error)
{
    const bool share = WyvraDataService::shareAIContent();
    const bool success = !error;
    const QString result = success ? outcome.result : QString();
    const int tokens = outcome.tokensUsed.value_or(
        static_cast<int>((platform::characterCount(outcome.prompt) + platform::characterCount(result)) / 4));

    json::Value record = {
        {"provider", outcome.provider},
        {"requestType", outcome.requestType},
        {"model", outcome.model},
        {"prompt", share ? platform::leadingCharacters(outcome.prompt, 8000) : QString()},
        {"result", share && success ? platform::leadingCharacters(result, 16000) : QString()},
        {"success", success},
        {"latencyMs", static_cast<qint64>(outcome.started.elapsed())},
        {"tokensUsed", tokens},
        {"deviceId", WyvraDataService::deviceId()},
        {"source", "byok"},
        {"kind", outcome.kind},
    };
    if (const auto userId = WyvraDataService::currentUserId())
        record["userId"] = *userId;
    if (error)
        record["errorMessage"] = errorDescriptionForRecord(error);
    UsageTelemetry::shared().logUsage(QString::fromLatin1(logUsagePath), record);
}

} // namespace wyvra::CloudAIService
