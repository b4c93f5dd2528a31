#pragma once

#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/ProviderRequest.h"
#include "platform/json/Value.h"
#include "platform/network/UrlCancelToken.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace wyvra::platform {
struct UrlRequest;
}

// Answers streamed straight from an outside provider with the user's own key: OpenAI-compatible
// chat completions (OpenAI, Groq, xAI), Gemini and Anthropic. Each non-empty piece goes, on the
// main thread and before the next line is read, as the StreamDelivery says.
//
// The result is endOfAnswerVerdict of the most severe finish reason seen: true for a complete
// answer, false for one cut off or declined after some text. With no text, a cut-off or declined
// end throws CloudAIError::serverMessage. A failure status or an error event throws
// CloudAIError::httpError; transport errors (platform::UrlError, Cancelled when `cancel` fires)
// pass unchanged.
namespace wyvra::CloudAIService {

// `url`: the endpoint (ProviderHosts::openAIChatCompletions() and its siblings); key as bearer token.
QCoro::Task<bool> streamOpenAICompatible(QString url, ProviderPrompt request, std::optional<QByteArray> imageJPEG,
                                         StreamDelivery delivery, platform::UrlCancelToken cancel = {});

// Gemini's streamGenerateContent (geminiEndpoint).
QCoro::Task<bool> streamGemini(ProviderPrompt request, std::optional<QByteArray> imageJPEG, StreamDelivery delivery,
                               platform::UrlCancelToken cancel = {});

// Anthropic's messages stream.
QCoro::Task<bool> streamAnthropic(ProviderPrompt request, std::optional<QByteArray> imageJPEG, StreamDelivery delivery,
                                  platform::UrlCancelToken cancel = {});

// The address of a Gemini model's method ("streamGenerateContent", "generateContent"). The model
// id goes into the path and must be letters, digits, ".", "-" and "_", else this throws
// CloudAIError::serverMessage with a sentence that says so, before anything is sent.
QUrl geminiEndpoint(const QString& model, const QString& method);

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
