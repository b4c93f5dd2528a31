#pragma once

#include "platform/json/Field.h"

#include <QString>

#include <optional>
#include <tuple>

namespace wyvra {

// One row of the user's chat list.
struct ChatSessionSummary {
    qint64 id = 0;
    QString title;                  // may be empty
    std::optional<bool> isShared;   // missing counts as false
    QString updatedAt;              // ISO 8601 internet date-time, with or without fractional seconds

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &ChatSessionSummary::id),
        json::field("title", &ChatSessionSummary::title),
        json::field("isShared", &ChatSessionSummary::isShared),
        json::field("updatedAt", &ChatSessionSummary::updatedAt)};

    friend bool operator==(const ChatSessionSummary&, const ChatSessionSummary&) = default;
};

} // namespace wyvra
