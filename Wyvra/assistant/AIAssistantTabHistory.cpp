// The tab's chat history: the list, opening a chat by its id, loading its messages, deleting it.

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantNotifications.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantBackend.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/imagestudio/AssistantImageFiling.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/core/AttachmentService.h"
#include "Wyvra/core/BackendClient.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>

#include <exception>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString historyText(const char* text)
{
    return QCoreApplication::translate("AIAssistantTab", text);
}

// In milliseconds: a list 44,999 ms old is still fresh, one of 45,000 ms is fetched again.
constexpr qint64 sessionListFreshMs = 45'000;
const QString generatedImageReply = u"[Image generated]"_s;

// Accepts the plain hyphenated form of 36 characters. The braced form has 38 and is turned away,
// although QUuid::fromString would read it. Unparsable text and the null id both give nullopt.
std::optional<QUuid> clientUuid(const std::optional<QString>& clientId)
{
    if (!clientId || clientId->size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(*clientId);
    if (id.isNull())
        return std::nullopt;
    return id;
}

// A failure becomes nullopt instead of an exception, so one missing name cannot abort
// attachmentLabels and with it the opening of the chat.
QCoro::Task<std::optional<QString>> attachmentName(qint64 id)
{
    try {
        const AttachmentService service;
        const AttachmentService::Meta meta = co_await service.meta(id);
        co_return meta.name;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Like attachmentName, swallows failures: a review whose figures cannot be fetched is still shown,
// without them.
QCoro::Task<std::optional<GithubReviewStats>> reviewFigures(QString runId)
{
    try {
        const std::optional<GithubReviewService::ReviewRun> run = co_await GithubReviewService::shared().fetchContext(runId);
        if (!run)
            co_return std::nullopt;
        co_return GithubReviewStats{int(run->filesReviewed), int(run->findings ? run->findings->size() : 0),
                                    run->postedToGithub};
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

QString AIAssistantTab::openFailedText()
{
    return historyText("Couldn't open this chat. Please try again.");
}

QString AIAssistantTab::chatUnavailableText()
{
    return historyText("This chat is no longer available.");
}

// --- The list

QCoro::Task<void> AIAssistantTab::loadSessionList()
{
    QPointer<AIAssistantTab> self(this);
    // Signed out, the method stops before any fetch and leaves the rows already listed untouched.
    if (!AssistantBackend::sessionToken()) {
        sessionsError = historyText("Not signed in. Please sign in and try again.");
        announce();
        co_return;
    }
    // Cached rows only fill an empty list and never replace rows on screen. The loading state is
    // then worked out after that step, so it shows only when there is nothing to display
    // meanwhile.
    const QList<ChatSessionSummary> cached = ChatSessionsService::shared().cachedSessions();
    if (sessions.isEmpty() && !cached.isEmpty())
        sessions = cached;
    sessionsLoading = sessions.isEmpty();
    sessionsError.reset();
    announce();

    std::optional<QString> failure;
    try {
        QList<ChatSessionSummary> fetched = co_await ChatSessionsService::shared().fetchSessions();
        if (!self)
            co_return;
        sessions = std::move(fetched);
        sessionsLoading = false;
        // The user id is kept with the time so that a change of account counts as stale. Set on
        // success alone, so a failed load does not delay the next attempt.
        lastSessionListLoad = std::pair{WyvraDataService::currentUserId(), platform::Clock::now()};
        announce();
        co_return;
    } catch (const ChatSessionsService::FetchError& error) {
        if (error.kind == ChatSessionsService::FetchError::Kind::http)
            failure = error.status == 404 ? historyText("Chat history isn't available yet.")
                                          : historyText("Couldn't load your chat history. Please try again.");
        else
            failure = historyText("Couldn't load history. Check your connection.");
    } catch (...) {
        failure = historyText("Couldn't load history. Check your connection.");
    }
    if (!self)
        co_return;
    // A list on screen survives a failed refresh without an error.
    if (sessions.isEmpty())
        sessionsError = failure;
    sessionsLoading = false;
    announce();
}

// Fetches unless the last successful load was by the same user and under 45 seconds ago; force
// skips that test. The task is not awaited, so the list changes after this returns.
void AIAssistantTab::refreshSessionsIfStale(bool force)
{
    if (!force && lastSessionListLoad && lastSessionListLoad->first == WyvraDataService::currentUserId()
        && lastSessionListLoad->second.msecsTo(platform::Clock::now()) < sessionListFreshMs)
        return;
    loadSessionList();
}

// --- Opening a chat

bool AIAssistantTab::isOpeningChat() const
{
    if (!openingSessionId)
        return false;
    // For an own chat finishChatOpen clears openingSessionId, which ends the state. For shared
    // chat 7 with the id still set, it ends once no request is running and both sharedContext and
    // currentSessionId name 7.
    return chatOpenRequest || !sharedContext || sharedContext->sessionId != *openingSessionId || !currentSessionId
        || *currentSessionId != *openingSessionId;
}

// A listed chat opens at once as shared or own. For an unlisted one that is not known yet, so the
// list is fetched first and openAfterRefresh decides.
void AIAssistantTab::openSessionTask(qint64 sessionId)
{
    const auto row = std::find_if(sessions.cbegin(), sessions.cend(),
                                  [sessionId](const ChatSessionSummary& s) { return s.id == sessionId; });
    if (row != sessions.cend()) {
        if (row->isShared.value_or(false))
            applySharedChatContext(sessionId);
        else
            openOwnChat(sessionId);
        return;
    }
    const QUuid token = beginChatOpen();
    // Has to follow beginChatOpen, which clears this field through cancelSessionLoad.
    openingSessionId = sessionId;
    announce();
    refreshSessions(token, sessionId);
}

void AIAssistantTab::selectHistorySession(qint64 sessionId)
{
    showHistorySheet = false;
    openSessionTask(sessionId);
}

// Ends the previous open and issues a new token. Later steps compare their token with
// chatOpenRequest, so an answer for a chat the user has since left is recognised and ignored.
QUuid AIAssistantTab::beginChatOpen()
{
    cancelSessionLoad();
    m_sessionCreation.reset(); // the creation itself runs on; its session is deleted when it ends
    // Ends only a generation still waiting for its session. The first test is needed because two
    // empty optionals compare equal. A generation that has its session runs on until the new chat
    // is applied.
    if (generationAwaitingSession && activeGenerationID == generationAwaitingSession) {
        if (generationTask)
            generationTask->cancel.cancel();
        endGeneration(*generationAwaitingSession);
    }
    const QUuid token = QUuid::createUuid();
    chatOpenRequest = token;
    return token;
}

// Besides cancelling the load, clearing chatOpenRequest makes the tokens held by openChat and
// openAfterRefresh stale, so neither goes on to show its chat.
void AIAssistantTab::cancelSessionLoad()
{
    if (sessionLoadTask)
        sessionLoadTask->cancel.cancel();
    sessionLoadTask.reset();
    chatOpenRequest.reset();
    openingSessionId.reset();
}

void AIAssistantTab::openOwnChat(qint64 sessionId)
{
    const QUuid token = beginChatOpen();
    openingSessionId = sessionId;
    sessionLoadTask = SessionLoadTask{};
    // openChat gets its own copy because sessionLoadTask may be reset or replaced while it is
    // suspended.
    const platform::UrlCancelToken cancel = sessionLoadTask->cancel;
    announce();
    openChat(sessionId, token, cancel);
}

QCoro::Task<void> AIAssistantTab::refreshSessions(QUuid token, qint64 sessionId)
{
    QPointer<AIAssistantTab> self(this);
    QList<ChatSessionSummary> fetched;
    try {
        fetched = co_await ChatSessionsService::shared().fetchSessions();
    } catch (...) {
        // Counts as an empty list: the open goes on as an own chat.
    }
    if (self)
        openAfterRefresh(fetched, token, sessionId);
}

void AIAssistantTab::openAfterRefresh(const QList<ChatSessionSummary>& fetched, const QUuid& token, qint64 sessionId)
{
    // Done before the token check: the fetched rows are useful to an empty list even if the user
    // has chosen another chat by now.
    if (sessions.isEmpty() && !fetched.isEmpty()) {
        sessions = fetched;
        announce();
    }
    if (chatOpenRequest != token)
        return;
    const auto row = std::find_if(fetched.cbegin(), fetched.cend(),
                                  [sessionId](const ChatSessionSummary& s) { return s.id == sessionId; });
    if (row != fetched.cend() && row->isShared.value_or(false))
        applySharedChatContext(sessionId);
    else
        openOwnChat(sessionId); // one the backend no longer lists reports itself gone when it loads
}

// A stale token changes nothing, so a late finish cannot clear the state of a newer open.
void AIAssistantTab::finishChatOpen(const std::optional<QUuid>& token)
{
    if (chatOpenRequest != token)
        return;
    chatOpenRequest.reset();
    openingSessionId.reset();
    sessionLoadTask.reset();
    announce();
}

// Loads the messages, looks up attachment names and review figures, builds the entries and hands
// them to applyOpenedChat. Until then the chat on screen stays as it is, so a failed or superseded
// open does not leave a half-filled transcript.
QCoro::Task<void> AIAssistantTab::openChat(qint64 sessionId, QUuid token, platform::UrlCancelToken cancel)
{
    QPointer<AIAssistantTab> self(this);
    // The order counts: self is tested first because chatOpenRequest is read through the tab,
    // which may be gone after a wait. Call this after each suspension that precedes a use of the
    // tab.
    const auto current = [&] { return self && !cancel.isCancelled() && chatOpenRequest == token; };
    // Uses the tab without a check of its own, so call it only where current() has just held.
    const auto fail = [&] {
        finishChatOpen(token);
        showToast(openFailedText());
    };

    co_await ChatTurnSync::shared().settle(sessionId, openSettleTimeout);
    if (!current())
        co_return;
    const QString path = u"/api/v1/ai/sessions/"_s + QString::number(sessionId) + u"/messages"_s;
    std::optional<platform::UrlRequest> request = AssistantBackend::request(path, "GET", std::chrono::seconds(60));
    if (!request) {
        fail();
        co_return;
    }
    platform::UrlDataResult result;
    try {
        result = co_await BackendClient::send(std::move(*request));
    } catch (...) {
        if (current())
            fail();
        co_return;
    }
    if (!current())
        co_return;
    if (result.response.statusCode >= 400) {
        closeUnavailableChat(token, result.response.statusCode, sessionId);
        co_return;
    }
    const std::optional<QList<ChatSessionMessageItem>> items = ChatSessionRecords::decodeMessages(result.body);
    if (!items) {
        fail();
        co_return;
    }

    // Gathers each id once, so a repeated one costs a single lookup: messages with attachments 4,
    // 9 and 9, 12 give 4, 9, 12.
    QList<qint64> attachmentIds;
    QStringList runIds;
    for (const ChatSessionMessageItem& item : *items) {
        for (const qint64 id : item.attachmentIds.value_or(QList<qint64>{}))
            if (!attachmentIds.contains(id))
                attachmentIds.append(id);
        if (item.githubReviewRunId && !runIds.contains(*item.githubReviewRunId))
            runIds.append(*item.githubReviewRunId);
    }
    // Both lookups run at once (tasks start when called).
    QCoro::Task<QHash<qint64, QString>> labelsTask = attachmentLabels(attachmentIds);
    QCoro::Task<QHash<QString, GithubReviewStats>> statsTask = reviewStats(runIds);
    const QHash<qint64, QString> labels = co_await std::move(labelsTask);
    const QHash<QString, GithubReviewStats> stats = co_await std::move(statsTask);
    if (!current())
        co_return;

    QList<AssistantMessage> entries;
    entries.reserve(items->size());
    QSet<QUuid> seen;
    std::optional<QString> lastUserPrompt;
    for (const ChatSessionMessageItem& item : *items) {
        AssistantMessage entry;
        const std::optional<QUuid> parsed = clientUuid(item.clientId);
        // Messages are found by id elsewhere, so two must not share one. The first to carry a
        // client id keeps it; a repeat, or a message without a valid one, gets a fresh id.
        entry.id = parsed && !seen.contains(*parsed) ? *parsed : QUuid::createUuid();
        if (parsed)
            seen.insert(*parsed);
        // Any role other than "user" is shown as the assistant's.
        entry.role = item.role == u"user"_s ? AssistantMessage::Role::user : AssistantMessage::Role::assistant;
        entry.content = item.content;
        entry.timestamp = platform::Clock::now();
        entry.attachmentIds = item.attachmentIds.value_or(QList<qint64>{});
        for (const qint64 id : std::as_const(entry.attachmentIds)) {
            // An id whose lookup failed is absent from labels and yields an empty string, so the
            // general word takes its place and labels stay in step with attachmentIds.
            const QString name = labels.value(id);
            entry.attachmentLabels.append(name.isEmpty() ? historyText("Attachment") : name);
        }
        entry.githubReviewRunId = item.githubReviewRunId;
        if (item.githubReviewRunId && stats.contains(*item.githubReviewRunId))
            entry.githubReviewStats = stats.value(*item.githubReviewRunId);
        entry.remoteId = item.id;
        entry.saveState = AssistantMessage::SaveState::saved;
        if (entry.isUser()) {
            // Remembered for the replies that follow, since a stored image is looked up by the
            // prompt that asked for it.
            lastUserPrompt = entry.content;
        } else {
            entry.isFailedReply = entry.content == u"Image generation failed."_s;
            if (entry.content == generatedImageReply) {
                // These lookups run one after another, and only the tab's existence is checked
                // between them. Whether the open is still wanted is tested once, after the loop.
                entry.image = co_await generatedChatImage(lastUserPrompt);
                if (!self)
                    co_return;
                if (!entry.image)
                    entry.content = historyText("Image generated — open the Images tab to find it.");
            }
        }
        entries.append(std::move(entry));
    }
    if (!current())
        co_return;
    applyOpenedChat(token, sessionId, std::move(entries));
}

// A 404 means the chat is gone, so the conversation is cleared and the notification tells others
// which id it was. With another error, such as 500, the chat on screen stays and only the failure
// message appears.
void AIAssistantTab::closeUnavailableChat(const QUuid& token, int status, qint64 sessionId)
{
    finishChatOpen(token);
    if (status != 404) {
        showToast(openFailedText());
        return;
    }
    platform::NotificationCenter::shared().post(QString::fromLatin1(AssistantNotifications::chatSessionUnavailable),
                                                {{u"object"_s, QVariant::fromValue(sessionId)}});
    dropRunningGeneration();
    Q_EMIT resumeFollowingTail();
    sharedContext.reset();
    isSendingShared = false;
    currentSessionId.reset();
    messages.clear();
    turnRequests.clear();
    selectedMessageIDs.clear();
    showHistorySheet = false;
    showToast(chatUnavailableText());
}

// Swaps the whole conversation in one go, with no suspension between the steps, and announces once
// at the end, so listeners do not see the new id with the old messages.
void AIAssistantTab::applyOpenedChat(const QUuid& token, qint64 sessionId, QList<AssistantMessage> entries)
{
    finishChatOpen(token);
    // Reopening the own chat on screen keeps what the user was attaching.
    const bool keepComposer = currentSessionId == sessionId && !sharedContext;
    dropRunningGeneration();
    sharedContext.reset();
    isSendingShared = false;
    // keepComposer was worked out before sharedContext and currentSessionId are overwritten.
    // Tested after both assignments, it would hold for every chat and carry attachments into the
    // wrong one.
    if (!keepComposer)
        pendingAttachments.clear();
    currentSessionId = sessionId;
    Q_EMIT resumeFollowingTail();
    messages = std::move(entries);
    // The loaded messages have no stored requests, so regenerateReply goes through
    // rebuildTurnRequest for them.
    turnRequests.clear();
    selectedMessageIDs.clear();
    editingMessageID.reset();
    // Its index and messages belong to the replaced transcript; kept, they could be restored into
    // this one.
    pendingReplacement.reset();
    showHistorySheet = false;
    announce();
}


// --- Lookups of an opened chat

QCoro::Task<QHash<qint64, QString>> AIAssistantTab::attachmentLabels(QList<qint64> ids)
{
    // The first loop starts the lookups together and the second awaits them in order, so position
    // i pairs a result with ids[i]. Failed lookups get no entry, and the caller picks the
    // fallback.
    QHash<qint64, QString> names;
    std::vector<QCoro::Task<std::optional<QString>>> lookups;
    lookups.reserve(ids.size());
    for (const qint64 id : std::as_const(ids))
        lookups.push_back(attachmentName(id));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (const std::optional<QString> name = co_await std::move(lookups[i]))
            names.insert(ids[i], *name);
    }
    co_return names;
}

QCoro::Task<QHash<QString, GithubReviewStats>> AIAssistantTab::reviewStats(QStringList runIds)
{
    // Works as attachmentLabels does: started together, collected by position, with failed runs
    // left out.
    QHash<QString, GithubReviewStats> figures;
    std::vector<QCoro::Task<std::optional<GithubReviewStats>>> lookups;
    lookups.reserve(runIds.size());
    for (const QString& id : std::as_const(runIds))
        lookups.push_back(reviewFigures(id));
    for (qsizetype i = 0; i < runIds.size(); ++i) {
        if (const std::optional<GithubReviewStats> stats = co_await std::move(lookups[i]))
            figures.insert(runIds[i], *stats);
    }
    co_return figures;
}

QCoro::Task<std::optional<QImage>> AIAssistantTab::generatedChatImage(std::optional<QString> prompt)
{
    // A reply with no user message before it, or one of blanks alone, has nothing to search by and
    // gets no image.
    const QString trimmed = prompt.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return co_await AssistantImageFiling::shared().findChatImage(trimmed);
}

// --- Deleting a chat

void AIAssistantTab::removeSession(qint64 sessionId)
{
    // Keeps the row and its position before the removal, so deleteSessionOnServer can put it back
    // if the server refuses.
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        if (sessions[i].id == sessionId) {
            m_deletedRows.insert(sessionId, {i, sessions[i]});
            break;
        }
    }
    sessions.removeIf([sessionId](const ChatSessionSummary& s) { return s.id == sessionId; });
    if (openingSessionId == sessionId)
        cancelSessionLoad();
    // The open chat is cleared at once, without waiting for the server. Should the deletion fail,
    // its row returns to the list but the conversation is not reopened.
    if (currentSessionId == sessionId) {
        if (generationTask)
            generationTask->cancel.cancel();
        generationTask.reset();
        // Cleared directly and not through endGeneration, whose rollback is meant for a transcript
        // that stays; this one is emptied just below.
        activeGenerationID.reset();
        stream.reset();
        setStreaming(false, false);
        currentSessionId.reset();
        messages.clear();
        turnRequests.clear();
        selectedMessageIDs.clear();
        pendingReplacement.reset();
    }
    announce();
    deleteSessionOnServer(sessionId);
}

// Finishes what removeSession began: the row is already off the screen, and the outcome decides
// whether it stays away.
QCoro::Task<void> AIAssistantTab::deleteSessionOnServer(qint64 sessionId)
{
    QPointer<AIAssistantTab> self(this);
    const ChatSessionsService::DeleteOutcome outcome = co_await ChatSessionsService::shared().deleteSession(sessionId);
    if (!self)
        co_return;
    std::optional<std::pair<qsizetype, ChatSessionSummary>> row;
    // Taken out of the map whatever the outcome, so no old row is left behind for a later deletion
    // of the same id.
    if (m_deletedRows.contains(sessionId))
        row = m_deletedRows.take(sessionId);
    // Signed out the chat goes from this device's list only; a refusal or no answer brings it back.
    if (outcome.succeeded() || outcome.kind == ChatSessionsService::DeleteOutcome::Kind::notSignedIn)
        co_return;
    // A list refresh during the wait may have brought the chat back already; inserting it again
    // would show it twice.
    const bool listed = std::any_of(sessions.cbegin(), sessions.cend(),
                                    [sessionId](const ChatSessionSummary& s) { return s.id == sessionId; });
    // The list may have shrunk meanwhile, so the old position is limited to its size: a row from
    // position 5 goes to the end, at 3, when three rows remain.
    if (row && !listed)
        sessions.insert(qBound<qsizetype>(0, row->first, sessions.size()), row->second);
    showToast(outcome.message());
}

} // namespace wyvra
