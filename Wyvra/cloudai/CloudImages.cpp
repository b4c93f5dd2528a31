/*
 * Draws images over one of two routes, decided by the current settings at each call. The own-key
 * route tries the user's image providers one after another until one succeeds, while the proxy
 * route sends a single JSON request to the backend and decodes the base64 picture in its answer.
 * Both public entry points without "ViaProxy" in their name make the route choice themselves and
 * hand over to the proxy function when the own-key route does not apply. Failures surface as
 * exceptions, except that proxy bytes which are no readable picture give a result without an
 * image.
 */
#include "Wyvra/cloudai/CloudImages.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "Wyvra/core/UsageApi.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

namespace {

using WyvraDataService::CloudAIProvider;

// The own-key route: the user prefers their own key and has one for the selected provider.
bool ownKeyRoute()
{
    const auto provider = WyvraDataService::cloudAIProvider();
    // All three conditions must hold. With no provider selected, or no key for it, the request
    // goes through the proxy even if the user prefers their own key.
    return WyvraDataService::prefersOwnKey() && provider && WyvraDataService::apiKey(*provider);
}

// OpenAI, Gemini, xAI; the selected one first when it draws images.
std::array<CloudAIProvider, 3> imageProviderOrder()
{
    std::array order = {CloudAIProvider::openai, CloudAIProvider::gemini, CloudAIProvider::xai};
    if (const auto selected = WyvraDataService::cloudAIProvider()) {
        // Rotating only the stretch up to the selected provider moves it to the front and keeps
        // the others in order: with xAI selected, OpenAI, Gemini, xAI becomes xAI, OpenAI, Gemini.
        // A selected provider that is not in the list leaves the order alone.
        if (const auto found = std::find(order.begin(), order.end(), *selected); found != order.end())
            std::rotate(order.begin(), found, found + 1);
    }
    return order;
}

QCoro::Task<QImage> providerImage(CloudAIProvider provider, QString prompt, QString key, platform::UrlCancelToken cancel)
{
    switch (provider) {
    case CloudAIProvider::gemini:
        co_return co_await generateGeminiImage(std::move(prompt), std::move(key), std::move(cancel));
    case CloudAIProvider::xai:
        co_return co_await generateXAIImage(std::move(prompt), std::move(key), std::move(cancel));
    // Stands for OpenAI, the one remaining entry of imageProviderOrder. A provider added to that
    // list needs its own case here, or it would be sent to OpenAI with the wrong key.
    default:
        co_return co_await generateOpenAIImage(std::move(prompt), std::move(key), std::move(cancel));
    }
}

// A failed proxy answer whose message the user may read as it is: any below 500, and from 500 on
// only in the backend's own error shape.
std::optional<QString> proxyFailureMessage(int statusCode, const QByteArray& body)
{
    const json::Value object = json::Value::parse(body.cbegin(), body.cend(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto code = object.find("statusCode");
    const bool envelope = code != object.end() && code->is_number_integer() && json::textMember(object, "path");
    // The text is looked for at the top level first, then inside a nested "error" object.
    std::optional<QString> message = json::textMember(object, "message");
    if (!message) {
        if (const auto error = object.find("error"); error != object.end() && error->is_object())
            message = json::textMember(*error, "message");
    }
    const QString trimmed = message.value_or(QString()).trimmed();
    // The body {"message":"Busy"} is shown for a 422 but dropped for a 502, because from 500 on
    // the integer "statusCode" and text "path" must be there too.
    if (trimmed.isEmpty() || (statusCode >= 500 && !envelope))
        return std::nullopt;
    return trimmed;
}

} // namespace

QCoro::Task<ImageResult> generateImageWithOptions(QString prompt, bool enhancePrompt, std::optional<QString> aspectRatio,
                                                  QList<QByteArray> referenceImages, platform::UrlCancelToken cancel)
{
    if (!ownKeyRoute())
        co_return co_await generateImageViaProxy(std::move(prompt), enhancePrompt, std::move(aspectRatio),
                                                 std::move(referenceImages), std::move(cancel));
    // Refused before any provider is contacted, so the user gets an explanation and not a picture
    // that ignores the references.
    if (!referenceImages.isEmpty()) {
        throw CloudAIError::serverMessage(QCoreApplication::translate(
            "CloudAIService", "Reference images need Wyvra AI. Turn off your own API key in Settings → Cloud AI to use them."));
    }
    // Awaited apart: GCC 12 frees the awaited value of a co_await written inside a braced initialiser.
    std::optional<QImage> image = co_await generateImage(std::move(prompt), std::move(cancel));
    ImageResult result;
    result.image = std::move(image);
    co_return result;
}

QCoro::Task<std::optional<QImage>> generateImage(QString prompt, platform::UrlCancelToken cancel)
{
    if (!ownKeyRoute())
        co_return (co_await generateImageViaProxy(std::move(prompt), false, std::nullopt, {}, std::move(cancel))).image;

    // Holds the failure of the latest attempt, each one replacing the one before. It stays null
    // only if no provider in the list had a key.
    std::exception_ptr lastFailure;
    for (const CloudAIProvider provider : imageProviderOrder()) {
        const std::optional<QString> key = WyvraDataService::apiKey(provider);
        if (!key)
            continue;
        try {
            // The first image ends the loop. The prompt and the token are copied, not moved,
            // because a later provider may still need them.
            co_return co_await providerImage(provider, prompt, *key, cancel);
        } catch (...) {
            lastFailure = std::current_exception();
        }
    }
    // With OpenAI and xAI keys stored and both attempts failing, the caller sees the failure of
    // whichever was tried last. The sentence below is for a user whose selected provider has a key
    // but draws no images, and who has no key for one that does.
    if (lastFailure)
        std::rethrow_exception(lastFailure);
    throw CloudAIError::serverMessage(QCoreApplication::translate(
        "CloudAIService", "Image generation needs an OpenAI, Gemini, or Grok API key. Add one in Settings → Cloud AI, "
                          "or download the on-device image model."));
}

QCoro::Task<ImageResult> generateImageViaProxy(QString prompt, bool enhancePrompt, std::optional<QString> aspectRatio,
                                               QList<QByteArray> referenceImages, platform::UrlCancelToken cancel)
{
    platform::UrlRequest request = proxyRequest(proxyImagePath);
    // Reference images travel inside the request body as base64, so such a request gets 30 seconds
    // more.
    request.timeout = referenceImages.isEmpty() ? 45s : 75s;
    request.kind = platform::UrlRequestKind::Image;

    const std::optional<QString> userId = WyvraDataService::currentUserId();
    json::Value body = {
        {"provider", "openai"},
        {"prompt", prompt},
        {"userId", userId ? json::Value(*userId) : json::Value()},
        {"deviceId", WyvraDataService::deviceId()},
    };
    // The optional fields are added only when they differ from the plain case: no enhancement, a
    // 1:1 picture, no reference images.
    if (enhancePrompt)
        body["enhancePrompt"] = true;
    if (aspectRatio && *aspectRatio != u"1:1"_s)
        body["aspectRatio"] = *aspectRatio;
    if (!referenceImages.isEmpty()) {
        json::Value images = json::Value::array();
        for (const QByteArray& image : referenceImages)
            images.push_back(QString::fromLatin1(image.toBase64()));
        body["referenceImages"] = std::move(images);
    }
    request.body = json::compactObject(body).value_or(QByteArray());

    const platform::UrlDataResult answer = co_await platform::UrlSession::shared().data(request, cancel);
    // A message fit for the user takes precedence. Any other failed answer goes to the general
    // response check, which gets the request as well.
    if (answer.response.statusCode >= 400) {
        if (auto message = proxyFailureMessage(answer.response.statusCode, answer.body))
            throw CloudAIError::serverMessage(std::move(*message));
        checkProviderResponse(answer.response, answer.body, &request);
    }

    const json::Value object = json::Value::parse(answer.body.cbegin(), answer.body.cend(), nullptr, false);
    const std::optional<QString> base64 = json::textMember(object, "base64");
    const std::optional<QByteArray> bytes = base64 ? decodeBase64Strictly(*base64) : std::nullopt;
    // Covers a missing "base64" text as well as one that does not decode strictly.
    if (!bytes)
        throw CloudAIError::parseError(u"proxy image response"_s);
    // Reached only once the answer held decodable image data, so a failed exchange does not
    // invalidate the usage figures.
    BackendClient::invalidateUsage();

    ImageResult result;
    // A blank enhanced prompt is treated like a missing one and leaves the field unset.
    if (const QString enhanced = json::textMember(object, "enhancedPrompt").value_or(QString()).trimmed(); !enhanced.isEmpty())
        result.enhancedPrompt = enhanced;
    // Bytes that decode from base64 but do not load as a picture leave the image unset without
    // throwing, so callers have to test for it. generateImage then returns an empty optional.
    if (QImage image; image.loadFromData(*bytes))
        result.image = std::move(image);
    co_return result;
}

} // namespace wyvra::CloudAIService
