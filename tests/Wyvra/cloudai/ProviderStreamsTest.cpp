#include "Wyvra/cloudai/ProviderStreams.h"

#include "Wyvra/cloudai/ProviderHosts.h"
#include "platform/network/UrlError.h"
#include "platform/time/MainThread.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"
#include "tests/support/FakeProvider.h"
#include "tests/support/ScopedSetting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace fake = testing::FakeProvider;


enum class Provider { openAI, gemini, anthropic };

class ProviderStreamsTest : public testing::CloudAITestFixture {
protected:
    struct Outcome {
        QStringList deltas;
        std::optional<bool> verdict;
        std::optional<QString> error;
        std::optional<int> status;
        QString accumulated;
        bool emitted = false;
        bool flagged = false;
        bool allOnMainThread = true;
    };

    static const char* pathOf(Provider which)
    {
        switch (which) {
        case Provider::openAI:
            return "/v1/chat/completions";
        case Provider::gemini:
            return "/v1beta/models/gemini-2.5-flash:streamGenerateContent";
        case Provider::anthropic:
            return "/v1/messages";
        }
        return "";
    }

    Outcome stream(Provider which, std::optional<QByteArray> image = std::nullopt, QString model = {},
                   platform::UrlCancelToken cancel = {}, std::function<void()> onFirstPiece = {}, QString endpoint = {})
    {
        Outcome outcome;
        auto accumulator = std::make_shared<CloudAIService::TextAccumulator>();
        auto flag = std::make_shared<CloudAIService::BoolFlag>();
        const CloudAIService::DeltaHandler onDelta = [&outcome, onFirstPiece](const QString& piece) {
            outcome.deltas << piece;
            outcome.allOnMainThread = outcome.allOnMainThread && platform::MainThread::isCurrent();
            if (onFirstPiece && outcome.deltas.size() == 1)
                onFirstPiece();
        };
        const auto prompt = [&model](const char* key, QString fallback) {
            return CloudAIService::ProviderPrompt{QString::fromLatin1(key), model.isEmpty() ? fallback : model,
                                                  u"Be brief."_s, u"Hi"_s, 300, 0.4};
        };
        const CloudAIService::StreamDelivery delivery{flag, accumulator, onDelta};
        try {
            switch (which) {
            case Provider::openAI:
                outcome.verdict = testing::await(CloudAIService::streamOpenAICompatible(
                    endpoint.isEmpty() ? ProviderHosts::openAIChatCompletions() : endpoint, prompt("sk-test", u"gpt-4o"_s),
                    image, delivery, cancel));
                break;
            case Provider::gemini:
                outcome.verdict = testing::await(CloudAIService::streamGemini(prompt("AIza-test", u"gemini-2.5-flash"_s),
                                                                              image, delivery, cancel));
                break;
            case Provider::anthropic:
                outcome.verdict = testing::await(CloudAIService::streamAnthropic(prompt("sk-ant-test", u"claude-sonnet"_s),
                                                                                 image, delivery, cancel));
                break;
            }
        } catch (const CloudAIError& error) {
            outcome.error = error.errorDescription();
            if (error.kind() == CloudAIError::Kind::httpError)
                outcome.status = error.statusCode();
        }
        outcome.accumulated = accumulator->text();
        outcome.emitted = accumulator->emitted();
        outcome.flagged = flag->flag();
        return outcome;
    }

    void answerWith(Provider which, const QList<QByteArray>& events)
    {
        provider.clearRoutes();
        provider.on("POST", QString::fromLatin1(pathOf(which))).sse(events);
    }

    json::Value lastBody() { return json::Value::parse(provider.lastRequest().body.toStdString()); }
};

struct StreamCase {
    const char* name;
    QList<QByteArray> events;
    QStringList deltas;
    std::optional<bool> verdict;
    std::optional<QString> error;
    std::optional<int> status = std::nullopt;
};

void expectOutcome(const StreamCase& c, const auto& outcome)
{
    EXPECT_EQ(outcome.deltas, c.deltas);
    EXPECT_EQ(outcome.verdict, c.verdict);
    if (c.status) {
        EXPECT_EQ(outcome.status, c.status);
        if (c.error) {
            EXPECT_EQ(outcome.error, c.error);
        }
    } else {
        EXPECT_EQ(outcome.error, c.error);
    }
    EXPECT_EQ(outcome.accumulated, c.deltas.join(QString()));
    EXPECT_EQ(outcome.emitted, !c.deltas.isEmpty());
    EXPECT_EQ(outcome.flagged, !c.deltas.isEmpty());
    EXPECT_TRUE(outcome.allOnMainThread);
}

