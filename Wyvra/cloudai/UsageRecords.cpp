#include "Wyvra/cloudai/UsageRecords.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlError.h"
#include "platform/text/Characters.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

namespace {

constexpr qsizetype promptLimit = 8000;
constexpr qsizetype resultLimit = 16000;
constexpr qsizetype errorLimit = 500;

std::mutex deviceIdLock;
std::optional<QString> cachedDeviceId;

// Read once per process run: the records of one run name one device.
QString recordDeviceId()
{
    std::lock_guard lock(deviceIdLock);
    if (!cachedDeviceId)
        cachedDeviceId = WyvraDataService::deviceId();
    return *cachedDeviceId;
}

} // namespace

QString errorDescriptionForRecord(const std::exception_ptr& error)
{
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const CloudAIError& cloudError) {
        description = cloudError.debugDescription();
    } catch (const platform::UrlError& urlError) {
        description = u"URLError(code: %1, %2)"_s.arg(urlError.code()).arg(urlError.message());
    } catch (const std::exception& other) {
        description = QString::fromUtf8(other.what());
    } catch (...) {
        description = u"unknown error"_s;
    }
    // Provider error bodies travel inside the description: keys go before it leaves the device.
    return platform::leadingCharacters(withoutProviderKeys(description), errorLimit);
}

UsageRecord usageRecord(const UsageOutcome& outcome, const std::exception_ptr& error)
{
    const bool share = WyvraDataService::shareAIContent();
    const bool success = !error;
    const QString result = success ? outcome.result : QString();

    UsageRecord record;
    record.provider = outcome.provider;
    record.requestType = outcome.requestType;
    record.model = outcome.model;
    record.prompt = share ? platform::leadingCharacters(outcome.prompt, promptLimit) : QString();
    record.result = share && success && outcome.kind != u"image"_s ? platform::leadingCharacters(result, resultLimit)
                                                                    : QString();
    record.success = success;
    record.latencyMs = outcome.started.isValid() ? outcome.started.elapsed() : 0;
    record.tokensUsed = outcome.tokensUsed.value_or(
        static_cast<int>((platform::characterCount(outcome.prompt) + platform::characterCount(result)) / 4));
    record.deviceId = recordDeviceId();
    record.kind = outcome.kind;
    record.userId = WyvraDataService::currentUserId();
    if (error)
        record.errorMessage = errorDescriptionForRecord(error);
    return record;
}

void logUsage(const UsageOutcome& outcome, const std::exception_ptr& error)
{
    if (outcome.requestType == WyvraDataService::AIRequestType::wordPrediction || isCancellation(error))
        return;
    const json::Result<json::Value> object = json::toJson(usageRecord(outcome, error));
    if (object.ok())
        UsageTelemetry::shared().logUsage(QString::fromLatin1(usageLogPath), object.value());
}

bool isCancellation(const std::exception_ptr& error)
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

void resetUsageForTesting()
{
    std::lock_guard lock(deviceIdLock);
    cachedDeviceId.reset();
}

} // namespace wyvra::CloudAIService
