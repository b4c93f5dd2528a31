#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceKeyValidation.h"
#include "Wyvra/cloudai/CloudAIServiceOneShot.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/ScopedSetting.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace ds = wyvra::WyvraDataService;
namespace ai = wyvra::CloudAIService;

namespace wyvra {
namespace {

using End = ai::StreamEnd;
using CloudProvider = ds::CloudAIProvider;

// The backend and every provider host on fake servers of their own.
class OneShotProviderTest : public testing::BackendTestFixture {
protected:
    OneShotProviderTest() { ds::setCurrentUserId(u"42"_s); }

    ai::ProviderAnswer openAI(const QString& endpoint, const QString& model = u"gpt-4o"_s)
    {
        return testing::await(ai::completeOpenAICompatible(endpoint, {u"sk-test"_s, model, u"sys"_s, u"hello"_s, 64, 0.3}, 20));
    }
    QString openAIEndpoint() const { return ProviderHosts::openAIChatCompletions(); }

    template <typename Task>
    CloudAIError failureOf(Task&& task)
    {
        try {
            testing::await(std::forward<Task>(task));
        } catch (const CloudAIError& error) {
            return error;
        }
        ADD_FAILURE() << "no CloudAIError";
        return CloudAIError::notConfigured();
    }

    testing::FakeBackend provider;
    QByteArray providerUrl = "http://localhost:" + QByteArray::number(provider.port());
    testing::ScopedSetting openAIHost{ProviderHosts::openAIVariable, providerUrl};
    testing::ScopedSetting groqHost{ProviderHosts::groqVariable, providerUrl};
    testing::ScopedSetting xAIHost{ProviderHosts::xAIVariable, providerUrl};
    testing::ScopedSetting geminiHost{ProviderHosts::geminiVariable, providerUrl};
    testing::ScopedSetting anthropicHost{ProviderHosts::anthropicVariable, providerUrl};
};

TEST_F(OneShotProviderTest, OpenAIsReasoningModelsGetACompletionLimitAndNoTemperature)
{
    provider.on("POST", "/v1/chat/completions").reply(200, R"({"choices":[{"message":{"content":"  hi \n"},"finish_reason":"stop"}]})");
    provider.on("POST", "/openai/v1/chat/completions").reply(200, R"({"choices":[{"message":{"content":"hi"}}]})");

    const ai::ProviderAnswer answer = openAI(openAIEndpoint(), u"gpt-5-mini"_s);
    EXPECT_EQ(answer.text, u"  hi \n"_s) << "the text is not trimmed";
    EXPECT_EQ(answer.end, End::normal);
    const auto request = provider.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("X-Wyvra-Messages")) << "backend headers stay with the backend";
    const QJsonObject body = request.json().object();
    EXPECT_EQ(body.value(u"model"_s), u"gpt-5-mini"_s);
    EXPECT_EQ(body.value(u"max_completion_tokens"_s), 64);
    EXPECT_FALSE(body.contains(u"temperature"_s));
    EXPECT_FALSE(body.contains(u"max_tokens"_s));
    EXPECT_FALSE(body.contains(u"stream"_s));
    EXPECT_EQ(body.value(u"messages"_s).toArray(),
              (QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, u"sys"_s}},
                          QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"hello"_s}}}));

    // Groq on a host of its own: every provider shares the fake server's host otherwise.
    const testing::ScopedSetting groqHost{ProviderHosts::groqVariable, "http://127.0.0.1:" + QByteArray::number(provider.port())};
    openAI(ProviderHosts::groqChatCompletions(), u"gpt-5-mini"_s);
    const QJsonObject groq = provider.lastRequest().json().object();
    EXPECT_EQ(groq.value(u"max_tokens"_s), 64);
    EXPECT_EQ(groq.value(u"temperature"_s), 0.3);
    EXPECT_FALSE(groq.contains(u"max_completion_tokens"_s));
}

