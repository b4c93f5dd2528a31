/*
 * Checks how the way a provider ended its answer turns into a verdict on that answer. A reason
 * string is classified as a StreamEnd or as nothing, outcomes are merged so that the worse one
 * stays, and the last outcome is judged together with whether any text arrived. The remaining
 * tests cover what is read out of Gemini payloads and which models take the completion-token
 * parameter. Nearly all of them are tables run through plain function calls, with no backend
 * involved.
 */
#include "Wyvra/cloudai/FinishReasons.h"

#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "platform/json/JsonValue.h"
#include "tests/support/ScopedSetting.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using CloudAIService::StreamEnd;

json::Value parsed(const char* text)
{
    return json::Value::parse(text);
}

// Matching ignores case but not spaces: " length" with its leading blank is not the cut-off word
// and so ends as normal, while "length" gives cutOff.
TEST(FinishReasonsTest, ReasonsAreClassifiedLowerCasedAndUntrimmed)
{
    // An empty outcome differs from normal: it means no reason has been given. An empty string and
    // the word "null" in either spelling count as that too.
    const std::vector<std::pair<std::optional<QString>, std::optional<StreamEnd>>> cases = {
        {std::nullopt, std::nullopt},
        {u""_s, std::nullopt},
        {u"null"_s, std::nullopt},
        {u"NuLL"_s, std::nullopt},
        {u"stop"_s, StreamEnd::normal},
        {u"STOP"_s, StreamEnd::normal},
        {u"end_turn"_s, StreamEnd::normal},
        {u"tool_calls"_s, StreamEnd::normal},
        {u" length"_s, StreamEnd::normal},
        {u"length"_s, StreamEnd::cutOff},
        {u"MAX_TOKENS"_s, StreamEnd::cutOff},
        {u"model_context_window_exceeded"_s, StreamEnd::cutOff},
        {u"SAFETY"_s, StreamEnd::declined},
        {u"recitation"_s, StreamEnd::declined},
        {u"blocklist"_s, StreamEnd::declined},
        {u"PROHIBITED_CONTENT"_s, StreamEnd::declined},
        {u"spii"_s, StreamEnd::declined},
        {u"image_safety"_s, StreamEnd::declined},
        {u"CONTENT_FILTER"_s, StreamEnd::declined},
        {u"refusal"_s, StreamEnd::declined},
    };
    for (const auto& [reason, outcome] : cases) {
        SCOPED_TRACE(reason.value_or(u"<none>"_s).toStdString());
        EXPECT_EQ(CloudAIService::finishReasonOutcome(reason), outcome);
    }
}

TEST(FinishReasonsTest, TheRunningOutcomeOnlyRises)
{
    // The order is nothing, normal, cutOff, declined. The last line has the worse outcome as the
    // other argument, so the result does not depend on which side holds it.
    EXPECT_EQ(CloudAIService::raised(StreamEnd::normal, std::nullopt), StreamEnd::normal);
    EXPECT_EQ(CloudAIService::raised(StreamEnd::cutOff, StreamEnd::normal), StreamEnd::cutOff);
    EXPECT_EQ(CloudAIService::raised(StreamEnd::declined, StreamEnd::cutOff), StreamEnd::declined);
    EXPECT_EQ(CloudAIService::raised(StreamEnd::cutOff, StreamEnd::declined), StreamEnd::declined);
}

TEST(FinishReasonsTest, VerdictKeepsTextAndFailsOnlyWithoutIt)
{
    // The second argument says whether text arrived. With text, a bad ending is reported as false
    // and nothing is thrown; a normal end is true even when the answer is empty.
    EXPECT_TRUE(CloudAIService::endOfAnswerVerdict(StreamEnd::normal, false));
    EXPECT_TRUE(CloudAIService::endOfAnswerVerdict(StreamEnd::normal, true));
    EXPECT_FALSE(CloudAIService::endOfAnswerVerdict(StreamEnd::cutOff, true));
    EXPECT_FALSE(CloudAIService::endOfAnswerVerdict(StreamEnd::declined, true));
    // These sentences are compared word for word, so a change to the wording has to be made here
    // as well.
    const std::vector<std::pair<StreamEnd, QString>> failures = {
        {StreamEnd::cutOff, u"The answer was cut off. Please try again."_s},
        {StreamEnd::declined, u"Your AI provider declined to answer this. Try rephrasing your request."_s},
    };
    for (const auto& [end, sentence] : failures) {
        try {
            CloudAIService::endOfAnswerVerdict(end, false);
            // Reached only when the call returns; without it a verdict that stopped throwing would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const CloudAIError& error) {
            EXPECT_EQ(error.kind(), CloudAIError::Kind::serverMessage);
            EXPECT_EQ(error.errorDescription(), sentence);
        }
    }
}

