#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace fake = testing::FakeProvider;
using CloudProvider = WyvraDataService::CloudAIProvider;

class OwnKeyTurnTest : public testing::AssistantTurnFixture {};

// A provider's answer that ends at its length limit or at a block is shown, flagged incomplete,
// but the chat on the backend keeps only the user's message, and the memory learns nothing.
TEST_F(OwnKeyTurnTest, AnAnswerCutOffOrBlockedIsShownButNotSavedAsTheAssistantsMessage)
{
    struct Case {
        const char* name;
        CloudProvider provider;
        QList<QByteArray> events;
    };
    const QList<Case> cases{
        {"OpenAI at its length limit", CloudProvider::openai,
         {fake::openAI::delta(u"Half an "_s), fake::openAI::delta(u"answer"_s), fake::openAI::finish("length"), fake::openAI::done()}},
        {"OpenAI's content filter", CloudProvider::openai,
         {fake::openAI::delta(u"Half an answer"_s), fake::openAI::finish("content_filter"), fake::openAI::done()}},
        {"Gemini's safety block", CloudProvider::gemini, {fake::gemini::text(u"Half an answer"_s, "SAFETY")}},
        {"Anthropic's token limit", CloudProvider::claude,
         {fake::anthropic::start(), fake::anthropic::delta(u"Half an answer"_s), fake::anthropic::stop("max_tokens")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab.startNewChat();
        backend.clearRoutes();
        provider.clearRoutes();
        serveSession();
        preferOwnKey(c.provider);
        tab.setConfigMode(AIConfigMode::byok);
        const int savesBefore = int(backend.requests("POST", "/api/v1/ai/sessions/57/messages").size());
        if (c.provider == CloudProvider::gemini)
            provider.on("POST", QRegularExpression(u"^/v1beta/models/[^/]+:streamGenerateContent$"_s)).sse(c.events);
        else
            provider.on("POST", c.provider == CloudProvider::claude ? u"/v1/messages"_s : u"/v1/chat/completions"_s).sse(c.events);
        send(u"Tell me everything"_s);

        ASSERT_EQ(contents(), (QStringList{u"U:Tell me everything"_s, u"A:Half an answer"_s}));
        EXPECT_TRUE(tab.messages[1].isIncomplete);
        EXPECT_FALSE(tab.messages[1].isFailedReply);
        const QList<QJsonArray> saved = saves();
        ASSERT_EQ(saved.size(), savesBefore + 1);
        ASSERT_EQ(saved.last().size(), 1) << "only the user message is saved";
        EXPECT_EQ(saved.last()[0].toObject().value(u"role"_s).toString(), u"user"_s);
    }
    EXPECT_TRUE(memory.turns.isEmpty()) << "an incomplete answer is not remembered";
}

// A key revoked after the chat began: the provider refuses each turn (on each of the provider's
// models it tries). Each turn ends as a failed reply that keeps its user message once in the
// chat's history. The second turn once aborted the program: the prompts were read on the worker
// through a co_await inside a conditional expression, whose result GCC 12 destroyed twice.
TEST_F(OwnKeyTurnTest, ARevokedKeyFailsEachTurnAndKeepsItsMessageOnce)
{
    serveSession();
    preferOwnKey(CloudProvider::openai);
    tab.setConfigMode(AIConfigMode::byok);
    provider.on("POST", u"/v1/chat/completions"_s)
        .sse({fake::openAI::delta(u"Hello there"_s), fake::openAI::finish("stop"), fake::openAI::done()})
        .times(1);
    provider.on("POST", u"/v1/chat/completions"_s)
        .reply(401, R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}})");
    send(u"First"_s);
    ASSERT_EQ(contents(), (QStringList{u"U:First"_s, u"A:Hello there"_s}));

    for (const QString& text : {u"Second"_s, u"Third"_s}) {
        SCOPED_TRACE(text.toStdString());
        send(text);
        ASSERT_EQ(tab.messages.size(), text == u"Second"_s ? 4 : 6);
        EXPECT_EQ(tab.messages[tab.messages.size() - 2].content, text);
        EXPECT_TRUE(tab.messages.last().isFailedReply);
    }
    const QList<QJsonArray> saved = saves();
    ASSERT_EQ(saved.size(), 3);
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(saved[i].size(), 1) << "a failed turn keeps its user message alone";
        EXPECT_EQ(saved[i][0].toObject().value(u"role"_s).toString(), u"user"_s);
    }
    EXPECT_EQ(saved[1][0].toObject().value(u"content"_s).toString(), u"Second"_s);
    EXPECT_EQ(saved[2][0].toObject().value(u"content"_s).toString(), u"Third"_s);
}

} // namespace
} // namespace wyvra
