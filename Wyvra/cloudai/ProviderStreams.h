#pragma once

#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/TextAccumulator.h"
#include "platform/json/Value.h"
#include "platform/network/UrlCancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace wyvra::platform {
struct UrlRequest;
}

// Answers streamed straight from an outside provider with the user's own key: OpenAI-compatible
// chat completions (OpenAI, Groq, xAI), Gemini and Anthropic. Each non-empty piece goes, on the
// main thread and before the next line is read, through emitDeltaMarkingFirst when a first-token
// flag is given and emitDelta otherwise; on return the whole answer is in the accumulator.
//
// The result is endOfAnswerVerdict of the most severe finish reason seen: true for a complete
// answer, false for one cut off or declined after some text. With no text, a cut-off or declined
// end throws CloudAIError::serverMessage. A failure status or an error event throws
// CloudAIError::httpError; transport errors (platform::UrlError, Cancelled when `cancel` fires)
// pass unchanged.
namespace wyvra::CloudAIService {

// `url`: the endpoint (ProviderHosts::openAIChatCompletions() and its siblings); key as bearer token.
QCoro::Task<bool> streamOpenAICompatible(QString url, QString apiKey, QString model, QString system, QString prompt,
                                         int maxTokens, double temperature, std::optional<QByteArray> imageJPEG,
                                         std::shared_ptr<BoolFlag> firstTokenFlag,
                                         std::shared_ptr<TextAccumulator> accumulator, DeltaHandler onDelta,
                                         platform::UrlCancelToken cancel = {});

// Gemini's streamGenerateContent; the model id goes into the path and must be letters, digits,
// ".", "-" and "_" (else CloudAIError::parseError and nothing is sent).
QCoro::Task<bool> streamGemini(QString apiKey, QString model, QString system, QString prompt, int maxTokens,
                               double temperature, std::optional<QByteArray> imageJPEG,
                               std::shared_ptr<BoolFlag> firstTokenFlag, std::shared_ptr<TextAccumulator> accumulator,
                               DeltaHandler onDelta, platform::UrlCancelToken cancel = {});

// Anthropic's messages stream.
QCoro::Task<bool> streamAnthropic(QString apiKey, QString model, QString system, QString prompt, int maxTokens,
                                  double temperature, std::optional<QByteArray> imageJPEG,
                                  std::shared_ptr<BoolFlag> firstTokenFlag, std::shared_ptr<TextAccumulator> accumulator,
                                  DeltaHandler onDelta, platform::UrlCancelToken cancel = {});

// The key, content type and API version every Anthropic messages request carries.
void setAnthropicHeaders(platform::UrlRequest& request, const QString& apiKey);

// The user content with a photo: [{"type":"text",...}, {"type":"image_url",...}] (OpenAI-compatible).
json::Value openAIImageContent(const QByteArray& imageJPEG, const QString& prompt);
// [{"type":"image",...}, {"type":"text",...}] (Anthropic).
json::Value anthropicImageContent(const QByteArray& imageJPEG, const QString& prompt);

// The error of a stream event's "error" value: httpError with a status from its "code" or its
// keywords, and the whole event text as body; starts the client-error report (provider: the
// request's host).
CloudAIError streamEventError(const json::Value& errorValue, const QString& eventText,
                              const platform::UrlRequest* request, const QString& model);

} // namespace wyvra::CloudAIService
