// The tab's reactions to coming on screen, leaving it, the application becoming active and the
// requests of other screens; editing and regenerating with their cut and its recovery.

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantNotifications.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/documents/QuickNotesMigration.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString eventText(const char* text)
{
    return QCoreApplication::translate("AIAssistantTab", text);
}

// The shell's notification names, matched as text.

std::optional<qint64> integerObject(const QVariant& object)
{
    // Accepts integer types alone: a string "42" or a double gives nullopt, although QVariant
    // could convert both.
    switch (object.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return object.toLongLong();
    default:
        return std::nullopt;
    }
}

void writeSuiteToDisk()
{
    // Does nothing when sharedDefaults yields no suite.
    if (const auto suite = WyvraDataService::sharedDefaults())
        suite->synchronize();
}

} // namespace

// --- Tab events

void AIAssistantTab::refreshLibrarySync()
{
    // The result is ignored; passing the tab as context ties the empty callback to the tab's
    // lifetime.
    QCoro::connect(LibrarySyncService::shared().syncOnLaunch(), this, [] {});
}

// Restores the stored source first, then opens whatever chat was left waiting, and registers the
// observers last. Requests that arrived before the observers existed are therefore handled through
// the pending fields.
void AIAssistantTab::tabAppeared()
{
    CloudAIService::refreshKeyboardProfileIfStale();
    const std::optional<QString> stored =
        platform::Defaults::standard()->string(QString::fromLatin1(AIConfigModes::storageKey));
    // A missing value and an unrecognised one both end as wyvraAI.
    configMode = AIConfigModes::fromRawValue(stored.value_or(QString())).value_or(AIConfigMode::wyvraAI);
    prepareModelForSource(configMode);
    refreshSessionsIfStale();

    // A shared chat left for the tab wins over an own one.
    if (pendingSharedSessionId) {
        // The id is copied and the pending fields emptied before the open, so the next appearance
        // does not open the same chat again. A waiting own chat is discarded here too.
        const qint64 id = *pendingSharedSessionId;
        pendingSharedSessionId.reset();
        pendingChatId.reset();
        applySharedChatContext(id);
    } else if (pendingChatId) {
        const qint64 id = *pendingChatId;
        pendingChatId.reset();
        openSessionTask(id);
    }
    // Comes after the pending opens, so a waiting new chat has the last word over them.
    if (pendingNewChat) {
        pendingNewChat = false;
        startNewChat();
    }
    takePendingSharedAsk();
    InAppNotificationStore::shared().startPolling();
    // Old quick notes become notebooks once; then the notes and the library meet the server's.
    QuickNotesMigration::migrateToDocuments();
    QCoro::connect(QuickNotesMigration::refreshTask(), this, [] {});
    refreshLibrarySync();
    AIMemoryStore::shared().prune();
    writeSuiteToDisk();

    // An empty list means nothing is registered. Without this check a second appearance with no
    // disappearance between would register again, and one notification would run its handler
    // twice.
    if (m_eventObservers.isEmpty()) {
        auto& center = platform::NotificationCenter::shared();
        using Notification = platform::NotificationCenter::Notification;
        m_eventObservers << center.observe(QString::fromLatin1(AssistantNotifications::openChatSession), this, [this](const Notification& n) {
            openChatSessionRequested(n.userInfo.value(u"object"_s));
        });
        m_eventObservers << center.observe(QString::fromLatin1(AssistantNotifications::chatHistoryCleared), this,
                                           [this](const Notification&) { chatHistoryCleared(); });
        m_eventObservers << center.observe(QString::fromLatin1(AssistantNotifications::startNewChat), this,
                                           [this](const Notification&) { startNewChat(); });
        m_eventObservers << center.observe(QString::fromLatin1(AssistantNotifications::shareToAssistant), this,
                                           [this](const Notification&) { takePendingSharedAsk(); });
    }
    m_sharedOnScreen = true; // the shared chat's live updates start with the announcement below
    announce();
}

void AIAssistantTab::scenePhaseChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        writeSuiteToDisk();
}

void AIAssistantTab::openChatSessionRequested(const QVariant& object)
{
    const std::optional<qint64> id = integerObject(object);
    if (!id)
        return;
    // A direct request replaces an own chat still waiting for the tab.
    pendingChatId.reset();
    // The id holds a value here, so an empty pendingSharedSessionId cannot compare equal. On a
    // match the chat is known to be shared and skips the lookup in openSessionTask.
    if (pendingSharedSessionId == id) {
        pendingSharedSessionId.reset();
        applySharedChatContext(*id);
    } else {
        openSessionTask(*id);
    }
}

void AIAssistantTab::chatHistoryCleared()
{
    sessions.clear();
    sessionsError.reset();
    // With no load time refreshSessionsIfStale fetches at its next call, instead of counting the
    // emptied list as fresh for the rest of its 45 seconds.
    lastSessionListLoad.reset();
    startNewChat();
}

