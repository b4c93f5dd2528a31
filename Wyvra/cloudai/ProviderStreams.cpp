/*
 * Streams text answers from OpenAI-compatible providers, Gemini and Anthropic. Each public stream
 * function builds the URL, headers and JSON body its API expects, tags the request with a Format
 * and hands it to runStream. That loop parses the server-sent events, delivers text on the main
 * thread and merges the finish reasons into one verdict. Error events are turned into an HTTP-like
 * status, so callers meet the same error type as for a failed response.
 */
#include "Wyvra/cloudai/ProviderStreams.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/cloudai/FinishReasons.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "Wyvra/cloudai/ServerSentEvents.h"
#include "Wyvra/cloudai/StreamEvents.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "platform/time/MainThreadCall.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <initializer_list>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

namespace {

// Chooses the event parser and the way finish reasons are merged in runStream; openAI stands for
// every provider reached through streamOpenAICompatible.
enum class Format { openAI, gemini, anthropic };

struct StreamRequest {
    // runStream hands out pointers to this request for error reports, so it has to stay in place
    // until the stream has ended.
    platform::UrlRequest request;
    Format format;
    // Not sent from here, as the body or path already names the model; it goes into the report of
    // an error event.
    QString model;
};

QString base64(const QByteArray& bytes)
{
    // Base64 is pure ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(bytes.toBase64());
}

platform::UrlRequest providerRequest(const QUrl& url)
{
    platform::UrlRequest request(url);
    request.method = "POST";
    request.timeout = 60s;
    WyvraDataService::applyBackendHeaders(request); // leaves provider hosts alone
    return request;
}

// The status an error event stands for: its integer "code" when that is an HTTP failure status,
// else what its "type", "code" and "status" texts say.
int eventErrorStatus(const json::Value& error)
{
    if (!error.is_object())
        return 502;
    // A number outside 400 to 599 is ignored and the texts decide. For example,
    // {"code":200,"type":"overloaded_error"} gives 529, while {"code":429} is returned as it is.
    if (const auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
        const auto value = code->get<long long>();
        if (value >= 400 && value <= 599)
            return static_cast<int>(value);
    }
    QStringList words;
    for (const char* key : {"type", "code", "status"}) {
        if (const auto found = error.find(key); found != error.end() && found->is_string())
            words.append(QString::fromStdString(found->get<std::string>()));
    }
    // Joined and lower-cased, so one search covers all three members and upper-case forms such as
    // "RESOURCE_EXHAUSTED" match too.
    const QString text = words.join(u' ').toLower();
    const auto mentions = [&text](std::initializer_list<QStringView> keywords) {
        for (const QStringView keyword : keywords) {
            if (text.contains(keyword))
                return true;
        }
        return false;
    };
    // The groups run from specific to general and the first match wins. Type
    // "invalid_request_error" with code "invalid_api_key" contains keywords of two groups and
    // gives 401, because the key test comes before the invalid_request one.
    if (mentions({u"rate_limit", u"quota", u"resource_exhausted"}))
        return 429;
    if (mentions({u"authentication", u"invalid_api_key", u"unauthenticated"}))
        return 401;
    if (mentions({u"permission"}))
        return 403;
    if (mentions({u"invalid_request", u"invalid_argument"}))
        return 400;
    if (mentions({u"overloaded"}))
        return 529;
    // Nothing recognized: treated as a failure on the provider's side, like an error value that is
    // not an object.
    return 502;
}

// Reads the events of one provider stream to its end, delivering each visible piece on the main
// thread, and gives the end-of-answer verdict.
QCoro::Task<bool> runStream(StreamRequest stream, StreamDelivery delivery, platform::UrlCancelToken cancel)
{
    const platform::UrlRequest& request = stream.request;
    platform::UrlByteStream body = co_await platform::UrlSession::shared().bytes(request, cancel);
    // Must come before the event loop: a failure status throws here, so an error body is never
    // parsed as events.
    co_await checkStreamResponse(body.response(), body, &request);

    StreamEnd running = StreamEnd::normal;
    bool emitted = false;
    ServerSentEvents events(body);
    // The loop also ends when the connection closes without a done event. That is no error by
    // itself; the finish reasons seen so far decide the verdict.
    while (const std::optional<QByteArrayView> payload = co_await events.next()) {
        const ProviderEvent event = stream.format == Format::openAI ? openAIEvent(*payload)
            : stream.format == Format::gemini                      ? geminiEvent(*payload)
                                                                   : anthropicEvent(*payload);
        if (event.kind == ProviderEvent::Kind::done)
            break;
        // Pieces delivered before the error stay delivered and in the accumulator; the exception
        // skips the verdict.
        if (event.kind == ProviderEvent::Kind::error)
            throw streamEventError(event.error, QString::fromUtf8(*payload), &request, stream.model);
        if (event.kind != ProviderEvent::Kind::update)
            continue;
        if (!event.text.isEmpty()) {
            // Capturing by reference works because this coroutine stays suspended, with its frame
            // intact, until the call has run. The accumulator is dereferenced without a check, so
            // a StreamDelivery must not carry a null one.
            co_await platform::MainThread::call([&] {
                if (delivery.firstTokenFlag)
                    emitDeltaMarkingFirst(event.text, *delivery.firstTokenFlag, *delivery.accumulator, delivery.onDelta);
                else
                    emitDelta(event.text, *delivery.accumulator, delivery.onDelta);
            });
            emitted = true;
        }
        // Also reached for events without text, since a finish reason may arrive alone. Gemini's
        // reasons are merged by a function of their own.
        running = stream.format == Format::gemini ? runningAfterGemini(running, event) : runningAfter(running, event);
    }
    // The emitted flag separates an answer cut off after some text, which returns false, from one
    // that ended without any, which throws.
    co_return endOfAnswerVerdict(running, emitted);
}

} // namespace

