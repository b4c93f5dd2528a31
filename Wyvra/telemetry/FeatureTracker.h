#pragma once

#include "platform/json/Value.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace wyvra {

// The keyboard's AI features as the feature usage report names them.
enum class KBFeature {
    smartPaste,
    selectionFix,
    selectionRephrase,
    selectionTranslate,
    selectionSummarize,
    selectionRewrite,
    selectionFluency,
    selectionTone,
    inlineMath,
    smartDate,
    smartReply,
    translatePaste,
    inclusiveLanguage,
    profileValueInsert,
    imageAsk,
};

// How the keyboard's AI features fare, one report per call, no buffer, no retry: a feature usage
// record (POST /api/v1/feature-usage/batch) or a single event (POST /api/v1/activity). Reports are
// dropped while the switch is off or the backend back-off is active. Any thread; never waits.
namespace FeatureTracker {

enum class Outcome { success, failure };

QString rawValue(KBFeature feature);
// Exactly a raw value ("smart_paste"), else nothing.
std::optional<KBFeature> feature(QStringView rawValue);
QString rawValue(Outcome outcome);
std::optional<Outcome> outcome(QStringView rawValue);

// The process-wide switch, on until someone turns it off.
bool isEnabled();
void setEnabled(bool enabled);

void record(KBFeature feature, Outcome outcome, int charsEmitted);
// `metadata`, when given, is sent as it is (an object of JSON values).
void event(const QString& eventType, const std::optional<QString>& subtype, const std::optional<json::Value>& metadata);

} // namespace FeatureTracker
} // namespace wyvra
