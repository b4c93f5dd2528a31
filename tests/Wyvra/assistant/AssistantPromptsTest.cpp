/*
 * Checks the exact text that the prompt functions build from a transcript, a web page, a context
 * block and stored memory. The transcript is condensed into a conversation text within fixed
 * budgets, and the turn prompt then puts page and context in front of it. Own-key and on-device
 * chats get system prompts put together from parts, and on-device chats also take the history as a
 * list of turns. In these transcripts the turn's own prompt is the last message.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantPrompts.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "platform/text/Clip.h"
#include "tests/Wyvra/cloudai/CloudMemoryDouble.h"
#include "tests/support/AppGroupFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace prompts = AssistantPrompts;

AssistantMessage entry(bool user, const QString& content, bool failed = false)
{
    AssistantMessage message;
    message.id = QUuid::createUuid();
    message.role = user ? AssistantMessage::Role::user : AssistantMessage::Role::assistant;
    message.content = content;
    message.isFailedReply = failed;
    return message;
}

// The transcript as the send entry leaves it: the earlier messages, then the turn's own.
QList<AssistantMessage> transcript(QList<AssistantMessage> earlier, const QString& prompt)
{
    earlier.append(entry(true, prompt));
    return earlier;
}

class AssistantPromptsTest : public testing::AppGroupFixture {
protected:
    // It isn't passed to the prompt functions, yet a block put in here turns up in the on-device
    // prompt, so it has to exist while they are called.
    testing::CloudMemoryDouble memory;
};

TEST_F(AssistantPromptsTest, TheConversationTextKeepsTheNewestLinesWithinItsBudgets)
{
    // That makes 16004 characters against a limit of 16000. The last space within the limit is at
    // index 8001, just past the middle, so the text is cut there and 8001 letters plus the
    // ellipsis remain. Without a break, 15999 letters and the ellipsis fill the limit exactly.
    const QString spaced = (QString(8001, u'a') + u' ').repeated(2); // a break past the middle
    struct Case {
        const char* name;
        QList<AssistantMessage> earlier;
        QString prompt;
        QString expected;
    };
    const QString x3000(3000, u'x');
    // Lines are chosen from the newest backwards but written oldest first. Each is clipped to 1500
    // including its role label, and the total budget has no room for three such lines. The heading
    // and the "User:" label appear when at least one earlier line is kept, so a history of failed
    // replies alone gives the bare prompt.
    const QList<Case> cases{
        {"first turn", {}, u"Hi"_s, u"Hi"_s},
        {"a long prompt without breaks", {}, QString(20000, u'p'), QString(15999, u'p') + u"…"_s},
        {"a long prompt cut at its last break", {}, spaced, QString(8001, u'a') + u"…"_s},
        {"turns by role, failed replies left out",
         {entry(true, u"Q1"_s), entry(false, u"oops"_s, true), entry(false, u"A1"_s)}, u"Q2"_s,
         u"Conversation so far:\nUser: Q1\nAssistant: A1\n\nUser: Q2"_s},
        {"a long message clipped to its line budget", {entry(false, x3000)}, u"go"_s,
         u"Conversation so far:\n"_s + platform::clip(u"Assistant: "_s + x3000, 1500) + u"\n\nUser: go"_s},
        {"only the two newest of three long lines fit",
         {entry(true, u"old"_s + x3000), entry(true, u"mid"_s + x3000), entry(true, u"new"_s + x3000)}, u"go"_s,
         u"Conversation so far:\n"_s + platform::clip(u"User: mid"_s + x3000, 1500) + u"\n"_s
             + platform::clip(u"User: new"_s + x3000, 1500) + u"\n\nUser: go"_s},
        {"only failed replies before", {entry(false, u"err"_s, true)}, u"Q"_s, u"Q"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<AssistantMessage> messages = transcript(c.earlier, c.prompt);
        EXPECT_EQ(prompts::conversationPrompt(messages, c.prompt), c.expected);
    }
    // The previous user prompt skips the turn's own message.
    EXPECT_EQ(prompts::previousUserPrompt(transcript({entry(true, u"Q1"_s), entry(false, u"A1"_s)}, u"Q2"_s)), u"Q1"_s);
    EXPECT_FALSE(prompts::previousUserPrompt(transcript({}, u"Q"_s)));
}

TEST_F(AssistantPromptsTest, TheTurnPromptPutsThePageAndTheContextFirst)
{
    // A bare prompt is labelled "User:" once a page or a context stands before it. A text that
    // already opens with "Conversation so far:" gets no label, even if the user typed those words.
    // An empty page counts as none and leaves no blank lines behind.
    struct Case {
        std::optional<QString> web;
        std::optional<QString> context;
        QString conversation;
        QString expected;
    };
    const QString history = u"Conversation so far:\nUser: a\n\nUser: b"_s;
    for (const Case& c : {Case{std::nullopt, std::nullopt, u"Hi"_s, u"Hi"_s},
                          Case{std::nullopt, u"CTX"_s, u"Hi"_s, u"CTX\n\nUser: Hi"_s},
                          Case{u"WEB"_s, u"CTX"_s, history, u"WEB\n\nCTX\n\n"_s + history},
                          Case{u""_s, u"CTX"_s, u"Conversation so far: is my title"_s, u"CTX\n\nConversation so far: is my title"_s},
                          Case{u"WEB"_s, std::nullopt, u"Hi"_s, u"WEB\n\nUser: Hi"_s}})
        EXPECT_EQ(prompts::turnPrompt(c.web, c.context, c.conversation), c.expected) << c.expected.toStdString();
}

TEST_F(AssistantPromptsTest, OwnKeyAndOnDevicePromptsCarryTheirParts)
{
    const QString base = CloudAIService::systemPromptForRequestType(WyvraDataService::AIRequestType::assistant, {}).first;
    EXPECT_EQ(prompts::ownKeySystemPrompt(false), base);
    EXPECT_EQ(prompts::ownKeySystemPrompt(true), base + u"\n\n"_s + CloudAIService::speechCaveat());
    EXPECT_TRUE(base.startsWith(u"You are Wyvra AI, a helpful and knowledgeable assistant inside an app."_s));
    EXPECT_TRUE(base.endsWith(u"– Output only the answer/content itself."_s));

    // With no memory, context, page or speech there is nothing to say, so the result is no prompt
    // and not an empty one.
    EXPECT_FALSE(prompts::onDeviceSystemPrompt(std::nullopt, std::nullopt, false));
    memory.blocks.insert(u"assistant"_s, QString(2000, u'm'));
    const std::optional<QString> system = prompts::onDeviceSystemPrompt(u"CTX"_s, QString(5000, u'w'), true);
    ASSERT_TRUE(system);
    // The parts are joined by blank lines in the order memory, context, page, speech caveat.
    // Splitting this way works as long as no part has a blank line of its own.
    const QStringList parts = system->split(u"\n\n"_s);
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0], platform::clip(QString(2000, u'm'), 1500));
    EXPECT_EQ(parts[1], u"CTX"_s);
    EXPECT_EQ(parts[2].size(), 4000);
    EXPECT_EQ(parts[3], CloudAIService::speechCaveat());

    const QList<AssistantMessage> messages = transcript({entry(true, u"Q1"_s), entry(false, u"bad"_s, true), entry(false, u"A1"_s)}, u"Q2"_s);
    const QList<OnDeviceChat::Turn> history = prompts::onDeviceHistory(messages);
    // The turn's own prompt stays in as the last entry, and the failed reply is left out.
    EXPECT_EQ(history, (QList<OnDeviceChat::Turn>{{true, u"Q1"_s}, {false, u"A1"_s}, {true, u"Q2"_s}}));
}

} // namespace
} // namespace wyvra