void AIAssistantTab::tabDisappeared()
{
    for (const platform::ObserverToken token : std::as_const(m_eventObservers))
        platform::NotificationCenter::shared().stopObserving(token);
    // tabAppeared registers again only when this list is empty, so the tokens must be cleared once
    // they are released.
    m_eventObservers.clear();
    setSharedFollowingOnScreen(false);
    // A voice conversation ends with the tab, and a waiting update may install.
    if (speechService)
        speechService->cancel();
    dropSpeechService();
    isListening = false;
    voiceSpeaker->stop();
    isVoiceMode = false;
    isSpeakingAloud = false;
    refreshBusyArea();
    announce();
}

void AIAssistantTab::takePendingSharedAsk()
{
    Q_EMIT pendingSharedAskWanted();
}

// --- Editing and regenerating

QList<ChatTruncation::Message> AIAssistantTab::truncationMessages() const
{
    return ChatTruncation::snapshot(messages);
}

// Puts the text into the composer and remembers the id; the transcript itself is not cut at this
// point. A new edit replaces an unfinished one along with its text.
void AIAssistantTab::beginEditMessage(const AssistantMessage& message)
{
    if (isStreaming || sharedContext || !message.isUser())
        return;
    editingMessageID = message.id;
    inputText = message.content;
    imageRequestArmed = false;
    announce();
}

void AIAssistantTab::regenerateReply()
{
    if (isStreaming || sharedContext || isSendingShared)
        return;
    const QList<ChatTruncation::Message> plan = truncationMessages();
    const std::optional<qsizetype> index = ChatTruncation::regenerableReplyIndex(plan);
    if (!index)
        return;
    // Both messages are copied before truncateTranscript changes the list they come from.
    const AssistantMessage user = messages[*index - 1];
    const AssistantMessage reply = messages[*index];
    // The stored request is preferred because it holds what was asked at the time. applyOpenedChat
    // empties turnRequests, so a chat reopened from the history takes the rebuilt one.
    const TurnRequest request = turnRequests.contains(user.id) ? turnRequests.value(user.id)
                                                                : rebuildTurnRequest(user, reply);
    // The composer is emptied only if the message being edited is in this transcript; otherwise
    // its text stays.
    const bool editShown = editingMessageID && std::any_of(messages.cbegin(), messages.cend(), [this](const AssistantMessage& m) {
        return m.id == *editingMessageID;
    });
    if (editShown) {
        editingMessageID.reset();
        inputText.clear();
    }
    Q_EMIT resumeFollowingTail();
    const std::optional<qint64> session = currentSessionId;
    const QList<AssistantMessage> removed = truncateTranscript(*index);
    // The user message is stored with the chat already.
    const QUuid generation = QUuid::createUuid();
    // Filled in before startTurn, under an id made here, so the removed messages are already on
    // record should the turn end during the call. endGeneration passes the same id to
    // rollBackPendingReplacement.
    pendingReplacement = PendingReplacement{generation, *index, removed, session, {}, {}, {}, plan};
    startTurn(request, user.id, false, generation);
    announce();
}

// Text and attachments come from the user message, while the mode, the GitHub state and the work
// providers are those in force now, which may differ from when the message was sent.
AIAssistantTab::TurnRequest AIAssistantTab::rebuildTurnRequest(const AssistantMessage& user,
                                                               const AssistantMessage& reply) const
{
    // Texts that mark an image reply even when the message carries no image. openChat, for one,
    // puts the second in place of "[Image generated]" when no picture is found. The whole text has
    // to match, including case.
    static const QStringList imageReplies{u"[Image generated]"_s, u"Image generated — open the Images tab to find it."_s,
                                          u"Image generation failed."_s};
    TurnRequest request;
    request.prompt = user.content;
    request.attachmentIds = user.attachmentIds;
    request.mode = configMode;
    request.github = isGithubModeActive();
    request.workProviders = activeWorkProviders();
    // The mode is tested first: in imageGen the trigger is "mode" whatever the old reply was. In
    // another mode an image reply gives "explicit", and a plain text reply leaves the trigger as
    // it was.
    if (configMode == AIConfigMode::imageGen)
        request.imageTrigger = u"mode"_s;
    else if (reply.image || imageReplies.contains(reply.content))
        request.imageTrigger = u"explicit"_s;
    request.voiceOrigin = false;
    return request;
}

QString AIAssistantTab::offlineChatNoticeText()
{
    return eventText("You're offline. Wyvra will keep trying to update this chat.");
}

QString AIAssistantTab::signInChatNoticeText()
{
    return eventText("Sign in again so Wyvra can finish updating this chat.");
}

void AIAssistantTab::showOfflineChatNotice()
{
    showToast(offlineChatNoticeText());
}

void AIAssistantTab::showSignInChatNotice()
{
    showToast(signInChatNoticeText());
}

void AIAssistantTab::endGeneration(const QUuid& generationID)
{
    // A generation that is no longer the active one skips the rollback and leaves the newer id in
    // place.
    if (activeGenerationID == generationID) {
        rollBackPendingReplacement(generationID, std::nullopt);
        activeGenerationID.reset();
    }
    // beginChatOpen passes the id held inside generationAwaitingSession itself, so this reset can
    // end the value generationID refers to. Do not read the parameter below this point.
    if (generationAwaitingSession == generationID)
        generationAwaitingSession.reset();
    stream.reset();
    setStreaming(false, false);
    generationTask.reset();
    announce();
}

} // namespace wyvra