json::Value openAIImageContent(const QByteArray& imageJPEG, const QString& prompt)
{
    // The photo travels inside the JSON as a data URL, so no upload is needed beforehand. The text
    // part comes first here, whereas the Anthropic form puts the image first.
    return json::Value::array({
        {{"type", "text"}, {"text", prompt}},
        {{"type", "image_url"}, {"image_url", {{"url", u"data:image/jpeg;base64,"_s + base64(imageJPEG)}}}},
    });
}

void setAnthropicHeaders(platform::UrlRequest& request, const QString& apiKey)
{
    request.setHeader("x-api-key", apiKey.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.setHeader("anthropic-version", "2023-06-01");
}

json::Value anthropicImageContent(const QByteArray& imageJPEG, const QString& prompt)
{
    // Anthropic takes the media type and the bare base64 as separate members, without the "data:"
    // prefix of the OpenAI form.
    return json::Value::array({
        {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", base64(imageJPEG)}}}},
        {{"type", "text"}, {"text", prompt}},
    });
}

// Returns the error for the caller to throw, but the report starts right away, so call it once for
// each error event. A null request is allowed and leaves the host out of the report.
CloudAIError streamEventError(const json::Value& errorValue, const QString& eventText,
                              const platform::UrlRequest* request, const QString& model)
{
    const int status = eventErrorStatus(errorValue);
    startClientErrorLog(status, eventText, request ? std::optional(request->url.host()) : std::nullopt, model);
    return CloudAIError::httpError(status, eventText);
}

QUrl geminiEndpoint(const QString& model, const QString& method)
{
    // The id becomes part of the path: anything that could change the path never goes out.
    static const QRegularExpression plain(u"^[A-Za-z0-9._-]+$"_s);
    // "." and ".." consist of permitted characters and pass the pattern, so they need a test of
    // their own. An empty id already fails the pattern, which asks for at least one character.
    if (!plain.match(model).hasMatch() || model == u"."_s || model == u".."_s) {
        throw CloudAIError::serverMessage(QCoreApplication::translate(
            "CloudAIService", "This Gemini model name can't be used. Choose another model in Settings → Cloud AI."));
    }
    // Model "abc" with method "generateContent" gives the path /v1beta/models/abc:generateContent.
    const QUrl endpoint = platform::appendingPath(ProviderHosts::gemini(), u"/v1beta/models/"_s + model + u':' + method);
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        throw CloudAIError::parseError(u"Gemini URL"_s);
    return endpoint;
}

QCoro::Task<bool> streamOpenAICompatible(QString url, ProviderPrompt prompt, std::optional<QByteArray> imageJPEG,
                                         StreamDelivery delivery, platform::UrlCancelToken cancel)
{
    // The address arrives as text, so it is parsed strictly and must name a host before the key is
    // put into a request.
    const QUrl endpoint(url, QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        throw CloudAIError::parseError(u"bad URL"_s);

    platform::UrlRequest request = providerRequest(endpoint);
    request.setHeader("Authorization", "Bearer " + prompt.apiKey.toUtf8());
    request.setHeader("Content-Type", "application/json");
    json::Value body = {
        {"model", prompt.model},
        {"messages", json::Value::array({
                         {{"role", "system"}, {"content", prompt.system}},
                         {{"role", "user"}, {"content", imageJPEG ? openAIImageContent(*imageJPEG, prompt.prompt) : json::Value(prompt.prompt)}},
                     })},
        {"stream", true},
    };
    // Token limit and temperature are left out of the literal above because the fields to use
    // depend on the model and the address.
    setOpenAITokenLimit(body, prompt.model, url, prompt.maxTokens, prompt.temperature);
    // Applies only with a photo; the lower-casing lets "Qwen/..." match as well.
    if (imageJPEG && prompt.model.toLower().startsWith(u"qwen/"_s))
        body["reasoning_format"] = "hidden";
    // Serialized last, because both steps above still change the body.
    request.body = json::compactObject(body).value_or(QByteArray());

    // Named first: GCC 12 destroys temporaries made for a coroutine's by-value parameters
    // inside co_await twice.
    StreamRequest stream{std::move(request), Format::openAI, prompt.model};
    co_return co_await runStream(std::move(stream), std::move(delivery), std::move(cancel));
}

QCoro::Task<bool> streamGemini(ProviderPrompt prompt, std::optional<QByteArray> imageJPEG, StreamDelivery delivery,
                               platform::UrlCancelToken cancel)
{
    // Throws for an unusable model id before a request is built.
    QUrl endpoint = geminiEndpoint(prompt.model, u"streamGenerateContent"_s);
    // Asks Gemini for server-sent events, the form runStream reads; the body has no "stream"
    // member for this.
    endpoint.setQuery(u"alt=sse"_s);

    platform::UrlRequest request = providerRequest(endpoint);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("x-goog-api-key", prompt.apiKey.toUtf8());
    // The optional photo goes before the text. The system text is no part of this list and travels
    // in systemInstruction.
    json::Value parts = json::Value::array();
    if (imageJPEG)
        parts.push_back({{"inline_data", {{"mime_type", "image/jpeg"}, {"data", base64(*imageJPEG)}}}});
    parts.push_back({{"text", prompt.prompt}});
    const json::Value body = {
        {"systemInstruction", {{"parts", json::Value::array({{{"text", prompt.system}}})}}},
        {"contents", json::Value::array({{{"parts", std::move(parts)}}})},
        {"generationConfig", {{"maxOutputTokens", prompt.maxTokens}, {"temperature", prompt.temperature}}},
    };
    request.body = json::compactObject(body).value_or(QByteArray());

    StreamRequest stream{std::move(request), Format::gemini, prompt.model};
    co_return co_await runStream(std::move(stream), std::move(delivery), std::move(cancel));
}

QCoro::Task<bool> streamAnthropic(ProviderPrompt prompt, std::optional<QByteArray> imageJPEG, StreamDelivery delivery,
                                  platform::UrlCancelToken cancel)
{
    const QUrl endpoint = platform::appendingPath(ProviderHosts::anthropic(), u"/v1/messages"_s);
    if (!endpoint.isValid())
        throw CloudAIError::parseError(u"Claude URL"_s);

    platform::UrlRequest request = providerRequest(endpoint);
    setAnthropicHeaders(request, prompt.apiKey);
    // The system text is a top-level member here, not a message with a role. The content is a
    // plain string without a photo and an array of parts with one.
    const json::Value body = {
        {"model", prompt.model},
        {"system", prompt.system},
        {"messages", json::Value::array({{{"role", "user"},
                                          {"content", imageJPEG ? anthropicImageContent(*imageJPEG, prompt.prompt) : json::Value(prompt.prompt)}}})},
        {"max_tokens", prompt.maxTokens},
        {"temperature", prompt.temperature},
        {"stream", true},
    };
    request.body = json::compactObject(body).value_or(QByteArray());

    StreamRequest stream{std::move(request), Format::anthropic, prompt.model};
    co_return co_await runStream(std::move(stream), std::move(delivery), std::move(cancel));
}

} // namespace wyvra::CloudAIService