TEST_F(ProviderStreamsTest, OpenAICompatibleEvents)
{
    using namespace fake::openAI;
    const std::vector<StreamCase> cases = {
        {"pieces then stop", {delta(u"Hel"_s), delta(u"lo"_s), finish("stop"), done()}, {u"Hel"_s, u"lo"_s}, true, {}},
        {"[DONE] ends at once", {delta(u"a"_s), done(), delta(u"late"_s)}, {u"a"_s}, true, {}},
        {"no [DONE]: the end of the body", {delta(u"a"_s), finish("stop")}, {u"a"_s}, true, {}},
        {"length after text keeps the text", {delta(u"a"_s), finish("length"), done()}, {u"a"_s}, false, {}},
        {"length without text", {finish("length"), done()}, {}, {}, testing::cutOffText},
        {"the class never falls", {delta(u"a"_s), finish("content_filter"), finish("stop"), done()}, {u"a"_s}, false, {}},
        {"declined without text", {finish("content_filter"), finish("stop"), done()}, {}, {}, testing::declinedText},
        {"a null finish reason is none", {fake::event(R"({"choices":[{"delta":{"content":"a"},"finish_reason":null}]})"), done()}, {u"a"_s}, true, {}},
        {"empty content delivers nothing", {fake::event(R"({"choices":[{"delta":{"content":""}}]})"), done()}, {}, true, {}},
        {"error null with choices is an event", {fake::event(R"({"error":null,"choices":[{"delta":{"content":"a"}}]})"), done()}, {u"a"_s}, true, {}},
        {"[DONE] without the space is ignored", {delta(u"a"_s), fake::line("data:[DONE]"), delta(u"b"_s)}, {u"a"_s, u"b"_s}, true, {}},
        {"not JSON, arrays, comments", {fake::event("nope"), fake::event("[]"), fake::line(": ping"), delta(u"a"_s), done()}, {u"a"_s}, true, {}},
        {"error with an HTTP code", {delta(u"a"_s), error(R"({"code":429,"message":"slow"})"), delta(u"b"_s)}, {u"a"_s}, {},
         u"Token limit or rate limit reached. Wait a moment or check your provider account."_s, 429},
        {"error by keyword", {error(R"({"code":200,"type":"rate_limit_exceeded"})")}, {}, {}, std::nullopt, 429},
        {"error by other keywords", {error(R"({"type":"invalid_request_error","code":"invalid_api_key"})")}, {}, {}, std::nullopt, 401},
        {"error without keyword", {error(R"({"message":"something"})")}, {}, {}, std::nullopt, 502},
        {"error as a bare string", {error(R"("boom")")}, {}, {}, std::nullopt, 502},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(Provider::openAI, c.events);
        expectOutcome(c, stream(Provider::openAI));
    }
}

