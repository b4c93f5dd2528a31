#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "platform/json/Field.h"

#include <QElapsedTimer>
#include <QString>

#include <exception>
#include <optional>
#include <tuple>

// The usage records of requests made with the user's own key, handed to UsageTelemetry for
// /api/v1/ai/log-usage, and the test that keeps cancellations out of them and out of error reports.
namespace wyvra::CloudAIService {

inline constexpr auto usageLogPath = "/api/v1/ai/log-usage";

// One request answered with the user's own key, as the backend's usage log takes it.
struct UsageRecord {
    QString provider;  // raw value; empty when the flow has none
    WyvraDataService::AIRequestType requestType = WyvraDataService::AIRequestType::assistant;
    QString model;
    QString prompt;    // first 8000 characters, empty when sharing AI content is off
    QString result;    // first 16000 characters, empty when sharing is off, on failure and for images
    bool success = false;
    qint64 latencyMs = 0;
    qint64 tokensUsed = 0;
    QString deviceId;
    QString source{QStringLiteral("byok")};
    QString kind{QStringLiteral("text")};
    std::optional<QString> userId;
    std::optional<QString> errorMessage; // failures only: errorDescriptionForRecord

    static constexpr auto jsonFields = std::tuple{
        json::field("provider", &UsageRecord::provider),
        json::field("requestType", &UsageRecord::requestType),
        json::field("model", &UsageRecord::model),
        json::field("prompt", &UsageRecord::prompt),
        json::field("result", &UsageRecord::result),
        json::field("success", &UsageRecord::success),
        json::field("latencyMs", &UsageRecord::latencyMs),
        json::field("tokensUsed", &UsageRecord::tokensUsed),
        json::field("deviceId", &UsageRecord::deviceId),
        json::field("source", &UsageRecord::source),
        json::field("kind", &UsageRecord::kind),
        json::field("userId", &UsageRecord::userId),
        json::field("errorMessage", &UsageRecord::errorMessage)};
};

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

// The record of a finished request; `error` set: the failure record.
UsageRecord usageRecord(const UsageOutcome& outcome, const std::exception_ptr& error = nullptr);

// Sends the record of a finished request, returning at once. Word predictions and cancellations
// are never logged.
void logUsage(const UsageOutcome& outcome, const std::exception_ptr& error = nullptr);

// True when the error is a cancellation: a cancelled URL load, also inside CloudAIError::networkError.
bool isCancellation(const std::exception_ptr& error);

// The error's own description (its case and values, never a user text), provider keys replaced as in
// the client-error report (withoutProviderKeys), at most 500 characters.
QString errorDescriptionForRecord(const std::exception_ptr& error);

// Forgets the device id read for the records, as a new process would.
void resetUsageForTesting();

} // namespace wyvra::CloudAIService
