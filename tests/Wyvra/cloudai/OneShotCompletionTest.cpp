#include "Wyvra/cloudai/OneShotCompletion.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "platform/network/UrlError.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"

#include <gtest/gtest.h>

#include <variant>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using CloudAIService::StreamEnd;
using WyvraDataService::AIRequestType;
using WyvraDataService::CloudAIProvider;

constexpr auto completePath = "/api/v1/ai/proxy/complete";

class OneShotCompletionTest : public testing::CloudAITestFixture {
protected:
    void useOwnKey(CloudAIProvider provider, const QString& key = u"sk-own"_s)
    {
        WyvraDataService::setPrefersOwnKey(true);
        WyvraDataService::setCloudAIProvider(provider);
        WyvraDataService::setAPIKey(key, provider);
    }

    // The user's sentence of what completeOnce threw, or the result's text.
    std::variant<CloudAIService::CloudAIResult, QString> complete(const QString& text, AIRequestType type)
    {
        try {
            return testing::await(CloudAIService::completeOnce(text, type));
        } catch (const CloudAIError& error) {
            return error.errorDescription().value_or(QString());
        }
    }

    json::Value lastBody() { return json::Value::parse(backend.lastRequest().body.toStdString()); }
};

TEST(OneShotTimeoutTest, GrowsWithTheTextUpTo150Seconds)
{
    EXPECT_DOUBLE_EQ(CloudAIService::oneShotTimeoutSeconds({}), 35.0);
    EXPECT_DOUBLE_EQ(CloudAIService::oneShotTimeoutSeconds(QString(10000, u'a')), 95.0);
    EXPECT_DOUBLE_EQ(CloudAIService::oneShotTimeoutSeconds(QString(20000, u'a')), 150.0);
    EXPECT_DOUBLE_EQ(CloudAIService::oneShotTimeoutSeconds(QString(1000, u'é').replace(u'é', u"👍🏽"_s)), 41.0); // 1,000 characters
}

TEST_F(OneShotCompletionTest, TheProxyRouteSendsExactlyItsFields)
{
    backend.on("POST", completePath).reply(200, R"({"result":"  Fixed text.  ","suggestions":["x"]})");
    signIn(u"session-token"_s);
    WyvraDataService::setCurrentUserId(u"42"_s);
    const auto result = std::get<CloudAIService::CloudAIResult>(complete(u"fix this"_s, AIRequestType::sentenceCorrection));
    EXPECT_EQ(result.text, u"Fixed text."_s);
    EXPECT_EQ(result.suggestions, QStringList{u"Fixed text."_s});

    const auto request = backend.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer session-token");
    EXPECT_EQ(request.header("X-Wyvra-Messages"), "1");
    const QByteArray idempotency = request.header("X-Idempotency-Key");
    EXPECT_EQ(idempotency.size(), 36);
    json::Value body = lastBody();
    const QString conversationKey = QString::fromStdString(body["conversationKey"].get<std::string>());
    EXPECT_TRUE(conversationKey.startsWith(u"oneshot-"_s));
    EXPECT_NE(conversationKey.mid(8).toLatin1(), idempotency);
    body.erase("conversationKey");
    json::Value expected = {{"provider", "gemini"}, {"prompt", "fix this"}, {"requestType", "sentenceCorrection"},
                            {"model", WyvraDataService::defaultModel(CloudAIProvider::gemini)},
                            {"userId", "42"}, {"deviceId", WyvraDataService::deviceId()}, {"memoryEnabled", false}};
    EXPECT_EQ(body, expected);
}

TEST_F(OneShotCompletionTest, SignedOutTheProxyBodyHasANullUser)
{
    backend.on("POST", completePath).reply(200, R"({"result":"ok"})");
    complete(u"x"_s, AIRequestType::rephrase);
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
    EXPECT_TRUE(lastBody()["userId"].is_null());
}

