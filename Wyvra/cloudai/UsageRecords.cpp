/*
 * Builds the usage record of a finished request from its outcome and an optional error, where a
 * null error means success. Logging drops cancelled requests first, so they count neither as
 * success nor as failure.
 */
#include "Wyvra/cloudai/UsageRecords.h"

#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "platform/network/UrlError.h"
#include "platform/text/Characters.h"


using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

namespace {

// Applied after provider keys are removed; cutting first could leave part of a key that the
// removal no longer recognises.
constexpr qsizetype errorLimit = 500;

} // namespace

QString errorDescriptionForRecord(const std::exception_ptr& error)
{
    QString description;
    try {
        // The error must not be null here; byokUsage calls this only when one is set.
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

UsageTelemetry::BYOKUsage byokUsage(const UsageOutcome& outcome, const std::exception_ptr& error)
{
    const bool success = !error;
    UsageTelemetry::BYOKUsage usage;
    usage.provider = outcome.provider;
    usage.model = outcome.model;
    usage.type = outcome.requestType;
    usage.prompt = outcome.prompt;
    // Left empty for images and for failures.
    usage.result = success && outcome.kind != u"image"_s ? outcome.result : QString();
    usage.success = success;
    // A timer that isn't running has no meaningful elapsed time, so it counts as 0.
    usage.latencyMs = outcome.started.isValid() ? outcome.started.elapsed() : 0;
    if (error)
        usage.errorMessage = errorDescriptionForRecord(error);
    usage.kind = outcome.kind;
    usage.tokensOverride = outcome.tokensUsed;
    return usage;
}

void logUsage(const UsageOutcome& outcome, const std::exception_ptr& error)
{
    if (isCancellation(error))
        return;
    UsageTelemetry::shared().logBYOK(byokUsage(outcome, error));
}

bool isCancellation(const std::exception_ptr& error)
{
    // Must come first, since rethrowing a null pointer is undefined; it also ends the recursion
    // below when a network error wraps nothing.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::UrlError& urlError) {
        return urlError.code() == platform::UrlError::Cancelled;
    } catch (const CloudAIError& cloudError) {
        // A cancellation may be wrapped in a network error, even several deep, so the inner error
        // decides. Other kinds are never cancellations.
        return cloudError.kind() == CloudAIError::Kind::networkError && isCancellation(cloudError.underlying());
    } catch (...) {
        return false;
    }
}

} // namespace wyvra::CloudAIService
