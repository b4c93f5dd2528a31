#pragma once

#include "platform/json/Field.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <tuple>

namespace wyvra::WyvraDataService {

// The keyboard extension's request that the application start dictation for it.
struct VoiceCaptureRequest {
    QDateTime timestamp = platform::Clock::now();
    std::optional<QString> keyboardLanguage; // the code of the language the keyboard types in

    friend bool operator==(const VoiceCaptureRequest&, const VoiceCaptureRequest&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("timestamp", &VoiceCaptureRequest::timestamp),
        json::field("keyboardLanguage", &VoiceCaptureRequest::keyboardLanguage)};
};

} // namespace wyvra::WyvraDataService