TEST_F(ProviderStreamsTest, GeminiEvents)
{
    using namespace fake::gemini;
    const std::vector<StreamCase> cases = {
        {"pieces then stop", {text(u"Hel"_s), text(u"lo"_s, QByteArray("STOP"))}, {u"Hel"_s, u"lo"_s}, true, {}},
        {"thoughts are never shown", {thought(u"Let me think"_s), text(u"Answer"_s)}, {u"Answer"_s}, true, {}},
        {"only thoughts", {thought(u"Let me think"_s), text({}, QByteArray("STOP"))}, {}, true, {}},
        {"two parts are one piece",
         {fake::event(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})")}, {u"ab"_s}, true, {}},
        {"unspecified block is no block", {blocked("BLOCK_REASON_UNSPECIFIED"), text(u"a"_s)}, {u"a"_s}, true, {}},
        {"a blocked prompt", {blocked("SAFETY")}, {}, {}, testing::declinedText},
        {"blocked after text keeps the text", {text(u"a"_s), blocked("OTHER")}, {u"a"_s}, false, {}},
        {"safety without text", {text({}, QByteArray("SAFETY"))}, {}, {}, testing::declinedText},
        {"max tokens without text", {text({}, QByteArray("MAX_TOKENS"))}, {}, {}, testing::cutOffText},
        {"an ordinary stop without text", {text({}, QByteArray("STOP"))}, {}, true, {}},
        {"an error", {text(u"a"_s), error(R"({"code":503,"status":"UNAVAILABLE"})")}, {u"a"_s}, {},
         u"The AI provider is having issues. Try again shortly."_s, 503},
        {"an error by status text", {error(R"({"code":"x","status":"RESOURCE_EXHAUSTED"})")}, {}, {}, std::nullopt, 429},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(Provider::gemini, c.events);
        expectOutcome(c, stream(Provider::gemini));
    }
}

TEST_F(ProviderStreamsTest, AnthropicEvents)
{
    using namespace fake::anthropic;
    const std::vector<StreamCase> cases = {
        {"pieces then end_turn", {start(), delta(u"Hel"_s), delta(u"lo"_s), stop("end_turn")}, {u"Hel"_s, u"lo"_s}, true, {}},
        {"a message_delta without stop_reason",
         {delta(u"a"_s), fake::event(R"({"type":"message_delta","delta":{}})"), fake::event(R"({"type":"message_stop"})")}, {u"a"_s}, true, {}},
        {"refusal after text keeps the text", {delta(u"a"_s), stop("refusal")}, {u"a"_s}, false, {}},
        {"refusal without text", {start(), stop("refusal")}, {}, {}, testing::declinedText},
        {"max_tokens without text", {start(), stop("max_tokens")}, {}, {}, testing::cutOffText},
        {"other delta types",
         {fake::event(R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})"), stop("end_turn")}, {}, true, {}},
        {"an object without type is ignored, even with an error",
         {fake::event(R"({"error":{"type":"overloaded_error"}})"), delta(u"a"_s)}, {u"a"_s}, true, {}},
        {"an overload after text", {delta(u"a"_s), error("overloaded_error"), delta(u"b"_s)}, {u"a"_s}, {}, std::nullopt, 529},
        {"an error event ends the stream even when its error is null",
         {fake::event(R"({"type":"error","error":null})"), delta(u"b"_s)}, {}, {}, std::nullopt, 502},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(Provider::anthropic, c.events);
        expectOutcome(c, stream(Provider::anthropic));
    }
}

TEST_F(ProviderStreamsTest, ErrorEventsAreReportedWithTheProvidersHost)
{
    answerWith(Provider::openAI, {fake::openAI::error(R"({"code":429})")});
    stream(Provider::openAI, std::nullopt, u"gpt-4o-mini"_s);
    const auto errors = clientErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].statusCode, 429);
    EXPECT_EQ(errors[0].body, uR"({"error":{"code":429}})"_s);
    EXPECT_EQ(errors[0].provider, u"localhost"_s);
    EXPECT_EQ(errors[0].model, u"gpt-4o-mini"_s);
}

TEST_F(ProviderStreamsTest, OpenAICompatibleRequest)
{
    answerWith(Provider::openAI, {fake::openAI::done()});
    signIn(u"session-token"_s);
    stream(Provider::openAI);
    auto request = provider.lastRequest();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("X-Wyvra-Messages"));
    EXPECT_EQ(lastBody(), json::Value::parse(R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},
        {"role":"user","content":"Hi"}],"stream":true,"max_tokens":300,"temperature":0.4})"));

    stream(Provider::openAI, QByteArray("\xff\xd8jpeg", 6), u"qwen/qwen3.8-27b"_s);
    json::Value body = lastBody();
    EXPECT_EQ(body["messages"][1]["content"], json::Value::parse(R"([{"type":"text","text":"Hi"},
        {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9hqcGVn"}}])"));
    EXPECT_EQ(body["reasoning_format"], "hidden");

    stream(Provider::openAI, std::nullopt, u"qwen/qwen3.8-27b"_s);
    EXPECT_FALSE(lastBody().contains("reasoning_format"));
}

