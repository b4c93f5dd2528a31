#pragma once

#include "Wyvra/assistant/AIConfigMode.h"
#include "Wyvra/assistant/AssistantMessageList.h"
#include "Wyvra/assistant/ChatSessionSummary.h"
#include "Wyvra/assistant/ChatTruncation.h"
#include "Wyvra/assistant/StreamingTranscript.h"
#include "Wyvra/voice/VoiceCaptureEngine.h"
#include "Wyvra/voice/VoiceSpeaker.h"
#include "Wyvra/sharing/SharedSessionService.h"
#include "platform/network/UrlCancelToken.h"
#include "platform/notify/ObserverRegistry.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

// The assistant tab's conversation engine and its state: sending a turn (and the reasons a send is
// refused), the chat's session on the backend made before its first turn, the reply by the turn's
// AI source (the backend's proxy, the user's own key, the on-device model; image and GitHub
// turns), and the save of every finished turn through the session's queue (ChatTurnSync).
//
// Main thread only. Every turn runs under a generation id kept in activeGenerationID; stopping,
// starting a new chat or a newer turn changes it first, and a turn applies its result only while
// the id still names it, so a late answer of a stopped or replaced turn changes nothing.
// The view observes changed() and stream's textChanged().
class AIAssistantTab : public QObject {
    Q_OBJECT

public:
    // What other screens leave for the tab to act on when it next comes on screen; the tab clears
    // each value it takes.
    static inline std::optional<qint64> pendingSharedSessionId;
    static inline std::optional<qint64> pendingChatId;
    static inline bool pendingNewChat = false;

    // One turn, as the send fills it.
    struct TurnRequest {
        QString prompt;
        QList<qint64> attachmentIds;
        AIConfigMode mode = AIConfigMode::wyvraAI;
        bool github = false;
        QStringList workProviders;
        std::optional<QString> imageTrigger; // "mode", "explicit", "auto_intent"
        bool voiceOrigin = false;
    };
    // How a producer saves its turn.
    struct TurnSave {
        QUuid userMessageID;
        bool saveUser = true;
        AIConfigMode mode = AIConfigMode::wyvraAI;
    };
    // An attachment chip of the input bar.
    struct PendingAttachment {
        enum class Status { uploading, ready, failed };
        qint64 id = 0;
        QString name;
        QString kind;
        Status status = Status::uploading;
        QString failureMessage; // failed
        friend bool operator==(const PendingAttachment&, const PendingAttachment&) = default;
    };
    // The shared chat open in the tab.
    struct SharedChatContext {
        qint64 sessionId = 0;
        QString title;
        QString myRole;
        int memberCount = 0;
        friend bool operator==(const SharedChatContext&, const SharedChatContext&) = default;
    };
    // An edit in progress: the messages it took out, put back when the new turn gives no reply.
    struct PendingReplacement {
        QUuid generationID;
        qsizetype cut = 0;
        QList<AssistantMessage> removed;
        std::optional<qint64> sessionId;
        QUuid newID;    // an edit: the message the edit appended (null for a regeneration)
        QUuid editedID; // an edit: the message being edited
        QString text;   // an edit: the edited text
        QList<ChatTruncation::Message> plan; // the transcript as it was just before the cut
        bool isEdit() const { return !newID.isNull(); }
    };
    // The running turn's task: cancelling it is how a turn is stopped.
    struct GenerationTask {
        platform::UrlCancelToken cancel;
    };

    // The texts of refusals and failures.
    static QString updateInstallingText();
    static QString imageFailedText();

    explicit AIAssistantTab(QObject* parent = nullptr);
    ~AIAssistantTab() override;

    // --- State (read by the view; changed() after every change)
    AssistantMessageList messages;
    QString inputText;
    QList<PendingAttachment> pendingAttachments;
    AIConfigMode configMode = AIConfigMode::wyvraAI;
    bool githubMode = false;
    QString workProvidersRaw;
    bool imageRequestArmed = false;
    bool pendingVoiceSubmit = false;
    bool isVoiceMode = false;
    bool isListening = false;
    bool isSpeakingAloud = false;
    bool isStreaming = false;
    bool streamingIsImage = false;
    bool isSendingShared = false;
    std::optional<GenerationTask> generationTask;
    std::optional<QUuid> activeGenerationID;
    QHash<QUuid, TurnRequest> turnRequests;
    std::optional<QUuid> editingMessageID;
    std::optional<PendingReplacement> pendingReplacement;
    StreamingTranscript stream;
    QSet<QUuid> selectedMessageIDs;
    std::optional<QUuid> manualSpeakingMessageID;
    std::optional<QString> saveToast;
    std::optional<SharedChatContext> sharedContext;
    std::optional<qint64> currentSessionId;
    std::optional<qint64> openingSessionId;
    std::optional<QUuid> generationAwaitingSession;

