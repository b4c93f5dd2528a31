/*
 * Checks image generation through the backend proxy and through the user's own provider keys. The
 * general calls pick a route from the stored preferences and keys, and the single-provider calls
 * are also tested directly. Fake servers supply the answers, and the tests then compare the
 * returned image or error sentence, the requests that were sent, and the usage records. The user
 * sees one general sentence for an unreadable answer, while the usage record keeps the exact
 * cause.
 */
#include "Wyvra/cloudai/CloudImages.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "platform/network/UrlError.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <variant>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::CloudAIProvider;

constexpr auto imagePath = "/api/v1/ai/proxy/image";
constexpr auto openAIPath = "/v1/images/generations";
constexpr auto geminiPath = "/v1beta/models/imagen-3.0-generate-002:predict";
const QString noKeys = u"Image generation needs an OpenAI, Gemini, or Grok API key. Add one in Settings → Cloud AI, or download the on-device image model."_s;
// Shared by every unreadable answer, so tests that need to tell the causes apart look at the
// errorMessage of the usage record.
const QString unreadable = u"Couldn't read the response from the AI provider."_s;

QByteArray png()
{
    // The unequal sides make the expected size, 2 by 3, distinct from a square or a swapped
    // result.
    QImage image(2, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pngBase64()
{
    return png().toBase64();
}

class CloudImagesTest : public testing::CloudAITestFixture {
protected:
    // Stores each key as "key-" plus the provider's raw value, so a request header shows whose key
    // was used, such as "key-xai". Keys from an earlier call in the same test stay stored; only
    // the selection is replaced.
    void useOwnKeys(std::optional<CloudAIProvider> selected, const QList<CloudAIProvider>& withKeys)
    {
        WyvraDataService::setPrefersOwnKey(true);
        WyvraDataService::setCloudAIProvider(selected);
        for (const CloudAIProvider provider : withKeys)
            WyvraDataService::setAPIKey(u"key-"_s + WyvraDataService::rawValue(provider), provider);
    }

    // Awaits the task and turns a CloudAIError into its user sentence, so one variant holds either
    // outcome. Reading the wrong alternative with std::get throws and fails the test. Other
    // exceptions, such as UrlError, pass through.
    template <class T>
    std::variant<T, QString> run(QCoro::Task<T> task)
    {
        try {
            return testing::await(std::move(task));
        } catch (const CloudAIError& error) {
            return error.errorDescription().value_or(QString());
        }
    }

    json::Value bodyOf(const testing::FakeBackend::Request& request) { return json::Value::parse(request.body.toStdString()); }

    // The xAI route whose answer links to `path` on the provider server.
    void xAIAnswersWithLink(const QString& path)
    {
        // OpenAI and xAI share the same path on the fake server, so the key in the header is what
        // tells them apart.
        provider.on("POST", openAIPath).when([](const auto& r) { return r.header("Authorization") == "Bearer key-xai"; })
            .reply(200, R"({"data":[{"url":")" + providerUrl(path).toEncoded() + R"("}]})");
    }
};

TEST_F(CloudImagesTest, TheProxyRequestCarriesOnlyTheOptionsGiven)
{
    backend.on("POST", imagePath).reply(200, R"({"base64":")" + pngBase64() + R"(","enhancedPrompt":"  A red fox.\n"})");
    // Enhancement off, a 1:1 ratio and no reference images: each of these is expected to leave its
    // field out of the request.
    const auto plain = std::get<CloudAIService::ImageResult>(run(CloudAIService::generateImageWithOptions(u"fox"_s, false, u"1:1"_s, {})));
    ASSERT_TRUE(plain.image);
    EXPECT_EQ(plain.image->size(), QSize(2, 3));
    EXPECT_EQ(plain.enhancedPrompt, u"A red fox."_s);
    json::Value body = bodyOf(backend.lastRequest());
    // Compares the whole object, so any additional field would fail the test. Without a current
    // user, userId is sent as null rather than omitted.
    EXPECT_EQ(body, json::Value::parse(R"({"provider":"openai","prompt":"fox","userId":null,"deviceId":")"
                                       + WyvraDataService::deviceId().toStdString() + R"("})"));
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));

    signIn(u"session-token"_s);
    WyvraDataService::setCurrentUserId(u"42"_s);
    // The same prompt with every option in use; the result is ignored because only the request
    // matters here.
    run(CloudAIService::generateImageWithOptions(u"fox"_s, true, u"16:9"_s, {"ab", "cd"}));
    body = bodyOf(backend.lastRequest());
    EXPECT_EQ(body["enhancePrompt"], true);
    EXPECT_EQ(body["aspectRatio"], "16:9");
    // The reference images travel as Base64 text, in the order given: the bytes "ab" become "YWI="
    // and "cd" become "Y2Q=".
    EXPECT_EQ(body["referenceImages"], json::Value::parse(R"(["YWI=","Y2Q="])"));
    EXPECT_EQ(body["userId"], "42");
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer session-token");
    EXPECT_EQ(backend.lastRequest().header("X-Idempotency-Key").size(), 36);
}

