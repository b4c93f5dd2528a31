#pragma once

#include "platform/json/Field.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

namespace wyvra::WyvraDataService {

// The application's answer to the keyboard extension's request. The keyboard tells which request it
// answers by requestTimestamp and context.
struct AIResponse {
    QStringList suggestions;                  // the predicted words, or one text (the result or a failure sentence)
    std::optional<QString> correctedSentence; // the result; absent for word predictions and failures
    std::optional<QString> context;           // the request's text
    QDateTime requestTimestamp;               // the request's timestamp; an answer without it is not stored
    QDateTime timestamp = platform::Clock::now();

    friend bool operator==(const AIResponse&, const AIResponse&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("suggestions", &AIResponse::suggestions),
        json::field("correctedSentence", &AIResponse::correctedSentence),
        json::field("context", &AIResponse::context),
        json::field("requestTimestamp", &AIResponse::requestTimestamp),
        json::field("timestamp", &AIResponse::timestamp)};
};

} // namespace wyvra::WyvraDataService
