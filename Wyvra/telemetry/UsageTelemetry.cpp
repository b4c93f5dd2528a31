/*
 * Reports AI usage and a snapshot of the user's settings to the backend. logBYOK and
 * syncPreferences build a JSON value from the usage passed in and the current WyvraDataService
 * settings, then hand it to post, which sends it through TelemetryPost on one process-wide
 * session. Nothing is queued or retried here, and the caller gets no result. byokRecord and
 * preferencesSnapshot build their values without sending, so the content can be examined on its
 * own.
 */
#include "Wyvra/telemetry/UsageTelemetry.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/telemetry/TelemetryPost.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/text/Characters.h"

#include <utility>

namespace wyvra {

namespace {

namespace ds = WyvraDataService;

// Upper bounds in characters for the texts of a usage record; longer ones keep their beginning.
constexpr qsizetype promptLimit = 8000;
constexpr qsizetype resultLimit = 16000;
constexpr qsizetype errorLimit = 500;

UsageTelemetry*& installedTelemetry()
{
    static UsageTelemetry* telemetry = nullptr;
    return telemetry;
}

// Ephemeral, 20 s, failing at once without a network; made once, on first use.
const platform::UrlSession& session()
{
    // Static storage is needed beyond saving work: TelemetryPost::post keeps the session's address
    // for a send that may start after the call has returned.
    static const platform::UrlSession senderSession([] {
        auto configuration = platform::UrlSessionConfiguration::ephemeralConfiguration();
        configuration.requestTimeout = std::chrono::seconds(20);
        configuration.waitsForConnectivity = false;
        return configuration;
    }());
    return senderSession;
}

const char* requestTypeName(ds::AIRequestType type)
{
    // There is no default case, so compilers that warn about unhandled enumerators point out a new
    // type here. wordPrediction shares the "assistant" fallback, but byokRecord turns it away
    // before its name is asked for.
    switch (type) {
    case ds::AIRequestType::sentenceCorrection: return "sentenceCorrection";
    case ds::AIRequestType::rephrase: return "rephrase";
    case ds::AIRequestType::smartAssist: return "smartAssist";
    case ds::AIRequestType::personalReply: return "personalReply";
    case ds::AIRequestType::translate: return "translate";
    case ds::AIRequestType::wordPrediction:
    case ds::AIRequestType::assistant: break;
    }
    return "assistant";
}

} // namespace

UsageTelemetry& UsageTelemetry::shared()
{
    // Looked up on each call, so installing or removing a replacement takes effect at once, also
    // after the real one was made.
    if (UsageTelemetry* telemetry = installedTelemetry())
        return *telemetry;
    static UsageTelemetry real;
    return real;
}

UsageTelemetry* UsageTelemetry::install(UsageTelemetry* telemetry)
{
    return std::exchange(installedTelemetry(), telemetry);
}

std::optional<json::Value> UsageTelemetry::byokRecord(const BYOKUsage& usage)
{
    // Word predictions are not reported; logBYOK then sends nothing.
    if (usage.type == ds::AIRequestType::wordPrediction)
        return std::nullopt;
    // The estimate counts the whole texts, shared or not.
    const qint64 tokens = usage.tokensOverride.value_or(
        (platform::characterCount(usage.prompt) + platform::characterCount(usage.result)) / 4);
    // With sharing off, "prompt" and "result" remain in the record as empty texts, while the token
    // count above still reflects their real length: 10 and 7 characters give 17 / 4 = 4. An
    // override is taken as it is, even 0.
    const bool share = ds::shareAIContent();

    json::Value record = {
        {"provider", usage.provider},
        {"requestType", requestTypeName(usage.type)},
        {"model", usage.model},
        {"prompt", share ? platform::leadingCharacters(usage.prompt, promptLimit) : QString()},
        {"result", share ? platform::leadingCharacters(usage.result, resultLimit) : QString()},
        {"success", usage.success},
        {"latencyMs", usage.latencyMs},
        {"tokensUsed", tokens},
        {"deviceId", ds::deviceId()},
        {"source", "byok"},
        {"kind", usage.kind},
    };
    // "userId" and "errorMessage" are left out, not sent empty, when there is no user or no error
    // text; "deviceId" is in each record.
    if (const auto userId = ds::currentUserId())
        record["userId"] = *userId;
    if (usage.errorMessage)
        record["errorMessage"] = platform::leadingCharacters(*usage.errorMessage, errorLimit);
    return record;
}

json::Value UsageTelemetry::preferencesSnapshot()
{
    using ds::FeatureFlag;
    // Reported as on only if the stored setting is on and its kill switch is off, so the value
    // tells what is in effect, not just what the user chose.
    const bool smartSuggestions = ds::boolValue(QString::fromLatin1(ds::smartSuggestionsKey))
        && !ds::isKillSwitchOn(ds::KillSwitch::smartSuggestions);
    json::Value snapshot = {
        {"deviceId", ds::deviceId()},
        {"featAutoCorrect", ds::isFeatureEnabled(FeatureFlag::autoCorrect)},
        {"featSmartPaste", ds::isFeatureEnabled(FeatureFlag::smartPaste)},
        {"featSelectionActions", ds::isFeatureEnabled(FeatureFlag::selectionActions)},
        {"featInlineMath", ds::isFeatureEnabled(FeatureFlag::inlineMath)},
        {"featSmartDates", ds::isFeatureEnabled(FeatureFlag::smartDates)},
        {"featSmartReply", ds::isFeatureEnabled(FeatureFlag::smartReply)},
        {"featTranslatePaste", ds::isFeatureEnabled(FeatureFlag::translatePaste)},
        {"featSmartSuggestions", smartSuggestions},
        {"featDirectInsert", ds::aiDirectInsert()},
        {"preferredLanguage", ds::preferredLanguage()},
        {"extras",
         {{"featProfileFill", ds::isFeatureEnabled(FeatureFlag::profileFill)},
          {"featImageAttach", ds::isFeatureEnabled(FeatureFlag::imageAttach)}}},
    };
    if (const auto userId = ds::currentUserId())
        snapshot["userId"] = *userId;
    return snapshot;
}

void UsageTelemetry::logBYOK(const BYOKUsage& usage)
{
    // The record is complete before anything is sent, so a later change of user or sharing setting
    // does not alter it.
    if (const auto record = byokRecord(usage))
        post(QString::fromLatin1(logUsagePath), *record);
}

void UsageTelemetry::syncPreferences()
{
    post(QString::fromLatin1(preferencesPath), preferencesSnapshot());
}

void UsageTelemetry::post(const QString& path, const json::Value& body)
{
    // An empty stored token still produces an "Authorization" header here; with no stored token
    // there is none.
    TelemetryPost::post(session(), path, body, TelemetryPost::EmptyToken::sent);
}

} // namespace wyvra