TEST_F(OneShotCompletionTest, ProxyAnswers)
{
    struct Case {
        const char* name;
        AIRequestType type;
        int status;
        QByteArray body;
        std::variant<QStringList, QString> outcome; // suggestions, or the user's sentence
    };
    const std::vector<Case> cases = {
        {"stop", AIRequestType::rephrase, 200, R"({"result":"Done.","finishReason":"stop"})", QStringList{u"Done."_s}},
        {"no reason", AIRequestType::rephrase, 200, R"({"result":"Done."})", QStringList{u"Done."_s}},
        {"length for a correction", AIRequestType::sentenceCorrection, 200, R"({"result":"Do","finishReason":"length"})", testing::cutOffText},
        {"blocked", AIRequestType::assistant, 200, R"({"result":"","finishReason":"blocked"})", testing::cutOffText},
        {"length for a prediction", AIRequestType::wordPrediction, 200, R"({"result":" a, ,b ,c,d,e,f,g","finishReason":"length"})",
         QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}},
        {"no result", AIRequestType::rephrase, 200, R"({"text":"Done."})", u"Couldn't read the response from the AI provider."_s},
        {"not JSON", AIRequestType::rephrase, 200, "Done.", u"Couldn't read the response from the AI provider."_s},
        {"a failure status", AIRequestType::rephrase, 429, R"({"statusCode":429,"path":"/api/v1/ai/proxy/complete","message":"Slow down a little, please."})",
         u"Slow down a little, please."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRoutes();
        backend.on("POST", completePath).reply(c.status, c.body);
        const auto outcome = complete(u"text"_s, c.type);
        if (const auto* suggestions = std::get_if<QStringList>(&c.outcome))
            EXPECT_EQ(std::get<CloudAIService::CloudAIResult>(outcome).suggestions, *suggestions);
        else
            EXPECT_EQ(std::get<QString>(outcome), std::get<QString>(c.outcome));
    }
    EXPECT_EQ(clientErrors().size(), 1);
    EXPECT_TRUE(usageRecords().isEmpty());
}

TEST_F(OneShotCompletionTest, TheOwnKeyRouteNeedsThePreferenceAndAKeyForTheSelectedProvider)
{
    backend.on("POST", completePath).reply(200, R"({"result":"from proxy"})");
    WyvraDataService::setCloudAIProvider(CloudAIProvider::openai);
    WyvraDataService::setAPIKey(u"sk-own"_s, CloudAIProvider::openai);
    EXPECT_EQ(std::get<CloudAIService::CloudAIResult>(complete(u"x"_s, AIRequestType::rephrase)).text, u"from proxy"_s);

    WyvraDataService::setPrefersOwnKey(true);
    WyvraDataService::setAPIKey(std::nullopt, CloudAIProvider::openai);
    EXPECT_EQ(std::get<CloudAIService::CloudAIResult>(complete(u"x"_s, AIRequestType::rephrase)).text, u"from proxy"_s);
    EXPECT_TRUE(providerCalls.isEmpty());

    WyvraDataService::setAPIKey(u"sk-own"_s, CloudAIProvider::openai);
    EXPECT_EQ(std::get<CloudAIService::CloudAIResult>(complete(u"x"_s, AIRequestType::rephrase)).text, u"An answer"_s);
    EXPECT_EQ(providerCalls.size(), 1);
    EXPECT_EQ(backend.requests("POST", completePath).size(), 2);
}

