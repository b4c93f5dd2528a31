#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/telemetry/UsageTelemetry.h"

#include <QElapsedTimer>
#include <QString>

#include <exception>
#include <optional>

// The usage of requests made with the user's own key, handed to UsageTelemetry::logBYOK, and the
// test that keeps cancellations out of them and out of error reports.
namespace wyvra::CloudAIService {

// What a flow knows of its request when it ends: who answered, what was asked (the user's own
// text, not the assembled prompt), the answer, and since when.
struct UsageOutcome {
    QString provider; // raw value, empty when none
    WyvraDataService::AIRequestType requestType = WyvraDataService::AIRequestType::assistant;
    QString model;
    QString kind{QStringLiteral("text")}; // "text" or "image"
    QString prompt;
    QString result;   // the answer on success; ignored on failure
    QElapsedTimer started;
    std::optional<int> tokensUsed; // nothing: (characters of prompt + result) / 4
};

// The usage of a finished request as the telemetry logs it; `error` set: a failure, whose answer
// text is not counted or shared. Images share no answer text.
UsageTelemetry::BYOKUsage byokUsage(const UsageOutcome& outcome, const std::exception_ptr& error = nullptr);

// Sends the record of a finished request, returning at once. Word predictions and cancellations
// are never logged.
void logUsage(const UsageOutcome& outcome, const std::exception_ptr& error = nullptr);

// True when the error is a cancellation: a cancelled URL load, also inside CloudAIError::networkError.
bool isCancellation(const std::exception_ptr& error);

// The error's own description (its case and values, never a user text), provider keys replaced as in
// the client-error report (withoutProviderKeys), at most 500 characters.
QString errorDescriptionForRecord(const std::exception_ptr& error);

} // namespace wyvra::CloudAIService