TEST_F(OneShotProviderTest, AnOpenAIStyleAnswerIsReadFromItsFirstChoice)
{
    struct Case {
        QByteArray answer;
        std::optional<ai::ProviderAnswer> read; // nothing: a parse error
    };
    const std::vector<Case> cases = {
        {R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})", ai::ProviderAnswer{u""_s, End::cutOff}},
        {R"({"choices":[{"message":{"content":null},"finish_reason":"stop"}]})", std::nullopt},
        {R"({"choices":[],"finish_reason":"length"})", std::nullopt},
        {R"({"choices":[{"finish_reason":"length"}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":"text"}}]})", ai::ProviderAnswer{u"text"_s, End::normal}},
        {R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})", ai::ProviderAnswer{u""_s, End::normal}},
        {R"({"choices":[{"message":{"refusal":"no"},"finish_reason":"content_filter"}]})", ai::ProviderAnswer{u""_s, End::declined}},
        {R"([1])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        provider.clearRoutes();
        provider.on("POST", "/v1/chat/completions").reply(200, c.answer);
        if (c.read) {
            const ai::ProviderAnswer answer = openAI(openAIEndpoint());
            EXPECT_EQ(answer.text, c.read->text);
            EXPECT_EQ(answer.end, c.read->end);
        } else {
            const CloudAIError error = failureOf(ai::completeOpenAICompatible(openAIEndpoint(), {u"k"_s, u"m"_s, {}, {}, 8, 0}, 20));
            EXPECT_EQ(error.kind(), CloudAIError::Kind::parseError);
            EXPECT_EQ(error.text(), u"OpenAI-style"_s);
        }
    }
}

TEST_F(OneShotProviderTest, AFailureStatusIsAnHttpErrorWithTheBody)
{
    provider.on("POST", "/v1/chat/completions").reply(401, R"({"error":{"message":"Incorrect API key"}})");
    const CloudAIError error = failureOf(ai::completeOpenAICompatible(openAIEndpoint(), {u"k"_s, u"m"_s, {}, {}, 8, 0}, 20));
    EXPECT_EQ(error.kind(), CloudAIError::Kind::httpError);
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(error.text(), u"{\"error\":{\"message\":\"Incorrect API key\"}}"_s);
}

TEST_F(OneShotProviderTest, GeminiGetsTheModelInThePathAndTheKeyInAHeader)
{
    provider.on("POST", "/v1beta/models/gemini-2.5-flash:generateContent")
        .reply(200, R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":"a"},{"text":"b"}]},"finishReason":"STOP"}]})");
    const ai::ProviderAnswer answer = testing::await(
        ai::completeGemini({u"AIza-key"_s, u"gemini-2.5-flash"_s, u"sys"_s, u"hello"_s, 32, 0.5}, 20));
    EXPECT_EQ(answer.text, u"ab"_s);
    const auto request = provider.lastRequest();
    EXPECT_EQ(request.header("x-goog-api-key"), "AIza-key");
    EXPECT_TRUE(request.query.isEmpty()) << "the key never travels in the URL";
    EXPECT_EQ(request.json().object(),
              (QJsonObject{{u"systemInstruction"_s, QJsonObject{{u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, u"sys"_s}}}}}},
                           {u"contents"_s, QJsonArray{QJsonObject{{u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, u"hello"_s}}}}}}},
                           {u"generationConfig"_s, QJsonObject{{u"maxOutputTokens"_s, 32}, {u"temperature"_s, 0.5}}}}));
}

TEST_F(OneShotProviderTest, AGeminiModelIdThatCouldChangeThePathIsNeverSent)
{
    for (const QString& model : {u"../../v1/other"_s, u"gemini?key=x"_s, u"gemini#x"_s, u"a/b"_s, u""_s, u".."_s,
                                 u"gemini pro"_s}) {
        SCOPED_TRACE(model.toStdString());
        const CloudAIError error = failureOf(ai::completeGemini({u"AIza-key"_s, model, {}, {}, 8, 0}, 20));
        EXPECT_EQ(error.errorDescription(),
                  u"This Gemini model name can't be used. Choose another model in Settings → Cloud AI."_s);
    }
    EXPECT_EQ(provider.requestCount(), 0);
}

