#pragma once

#include "platform/json/Value.h"

#include <QString>

#include <optional>

// How a provider's answer ended, and the helpers every provider format shares: the finish or
// stop reason, Gemini's prompt block and visible text, OpenAI's token-limit field. Pure functions.
namespace wyvra::CloudAIService {

// Ordered: a running outcome keeps the most severe reason seen.
enum class StreamEnd { normal, cutOff, declined };

// Nothing for no reason, an empty one or "null"; compared lower-cased, never trimmed.
std::optional<StreamEnd> finishReasonOutcome(const std::optional<QString>& reason);

// The running outcome after one more event: nothing leaves it, anything else can only raise it.
StreamEnd raised(StreamEnd running, std::optional<StreamEnd> event);

// True for a complete answer, false for an early end after some text; with no text a cut-off or
// declined end throws CloudAIError::serverMessage with its sentence.
bool endOfAnswerVerdict(StreamEnd end, bool producedText);

// True when "promptFeedback"."blockReason" is a non-empty text other than "BLOCK_REASON_UNSPECIFIED".
bool geminiBlockReason(const json::Value& response);
// The candidate's visible text: its parts' "text" strings joined, thought parts left out.
QString geminiText(const json::Value& candidate);

// True at OpenAI's own host for its reasoning models (gpt-5, gpt-6, o1, o3, o4), which take
// "max_completion_tokens" and no temperature.
bool usesMaxCompletionTokens(const QString& model, const QString& endpoint);
// Puts the token limit into an OpenAI-compatible request body, streamed or not: "max_completion_tokens"
// alone where usesMaxCompletionTokens says so, else "max_tokens" and "temperature".
void setOpenAITokenLimit(json::Value& body, const QString& model, const QString& endpoint, int maxTokens,
                         double temperature);

// The two end-of-answer sentences, translated.
QString cutOffMessage();
QString declinedMessage();

} // namespace wyvra::CloudAIService