TEST(FinishReasonsTest, GeminiBlockReason)
{
    // A block needs a non-empty string other than BLOCK_REASON_UNSPECIFIED. A value of the wrong
    // type, such as 3 or a plain string for promptFeedback, means not blocked and is no error.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", true},
        {R"({"promptFeedback":{"blockReason":"OTHER"},"candidates":[]})", true},
        {R"({"promptFeedback":{"blockReason":"BLOCK_REASON_UNSPECIFIED"}})", false},
        {R"({"promptFeedback":{"blockReason":""}})", false},
        {R"({"promptFeedback":{"blockReason":3}})", false},
        {R"({"promptFeedback":"SAFETY"})", false},
        {R"({"candidates":[]})", false},
        {R"([])", false},
    };
    for (const auto& [text, blocked] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CloudAIService::geminiBlockReason(parsed(text)), blocked);
    }
}

TEST(FinishReasonsTest, GeminiTextLeavesOutThoughtsAndPartsWithoutText)
{
    // Visible parts are joined without a separator. A part whose text is not a string is skipped,
    // so "a", 7, "c" gives "ac", but an element that is not an object voids the whole list: "a"
    // followed by a bare "b" gives nothing.
    const std::vector<std::pair<const char*, QString>> cases = {
        {R"({"content":{"parts":[{"text":"plan","thought":true},{"text":"a"},{"text":"b"}]}})", u"ab"_s},
        {R"({"content":{"parts":[{"inlineData":{"mimeType":"image/png"}}]}})", u""_s},
        {R"({"content":{"parts":[{"text":"a","thought":false},{"text":7},{"text":"c"}]}})", u"ac"_s},
        {R"({"content":{"parts":[{"text":"a"},"b"]}})", u""_s},
        {R"({"content":{"parts":{"text":"a"}}})", u""_s},
        {R"({"content":"a"})", u""_s},
        {R"({"finishReason":"STOP"})", u""_s},
    };
    for (const auto& [text, visible] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CloudAIService::geminiText(parsed(text)), visible);
    }
}

TEST(FinishReasonsTest, OnlyOpenAIsReasoningModelsUseMaxCompletionTokens)
{
    // The host settings are held without a value before the table is built, because the endpoints
    // in it are worked out at that moment.
    const testing::ScopedSetting openAI(ProviderHosts::openAIVariable, std::nullopt);
    const testing::ScopedSetting groq(ProviderHosts::groqVariable, std::nullopt);
    const testing::ScopedSetting xAI(ProviderHosts::xAIVariable, std::nullopt);
    // Model and endpoint decide together: gpt-5-mini takes the parameter at OpenAI, whatever its
    // case, but not at Groq.
    const struct {
        QString model;
        QString endpoint;
        bool maxCompletionTokens;
    } cases[] = {
        {u"GPT-5-mini"_s, ProviderHosts::openAIChatCompletions(), true},
        {u"o3-mini"_s, ProviderHosts::openAIChatCompletions(), true},
        {u"o1"_s, ProviderHosts::openAIChatCompletions(), true},
        {u"o4-mini"_s, ProviderHosts::openAIChatCompletions(), true},
        {u"gpt-6"_s, ProviderHosts::openAIChatCompletions(), true},
        {u"gpt-4o"_s, ProviderHosts::openAIChatCompletions(), false},
        {u"gpt-5-mini"_s, ProviderHosts::groqChatCompletions(), false},
        {u"o3-mini"_s, ProviderHosts::xAIChatCompletions(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.model + u' ' + c.endpoint).toStdString());
        EXPECT_EQ(CloudAIService::usesMaxCompletionTokens(c.model, c.endpoint), c.maxCompletionTokens);
    }
}

} // namespace
} // namespace wyvra