TEST_F(CloudImagesTest, ProxyAnswersAndFailures)
{
    const std::string b64 = pngBase64().toStdString();
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<QString> error; // nothing: an image
        bool hasImage = true;
    };
    // Valid Base64 that holds no picture still counts as an answer, only without an image, whereas
    // a line break inside the Base64 makes the whole answer unreadable. A 503 message is shown
    // only with both statusCode and path present. For 400 the server's message is shown even if it
    // is as short as "no", and a blank one gives way to the sentence for the status.
    const std::vector<Case> cases = {
        {"blank enhanced prompt", 200, QByteArray(R"({"base64":")") + b64.c_str() + R"(","enhancedPrompt":" \n "})", {}},
        {"bytes that are no image", 200, R"({"base64":"aGVsbG8="})", {}, false},
        {"a line break in the Base64", 200, R"({"base64":"aGVs\nbG8="})", unreadable},
        {"no base64", 200, R"({"image":"x"})", unreadable},
        {"429 with a message", 429, R"({"message":"  Slow down, please.  "})", u"Slow down, please."_s},
        {"503 without the envelope", 503, R"({"message":"Down for maintenance."})", u"The AI provider is having issues. Try again shortly."_s},
        {"503 in the envelope", 503, R"({"statusCode":503,"path":"/api/v1/ai/proxy/image","message":"Down for maintenance."})",
         u"Down for maintenance."_s},
        {"400 with an error object", 400, R"({"error":{"message":"Prompt not allowed."}})", u"Prompt not allowed."_s},
        {"400 with a blank message", 400, R"({"message":"   "})", u"The AI provider rejected the request. The model name may be wrong."_s},
        {"400, statusCode as text", 400, R"({"statusCode":"400","message":"no"})", u"no"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's route, which has no use limit and could otherwise answer
        // again.
        backend.clearRoutes();
        backend.on("POST", imagePath).reply(c.status, c.body);
        const auto outcome = run(CloudAIService::generateImageViaProxy(u"fox"_s, false, std::nullopt, {}));
        if (c.error) {
            EXPECT_EQ(std::get<QString>(outcome), *c.error);
        } else {
            const auto& result = std::get<CloudAIService::ImageResult>(outcome);
            EXPECT_EQ(result.image.has_value(), c.hasImage);
            // A missing enhanced prompt and one made only of whitespace both end up as no value,
            // never as an empty string.
            EXPECT_EQ(result.enhancedPrompt, std::nullopt);
        }
    }
    // Only the answers that went to the response check were reported.
    EXPECT_EQ(clientErrors().size(), 2);
}

TEST_F(CloudImagesTest, TheOwnKeyRouteRefusesReferenceImagesAndSendsNothing)
{
    // The selected provider has a key here, which is what puts the call on the own-key route.
    useOwnKeys(CloudAIProvider::openai, {CloudAIProvider::openai});
    EXPECT_EQ(std::get<QString>(run(CloudAIService::generateImageWithOptions(u"fox"_s, false, std::nullopt, {"ab"}))),
              u"Reference images need Wyvra AI. Turn off your own API key in Settings → Cloud AI to use them."_s);
    // The refusal comes before any network traffic, so neither server sees a request.
    EXPECT_EQ(provider.requestCount() + backend.requestCount(), 0);
}

TEST_F(CloudImagesTest, WithoutAKeyForTheSelectedProviderTheProxyServesEvenReferenceImages)
{
    WyvraDataService::setPrefersOwnKey(true);
    // Own keys are preferred, but none is stored for the selected provider, so the call falls back
    // to the proxy, which does take reference images.
    WyvraDataService::setCloudAIProvider(CloudAIProvider::openai);
    backend.on("POST", imagePath).reply(200, R"({"base64":")" + pngBase64() + R"("})");
    const auto result = std::get<CloudAIService::ImageResult>(run(CloudAIService::generateImageWithOptions(u"fox"_s, false, std::nullopt, {"ab"})));
    EXPECT_TRUE(result.image);
    EXPECT_EQ(backend.requestCount(), 1);
}

TEST_F(CloudImagesTest, OwnKeysAreTriedInOrderWithTheSelectedImageProviderFirst)
{
    // xAI selected and failing, then OpenAI succeeds.
    useOwnKeys(CloudAIProvider::xai, {CloudAIProvider::openai, CloudAIProvider::xai});
    // Registered before the general route on the same path and limited to the xAI key, so the
    // first attempt fails here and the OpenAI attempt falls through to the next route.
    provider.on("POST", openAIPath).when([](const auto& r) { return r.header("Authorization") == "Bearer key-xai"; }).reply(500, "down");
    provider.on("POST", openAIPath).reply(200, R"({"data":[{"b64_json":")" + pngBase64() + R"("}]})");
    // The variant holds an optional image, so the check below covers both a missing and a null
    // one.
    const auto image = std::get<std::optional<QImage>>(run(CloudAIService::generateImage(u"fox"_s)));
    ASSERT_TRUE(image && !image->isNull());
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-xai");
    // The second request is the OpenAI one, as its model shows; it asks for the picture inline
    // instead of as a link.
    EXPECT_EQ(bodyOf(requests[1]), json::Value::parse(R"({"model":"dall-e-3","prompt":"fox","n":1,"size":"1024x1024","response_format":"b64_json"})"));
}

TEST_F(CloudImagesTest, OnlyImageProvidersKeysCount)
{
    // A Groq key alone does not help, because Groq is not among the providers tried for images.
    useOwnKeys(CloudAIProvider::groq, {CloudAIProvider::groq});
    EXPECT_EQ(std::get<QString>(run(CloudAIService::generateImage(u"fox"_s))), noKeys);

    // Groq selected, OpenAI and Gemini keys: OpenAI first; both fail, the later failure is thrown.
    useOwnKeys(CloudAIProvider::groq, {CloudAIProvider::openai, CloudAIProvider::gemini});
    // The two failures have different sentences, so the one that comes back shows which was
    // thrown: the 500 would blame the provider, the 401 blames the key.
    provider.on("POST", openAIPath).reply(500, "openai down");
    provider.on("POST", geminiPath).reply(401, "gemini key");
    EXPECT_EQ(std::get<QString>(run(CloudAIService::generateImage(u"fox"_s))),
              u"Your API key is invalid or expired. Update it in Settings → Cloud AI."_s);
    // An ASSERT, because the checks below index the second request.
    ASSERT_EQ(provider.requestCount(), 2);
    // Gemini receives its key in a header of its own, not as a bearer token.
    EXPECT_EQ(provider.requests()[1].header("x-goog-api-key"), "key-gemini");
    EXPECT_EQ(bodyOf(provider.requests()[1]), json::Value::parse(R"({"instances":[{"prompt":"fox"}],"parameters":{"sampleCount":1}})"));
}

TEST_F(CloudImagesTest, EveryEndedAttemptIsReported)
{
    const std::string b64 = pngBase64().toStdString();
    struct Case {
        const char* name;
        QByteArray path;
        int status;
        QByteArray body;
        bool success;
        std::optional<QString> errorMessage = std::nullopt;
    };
    // The error text tells the stages apart: "image response" when the expected field is missing,
    // "decode failed" when bytes arrived but are no picture. For Gemini only the first prediction
    // counts, so the unusable second one does no harm.
    const std::vector<Case> cases = {
        {"OpenAI image", openAIPath, 200, QByteArray(R"({"data":[{"b64_json":")") + b64.c_str() + R"("}]})", true},
        {"OpenAI empty data", openAIPath, 200, R"({"data":[]})", false, u"parseError(\"OpenAI image response\")"_s},
        {"OpenAI url instead", openAIPath, 200, R"({"data":[{"url":"https://x"}]})", false, u"parseError(\"OpenAI image response\")"_s},
        {"OpenAI bytes that are no image", openAIPath, 200, R"({"data":[{"b64_json":"aGVsbG8="}]})", false,
         u"parseError(\"OpenAI image decode failed\")"_s},
        {"Gemini first prediction", geminiPath, 200,
         QByteArray(R"({"predictions":[{"bytesBase64Encoded":")") + b64.c_str() + R"("},{"bytesBase64Encoded":"x"}]})", true},
        {"Gemini non-object prediction", geminiPath, 200, R"({"predictions":["x"]})", false, u"parseError(\"Gemini image response\")"_s},
        {"Gemini 401", geminiPath, 401, "no", false, u"httpError(status: 401, body: \"no\")"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.clearRoutes();
        provider.on("POST", QString::fromLatin1(c.path)).reply(c.status, c.body);
        // Records accumulate over the cases, so each case expects exactly one more than before its
        // call.
        const int before = usageRecords().size();
        // The path decides which provider call is made. Its outcome is ignored, since success and
        // failure alike must show up in the record.
        if (c.path == openAIPath)
            run(CloudAIService::generateOpenAIImage(u"fox"_s, u"key"_s));
        else
            run(CloudAIService::generateGeminiImage(u"fox"_s, u"key"_s));
        const auto records = usageRecords();
        ASSERT_EQ(records.size(), before + 1);
        const json::Value& record = records.back().record;
        EXPECT_EQ(record["success"], c.success);
        // A success counts a flat 5000 tokens and a failure none.
        EXPECT_EQ(record["tokensUsed"], c.success ? 5000 : 0);
        EXPECT_EQ(record["kind"], "image");
        EXPECT_EQ(record["requestType"], "smartAssist");
        EXPECT_EQ(record["result"], "");
        // The field is absent after a success, not null or empty.
        EXPECT_EQ(record.contains("errorMessage"), !c.success);
        if (c.errorMessage) {
            EXPECT_EQ(record["errorMessage"], c.errorMessage->toStdString());
        }
        // No current user is set, and the record then omits userId, unlike the proxy request,
        // which sends null.
        EXPECT_FALSE(record.contains("userId"));
    }
}

TEST_F(CloudImagesTest, TheRecordCarriesThePromptOnlyWhenSharingIsOn)
{
    provider.on("POST", openAIPath).reply(200, R"({"data":[{"b64_json":")" + pngBase64() + R"("}]})");
    // Longer than the 8000 characters a record keeps: the provider still gets all 9000, and only
    // the record is cut. Every character is one byte in UTF-8, so the byte count below equals the
    // character count.
    const QString prompt(9000, u'p');
    run(CloudAIService::generateOpenAIImage(prompt, u"key"_s));
    EXPECT_EQ(provider.lastRequest().json()[u"prompt"_s].toString().size(), 9000);
    EXPECT_EQ(usageRecords().back().record["prompt"].get<std::string>().size(), 8000u);
    // The first half relies on sharing being on by default. Once it is off, a record is still
    // sent, but with an empty prompt.
    WyvraDataService::setShareAIContent(false);
    run(CloudAIService::generateOpenAIImage(prompt, u"key"_s));
    EXPECT_EQ(usageRecords().back().record["prompt"], "");
}

TEST_F(CloudImagesTest, XAIFetchesTheLinkedImage)
{
    // xAI answers with a link, so one image takes two requests: the POST that returns the link and
    // a GET for the picture.
    provider.on("GET", "/image.png").reply(200, png());
    xAIAnswersWithLink(u"/image.png"_s);
    const auto image = std::get<QImage>(run(CloudAIService::generateXAIImage(u"fox"_s, u"key-xai"_s)));
    EXPECT_EQ(image.size(), QSize(2, 3));
    EXPECT_EQ(bodyOf(provider.requests()[0]), json::Value::parse(R"({"model":"grok-2-image-1212","prompt":"fox","n":1,"response_format":"url"})"));
    // The second request is the download, and the API key must not travel with it.
    EXPECT_FALSE(provider.requests()[1].hasHeader("Authorization"));
    EXPECT_EQ(usageRecords().back().record["success"], true);
}

TEST_F(CloudImagesTest, XAIUsesOnlyASuccessfulPictureOverASafeLink)
{
    const struct {
        const char* name;
        QString link;
        int status;
        QByteArray body;
        QString errorMessage;
    } cases[] = {
        {"a text page", u"/page"_s, 200, "<html>not here</html>", u"parseError(\"Grok image decode failed\")"_s},
        {"a failure status with a picture", u"/gone.png"_s, 404, png(), u"parseError(\"Grok image decode failed\")"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.clearRoutes();
        provider.on("GET", c.link).reply(c.status, c.body);
        xAIAnswersWithLink(c.link);
        // Both cases look the same to the user; the record checked next holds the cause.
        EXPECT_EQ(std::get<QString>(run(CloudAIService::generateXAIImage(u"fox"_s, u"key-xai"_s))), unreadable);
        EXPECT_EQ(usageRecords().back().record["errorMessage"], c.errorMessage.toStdString());
    }

    // Plain http to another host is never fetched.
    provider.clearRoutes();
    // The links to the local fake server are plain http as well and are fetched, so it is the
    // foreign host that matters here. The record says "image response" and not "decode failed",
    // which places the refusal before any download.
    provider.on("POST", openAIPath).reply(200, R"({"data":[{"url":"http://images.example.com/a.png"}]})");
    EXPECT_EQ(std::get<QString>(run(CloudAIService::generateXAIImage(u"fox"_s, u"key-xai"_s))), unreadable);
    EXPECT_EQ(usageRecords().back().record["errorMessage"], "parseError(\"Grok image response\")");
}

TEST_F(CloudImagesTest, XAIRefusesALinkedFileBeyondTheCap)
{
    QByteArray huge = png();
    // The file starts with a complete picture and exceeds the cap by exactly that picture's size,
    // so the refusal is due to the length and not to unreadable content.
    huge.append(QByteArray(CloudAIService::maxFetchedImageBytes, '\0'));
    provider.on("GET", "/huge.png").reply(200, huge);
    xAIAnswersWithLink(u"/huge.png"_s);
    EXPECT_EQ(std::get<QString>(run(CloudAIService::generateXAIImage(u"fox"_s, u"key-xai"_s))), unreadable);
    // A refused download still counts as an ended attempt and is reported as a failure.
    EXPECT_EQ(usageRecords().back().record["success"], false);
}

TEST_F(CloudImagesTest, ACancelledAttemptIsNotReported)
{
    // The delay keeps the request open until the cancel arrives. Left to finish, the empty data
    // list would be reported as a parse failure.
    provider.on("POST", openAIPath).reply(200, R"({"data":[]})").delay(2000);
    platform::UrlCancelToken cancel;
    // The lambda holds a copy of the token, so copies have to share their state for the cancel to
    // reach the running request. The timer fires while await runs the event loop.
    QTimer::singleShot(50, [cancel] { cancel.cancel(); });
    // Awaited directly instead of through run(), because a cancellation surfaces as UrlError,
    // which EXPECT_THROW checks by type.
    EXPECT_THROW(testing::await(CloudAIService::generateOpenAIImage(u"fox"_s, u"key"_s, cancel)), platform::UrlError);
    EXPECT_TRUE(usageRecords().isEmpty());
}

} // namespace
} // namespace wyvra
