/*
 * Lets the user rewrite an earlier message or ask again for the latest reply. Regenerating takes
 * its position from regenerableReplyIndex, reuses or rebuilds the prompt's request, cuts the
 * transcript there and starts a new turn. The id of that turn labels the removed messages in
 * pendingReplacement. Both actions return early while a reply streams or a shared chat is open.
 */
#include "Wyvra/assistant/AIAssistantTab.h"

using namespace Qt::StringLiterals;

namespace wyvra {

std::optional<qsizetype> AIAssistantTab::regenerableReplyIndex() const
{
    // Just the final pair is considered: with five messages the reply is index 4 and its prompt
    // index 3.
    if (messages.size() < 2)
        return std::nullopt;
    const qsizetype last = messages.size() - 1;
    const AssistantMessage& reply = messages[last];
    const AssistantMessage& prompt = messages[last - 1];
    if (reply.isUser() || reply.isStreaming || reply.isSystemNotice || reply.githubReviewRunId)
        return std::nullopt;
    if (!prompt.isUser() || prompt.isStreaming || prompt.isSystemNotice)
        return std::nullopt;
    return last;
}

void AIAssistantTab::beginEditMessage(const QUuid& id)
{
    if (isStreaming || sharedContext)
        return;
    const auto message = std::find_if(messages.cbegin(), messages.cend(), [&](const AssistantMessage& m) { return m.id == id; });
    if (message == messages.cend() || !message->isUser())
        return;
    editingMessageID = id;
    inputText = message->content;
    imageRequestArmed = false;
    Q_EMIT changed();
}

void AIAssistantTab::regenerateReply()
{
    if (isStreaming || sharedContext || isSendingShared)
        return;
    const std::optional<qsizetype> index = regenerableReplyIndex();
    if (!index)
        return;
    // Copies, because truncateTranscript below shortens messages while prompt.id is still needed
    // for the new turn.
    const AssistantMessage reply = messages[*index];
    const AssistantMessage prompt = messages[*index - 1];
    TurnRequest request;
    if (const auto stored = turnRequests.constFind(prompt.id); stored != turnRequests.cend()) {
        request = *stored;
    } else {
        // A chat reopened from the history keeps no requests: the message asked again of the
        // source in force now.
        request.prompt = prompt.content;
        request.attachmentIds = prompt.attachmentIds;
        request.mode = configMode;
        request.github = isGithubModeActive();
        request.workProviders = activeWorkProviders();
        if (configMode == AIConfigMode::imageGen)
            request.imageTrigger = u"mode"_s;
        else if (reply.image)
            request.imageTrigger = u"explicit"_s;
    }
    if (editingMessageID && std::any_of(messages.cbegin(), messages.cend(),
                                        [&](const AssistantMessage& m) { return m.id == *editingMessageID; })) {
        editingMessageID.reset();
        inputText.clear();
    }
    // Read before the cut and the new turn, so the replacement records the chat its messages were
    // taken from.
    const std::optional<qint64> sessionId = currentSessionId;
    QList<AssistantMessage> removed = truncateTranscript(*index);
    const QUuid generation = startTurn(request, prompt.id, false);
    pendingReplacement = PendingReplacement{generation, *index, std::move(removed), sessionId, QUuid(), QUuid(), QString()};
    Q_EMIT changed();
}

} // namespace wyvra