TEST_F(OneShotProviderTest, AGeminiAnswerEndsByItsBlockOrFinishReason)
{
    struct Case {
        QByteArray answer;
        std::optional<ai::ProviderAnswer> read;
    };
    const std::vector<Case> cases = {
        {R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
         ai::ProviderAnswer{u""_s, End::declined}},
        {R"({"promptFeedback":{"blockReason":"BLOCK_REASON_UNSPECIFIED"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
         ai::ProviderAnswer{u"x"_s, End::normal}},
        {R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", ai::ProviderAnswer{u""_s, End::cutOff}},
        {R"({"candidates":[{"finishReason":"STOP"}]})", std::nullopt},
        {R"({"candidates":[]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        provider.clearRoutes();
        provider.on("POST", "/v1beta/models/g:generateContent").reply(200, c.answer);
        if (c.read) {
            const ai::ProviderAnswer answer = testing::await(ai::completeGemini({u"k"_s, u"g"_s, {}, {}, 8, 0}, 20));
            EXPECT_EQ(answer.text, c.read->text);
            EXPECT_EQ(answer.end, c.read->end);
        } else {
            EXPECT_EQ(failureOf(ai::completeGemini({u"k"_s, u"g"_s, {}, {}, 8, 0}, 20)).text(), u"Gemini"_s);
        }
    }
}

TEST_F(OneShotProviderTest, AnAnthropicAnswerJoinsItsTextBlocks)
{
    provider.on("POST", "/v1/messages")
        .reply(200, R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"a"},{"text":"b"},{"type":"tool_use"}],"stop_reason":"end_turn"})")
        .times(1);
    const ai::ProviderAnswer answer =
        testing::await(ai::completeAnthropic({u"sk-ant-key"_s, u"claude-x"_s, u""_s, u"hello"_s, 16, 0.2}, 20));
    EXPECT_EQ(answer.text, u"ab"_s);
    const auto request = provider.lastRequest();
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-key");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.json().object(),
              (QJsonObject{{u"model"_s, u"claude-x"_s}, {u"system"_s, u""_s},
                           {u"messages"_s, QJsonArray{QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"hello"_s}}}},
                           {u"max_tokens"_s, 16}, {u"temperature"_s, 0.2}}));

    provider.on("POST", "/v1/messages").reply(200, R"({"content":[],"stop_reason":"max_tokens"})").times(1);
    const ai::ProviderAnswer cut = testing::await(ai::completeAnthropic({u"k"_s, u"m"_s, {}, {}, 16, 0}, 20));
    EXPECT_EQ(cut.text, u""_s);
    EXPECT_EQ(cut.end, End::cutOff);
    provider.on("POST", "/v1/messages").reply(200, R"({"content":[],"stop_reason":"end_turn"})");
    EXPECT_EQ(failureOf(ai::completeAnthropic({u"k"_s, u"m"_s, {}, {}, 16, 0}, 20)).text(), u"Claude"_s);
}

TEST_F(OneShotProviderTest, KeyValidationSendsOneTinyRequestWithTheTrimmedKey)
{
    // Any answer proves the key; the latency covers the whole wait for it.
    provider.on("POST", "/v1/chat/completions")
        .reply(200, R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})")
        .delay(40);
    const ai::ValidationResult result = testing::await(ai::validateKey(u" sk-typed\n"_s, CloudProvider::openai, u""_s));
    EXPECT_TRUE(result.valid);
    EXPECT_GE(result.latencyMs, 40);
    EXPECT_FALSE(result.error);
    const auto request = provider.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-typed");
    const QJsonObject body = request.json().object();
    EXPECT_EQ(body.value(u"model"_s), u"gpt-5.5"_s) << "no model given: the provider's first";
    EXPECT_EQ(body.value(u"max_completion_tokens"_s), 8);
    EXPECT_EQ(body.value(u"messages"_s).toArray().at(0).toObject().value(u"content"_s), u"You are a test assistant."_s);
    EXPECT_EQ(body.value(u"messages"_s).toArray().at(1).toObject().value(u"content"_s), u"Say \"ok\" in one word."_s);
}

TEST_F(OneShotProviderTest, KeyValidationReportsFailuresAsSentences)
{
    const ai::ValidationResult blank = testing::await(ai::validateKey(u" \n\t"_s, CloudProvider::groq, std::nullopt));
    EXPECT_FALSE(blank.valid);
    EXPECT_EQ(blank.error, u"Enter a key first."_s);
    EXPECT_EQ(provider.requestCount(), 0);

    provider.on("POST", "/openai/v1/chat/completions").reply(401, R"({"error":{"message":"Invalid API Key"}})");
    const ai::ValidationResult refused = testing::await(ai::validateKey(u"gsk_x"_s, CloudProvider::groq, u"llama"_s));
    EXPECT_FALSE(refused.valid);
    EXPECT_EQ(refused.latencyMs, 0);
    EXPECT_EQ(refused.error, CloudAIError::httpError(401, u"{\"error\":{\"message\":\"Invalid API Key\"}}"_s).errorDescription());
    EXPECT_EQ(provider.lastRequest().json().object().value(u"model"_s), u"llama"_s);

    provider.on("POST", "/v1beta/models/g:generateContent").reply(200, "not json");
    const ai::ValidationResult unreadable = testing::await(ai::validateKey(u"k"_s, CloudProvider::gemini, u"g"_s));
    EXPECT_FALSE(unreadable.valid);
    EXPECT_EQ(unreadable.error, CloudAIError::parseError({}).errorDescription());
}

} // namespace
} // namespace wyvra
