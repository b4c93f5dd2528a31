/*
 * Generates one picture from a prompt with the user's own key at OpenAI, Gemini or xAI. Each
 * public function only fills a Member with what is particular to its provider, and generate does
 * the shared work: send the POST, find the image text in the JSON answer, turn it into bytes and
 * load them as a QImage. Those bytes are either base64 in the answer itself or come from a second
 * request to a link. Once the request has been prepared, success and failure both end in a usage
 * record.
 */
#include "Wyvra/cloudai/CloudImages.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "Wyvra/cloudai/UsageRecords.h"
#include "Wyvra/core/UsageApi.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

namespace {

// What sets the three image providers apart.
struct Member {
    QString provider;          // in the usage record
    QString model;             // in the body and the usage record
    QUrl url;
    QByteArray keyHeader;
    QByteArray keyPrefix;      // before the key in its header
    std::chrono::milliseconds timeout;
    // Built by the public functions, with the prompt already inside; generate only serializes it.
    json::Value body;
    const char* imagesKey;     // "data" or "predictions"
    const char* imageMember;   // "b64_json", "bytesBase64Encoded" or "url"
    QString unreadable;        // the parse error's detail
    QString notAnImage;
};

// The image member's text in the answer: the first element of the member's array of objects.
std::optional<QString> imageText(const QByteArray& body, const Member& member)
{
    // With exceptions switched off, malformed JSON gives a discarded value, which is not an object
    // and so ends in nullopt below.
    const json::Value object = json::Value::parse(body.cbegin(), body.cend(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto images = object.find(member.imagesKey);
    // The order matters: front() may only be called on an array known to be non-empty.
    if (images == object.end() || !images->is_array() || images->empty() || !images->front().is_object())
        return std::nullopt;
    return json::textMember(images->front(), member.imageMember);
}

// The picture behind a provider's link: https only (loopback http in local setups), a 2xx
// answer, at most maxFetchedImageBytes; any other answer is not an image.
QCoro::Task<QByteArray> fetchLinkedImage(const QUrl& url, const QString& tooLargeDetail, platform::UrlCancelToken cancel)
{
    const bool secure = url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0
        || (url.scheme().compare(u"http"_s, Qt::CaseInsensitive) == 0 && platform::isLoopback(url));
    // The detail names Grok because its Member is the one that asks for a link.
    if (!secure)
        throw CloudAIError::parseError(u"Grok image response"_s);
    // A fresh request without the provider key or the backend headers, since the link may point to
    // another host.
    platform::UrlRequest request(url);
    request.kind = platform::UrlRequestKind::Image;
    request.maxBodyBytes = maxFetchedImageBytes;
    platform::UrlByteStream stream = co_await platform::UrlSession::shared().bytes(std::move(request), cancel);
    // Empty bytes cannot be loaded as an image, so generate reports this as its notAnImage error.
    if (!stream.response().isSuccess())
        co_return QByteArray();
    QByteArray bytes;
    try {
        while (const std::optional<QByteArray> chunk = co_await stream.next())
            bytes += *chunk;
    } catch (const platform::UrlError& error) {
        // Going over the size limit becomes the same parse error as an undecodable picture,
        // because generate passes notAnImage as the detail. Other transport errors, cancellation
        // included, pass on unchanged.
        if (error.code() == platform::UrlError::DataLengthExceedsMaximum)
            throw CloudAIError::parseError(tooLargeDetail);
        throw;
    }
    co_return bytes;
}

// The parameters are taken by value so that they live in the coroutine's frame across every
// suspension.
QCoro::Task<QImage> generate(Member member, QString prompt, QString apiKey, platform::UrlCancelToken cancel)
{
    // Thrown before the usage record exists, so an unusable address is not logged as a request.
    if (!member.url.isValid())
        throw CloudAIError::parseError(u"bad URL"_s);

    platform::UrlRequest request(member.url);
    WyvraDataService::applyBackendHeaders(request); // leaves provider hosts alone
    request.method = "POST";
    request.setHeader(member.keyHeader, member.keyPrefix + apiKey.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.timeout = member.timeout;
    request.kind = platform::UrlRequestKind::Image;
    request.body = json::compactObject(member.body).value_or(QByteArray());

    UsageOutcome usage{
        .provider = member.provider,
        .requestType = WyvraDataService::AIRequestType::smartAssist,
        .model = member.model,
        .kind = u"image"_s,
        .prompt = prompt,
    };
    // Started before the first suspension, so the measured span includes the download of a linked
    // picture.
    usage.started.start();

    QImage image;
    // Holds whatever was thrown below, so that each failure from here on, from transport to
    // decoding, passes through one logging step and then reaches the caller as the original
    // exception.
    std::exception_ptr failure;
    try {
        const platform::UrlDataResult answer = co_await platform::UrlSession::shared().data(request, cancel);
        checkProviderResponse(answer.response, answer.body, &request);
        const std::optional<QString> text = imageText(answer.body, member);
        if (!text)
            throw CloudAIError::parseError(member.unreadable);
        QByteArray bytes;
        // imageMember is a plain char pointer; the string_view makes this compare the text and not
        // the addresses.
        if (member.imageMember == std::string_view("url")) {
            const QUrl link(*text, QUrl::StrictMode);
            // A relative link such as "/a.png" can be a valid QUrl but has no host to fetch from,
            // so it counts as unreadable.
            if (!link.isValid() || link.host().isEmpty())
                throw CloudAIError::parseError(member.unreadable);
            bytes = co_await fetchLinkedImage(link, member.notAnImage, cancel);
        } else {
            const std::optional<QByteArray> decoded = decodeBase64Strictly(*text);
            if (!decoded)
                throw CloudAIError::parseError(member.unreadable);
            bytes = *decoded;
        }
        // loadFromData detects the format from the bytes and returns false for empty or unknown
        // data.
        if (!image.loadFromData(bytes))
            throw CloudAIError::parseError(member.notAnImage);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        usage.tokensUsed = 0;
        logUsage(usage, failure);
        std::rethrow_exception(failure);
    }
    // The answer's own token figures are not read: a generated picture is recorded as a flat 5000
    // tokens, a failed one as 0.
    usage.tokensUsed = 5000;
    logUsage(usage);
    // Comes after logUsage and only on success, so cached usage figures are dropped once there is
    // something new to count.
    BackendClient::invalidateUsage();
    co_return image;
}

} // namespace

QCoro::Task<QImage> generateOpenAIImage(QString prompt, QString apiKey, platform::UrlCancelToken cancel)
{
    // response_format and imageMember must agree: asking for "b64_json" puts the picture into
    // data[0].b64_json, so no second request is needed.
    Member member{
        .provider = u"openai"_s,
        .model = u"dall-e-3"_s,
        .url = platform::appendingPath(ProviderHosts::openAI(), u"/v1/images/generations"_s),
        .keyHeader = "Authorization",
        .keyPrefix = "Bearer ",
        .timeout = 45s,
        .body = {{"model", "dall-e-3"}, {"prompt", prompt}, {"n", 1}, {"size", "1024x1024"}, {"response_format", "b64_json"}},
        .imagesKey = "data",
        .imageMember = "b64_json",
        .unreadable = u"OpenAI image response"_s,
        .notAnImage = u"OpenAI image decode failed"_s,
    };
    co_return co_await generate(std::move(member), std::move(prompt), std::move(apiKey), std::move(cancel));
}

QCoro::Task<QImage> generateGeminiImage(QString prompt, QString apiKey, platform::UrlCancelToken cancel)
{
    // The model name stands in both the record and the URL path, and the two must be changed
    // together. The key goes out bare, hence the empty prefix. The body becomes
    // {"instances":[{"prompt":...}],"parameters":{"sampleCount":1}}.
    Member member{
        .provider = u"gemini"_s,
        .model = u"imagen-3.0-generate-002"_s,
        .url = platform::appendingPath(ProviderHosts::gemini(), u"/v1beta/models/imagen-3.0-generate-002:predict"_s),
        .keyHeader = "x-goog-api-key",
        .keyPrefix = {},
        .timeout = 60s,
        .body = {{"instances", json::Value::array({{{"prompt", prompt}}})}, {"parameters", {{"sampleCount", 1}}}},
        .imagesKey = "predictions",
        .imageMember = "bytesBase64Encoded",
        .unreadable = u"Gemini image response"_s,
        .notAnImage = u"Gemini image decode failed"_s,
    };
    co_return co_await generate(std::move(member), std::move(prompt), std::move(apiKey), std::move(cancel));
}

QCoro::Task<QImage> generateXAIImage(QString prompt, QString apiKey, platform::UrlCancelToken cancel)
{
    // The answer carries a link in data[0].url, which sends generate through fetchLinkedImage. The
    // 60 s timeout belongs to the first request alone; the download's request does not take it
    // over.
    Member member{
        .provider = u"xai"_s,
        .model = u"grok-2-image-1212"_s,
        .url = platform::appendingPath(ProviderHosts::xAI(), u"/v1/images/generations"_s),
        .keyHeader = "Authorization",
        .keyPrefix = "Bearer ",
        .timeout = 60s,
        .body = {{"model", "grok-2-image-1212"}, {"prompt", prompt}, {"n", 1}, {"response_format", "url"}},
        .imagesKey = "data",
        .imageMember = "url",
        .unreadable = u"Grok image response"_s,
        .notAnImage = u"Grok image decode failed"_s,
    };
    co_return co_await generate(std::move(member), std::move(prompt), std::move(apiKey), std::move(cancel));
}

} // namespace wyvra::CloudAIService
