/*
 * Asks an outside provider for one whole answer and reduces its JSON to the text and the way it
 * ended. Each of the three calls builds its own URL, key header and body, then hands them to send,
 * which posts the request, checks the status and parses the object. What is left to each call is
 * finding the text in its provider's format. An answer without text is accepted when its end
 * reason explains the gap, and is a parse error otherwise.
 */
#include "Wyvra/cloudai/CloudAIServiceOneShot.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/ProviderStreams.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

using platform::UrlRequest;

namespace {

// A field that is missing, or that finishReasonOutcome gives no outcome for, counts as a normal
// end. The callers rely on this: a normal end without content is their sign of an unreadable
// answer.
StreamEnd endOf(const json::Value& object, const char* field)
{
    return finishReasonOutcome(json::textMember(object, field)).value_or(StreamEnd::normal);
}

// Sends the request with the body and gives the answer's JSON object; `detail` names the
// provider format in the parse error.
QCoro::Task<json::Value> send(UrlRequest request, const json::Value& body, double timeoutSeconds, QString detail,
                              platform::UrlCancelToken cancel)
{
    // The body is taken by reference across the suspension below, so the caller has to await this
    // call at once and keep its body alive until then.
    request.method = "POST";
    // Seconds become whole milliseconds, rounded to the nearest: 1.5 gives 1500.
    request.timeout = std::chrono::milliseconds(std::llround(timeoutSeconds * 1000));
    if (const std::optional<QByteArray> bytes = json::compactObject(body))
        request.body = *bytes;
    const platform::UrlDataResult answer = co_await platform::UrlSession::shared().data(request, std::move(cancel));
    // Checked before parsing, so that a failure status is reported as such and not as an
    // unreadable answer.
    checkProviderResponse(answer.response, answer.body, &request);
    // With exceptions turned off, broken JSON gives a discarded value. That is not an object
    // either, so the one test below covers both cases.
    json::Value object = json::Value::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
    if (!object.is_object())
        throw CloudAIError::parseError(detail);
    co_return object;
}

// A request for the URL text with the backend's headers applied first (they only touch requests
// for the backend host, so a provider request goes without them).
UrlRequest requestFor(const QUrl& url)
{
    UrlRequest request(url);
    WyvraDataService::applyBackendHeaders(request);
    return request;
}

// A relative text such as "v1/chat" is a valid QUrl without a host, so validity alone is not
// enough to send a request.
bool isUsableUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty();
}

} // namespace

QCoro::Task<ProviderAnswer> completeOpenAICompatible(QString endpoint, ProviderPrompt prompt, double timeoutSeconds,
                                                     platform::UrlCancelToken cancel)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    // Refused before a request exists, so the key is not attached to anything.
    if (!isUsableUrl(url))
        throw CloudAIError::parseError(u"bad URL"_s);
    UrlRequest request = requestFor(url);
    request.setHeader("Authorization", "Bearer " + prompt.apiKey.toUtf8());
    request.setHeader("Content-Type", "application/json");

    // Braces holding pairs of a text and a value become a JSON object; json::Value::array keeps
    // the lists as lists.
    json::Value body = {
        {"model", prompt.model},
        {"messages", json::Value::array({{{"role", "system"}, {"content", prompt.system}},
                                         {{"role", "user"}, {"content", prompt.prompt}}})},
    };
    // The limit and the temperature are left to this call, which also gets the model and the
    // endpoint. The body therefore cannot be const as in the other two functions.
    setOpenAITokenLimit(body, prompt.model, endpoint, prompt.maxTokens, prompt.temperature);

    const json::Value answer = co_await send(std::move(request), body, timeoutSeconds, u"OpenAI-style"_s, std::move(cancel));
    const auto choices = answer.find("choices");
    // Only the first choice is read, and it must be an object.
    if (choices == answer.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        throw CloudAIError::parseError(u"OpenAI-style"_s);
    const json::Value& choice = choices->front();
    const auto message = choice.find("message");
    if (message == choice.end() || !message->is_object())
        throw CloudAIError::parseError(u"OpenAI-style"_s);
    const StreamEnd end = endOf(choice, "finish_reason");
    if (const std::optional<QString> content = json::textMember(*message, "content"))
        co_return ProviderAnswer{*content, end};
    // Missing text is an error only after a normal end. With another end reason the caller gets an
    // empty text together with that reason.
    if (end == StreamEnd::normal)
        throw CloudAIError::parseError(u"OpenAI-style"_s);
    co_return ProviderAnswer{QString(), end};
}