TEST_F(OneShotCompletionTest, EachProviderGetsItsEndpointKeyModelAndLimits)
{
    const QString prompt(3000, u'a');
    struct Case {
        CloudAIProvider provider;
        QString endpoint;
    };
    const std::vector<Case> cases = {
        {CloudAIProvider::groq, ProviderHosts::groqChatCompletions()},
        {CloudAIProvider::openai, ProviderHosts::openAIChatCompletions()},
        {CloudAIProvider::xai, ProviderHosts::xAIChatCompletions()},
        {CloudAIProvider::gemini, u"gemini"_s},
        {CloudAIProvider::claude, u"anthropic"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WyvraDataService::rawValue(c.provider).toStdString());
        providerCalls.clear();
        useOwnKey(c.provider, u"key-"_s + WyvraDataService::rawValue(c.provider));
        WyvraDataService::setCloudModel(u"model-x"_s, c.provider);
        complete(prompt, AIRequestType::translate);
        ASSERT_EQ(providerCalls.size(), 1);
        const ProviderCall call = providerCalls.front();
        EXPECT_EQ(call.endpoint, c.endpoint);
        EXPECT_EQ(call.apiKey, u"key-"_s + WyvraDataService::rawValue(c.provider));
        EXPECT_EQ(call.model, u"model-x"_s);
        EXPECT_EQ(call.system, CloudAIService::systemPromptForRequestType(AIRequestType::translate, prompt).first);
        EXPECT_EQ(call.prompt, prompt);
        EXPECT_EQ(call.maxTokens, 1556); // ceil(1000 × 1.3) + 256
        EXPECT_DOUBLE_EQ(call.temperature, 0.1);
        EXPECT_DOUBLE_EQ(call.timeoutSeconds, 53.0);
    }

    providerCalls.clear();
    complete(u"hel"_s, AIRequestType::wordPrediction);
    ASSERT_EQ(providerCalls.size(), 1);
    EXPECT_EQ(providerCalls.front().maxTokens, 256);
    EXPECT_DOUBLE_EQ(providerCalls.front().temperature, 0.3);
    EXPECT_DOUBLE_EQ(providerCalls.front().timeoutSeconds, 20.0);
}

TEST_F(OneShotCompletionTest, OwnKeyAnswersAreCheckedByHowTheyEnded)
{
    useOwnKey(CloudAIProvider::claude);
    struct Case {
        const char* name;
        AIRequestType type;
        QString text;
        StreamEnd end;
        QString outcome; // the result's text, or the user's sentence of the failure
        bool fails;
    };
    const std::vector<Case> cases = {
        {"complete", AIRequestType::rephrase, u"  Better.\n"_s, StreamEnd::normal, u"Better."_s, false},
        {"complete and empty", AIRequestType::rephrase, u" "_s, StreamEnd::normal, u""_s, false},
        {"cut off after text", AIRequestType::rephrase, u"Bett"_s, StreamEnd::cutOff, testing::cutOffText, true},
        {"declined after text", AIRequestType::rephrase, u"I can't"_s, StreamEnd::declined, testing::declinedText, true},
        {"cut off, nothing", AIRequestType::rephrase, u""_s, StreamEnd::cutOff, testing::cutOffText, true},
        {"declined, nothing", AIRequestType::rephrase, u""_s, StreamEnd::declined, testing::declinedText, true},
        {"a prediction is never checked", AIRequestType::wordPrediction, u"hello, help"_s, StreamEnd::cutOff, u"hello, help"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        providerAnswer = {c.text, c.end};
        const auto outcome = complete(u"text"_s, c.type);
        if (c.fails)
            EXPECT_EQ(std::get<QString>(outcome), c.outcome);
        else
            EXPECT_EQ(std::get<CloudAIService::CloudAIResult>(outcome).text, c.outcome);
    }
}

TEST_F(OneShotCompletionTest, OwnKeyRequestsAreReported)
{
    // The user first: the key and the model are kept per user.
    WyvraDataService::setCurrentUserId(u"42"_s);
    useOwnKey(CloudAIProvider::openai);
    WyvraDataService::setCloudModel(u"gpt-4o"_s, CloudAIProvider::openai);
    providerAnswer = {u"  Better text.  "_s, StreamEnd::normal};
    complete(u"four"_s, AIRequestType::rephrase);

    auto records = usageRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].path, u"/api/v1/ai/log-usage"_s);
    json::Value record = records[0].record;
    EXPECT_TRUE(record["latencyMs"].is_number_integer());
    record.erase("latencyMs");
    EXPECT_EQ(record, json::Value::parse(R"({"provider":"openai","requestType":"rephrase","model":"gpt-4o","prompt":"four",
        "result":"Better text.","success":true,"tokensUsed":4,"deviceId":")" + WyvraDataService::deviceId().toStdString()
                                         + R"(","source":"byok","kind":"text","userId":"42"})"));

    providerFailure = std::make_exception_ptr(CloudAIError::httpError(401, u"bad key"_s));
    WyvraDataService::setShareAIContent(false);
    complete(u"four"_s, AIRequestType::rephrase);
    records = usageRecords();
    ASSERT_EQ(records.size(), 2);
    record = records[1].record;
    EXPECT_EQ(record["success"], false);
    EXPECT_EQ(record["prompt"], "");
    EXPECT_EQ(record["result"], "");
    EXPECT_EQ(record["tokensUsed"], 1);
    EXPECT_EQ(record["errorMessage"], "httpError(status: 401, body: \"bad key\")");
}

