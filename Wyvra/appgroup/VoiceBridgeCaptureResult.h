#pragma once

#include "platform/json/Field.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QString>

#include <tuple>

namespace wyvra::WyvraDataService {

// The final dictated text handed back to the keyboard extension (trimmed, never empty).
struct VoiceCaptureResult {
    QString text;
    QDateTime timestamp = platform::Clock::now();

    friend bool operator==(const VoiceCaptureResult&, const VoiceCaptureResult&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("text", &VoiceCaptureResult::text),
        json::field("timestamp", &VoiceCaptureResult::timestamp)};
};

} // namespace wyvra::WyvraDataService
