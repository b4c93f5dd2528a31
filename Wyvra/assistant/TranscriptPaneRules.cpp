/*
 * Answers the questions the pane asks before it lays out its pieces or restarts listening, each
 * from the tab's present state and, for the download card, from the model services. Nothing is
 * stored here, so an answer holds until the tab changes; the last two functions do change the tab
 * and emit its signal.
 */
#include "Wyvra/assistant/TranscriptPaneRules.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/LLMService.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace wyvra::TranscriptPaneRules {

bool showsQuickPrompts(const AIAssistantTab& tab)
{
    return tab.messages.isEmpty() && !tab.isStreaming && !tab.sharedContext && !tab.openingSessionId;
}

bool showsEmptyState(const AIAssistantTab& tab)
{
    return tab.messages.isEmpty() && !tab.isStreaming && !tab.currentSessionId && !tab.openingSessionId;
}

bool onDeviceModelMissing(const AIAssistantTab& tab)
{
    if (tab.configMode != AIConfigMode::inApp)
        return false;
    LLMService& llm = LLMService::shared();
    return !llm.isModelLoaded() && !llm.isModelDownloaded(llm.selectedModel());
}

bool imageModelMissing(const AIAssistantTab& tab)
{
    if (tab.configMode != AIConfigMode::imageGen)
        return false;
    return ImageGenerationService::shared().isModelMissing();
}

bool showsModelDownloadCard(const AIAssistantTab& tab)
{
    // At most one of the two checks can hold, as each requires a different configMode.
    return !tab.sharedContext && (imageModelMissing(tab) || onDeviceModelMissing(tab));
}

bool showsMentionChip(const AIAssistantTab& tab, bool mentionOnly)
{
    if (!tab.sharedContext || !mentionOnly)
        return false;
    const QLocale locale;
    const QString text = locale.toLower(tab.inputText);
    if (text.contains(u"@ai"_s))
        return false;
    const qsizetype at = tab.inputText.lastIndexOf(u'@');
    if (at < 0)
        return false;
    // "Hi @A" leaves "a", which begins "ai", so the chip shows; "Hi @" leaves nothing, which
    // begins any text; "Hi @bob" does not match.
    const QString after = locale.toLower(tab.inputText.mid(at + 1));
    return u"ai"_s.startsWith(after);
}

QString insertMention(const QString& inputText)
{
    const qsizetype at = inputText.lastIndexOf(u'@');
    if (at < 0)
        return inputText;
    return inputText.left(at) + u"@ai "_s;
}

bool resumesListeningAfterSpeech(const AIAssistantTab& tab)
{
    return tab.isVoiceMode && !tab.isListening && !tab.isStreaming && !tab.isSendingShared;
}

bool resumesListeningIfIdle(const AIAssistantTab& tab, bool sharedAiErrorAlertShown)
{
    return tab.isVoiceMode && !tab.isListening && !tab.isSpeakingAloud && !tab.isStreaming && !tab.isSendingShared
        && !sharedAiErrorAlertShown;
}

void speechCancelled(AIAssistantTab& tab)
{
    // The flag falls before the busy area is refreshed and listeners are told, so both see the new
    // state.
    tab.isSpeakingAloud = false;
    tab.refreshBusyArea();
    Q_EMIT tab.changed();
}

void clearManualSpeaking(AIAssistantTab& tab, const QUuid& messageID)
{
    // An end reported for an earlier message must not clear the mark of the one being read now.
    if (tab.manualSpeakingMessageID != messageID)
        return;
    tab.manualSpeakingMessageID.reset();
    Q_EMIT tab.changed();
}

} // namespace wyvra::TranscriptPaneRules