TEST_F(OneShotCompletionTest, CancellationsAndPredictionsAreNotReported)
{
    useOwnKey(CloudAIProvider::gemini);
    providerFailure = std::make_exception_ptr(platform::UrlError(platform::UrlError::Cancelled));
    EXPECT_THROW(complete(u"x"_s, AIRequestType::rephrase), platform::UrlError);
    providerFailure = std::make_exception_ptr(CloudAIError::networkError(std::make_exception_ptr(platform::UrlError(platform::UrlError::Cancelled))));
    EXPECT_EQ(std::get<QString>(complete(u"x"_s, AIRequestType::rephrase)), u"Network problem. Check your connection and try again."_s);
    providerFailure = std::make_exception_ptr(platform::UrlError(platform::UrlError::TimedOut));
    EXPECT_THROW(complete(u"x"_s, AIRequestType::wordPrediction), platform::UrlError);
    providerFailure = nullptr;
    complete(u"x"_s, AIRequestType::wordPrediction);
    EXPECT_TRUE(usageRecords().isEmpty());

    // A time-out is a failure like any other.
    providerFailure = std::make_exception_ptr(platform::UrlError(platform::UrlError::TimedOut));
    EXPECT_THROW(complete(u"x"_s, AIRequestType::rephrase), platform::UrlError);
    ASSERT_EQ(usageRecords().size(), 1);
    EXPECT_EQ(usageRecords()[0].record["success"], false);
    EXPECT_FALSE(usageRecords()[0].record.contains("userId"));
}

TEST_F(OneShotCompletionTest, TheOwnKeyCallNeedsAProviderAndItsKey)
{
    const auto error = [](auto task) -> QString {
        try {
            testing::await(std::move(task));
        } catch (const CloudAIError& e) {
            return e.debugDescription();
        }
        return {};
    };
    EXPECT_EQ(error(CloudAIService::completeWithOwnKey(u"s"_s, u"p"_s, AIRequestType::rephrase)), u"notConfigured"_s);
    WyvraDataService::setCloudAIProvider(CloudAIProvider::xai);
    EXPECT_EQ(error(CloudAIService::completeWithOwnKey(u"s"_s, u"p"_s, AIRequestType::rephrase)), u"noAPIKey(xai)"_s);
}

TEST(CompletionResultTest, SuggestionsAreTheWholeAnswerOrUpToFiveTrimmedWords)
{
    struct Case {
        AIRequestType type;
        QString answer;
        QString text;
        QStringList suggestions;
    };
    const std::vector<Case> cases = {
        {AIRequestType::wordPrediction, u" one, two ,three,four, five,six,seven,eight"_s,
         u"one, two ,three,four, five,six,seven,eight"_s, {u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"five"_s}},
        {AIRequestType::wordPrediction, u"a,, b ,\n,"_s, u"a,, b ,\n,"_s, {u"a"_s, u"b"_s}},
        {AIRequestType::wordPrediction, u"\n\n hello \n"_s, u"hello"_s, {u"hello"_s}},
        {AIRequestType::wordPrediction, u" \n"_s, u""_s, {}},
        {AIRequestType::rephrase, u"\nYes, of course, gladly.\n\n"_s, u"Yes, of course, gladly."_s,
         {u"Yes, of course, gladly."_s}},
        {AIRequestType::translate, u"  \n"_s, u""_s, {u""_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        const CloudAIService::CloudAIResult result = CloudAIService::resultFromText(c.answer, c.type);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.suggestions, c.suggestions);
    }
}

} // namespace
} // namespace wyvra