    // --- Sending (the input bar, the return key, voice mode)
    // Takes inputText and the ready chips as a turn, or refuses with a toast.
    void sendTurn();
    // Records the request, makes a new generation current and starts its task; the generation id.
    // `generation` is made by a caller that must record it before the turn can end (an edit's
    // replacement: a turn may finish before startTurn returns).
    QUuid startTurn(const TurnRequest& request, const QUuid& userMessageID, bool saveUser,
                    const QUuid& generation = QUuid::createUuid());
    // Stops the running turn (its task, an image generation, a turn waiting for its session).
    void cancelGeneration();
    // Removes the messages from `position` on and gives them back.
    QList<AssistantMessage> truncateTranscript(qsizetype position);
    // The work tools an answer may use: the stored list, only for Wyvra AI outside GitHub mode.
    QStringList activeWorkProviders() const;
    // GitHub mode applies: the switch is on, the source is Wyvra AI and no shared chat is open.
    bool isGithubModeActive() const;
    // An open has not settled: a request is pending, or the chat being opened is not yet the one shown.
    bool isOpeningChat() const;
    bool isBusy() const { return isStreaming || isListening || isVoiceMode || isSpeakingAloud; }
    // Holds back an update install while busy ("assistant" in the update's busy areas); the view
    // calls it after changing isListening, isVoiceMode or isSpeakingAloud.
    void refreshBusyArea();

    // --- Voice: the microphone's dictation and the voice conversation
    std::unique_ptr<VoiceCaptureEngine> speechService; // set exactly while isListening
    std::unique_ptr<VoiceSpeaker> voiceSpeaker = std::make_unique<VoiceSpeaker>();
    int voiceModeSilentRetries = 0;
    // Asked for the microphone and waiting for the answer: a second start is refused meanwhile.
    bool voicePermissionPending = false;
    // Between a reply read aloud (or a silent capture) and the next listening (tests shorten it).
    std::chrono::milliseconds voiceResumeDelay{350};
    static constexpr double trailingSilence = 3.0;
    void beginVoiceInput();
    void startListening();
    void finishListening(const std::optional<QString>& transcript);
    void handleSilentCapture(const std::optional<QString>& message);
    void listenAgainSoon();
    void enterVoiceMode();
    void endVoiceMode();
    void toggleVoiceMode();
    // The input bar's trailing button while it is not send or stop: "Stop speaking", "Stop and
    // send", else the microphone.
    void voiceButtonTapped();
    void speakReply(const QString& text);
    static bool isVoiceStopPhrase(const QString& text);
    // Whether anything can be read aloud here (a voice is installed).
    static bool canReadAloud();
    // Reading a streaming reply aloud: the position after its last sentence end; the finished
    // sentences past `spokenCount` handed to the speaker; the hand-over at the reply's end.
    static std::optional<qsizetype> lastSentenceEnd(const QString& text);
    void speakFinishedSentences(const QString& reply, bool final, qsizetype& spokenCount, bool& speechStarted);
    void endOfReplySpeech(const QString& replyBuffer, const QString& replyText, qsizetype& spokenCount,
                          bool& speechStarted);
    void readAloudFinished();
    void listenIfIdle();
    // The last step of a turn in voice conversation: read a failure aloud, or listen again.
    void finishVoiceTurn(bool notice, const QString& replyText, bool cancelled);

    // --- The AI source
    void setConfigMode(AIConfigMode mode);
    void configModeChanged(AIConfigMode mode);
    void prepareModelForSource(AIConfigMode mode);

    // --- The chat's session
    // The open chat's session id, made on the backend (one creation shared by every waiter) when
    // it has none; nothing when none could be had or the chat changed meanwhile.
    QCoro::Task<std::optional<qint64>> awaitSessionId();
    QCoro::Task<std::optional<qint64>> createSession(QUuid token);
    QCoro::Task<void> deleteSession(qint64 id);
    // Leaves the open chat for a new one: the turn stops, the transcript and session go.
    void startNewChat();

