/*
 * Turns the chat transcript into the text a model call receives. For cloud models the pieces are
 * layered: conversationText folds the earlier messages and the new prompt into one string,
 * turnPrompt puts web text and retrieved context in front of it, and the two user prompt functions
 * wrap that for the proxy or for the user's own key. The on-device path keeps the messages as
 * separate turns and moves the same extras into its system prompt. conversationText and
 * previousUserPrompt expect the turn's own message to be the last entry already.
 */
#include "Wyvra/assistant/AssistantPrompts.h"

#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "platform/text/Characters.h"
#include "platform/text/Clip.h"

using namespace Qt::StringLiterals;

namespace wyvra::AssistantPrompts {

namespace {

// turnPrompt looks for the first words of this header to tell a conversation with history from a
// bare prompt, so the two texts must change together.
const QString conversationHeader = u"Conversation so far:\n"_s;
const QString separator = u"\n\n"_s;

// Treats an empty string like a missing one, so that joined parts never leave stray blank lines.
std::optional<QString> present(const std::optional<QString>& text)
{
    if (text && !text->isEmpty())
        return text;
    return std::nullopt;
}

} // namespace

QString conversationText(const QList<AssistantMessage>& messages, const QString& prompt, qsizetype promptBudget,
                         qsizetype totalBudget, qsizetype perTurnBudget)
{
    const QString clipped = platform::clip(prompt, promptBudget);
    // clipTurns over the earlier lines, built from the newest back only as far as the budget reaches.
    QStringList kept;
    qsizetype used = 0;
    // Starting at size - 2 skips the turn's own message, which is appended separately as the
    // clipped prompt. With one message or none the index is negative and the loop does not run.
    for (qsizetype i = messages.size() - 2; i >= 0; --i) {
        const AssistantMessage& message = messages[i];
        if (message.isFailedReply)
            continue;
        const QString line = platform::clip((message.isUser() ? u"User: "_s : u"Assistant: "_s) + message.content,
                                            perTurnBudget);
        // The extra 1 pays for the line break that joins the lines. With a total of 4,000, lines
        // of 1,500, 1,500 and 1,200 characters cost 1,501 + 1,501 = 3,002, and the third would
        // make 4,203, so it is left out.
        const qsizetype cost = platform::characterCount(line) + 1;
        // Stopping here, rather than trying older and shorter lines, keeps the history free of
        // gaps caused by the budget.
        if (used + cost > totalBudget)
            break;
        used += cost;
        kept.prepend(line);
    }
    if (kept.isEmpty())
        return clipped;
    return conversationHeader + kept.join(u'\n') + u"\n\nUser: "_s + clipped;
}

QString conversationPrompt(const QList<AssistantMessage>& messages, const QString& prompt)
{
    return conversationText(messages, prompt, promptLimit, conversationBudget, lineLimit);
}

std::optional<QString> previousUserPrompt(const QList<AssistantMessage>& messages)
{
    for (qsizetype i = messages.size() - 2; i >= 0; --i)
        if (messages[i].isUser())
            return messages[i].content;
    return std::nullopt;
}

QString turnPrompt(const std::optional<QString>& webText, const std::optional<QString>& retrievedContext,
                   const QString& conversation)
{
    QStringList parts;
    if (const auto web = present(webText))
        parts.append(*web);
    if (const auto context = present(retrievedContext))
        parts.append(*context);
    if (parts.isEmpty())
        return conversation;
    // A conversation with history already labels its last message, so only a bare prompt needs the
    // label: "Hi" becomes "User: Hi". With no parts in front, the bare prompt was returned above
    // without one.
    const QString tail = conversation.startsWith(u"Conversation so far:"_s) ? conversation : u"User: "_s + conversation;
    return parts.join(separator) + separator + tail;
}

QString proxyUserPrompt(const QString& turnPrompt)
{
    return CloudAIService::buildUserPrompt(turnPrompt, WyvraDataService::AIRequestType::assistant,
                                           QString::fromLatin1(memoryScope), true, std::nullopt, std::nullopt);
}

QString ownKeyUserPrompt(const QString& turnPrompt)
{
    // The false leaves the profile block out of the user prompt; on this path ownKeySystemPrompt
    // adds the personal context instead.
    return CloudAIService::buildUserPrompt(turnPrompt, WyvraDataService::AIRequestType::assistant,
                                           QString::fromLatin1(memoryScope), false, std::nullopt, std::nullopt);
}

QString ownKeySystemPrompt(bool voiceOrigin)
{
    using WyvraDataService::AIRequestType;
    QString prompt = CloudAIService::systemPromptForRequestType(AIRequestType::assistant, {}).first;
    if (const auto context = present(CloudAIService::systemPromptContext(AIRequestType::assistant)))
        prompt += separator + *context;
    if (voiceOrigin)
        prompt += separator + CloudAIService::speechCaveat();
    return prompt;
}

QList<OnDeviceChat::Turn> onDeviceHistory(const QList<AssistantMessage>& messages)
{
    QList<OnDeviceChat::Turn> turns;
    for (const AssistantMessage& message : messages)
        if (!message.isFailedReply)
            turns.append(OnDeviceChat::Turn{message.isUser(), message.content});
    return turns;
}

std::optional<QString> onDeviceSystemPrompt(const std::optional<QString>& retrievedContext,
                                            const std::optional<QString>& webText, bool voiceOrigin)
{
    QStringList parts;
    if (const auto profile = present(CloudAIService::profileContext()))
        parts.append(*profile);
    // Memory and web text are clipped here, while the retrieved context goes in at the length the
    // caller passed.
    if (const auto memory = present(AIMemoryStore::shared().contextBlock(QString::fromLatin1(memoryScope))))
        parts.append(platform::clip(*memory, onDeviceMemoryLimit));
    if (const auto context = present(retrievedContext))
        parts.append(*context);
    if (const auto web = present(webText))
        parts.append(platform::clip(*web, onDeviceWebTextLimit));
    if (voiceOrigin)
        parts.append(CloudAIService::speechCaveat());
    const QString joined = parts.join(separator);
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

} // namespace wyvra::AssistantPrompts
