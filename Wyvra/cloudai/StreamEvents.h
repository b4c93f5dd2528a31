#pragma once

#include "Wyvra/cloudai/FinishReasons.h"
#include "platform/json/JsonValue.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// What one data payload of a streamed answer says, per wire format. Pure functions, so that the
// streams and the parser benchmark read events the same way.
namespace wyvra::CloudAIService {

// The backend proxy's events: "[DONE]", or an object of which the first of "error",
// "finishReason", "reset" and "text" that applies gives the meaning.
struct ProxyEvent {
    enum class Kind { ignored, done, error, finish, reset, text };
    Kind kind = Kind::ignored;
    QString text;                // error: the message; finish: the reason; text: the piece
    std::optional<QString> code; // error: its machine code
};
ProxyEvent proxyEvent(QByteArrayView payload);

// An outside provider's event.
struct ProviderEvent {
    enum class Kind { ignored, done, error, update };
    Kind kind = Kind::ignored;
    json::Value error;              // error: the value that describes it
    QString text;                   // update: the visible piece, maybe empty
    std::optional<StreamEnd> finish; // update: the event's own finish class
    bool blocked = false;           // Gemini: the prompt was blocked
    bool hasCandidate = false;      // Gemini: the event carried a usable candidate
};
ProviderEvent openAIEvent(QByteArrayView payload);
ProviderEvent geminiEvent(QByteArrayView payload);
ProviderEvent anthropicEvent(QByteArrayView payload);

// The running finish class after an update of each format.
StreamEnd runningAfter(StreamEnd running, const ProviderEvent& event);             // OpenAI-compatible, Anthropic
StreamEnd runningAfterGemini(StreamEnd running, const ProviderEvent& event);

} // namespace wyvra::CloudAIService