    // --- GitHub reviews started from the chat
    // Puts the request and a "Reviewing…" reply into the transcript and follows the run.
    void startGithubReview(const QString& runId, const QString& requestText);
    // Asks for the run every 2 s until it completed or failed, fills the reply in and saves the
    // exchange of a completed run. Not kept by the tab: it ends with the run.
    QCoro::Task<void> pollGithubReview(QString runId, QUuid replyID, AssistantMessage request, QString requestText);
    // The pause between two asks (tests make it instant).
    std::function<QCoro::Task<>(std::chrono::milliseconds)> githubPollPause;

    // --- Saving
    // Queues the save of the user message (saveUser) and the reply (when a text is given).
    void saveTurn(const TurnSave& save, qint64 sessionId, const QString& prompt, const QList<qint64>& attachmentIds,
                  const QUuid& assistantID, const std::optional<QString>& assistantText,
                  const std::optional<QString>& githubReviewRunId = std::nullopt);
    void saveUserMessageOnly(std::optional<qint64> sessionId, const QUuid& userMessageID, const TurnRequest& request);

    // --- Prompts
    QString conversationPrompt(const QString& prompt) const;
    std::optional<QString> previousUserPrompt() const;

    // --- The reply
    // A streamed piece: commits a pending edit on the first non-empty one, then shows it.
    void acceptReplyChunk(const QString& chunk);
    void commitPendingReplacement();
    // Puts an edit's messages back when it belongs to the generation; shows `message` as a toast.
    bool rollBackPendingReplacement(const QUuid& generationID, const std::optional<QString>& message);
    // Winds a generation up from outside: the reply area is reset and the task forgotten.
    void endGeneration();
    // Takes the generation off the screen: its edit is rolled back when it is the active one,
    // and a wait for the chat's session is forgotten; the task itself is not cancelled here.
    void endGeneration(const QUuid& generationID);

    // --- Editing and regenerating (the cut is committed by the first piece of the new reply)
    void beginEditMessage(const AssistantMessage& message);
    void regenerateReply();
    // The request of a turn to regenerate when the tab no longer holds the one that made it.
    TurnRequest rebuildTurnRequest(const AssistantMessage& user, const AssistantMessage& reply) const;
    // The transcript as the cut's rules see it.
    QList<ChatTruncation::Message> truncationMessages() const;
    // The deletion of a cut's messages on the backend is held up: told once per kind and deletion.
    void showOfflineChatNotice();
    void showSignInChatNotice();
    static QString offlineChatNoticeText();
    static QString signInChatNoticeText();

    // --- Chat history: the list, opening a chat, deleting one
    QList<ChatSessionSummary> sessions;
    std::optional<QString> sessionsError;
    bool sessionsLoading = false;
    bool showHistorySheet = false;
    std::optional<QUuid> chatOpenRequest;
    // The running load of an own chat; cancelling it makes the load stop at its next step.
    struct SessionLoadTask {
        platform::UrlCancelToken cancel;
    };
    std::optional<SessionLoadTask> sessionLoadTask;
    // The last successful history load: the user it was for and when, one for the process.
    static inline std::optional<std::pair<std::optional<QString>, QDateTime>> lastSessionListLoad;
    // How long an open waits for the chat's queued saves before it loads (tests shorten it).
    std::chrono::milliseconds openSettleTimeout{3000};

