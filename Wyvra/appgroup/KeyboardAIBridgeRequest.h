#pragma once

#include "platform/json/EnumNames.h"
#include "platform/json/Field.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QString>

#include <tuple>

namespace wyvra::WyvraDataService {

// What the keyboard extension asks the on-device model for; coded as the case's name.
enum class AIRequestType { wordPrediction, sentenceCorrection, rephrase, smartAssist, personalReply, assistant, translate };

constexpr auto jsonNames(AIRequestType)
{
    using enum AIRequestType;
    return json::enumNames<AIRequestType>({
        {wordPrediction, "wordPrediction"},
        {sentenceCorrection, "sentenceCorrection"},
        {rephrase, "rephrase"},
        {smartAssist, "smartAssist"},
        {personalReply, "personalReply"},
        {assistant, "assistant"},
        {translate, "translate"},
    });
}

// The keyboard extension's request for an answer, one per user at a time in the suite. The
// keyboard extension decodes the same JSON, so the field names and date form are fixed.
struct AIRequest {
    QString text;
    AIRequestType type = AIRequestType::wordPrediction;
    QDateTime timestamp = platform::Clock::now(); // a new request is made now

    friend bool operator==(const AIRequest&, const AIRequest&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("text", &AIRequest::text),
        json::field("type", &AIRequest::type),
        json::field("timestamp", &AIRequest::timestamp)};
};

} // namespace wyvra::WyvraDataService
