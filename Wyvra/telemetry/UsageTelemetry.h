#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "platform/json/Value.h"

#include <QString>

#include <optional>

namespace wyvra {

// Fire-and-forget reports that the AI and settings code makes directly: the usage record of a
// request sent to an outside provider with the user's own key (POST /api/v1/ai/log-usage) and a
// snapshot of the keyboard and AI switches (POST /api/v1/preferences). A report is dropped while
// the backend back-off is active; it goes out once on an ephemeral 20 s session that does not wait
// for the network, and nothing reaches the caller.
class UsageTelemetry {
public:
    // One request answered with the user's own key.
    struct BYOKUsage {
        QString provider; // "groq", "gemini", "openai", "claude", "xai"
        QString model;
        WyvraDataService::AIRequestType type = WyvraDataService::AIRequestType::assistant;
        QString prompt;   // whole; cut here when shared
        QString result;   // whole; "" when there is no answer text
        bool success = false;
        qint64 latencyMs = 0;
        std::optional<QString> errorMessage;
        QString kind{QStringLiteral("text")}; // "text" or "image"
        std::optional<qint64> tokensOverride;  // nothing: (characters of prompt + result) / 4
    };

    static constexpr auto logUsagePath = "/api/v1/ai/log-usage";
    static constexpr auto preferencesPath = "/api/v1/preferences";

    // The one sender (or the one a test installed).
    static UsageTelemetry& shared();
    // Puts `telemetry` in place of the shared one (nothing: the real one) and gives the one it
    // replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static UsageTelemetry* install(UsageTelemetry* telemetry);

    UsageTelemetry() = default;
    virtual ~UsageTelemetry() = default;

    // The record of a word prediction is never sent.
    virtual void logBYOK(const BYOKUsage& usage);
    virtual void syncPreferences();

    // The record and the snapshot as they are sent, read now.
    static std::optional<json::Value> byokRecord(const BYOKUsage& usage);
    static json::Value preferencesSnapshot();

protected:
    // POSTs the object to the backend host + `path`; returns at once. Any thread.
    virtual void post(const QString& path, const json::Value& body);
};

} // namespace wyvra
