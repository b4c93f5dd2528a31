#pragma once

#include <QString>
#include <QUuid>

namespace wyvra {

class AIAssistantTab;

// What the pane under the transcript shows and when voice mode listens again: the decisions the
// screen asks before it lays out its pieces or restarts listening.
namespace TranscriptPaneRules {

// A new chat with nothing going on: no message, no reply running, no shared chat, none opening.
bool showsQuickPrompts(const AIAssistantTab& tab);
// The tab's empty state: no message, not streaming, no chat session and none being opened.
bool showsEmptyState(const AIAssistantTab& tab);
// The on-device language model the in-app source needs is neither loaded nor downloaded.
bool onDeviceModelMissing(const AIAssistantTab& tab);
// The on-device image model the image source needs is neither complete on disk nor loaded.
bool imageModelMissing(const AIAssistantTab& tab);
// The download card shows: outside shared chats, when the chosen source's model is missing.
bool showsModelDownloadCard(const AIAssistantTab& tab);

// The "@ai" completion chip: a shared chat with mention-only on, no "@ai" typed yet, and the text
// after the last "@" a beginning of "ai" ("", "a", "ai" in any case).
bool showsMentionChip(const AIAssistantTab& tab, bool mentionOnly);
// Everything before the last "@", then "@ai "; the text unchanged when it has no "@".
QString insertMention(const QString& inputText);

// Voice mode listens again after a reply was read aloud, when nothing else is going on.
bool resumesListeningAfterSpeech(const AIAssistantTab& tab);
// The same after the other waits of voice mode; the shared chat's AI error alert also holds it.
bool resumesListeningIfIdle(const AIAssistantTab& tab, bool sharedAiErrorAlertShown);
// The read-aloud was cancelled: only the speaking flag goes.
void speechCancelled(AIAssistantTab& tab);
// The read-aloud of one message the user asked for ended.
void clearManualSpeaking(AIAssistantTab& tab, const QUuid& messageID);

} // namespace TranscriptPaneRules

} // namespace wyvra