TEST_F(ProviderStreamsTest, OpenAIsReasoningModelsStreamWithACompletionLimitAndNoTemperature)
{
    answerWith(Provider::openAI, {fake::openAI::delta(u"ok"_s), fake::openAI::done()});
    EXPECT_EQ(stream(Provider::openAI, std::nullopt, u"gpt-5-mini"_s).deltas, QStringList{u"ok"_s});
    json::Value body = lastBody();
    EXPECT_EQ(body["max_completion_tokens"], 300);
    EXPECT_FALSE(body.contains("max_tokens"));
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_EQ(body["stream"], true);

    // The same model through another host (Groq's, on an address of its own) keeps the classic fields.
    const testing::ScopedSetting groqHost{ProviderHosts::groqVariable,
                                          "http://127.0.0.1:" + QByteArray::number(provider.port())};
    answerWith(Provider::openAI, {fake::openAI::done()});
    provider.on("POST", "/openai/v1/chat/completions").sse({fake::openAI::done()});
    stream(Provider::openAI, std::nullopt, u"gpt-5-mini"_s, {}, {}, ProviderHosts::groqChatCompletions());
    body = lastBody();
    EXPECT_EQ(body["max_tokens"], 300);
    EXPECT_EQ(body["temperature"], 0.4);
    EXPECT_FALSE(body.contains("max_completion_tokens"));
}

TEST_F(ProviderStreamsTest, GeminiRequest)
{
    answerWith(Provider::gemini, {fake::gemini::text({}, QByteArray("STOP"))});
    stream(Provider::gemini, QByteArray("\xff\xd8jpeg", 6));
    const auto request = provider.lastRequest();
    EXPECT_EQ(request.query, u"alt=sse"_s);
    EXPECT_EQ(request.header("x-goog-api-key"), "AIza-test");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(lastBody(), json::Value::parse(R"({"systemInstruction":{"parts":[{"text":"Be brief."}]},
        "contents":[{"parts":[{"inline_data":{"mime_type":"image/jpeg","data":"/9hqcGVn"}},{"text":"Hi"}]}],
        "generationConfig":{"maxOutputTokens":300,"temperature":0.4}})"));
}

TEST_F(ProviderStreamsTest, AGeminiModelIdThatCouldChangeThePathSendsNothing)
{
    for (const QString& model : {u"../../v1/files"_s, u"gemini?key=x"_s, u"gemini#x"_s, u"gemini pro"_s, u""_s, u".."_s}) {
        SCOPED_TRACE(model.toStdString());
        const Outcome outcome = stream(Provider::gemini, std::nullopt, model.isEmpty() ? u" "_s : model);
        EXPECT_EQ(outcome.error, u"This Gemini model name can't be used. Choose another model in Settings → Cloud AI."_s);
    }
    EXPECT_EQ(provider.requestCount(), 0);
}

TEST_F(ProviderStreamsTest, AnthropicRequest)
{
    answerWith(Provider::anthropic, {fake::anthropic::stop("end_turn")});
    stream(Provider::anthropic, QByteArray("\xff\xd8jpeg", 6));
    const auto request = provider.lastRequest();
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(lastBody(), json::Value::parse(R"({"model":"claude-sonnet","system":"Be brief.",
        "messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9hqcGVn"}},
        {"type":"text","text":"Hi"}]}],"max_tokens":300,"temperature":0.4,"stream":true})"));
}

TEST_F(ProviderStreamsTest, CancellingMidStreamStopsTheRequest)
{
    auto& live = provider.on("POST", "/v1/messages").live();
    live.write(fake::anthropic::delta(u"first"_s));
    platform::UrlCancelToken cancel;
    bool cancelled = false;
    try {
        stream(Provider::anthropic, std::nullopt, {}, cancel, [cancel] { cancel.cancel(); });
    } catch (const platform::UrlError& error) {
        cancelled = error.code() == platform::UrlError::Cancelled;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(testing::waitUntil([&] { return live.clientClosed(); }));
}

TEST_F(ProviderStreamsTest, AFailureStatusNeverReachesTheEvents)
{
    provider.on("POST", "/v1/chat/completions").reply(401, R"({"error":{"message":"Incorrect API key provided"}})");
    const Outcome outcome = stream(Provider::openAI);
    EXPECT_EQ(outcome.status, 401);
    EXPECT_EQ(outcome.error, u"Your API key is invalid or expired. Update it in Settings → Cloud AI."_s);
    EXPECT_TRUE(outcome.deltas.isEmpty());
}

} // namespace
} // namespace wyvra