    QCoro::Task<void> loadSessionList();
    // Loads the list unless the last load is this user's and younger than 45 s (or `force`).
    void refreshSessionsIfStale(bool force = false);
    // Opens a chat by its id: shared or own by the list, after fetching the list when it lacks the id.
    void openSessionTask(qint64 sessionId);
    void selectHistorySession(qint64 sessionId);
    QUuid beginChatOpen();
    void cancelSessionLoad();
    void openOwnChat(qint64 sessionId);
    QCoro::Task<void> refreshSessions(QUuid token, qint64 sessionId);
    void openAfterRefresh(const QList<ChatSessionSummary>& fetched, const QUuid& token, qint64 sessionId);
    void finishChatOpen(const std::optional<QUuid>& token);
    QCoro::Task<void> openChat(qint64 sessionId, QUuid token, platform::UrlCancelToken cancel);
    void applyOpenedChat(const QUuid& token, qint64 sessionId, QList<AssistantMessage> entries);
    void closeUnavailableChat(const QUuid& token, int status, qint64 sessionId);
    // --- Shared chats (AIAssistantTabShared.cpp)
    // Opens the chat as a shared one: a placeholder context at once, then its first page.
    void applySharedChatContext(qint64 sessionId);
    QCoro::Task<void> loadSharedChat(qint64 sessionId);
    // Takes a page's title, role and count; its messages replace the transcript or are appended
    // when new. Nothing when the page is not the open shared chat's.
    void applySharedMessagesPage(const SharedSessionService::MessagesPage& page, bool replace);
    void finishSharedChatOpening(qint64 sessionId);
    // Posts a message of the shared chat; the typed text and chips come back when it fails.
    QCoro::Task<void> sendSharedMessage(qint64 sessionId, QString content, bool wantsAi, QList<qint64> attachmentIds,
                                        QString typedText, QList<PendingAttachment> sentChips);
    // The toolbar's invite button: shares a personal chat, or asks for a link to the shared one.
    void inviteRequested();
    QCoro::Task<void> shareChat(qint64 sessionId);
    QCoro::Task<void> createInviteLink(qint64 sessionId);
    // "Turn Off" of the stop-invite alert.
    void turnOffInviteRequested();
    QCoro::Task<void> turnOffInviteLink(qint64 sessionId);
    // The members button: shows the sheet and fills it.
    void membersRequested();
    QCoro::Task<void> sharedChatMembersTask(qint64 sessionId);
    QCoro::Task<void> removeSharedMember(QString userId);
    QCoro::Task<void> leaveSharedChat();
    // Back to a new, empty chat (after leaving, after sharing a personal chat).
    void resetChatState();
    // The invite share sheet closed: a chat that was just shared opens as shared 0.45 s later.
    void inviteShareClosed();
    // The text handed to the share sheet for the latest invite.
    QStringList inviteShareItems() const;
    QString inviteShareText(const QString& link) const;
    static QString stopInviteAlertTitle();
    static QString stopInviteAlertMessage();
    static QString sharedAiErrorTitle();

    // The live updates of the open shared chat: the event stream (the doorbell) and the poll.
    // The view says whether the tab is on screen; both tasks run while it is and a shared chat is
    // open, and restart with a fresh back-off when that chat changes.
    void setSharedFollowingOnScreen(bool onScreen);
    void syncSharedChatTasks();
    QCoro::Task<void> runSharedChatEventLoop(qint64 sessionId, platform::UrlCancelToken cancel);
    // One connection of the stream; whether it counted as connected.
    QCoro::Task<bool> connectSharedChatEvents(qint64 sessionId, platform::UrlCancelToken cancel);
    QCoro::Task<void> sharedChatPollLoop(qint64 sessionId, platform::UrlCancelToken cancel);
    QCoro::Task<void> pollSharedChatOnce(qint64 sessionId);
    // The pauses of both loops; false when cancelled meanwhile (tests record or shorten them).
    std::function<QCoro::Task<bool>(std::chrono::nanoseconds, platform::UrlCancelToken)> sharedPause;
    // The random factor of the reconnect delays (0.75 to 1.25; tests fix it).
    std::function<double()> sharedJitter;

    // Shared-chat state the view shows.
    std::optional<QString> sessionInviteLink;
    std::optional<QString> sessionInviteMessage;
    std::optional<QString> sessionInviteOwner;
    bool isSharingSession = false;
    bool showMembers = false;
    QList<SharedSessionService::Member> sharedMembers;
    std::optional<QString> sharedAiErrorMessage;
    bool doorbellConnected = false;
    // The delay between the invite sheet closing and the shared chat opening (tests shorten it).
    std::chrono::milliseconds sharedOpenDelay{450};
    // Takes the chat out of the list and off the screen, then deletes it on the backend.
    void removeSession(qint64 sessionId);
    // The deletion; a refusal puts the chat back into the list and says so.
    QCoro::Task<void> deleteSessionOnServer(qint64 sessionId);
    static QString openFailedText();
    static QString chatUnavailableText();