QCoro::Task<ProviderAnswer> completeGemini(ProviderPrompt prompt, double timeoutSeconds, platform::UrlCancelToken cancel)
{
    // Throws for a model id that could change the path, before the key is set.
    UrlRequest request = requestFor(geminiEndpoint(prompt.model, u"generateContent"_s));
    request.setHeader("Content-Type", "application/json");
    request.setHeader("x-goog-api-key", prompt.apiKey.toUtf8());

    const json::Value body = {
        {"systemInstruction", {{"parts", json::Value::array({{{"text", prompt.system}}})}}},
        {"contents", json::Value::array({{{"parts", json::Value::array({{{"text", prompt.prompt}}})}}})},
        {"generationConfig", {{"maxOutputTokens", prompt.maxTokens}, {"temperature", prompt.temperature}}},
    };

    const json::Value answer = co_await send(std::move(request), body, timeoutSeconds, u"Gemini"_s, std::move(cancel));
    // Tested before the candidates, because a blocked prompt may come back without them and would
    // then look like a parse error instead of a refusal.
    if (geminiBlockReason(answer))
        co_return ProviderAnswer{QString(), StreamEnd::declined};
    const auto candidates = answer.find("candidates");
    if (candidates == answer.end() || !candidates->is_array() || candidates->empty() || !candidates->front().is_object())
        throw CloudAIError::parseError(u"Gemini"_s);
    const json::Value& candidate = candidates->front();
    const StreamEnd end = endOf(candidate, "finishReason");
    const QString text = geminiText(candidate);
    // A candidate may lack its content when the finish reason says why it ended early.
    if (!candidate.contains("content") && end == StreamEnd::normal)
        throw CloudAIError::parseError(u"Gemini"_s);
    co_return ProviderAnswer{text, end};
}

QCoro::Task<ProviderAnswer> completeAnthropic(ProviderPrompt prompt, double timeoutSeconds, platform::UrlCancelToken cancel)
{
    const QUrl url = platform::appendingPath(ProviderHosts::anthropic(), u"/v1/messages"_s);
    if (!isUsableUrl(url))
        throw CloudAIError::parseError(u"Claude URL"_s);
    UrlRequest request = requestFor(url);
    setAnthropicHeaders(request, prompt.apiKey);

    const json::Value body = {
        {"model", prompt.model},
        {"system", prompt.system},
        {"messages", json::Value::array({{{"role", "user"}, {"content", prompt.prompt}}})},
        {"max_tokens", prompt.maxTokens},
        {"temperature", prompt.temperature},
    };

    const json::Value answer = co_await send(std::move(request), body, timeoutSeconds, u"Claude"_s, std::move(cancel));
    const auto content = answer.find("content");
    if (content == answer.end() || !content->is_array())
        throw CloudAIError::parseError(u"Claude"_s);
    QString text;
    for (const json::Value& block : *content) {
        // One block that is not an object makes the whole answer unreadable; text gathered so far
        // is not returned.
        if (!block.is_object())
            throw CloudAIError::parseError(u"Claude"_s);
        const auto type = block.find("type");
        // A block without a readable type counts as text, and one of another type is skipped. Text
        // blocks are joined without a separator: "Hel" and "lo" give "Hello".
        const bool textBlock = type == block.end() || !type->is_string() || type->get<std::string>() == "text";
        if (textBlock)
            text += json::textMember(block, "text").value_or(QString());
    }
    // Here the end reason stands on the answer itself, not on an entry of a list as in the other
    // formats.
    const StreamEnd end = endOf(answer, "stop_reason");
    // An empty list needs an end reason. A list that merely holds no text blocks passes with an
    // empty text.
    if (content->empty() && end == StreamEnd::normal)
        throw CloudAIError::parseError(u"Claude"_s);
    co_return ProviderAnswer{text, end};
}

} // namespace wyvra::CloudAIService
