#pragma once

#include "platform/json/Value.h"

#include <QElapsedTimer>
#include <QString>

#include <exception>
#include <optional>

// The usage records of requests made with the user's own key, handed to UsageTelemetry for
// /api/v1/ai/log-usage. The caller decides whether a request is reported at all.
namespace wyvra::CloudAIService {

struct UsageOutcome {
    QString provider;  // raw value, empty when none
    QString requestType;
    QString model;
    QString kind;      // "text" or "image"
    QString prompt;
    QString result;    // the answer on success; ignored on failure
    QElapsedTimer started;
    std::optional<int> tokensUsed; // nothing: (characters of prompt + result) / 4
};

// Sends the record of a finished request; `error` set: the failure record.
void logUsage(const UsageOutcome& outcome, const std::exception_ptr& error = nullptr);

// The error's own description (its case and values) for "errorMessage", at most 500 characters.
QString errorDescriptionForRecord(const std::exception_ptr& error);

} // namespace wyvra::CloudAIService
