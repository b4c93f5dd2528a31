#pragma once

#include "platform/json/JsonValue.h"

#include <QString>

#include <optional>

namespace wyvra {

// One activity event as the backend takes it; absent optional fields are left out of the JSON.
struct ActivityEvent {
    QString deviceId;
    std::optional<QString> userId; // the tracker never fills it
    QString eventType;
    std::optional<QString> eventSubtype;
    std::optional<json::Value> metadata; // an object of AnyCodable values
    QString platform{QStringLiteral("mac")};

    json::Value toJson() const;
    // Nothing when a required key is missing or has the wrong type.
    static std::optional<ActivityEvent> fromJson(const json::Value& object);
};

} // namespace wyvra