    // The names of the attachments (a failed lookup left out), the figures of review runs, and
    // the image an "[Image generated]" reply stands for.
    static QCoro::Task<QHash<qint64, QString>> attachmentLabels(QList<qint64> ids);
    static QCoro::Task<QHash<QString, GithubReviewStats>> reviewStats(QStringList runIds);
    static QCoro::Task<std::optional<QImage>> generatedChatImage(std::optional<QString> prompt);

    // --- Tab events
    void tabAppeared();
    // A library sync pass (or the follow-up of the one running), not waited for.
    void refreshLibrarySync();
    void scenePhaseChanged(Qt::ApplicationState state);
    // A wyvraOpenChatSession notification's object: the chat id (anything else is ignored).
    void openChatSessionRequested(const QVariant& object);
    void chatHistoryCleared();
    void tabDisappeared();
    // Asks the shared-draft import (pendingSharedAskWanted) to take a draft the share inbox left.
    void takePendingSharedAsk();

    // --- Toasts: shown for 2 s (notices) or 2.5 s (save confirmations), cleared only if unchanged.
    void showToast(const QString& text);
    void flashSaveToast(const QString& text);

    // Tests: the toasts' durations.
    int toastMs = 2000;
    int saveToastMs = 2500;

Q_SIGNALS:
    void changed();
    // A turn finished (its reply is in messages, or it produced none).
    void turnFinished(const QUuid& generationID);
    // The session creation with this token ended (its result is in the creation's record).
    void sessionCreationEnded(const QUuid& token);
    // The tab came on screen or a share arrived: a draft left for the tab may be taken now.
    void pendingSharedAskWanted();
    // The transcript was replaced (a chat opened or closed): the view follows its end again.
    void resumeFollowingTail();
    // Listening began: the input field gives up the keyboard focus.
    void inputFocusReleased();
    // Shared chats: the invite's share sheet, the stop-invite confirmation, the members sheet
    // (shown, or its list changed), an AI reply that failed on the backend, the input's focus.
    void inviteShareWanted();
    void stopInviteConfirmWanted();
    void membersSheetChanged();
    void sharedAiErrorWanted();
    void focusInputWanted();

private:
    // Cancels the running turn and empties the live reply: a new chat, an opened or a closed one.
    void dropRunningGeneration();
    QCoro::Task<void> runTurn(QUuid generationID, QUuid userMessageID, TurnRequest request, bool saveUser,
                              platform::UrlCancelToken cancel);
    QCoro::Task<void> runTextTurn(TurnRequest request, QUuid generationID, TurnSave save, platform::UrlCancelToken cancel);
    QCoro::Task<void> runImageTurn(QString prompt, QUuid generationID, QString trigger, TurnSave save,
                                   platform::UrlCancelToken cancel);
    QCoro::Task<void> runGithubTurn(QString prompt, QUuid generationID, TurnSave save, platform::UrlCancelToken cancel);
    QUuid appendReply(const QString& content, bool failed, bool incomplete, std::optional<QImage> image = std::nullopt);
    void finishReplyArea();
    void setToast(const QString& text, int ms);
    void setStreaming(bool streaming, bool image);
    void markSaveState(const QStringList& clientIds, AssistantMessage::SaveState state);
    void announce() { Q_EMIT changed(); }
    void voiceStateChanged(); // refreshBusyArea() and changed()
    void dropSpeechService();
    bool isCurrent(const QUuid& generationID) const { return activeGenerationID == generationID; }

    struct SessionCreation {
        QUuid token;
        std::shared_ptr<std::optional<std::optional<qint64>>> result; // set when the creation ended
    };
    // Runs a creation and hands its result to every waiter of that creation.
    QCoro::Task<void> runSessionCreation(SessionCreation creation);

    std::optional<SessionCreation> m_sessionCreation;
    quint64 m_toastSerial = 0;
    QHash<qint64, std::pair<qsizetype, ChatSessionSummary>> m_deletedRows; // deletions under way: place and row
    QList<platform::ObserverToken> m_eventObservers; // the notifications observed while the tab is on screen
    // The running shared-chat tasks: the chat they follow and how to stop them.
    bool m_sharedOnScreen = false;
    std::optional<qint64> m_followedSharedChat;
    platform::UrlCancelToken m_sharedFollowCancel;

public:
    // The creation under way, for the stop path and tests.
    bool hasSessionCreation() const { return m_sessionCreation.has_value(); }
    void clearSessionCreation() { m_sessionCreation.reset(); }
};

} // namespace wyvra
