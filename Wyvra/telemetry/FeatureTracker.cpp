/*
 * Builds one JSON body per report and passes it on to TelemetryPost. record and event differ in
 * body and path and meet in post, which checks the switch and supplies the shared session. A
 * single table pairs features with their names and serves the lookups in both directions.
 */
#include "Wyvra/telemetry/FeatureTracker.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/telemetry/TelemetryPost.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"

#include <array>
#include <atomic>
#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra::FeatureTracker {

namespace {

// A feature without an entry here has an empty name and cannot be found by text. The stated size
// has to match the entries: one too large would add a smartPaste entry with a null name.
constexpr std::array<std::pair<KBFeature, const char16_t*>, 15> featureNames{{
    {KBFeature::smartPaste, u"smart_paste"},
    {KBFeature::selectionFix, u"selection_fix"},
    {KBFeature::selectionRephrase, u"selection_rephrase"},
    {KBFeature::selectionTranslate, u"selection_translate"},
    {KBFeature::selectionSummarize, u"selection_summarize"},
    {KBFeature::selectionRewrite, u"selection_rewrite"},
    {KBFeature::selectionFluency, u"selection_fluency"},
    {KBFeature::selectionTone, u"selection_tone"},
    {KBFeature::inlineMath, u"inline_math"},
    {KBFeature::smartDate, u"smart_date"},
    {KBFeature::smartReply, u"smart_reply"},
    {KBFeature::translatePaste, u"translate_paste"},
    {KBFeature::inclusiveLanguage, u"inclusive_language"},
    {KBFeature::profileValueInsert, u"profile_value_insert"},
    {KBFeature::imageAsk, u"image_ask"},
}};

// Atomic, since reports may come from one thread while another turns the switch.
std::atomic<bool> enabled{true};

// Ephemeral, 12 s, failing at once without a network; made once, on first use.
const platform::UrlSession& session()
{
    // A local static is initialised once even when several threads arrive together; the lambda
    // finishes the configuration before the constant session is built from it.
    static const platform::UrlSession trackerSession([] {
        auto configuration = platform::UrlSessionConfiguration::ephemeralConfiguration();
        configuration.requestTimeout = std::chrono::seconds(12);
        configuration.waitsForConnectivity = false;
        return configuration;
    }());
    return trackerSession;
}

void post(const char* path, const json::Value& body)
{
    // Looked at once per report, before the hand-over: turning the switch off does not call back a
    // report already passed on.
    if (!isEnabled())
        return;
    TelemetryPost::post(session(), QString::fromLatin1(path), body, TelemetryPost::EmptyToken::omitted);
}

} // namespace

QString rawValue(KBFeature feature)
{
    for (const auto& [value, name] : featureNames) {
        if (value == feature)
            return QString::fromUtf16(name);
    }
    // Reached only for a value that is not in the table.
    return {};
}

std::optional<KBFeature> feature(QStringView raw)
{
    for (const auto& [value, name] : featureNames) {
        if (raw == QStringView(name))
            return value;
    }
    return std::nullopt;
}

QString rawValue(Outcome outcome)
{
    return outcome == Outcome::success ? u"success"_s : u"failure"_s;
}

std::optional<Outcome> outcome(QStringView raw)
{
    if (raw == u"success")
        return Outcome::success;
    if (raw == u"failure")
        return Outcome::failure;
    return std::nullopt;
}

bool isEnabled()
{
    return enabled.load();
}

void setEnabled(bool on)
{
    enabled.store(on);
}

void record(KBFeature feature, Outcome outcome, int charsEmitted)
{
    // The body is built before post looks at the switch, so the device id is read even while
    // reports are off.
    json::Value record = {{"deviceId", WyvraDataService::deviceId()},
                          {"feature", rawValue(feature)},
                          {"outcome", rawValue(outcome)},
                          {"charsEmitted", charsEmitted}};
    // The single record travels as an array of length one under "records"; array() spells out that
    // a list is meant.
    post("/api/v1/feature-usage/batch", json::Value{{"records", json::Value::array({std::move(record)})}});
}

void event(const QString& eventType, const std::optional<QString>& subtype, const std::optional<json::Value>& metadata)
{
    json::Value body = {{"deviceId", WyvraDataService::deviceId()}, {"eventType", eventType}, {"platform", "ios"}};
    // Absent fields are left out of the body, not sent as null.
    if (subtype)
        body["eventSubtype"] = *subtype;
    if (metadata)
        body["metadata"] = *metadata;
    post("/api/v1/activity", body);
}

} // namespace wyvra::FeatureTracker
