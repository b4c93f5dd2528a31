// The assistant tab while its chat is shared: opening it, posting, inviting, members, leaving,
// and the two tasks that keep its transcript current (the event stream and the poll).
#include "Wyvra/assistant/AIAssistantTab.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/sharing/SharedChatEvents.h"
#include "Wyvra/assistant/AssistantNotifications.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "platform/network/LineReader.h"
#include "platform/network/UrlByteStream.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "platform/notify/NotificationCenter.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

// Looks the text up in the "AIAssistantTab" translation context. Without a matching translation Qt
// hands the source text back, so the literals here are also the English wording.
QString sharedChatText(const char* text)
{
    return QCoreApplication::translate("AIAssistantTab", text);
}

// The service's own sentence, or the caller's for any other failure.
QString sharedFailureText(const std::exception_ptr& error, const char* fallback)
{
    // Rethrowing gives the stored exception its type back, so that a SessionError can be told from
    // the rest. The pointer must hold an exception, as rethrowing a null one is undefined; the
    // callers pass what they have just caught.
    try {
        std::rethrow_exception(error);
    } catch (const SharedSessionService::SessionError& failure) {
        return failure.text();
    } catch (...) {
    }
    return sharedChatText(fallback);
}

bool sharedCancelled(const platform::UrlCancelToken& cancel)
{
    return cancel.isCancelled();
}

// A pause that ends early, within a quarter second, when `cancel` is cancelled.
QCoro::Task<bool> sharedChatPause(std::chrono::nanoseconds duration, platform::UrlCancelToken cancel)
{
    // Counts in whole milliseconds and sleeps in steps of at most 250 ms, looking at the token
    // before each step: 600 ms is slept as 250, 250 and 100. A zero or negative duration skips the
    // loop and goes straight to the answer below.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(duration);
    while (remaining > 0ms) {
        if (cancel.isCancelled())
            co_return false;
        const auto step = std::min<std::chrono::milliseconds>(remaining, 250ms);
        co_await QCoro::sleepFor(step);
        remaining -= step;
    }
    // Asked once more because the cancel may have come during the last step. True means the whole
    // pause passed and the caller may go on.
    co_return !cancel.isCancelled();
}

// The pause of the follow loops: the tab's seam when a test sets one.
QCoro::Task<bool> followPause(const AIAssistantTab& tab, std::chrono::nanoseconds duration, platform::UrlCancelToken cancel)
{
    // True when the pause ran to its end, false when it was cut short. This function doesn't touch
    // the tab again after the wait, and the loops check their own guarded pointer before they go
    // on.
    bool slept = false;
    if (tab.sharedPause)
        slept = co_await tab.sharedPause(duration, cancel);
    else
        slept = co_await sharedChatPause(duration, cancel);
    co_return slept;
}

// A new invite of the session, none when the service failed.
QCoro::Task<std::optional<SharedSessionService::Invite>> requestInvite(qint64 sessionId)
{
    // Turns a failure into an empty result, so shareChat and createInviteLink can each word their
    // own toast and reset their own state.
    std::optional<SharedSessionService::Invite> invite;
    try {
        invite = co_await SharedSessionService::shared().createInvite(sessionId);
    } catch (...) {
    }
    co_return invite;
}

// The sentence for a call of the service that failed (see sharedFailureText), none when it succeeded.
QCoro::Task<std::optional<QString>> failureText(QCoro::Task<void> call, const char* fallback)
{
    // Awaits a call that was already created by the caller and keeps its exception until the
    // handler is left. The fallback is held as a bare pointer across the wait, so it must outlive
    // the call, as a string literal does.
    std::exception_ptr failure;
    try {
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return std::nullopt;
    co_return sharedFailureText(failure, fallback);
}

// Collects the service ids of the messages shown, for telling repeats apart. A message without a
// remote id is left out and so can't be matched as a repeat.
QSet<qint64> remoteIds(const QList<AssistantMessage>& messages)
{
    QSet<qint64> known;
    for (const AssistantMessage& message : messages)
        if (message.remoteId)
            known.insert(*message.remoteId);
    return known;
}

} // namespace

QString AIAssistantTab::stopInviteAlertTitle()
{
    return sharedChatText("Turn off the invite link?");
}

QString AIAssistantTab::stopInviteAlertMessage()
{
    return sharedChatText("Links you've sent will stop working. People already in this chat stay. Invite people again to get a "
                      "new link.");
}

QString AIAssistantTab::sharedAiErrorTitle()
{
    return sharedChatText("Wyvra AI");
}

// --- Opening and loading

void AIAssistantTab::applySharedChatContext(qint64 sessionId)
{
    // Opens a shared chat in place of whatever the tab held. The state of the previous chat is
    // cleared first, then a provisional context is set and announced, and loadSharedChat fills in
    // the real data later.
    dropRunningGeneration();
    generationAwaitingSession.reset();
    cancelSessionLoad();
    Q_EMIT resumeFollowingTail();
    selectedMessageIDs.clear();
    editingMessageID.reset();
    pendingReplacement.reset();
    messages.clear();
    turnRequests.clear();
    pendingAttachments.clear();
    doorbellConnected = false;
    showHistorySheet = false;
    currentSessionId = sessionId;
    // Provisional values: the first page replaces the title, role and member count. Starting as
    // "member" keeps the owner's side of the members sheet closed until the service has confirmed
    // the role.
    sharedContext = SharedChatContext{sessionId, sharedChatText("Shared chat"), u"member"_s, 1};
    // Marks the chat as still opening. finishSharedChatOpening removes the mark for this same id,
    // whether the load succeeded or failed.
    openingSessionId = sessionId;
    // A chat listed before it was shared opens as shared from the history from now on, not as
    // an own chat that would take the turns out of the shared conversation.
    for (ChatSessionSummary& row : sessions)
        if (row.id == sessionId)
            row.isShared = true;
    announce();
    // Started without being awaited: the coroutine runs up to its first suspension and finishes on
    // its own. The announcement comes before it, so listeners see the emptied chat while the page
    // is on its way.
    loadSharedChat(sessionId);
}

QCoro::Task<void> AIAssistantTab::loadSharedChat(qint64 sessionId)
{
    // The tab can be destroyed while the request is out. The guarded pointer turns null then, and
    // no member may be touched after the wait until it has been checked.
    QPointer<AIAssistantTab> self(this);
    std::optional<SharedSessionService::MessagesPage> page;
    std::exception_ptr failure;
    try {
        page = co_await SharedSessionService::shared().fetchMessages(sessionId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A page that arrives for a chat no longer open is turned away inside applySharedMessagesPage.
    // The failure toast needs the same check here, or it would speak about a chat the user has
    // left.
    if (page) {
        applySharedMessagesPage(*page, true);
    } else if (sharedContext && sharedContext->sessionId == sessionId) {
        showToast(sharedFailureText(failure, "Couldn't load this chat. Check your connection."));
    }
    // Reached after a failure too, so a chat that couldn't be loaded doesn't stay marked as
    // opening.
    finishSharedChatOpening(sessionId);
}

void AIAssistantTab::finishSharedChatOpening(qint64 sessionId)
{
    // Both ids must match. If chat 7 is opened and then chat 9, the late end of 7's load finds 9
    // in the context and leaves 9's opening mark alone.
    if (sharedContext && sharedContext->sessionId == sessionId && openingSessionId == sessionId) {
        openingSessionId.reset();
        announce();
    }
}

void AIAssistantTab::applySharedMessagesPage(const SharedSessionService::MessagesPage& page, bool replace)
{
    // Pages come back from requests that may have been sent for another chat, so the page must
    // name the chat that is open now. Otherwise its title and messages would be mixed into the
    // wrong transcript.
    if (!sharedContext || sharedContext->sessionId != page.sessionId)
        return;
    sharedContext->title = page.title;
    sharedContext->myRole = page.myRole;
    sharedContext->memberCount = int(page.memberCount);
    const QString me = WyvraDataService::currentUserId().value_or(QString());
    QList<AssistantMessage> entries;
    entries.reserve(page.messages.size());
    for (const SharedSessionService::Message& message : page.messages)
        entries.append(AssistantMessage::fromSharedMessage(message, me));
    // Opening a chat replaces the transcript, while a poll merges into it. Merging appends what is
    // new and leaves the messages already shown untouched: with 11 and 12 on screen, a page
    // holding 12 and 13 adds just 13.
    if (replace) {
        messages = std::move(entries);
    } else {
        QSet<qint64> known = remoteIds(messages);
        for (AssistantMessage& entry : entries) {
            // An entry without a remote id can't be compared and is appended as it comes.
            if (entry.remoteId && known.contains(*entry.remoteId))
                continue;
            if (entry.remoteId)
                known.insert(*entry.remoteId); // a page never adds one message twice
            messages.append(std::move(entry));
        }
    }
    announce();
}

// --- Posting

QCoro::Task<void> AIAssistantTab::sendSharedMessage(qint64 sessionId, QString content, bool wantsAi,
                                                    QList<qint64> attachmentIds, QString typedText,
                                                    QList<PendingAttachment> sentChips)
{
    // The text, ids and chips are taken by value because this coroutine goes on after its caller
    // has returned. The tab itself is watched through the guarded pointer.
    QPointer<AIAssistantTab> self(this);
    // No attachments are passed to the service as an absent list rather than an empty one.
    std::optional<QList<qint64>> ids;
    if (!attachmentIds.isEmpty())
        ids = attachmentIds;
    std::optional<SharedSessionService::PostResult> result;
    std::exception_ptr failure;
    try {
        auto posting = SharedSessionService::shared().postMessage(sessionId, content, wantsAi, ids);
        result = co_await std::move(posting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The user may have switched chats while the post was out. Then neither the posted messages
    // nor the restored prompt may go into the chat open now, so the sending flag is lowered and
    // the result dropped.
    const bool stillOpen = sharedContext && sharedContext->sessionId == sessionId;
    if (!stillOpen) {
        isSendingShared = false;
        announce();
        co_return;
    }
    if (result) {
        // A post can bring two messages, the user's own and the AI's answer, and they are added in
        // that order.
        QList<SharedSessionService::Message> posted{result->message};
        if (result->aiMessage)
            posted.append(*result->aiMessage);
        const QString me = WyvraDataService::currentUserId().value_or(QString());
        // The poll or the event stream may have brought the posted message while this call was
        // still waiting. The ids are therefore gathered after the wait, and a message already
        // shown isn't added again.
        QSet<qint64> known = remoteIds(messages);
        for (const SharedSessionService::Message& message : std::as_const(posted)) {
            if (known.contains(message.id))
                continue;
            known.insert(message.id);
            messages.append(AssistantMessage::fromSharedMessage(message, me));
        }
        // The post itself went through here and its message stays; just the AI's part failed. The
        // text is stored before the signal because the view reads it while building the alert.
        if (result->aiError) {
            sharedAiErrorMessage = result->aiError->message;
            Q_EMIT sharedAiErrorWanted();
        }
        // In voice mode the answer is read aloud and the focus stays where it is. Without an
        // answer, or outside voice mode, the message field asks for the focus.
        if (result->aiMessage && isVoiceMode)
            speakReply(result->aiMessage->content);
        else
            Q_EMIT focusInputWanted();
    } else {
        // A failed send hands the prompt and its attachments back, so the user can try again
        // without retyping or attaching anew.
        inputText = typedText;
        for (const PendingAttachment& chip : std::as_const(sentChips)) {
            // Compared by id, so a chip that is still in the field isn't doubled and others there
            // keep their place.
            const bool shown = std::any_of(pendingAttachments.cbegin(), pendingAttachments.cend(),
                                           [&](const PendingAttachment& p) { return p.id == chip.id; });
            if (!shown)
                pendingAttachments.append(chip);
        }
        showToast(sharedFailureText(failure, "Couldn't send. Check your connection."));
        Q_EMIT focusInputWanted();
    }
    isSendingShared = false;
    announce();
}

// --- Inviting

void AIAssistantTab::inviteRequested()
{
    // isSharingSession admits one invite request at a time; turning the link off uses the same
    // flag. A chat already shared just gets a link, an own chat with a session id is shared first,
    // and a chat with no id yet does nothing.
    if (isSharingSession)
        return;
    if (sharedContext) {
        isSharingSession = true;
        announce();
        createInviteLink(sharedContext->sessionId);
    } else if (currentSessionId) {
        isSharingSession = true;
        announce();
        shareChat(*currentSessionId);
    }
}

QCoro::Task<void> AIAssistantTab::shareChat(qint64 sessionId)
{
    QPointer<AIAssistantTab> self(this);
    const std::optional<SharedSessionService::Invite> invite = co_await requestInvite(sessionId);
    if (!self)
        co_return;
    // The transcript is still untouched at this point, so a failure costs the user nothing but a
    // toast.
    if (!invite) {
        flashSaveToast(sharedChatText("Couldn't share this chat. Try again."));
        isSharingSession = false;
        announce();
        co_return;
    }
    // Everything the share menu needs is stored before inviteShareWanted. The view answers that
    // signal by presenting the menu and then calling inviteShareClosed, which looks for the
    // pending id set here.
    sessionInviteLink = invite->deepLink;
    sessionInviteMessage = invite->shareMessage;
    sessionInviteOwner = invite->ownerName;
    pendingSharedSessionId = sessionId;
    // The transcript stays while the share menu is open; the chat leaves the tab once the menu has
    // closed and comes back as shared.
    isSharingSession = false;
    announce();
    Q_EMIT inviteShareWanted();
}

QCoro::Task<void> AIAssistantTab::createInviteLink(qint64 sessionId)
{
    QPointer<AIAssistantTab> self(this);
    const std::optional<SharedSessionService::Invite> invite = co_await requestInvite(sessionId);
    if (!self)
        co_return;
    // Lowered before the result is looked at, so both outcomes free the invite button again.
    isSharingSession = false;
    if (!invite) {
        showToast(sharedChatText("Couldn't create the invite link. Try again."));
        announce();
        co_return;
    }
    sessionInviteLink = invite->deepLink;
    sessionInviteMessage = invite->shareMessage;
    sessionInviteOwner = invite->ownerName;
    // This chat is open as shared already. With no pending id, inviteShareClosed leaves the
    // transcript alone when the menu closes.
    pendingSharedSessionId.reset();
    announce();
    Q_EMIT inviteShareWanted();
}

void AIAssistantTab::inviteShareClosed()
{
    // Without a pending id the link was for a chat already shared, and there is nothing to reopen.
    if (!pendingSharedSessionId)
        return;
    const qint64 id = *pendingSharedSessionId;
    // Cleared before the chat is reset, so that closing the menu a second time doesn't reopen the
    // chat again.
    pendingSharedSessionId.reset();
    dropRunningGeneration();
    // The chat goes on as a shared one: a prompt typed and not sent yet stays in the field.
    const QString typed = inputText;
    // The reset empties the input field as well, which is why the typed text is set aside before
    // it and put back after.
    resetChatState();
    inputText = typed;
    announce();
    // The tab is the timer's context object, so Qt drops the call if the tab is destroyed during
    // the delay.
    QTimer::singleShot(sharedOpenDelay, this, [this, id] { applySharedChatContext(id); });
}

QStringList AIAssistantTab::inviteShareItems() const
{
    if (!sessionInviteLink)
        return {};
    return {inviteShareText(*sessionInviteLink)};
}

QString AIAssistantTab::inviteShareText(const QString& link) const
{
    // The C locale names no language: taken as none, like an empty list.
    const QStringList languages = QLocale().uiLanguages();
    // The first language alone decides. With "en-GB" the service's ready message is used if it
    // isn't blank; with "de-DE" the text is put together below from translatable sentences.
    const bool english = languages.isEmpty() || languages.first().startsWith(u"en"_s) || languages.first() == u"C"_s;
    const QString message = sessionInviteMessage.value_or(QString()).trimmed();
    if (english && !message.isEmpty())
        return message;
    // A name that is missing or just spaces selects the sentence that names nobody, rather than
    // one with a gap at its start.
    const QString owner = sessionInviteOwner.value_or(QString()).trimmed();
    const QString first = owner.isEmpty() ? sharedChatText("You've been invited to a shared Wyvra AI chat.")
                                          : sharedChatText("%1 invited you to a shared Wyvra AI chat.").arg(owner);
    // The invitation, a blank line, the explanation, then the link on a line of its own.
    return first + u"\n\n"_s + sharedChatText("Join to message the group and ask Wyvra AI together — everyone sees the same answers.")
        + u'\n' + link;
}

void AIAssistantTab::turnOffInviteRequested()
{
    // Checked on the click of the confirming button: the chat may have been left, or another
    // request begun, while the alert was open.
    if (isSharingSession || !sharedContext)
        return;
    isSharingSession = true;
    announce();
    turnOffInviteLink(sharedContext->sessionId);
}

QCoro::Task<void> AIAssistantTab::turnOffInviteLink(qint64 sessionId)
{
    QPointer<AIAssistantTab> self(this);
    std::exception_ptr failure;
    try {
        co_await SharedSessionService::shared().disableInvite(sessionId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The failure text prefers the service's own sentence. The flag falls after either outcome, so
    // the button can be used again.
    showToast(failure ? sharedFailureText(failure, "Couldn't turn off the invite link. Try again.")
                      : sharedChatText("Invite link turned off."));
    isSharingSession = false;
    announce();
}

// --- Members and leaving

void AIAssistantTab::membersRequested()
{
    if (!sharedContext)
        return;
    // Set before the signal because the view reads it to decide between showing and closing the
    // sheet. The sheet opens with the list already held, and the fetch below brings it up to date
    // through the same signal.
    showMembers = true;
    Q_EMIT membersSheetChanged();
    sharedChatMembersTask(sharedContext->sessionId);
}

QCoro::Task<void> AIAssistantTab::sharedChatMembersTask(qint64 sessionId)
{
    QPointer<AIAssistantTab> self(this);
    std::optional<QList<SharedSessionService::Member>> members;
    try {
        members = co_await SharedSessionService::shared().fetchMembers(sessionId);
    } catch (...) {
    }
    // A failed fetch is silent and keeps the previous list. An answer for a chat no longer open is
    // dropped, since both the list and the count belong to the open one.
    if (!self || !members || !sharedContext || sharedContext->sessionId != sessionId)
        co_return;
    sharedMembers = *members;
    sharedContext->memberCount = int(members->size());
    announce();
    Q_EMIT membersSheetChanged();
}

QCoro::Task<void> AIAssistantTab::removeSharedMember(QString userId)
{
    if (!sharedContext)
        co_return;
    // Copied before the wait, as the context may be gone or belong to another chat when the call
    // returns.
    const qint64 sessionId = sharedContext->sessionId;
    QPointer<AIAssistantTab> self(this);
    const std::optional<QString> failure =
        co_await failureText(SharedSessionService::shared().removeMember(sessionId, userId), "Couldn't remove the member. Try again.");
    if (!self)
        co_return;
    if (failure) {
        showToast(*failure);
        co_return;
    }
    // The list is fetched again instead of being edited here, so the sheet and the member count
    // follow what the service holds after the removal.
    co_await sharedChatMembersTask(sessionId);
}

QCoro::Task<void> AIAssistantTab::leaveSharedChat()
{
    if (!sharedContext)
        co_return;
    const qint64 sessionId = sharedContext->sessionId;
    QPointer<AIAssistantTab> self(this);
    const std::optional<QString> failure =
        co_await failureText(SharedSessionService::shared().leave(sessionId), "Couldn't leave. Check your connection.");
    if (!self)
        co_return;
    // The chat stays open until the service has confirmed the leaving; a failure changes nothing
    // but the toast.
    if (failure) {
        showToast(*failure);
        co_return;
    }
    showMembers = false;
    Q_EMIT membersSheetChanged();
    // The row is taken out of the tab's own list here, and out of the kept list just below, so
    // neither offers the chat again.
    sessions.removeIf([&](const ChatSessionSummary& row) { return row.id == sessionId; });
    // Nor does it stay in the kept list or under "Recent Chats", which would open a chat the user
    // no longer belongs to.
    ChatSessionsService::shared().removeCachedSession(sessionId);
    platform::NotificationCenter::shared().post(QString::fromLatin1(AssistantNotifications::chatSessionUnavailable),
                                                {{u"object"_s, QVariant::fromValue(sessionId)}});
    dropRunningGeneration();
    resetChatState();
    announce();
}

void AIAssistantTab::resetChatState()
{
    // Puts the tab back to having no chat. Callers that want to keep something, such as
    // inviteShareClosed with the typed text, must save it first, and those here announce the
    // change afterwards.
    currentSessionId.reset();
    messages.clear();
    stream.reset();
    setStreaming(false, false);
    inputText.clear();
    pendingAttachments.clear();
    pendingVoiceSubmit = false;
    imageRequestArmed = false;
    selectedMessageIDs.clear();
    turnRequests.clear();
    editingMessageID.reset();
    pendingReplacement.reset();
    // With the context gone, the next syncSharedChatTasks finds no chat to follow and cancels both
    // loops.
    sharedContext.reset();
    isSendingShared = false;
    doorbellConnected = false;
    sharedMembers.clear();
    Q_EMIT resumeFollowingTail();
}

// --- Following the open shared chat

void AIAssistantTab::setSharedFollowingOnScreen(bool onScreen)
{
    m_sharedOnScreen = onScreen;
    syncSharedChatTasks();
}

void AIAssistantTab::syncSharedChatTasks()
{
    // A chat is followed while the tab is on screen and the chat is shared; if either is missing,
    // nothing is wanted. Equal values return early, so repeated calls don't restart running loops.
    const std::optional<qint64> wanted =
        m_sharedOnScreen && sharedContext ? std::optional<qint64>(sharedContext->sessionId) : std::nullopt;
    if (wanted == m_followedSharedChat)
        return;
    // The old loops are told to stop before new ones start, so two pairs don't feed one
    // transcript.
    m_sharedFollowCancel.cancel();
    // The connection ends with its tasks (hiding the tab too): the next poll loop starts at the
    // short interval until a new connection says "connected".
    if (doorbellConnected) {
        doorbellConnected = false;
        announce();
    }
    m_followedSharedChat = wanted;
    if (!wanted)
        return;
    // A cancelled token can't be used again, so the new pair gets a fresh one. The stream brings
    // new messages promptly, and the poll covers the times it is down.
    m_sharedFollowCancel = platform::UrlCancelToken();
    runSharedChatEventLoop(*wanted, m_sharedFollowCancel);
    sharedChatPollLoop(*wanted, m_sharedFollowCancel);
}

QCoro::Task<void> AIAssistantTab::runSharedChatEventLoop(qint64 sessionId, platform::UrlCancelToken cancel)
{
    QPointer<AIAssistantTab> self(this);
    // Connects, waits, and connects again until cancelled. The backoff carried from round to round
    // and the outcome of the last connection together decide the next delay.
    std::chrono::nanoseconds backoff = SharedChatEvents::firstBackoff;
    while (!sharedCancelled(cancel)) {
        const bool connected = co_await connectSharedChatEvents(sessionId, cancel);
        if (!self || sharedCancelled(cancel))
            co_return; // a newer chat's doorbell is not this loop's to clear
        // The stream has ended, so the poll loop must go back to its short interval.
        if (doorbellConnected) {
            doorbellConnected = false;
            announce();
        }
        const SharedChatEvents::Reconnect next = SharedChatEvents::afterConnection(backoff, connected);
        // Spreads the reconnects so that many clients cut off together don't return together. The
        // factor runs from 0.75 to just under 1.25: a delay of 4 s becomes something between 3 and
        // 5 s. sharedJitter can supply the factor instead.
        const double factor = sharedJitter ? sharedJitter() : 0.75 + QRandomGenerator::global()->bounded(0.5);
        const auto delay = std::chrono::nanoseconds(std::llround(double(next.delay.count()) * factor));
        const bool slept = co_await followPause(*this, delay, cancel);
        if (!self || !slept || sharedCancelled(cancel))
            co_return;
        backoff = next.backoff;
    }
}

QCoro::Task<bool> AIAssistantTab::connectSharedChatEvents(qint64 sessionId, platform::UrlCancelToken cancel)
{
    // Read anew for each connection, so a token that changes between two attempts is picked up. A
    // missing one counts as a failed attempt and the loop backs off.
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty())
        co_return false;
    QUrl url = platform::appendingPath(WyvraDataService::backendBaseURL(), u"/api/v1/ai/shared/"_s + QString::number(sessionId) + u"/events"_s);
    if (!url.isValid())
        co_return false;
    platform::UrlRequest request(std::move(url));
    request.timeout = std::chrono::seconds(330);
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.setHeader("Accept", "text/event-stream");

    QPointer<AIAssistantTab> self(this);
    platform::UrlByteStream body;
    try {
        body = co_await platform::UrlSession::shared().bytes(request, cancel);
    } catch (...) {
        co_return false;
    }
    // Up to here a failure answers false, as no stream was opened. From here on an orderly end
    // answers true, and the caller uses the difference to choose its next delay.
    if (!self || body.response().statusCode != 200)
        co_return false;

    platform::LineReader reader(64 * 1024);
    try {
        while (!sharedCancelled(cancel)) {
            const std::optional<QByteArray> chunk = co_await body.next();
            if (!self)
                co_return true;
            QList<QByteArray> lines;
            // A chunk needn't end where a line does, so the reader holds the unfinished part. At
            // the end of the stream there is no chunk, and finish hands over a last line that had
            // no line break.
            if (chunk) {
                lines = reader.feed(*chunk);
            } else if (const std::optional<QByteArray> last = reader.finish()) {
                lines.append(*last);
            }
            for (const QByteArray& line : std::as_const(lines)) {
                // Looked at for each line, because the poll awaited below gives a cancel time to
                // arrive.
                if (sharedCancelled(cancel))
                    co_return true;
                switch (SharedChatEvents::classify(line)) {
                case SharedChatEvents::Signal::connected:
                    if (!doorbellConnected) {
                        doorbellConnected = true;
                        announce();
                    }
                    break;
                case SharedChatEvents::Signal::newMessages:
                    // The event only says that something is new; the messages come from the
                    // ordinary poll. Awaiting it keeps the lines in order and the fetches of this
                    // stream one after another.
                    co_await pollSharedChatOnce(sessionId);
                    if (!self)
                        co_return true;
                    break;
                case SharedChatEvents::Signal::none:
                    break;
                }
            }
            if (!chunk)
                co_return true;
        }
    } catch (const platform::UrlError&) {
        // A stream that breaks off with a network error counts as failed even if it had connected,
        // unless the break came from the cancel itself.
        co_return sharedCancelled(cancel);
    }
    co_return true;
}

QCoro::Task<void> AIAssistantTab::sharedChatPollLoop(qint64 sessionId, platform::UrlCancelToken cancel)
{
    QPointer<AIAssistantTab> self(this);
    while (!sharedCancelled(cancel)) {
        // The pause comes first, as opening the chat has its own load. The interval is chosen when
        // a pause begins: if the stream drops 1 s into a 15 s wait, that wait still runs out and
        // the next one takes 3 s.
        const std::chrono::nanoseconds wait = doorbellConnected ? std::chrono::nanoseconds(15s) : std::chrono::nanoseconds(3s);
        const bool slept = co_await followPause(*this, wait, cancel);
        if (!self || !slept || sharedCancelled(cancel))
            co_return;
        co_await pollSharedChatOnce(sessionId);
        if (!self)
            co_return;
    }
}

QCoro::Task<void> AIAssistantTab::pollSharedChatOnce(qint64 sessionId)
{
    // Takes the highest id rather than the last message's, since messages are appended as they
    // arrive: 11, 14, 12 gives 14. With no ids at all the service is asked without a lower bound.
    std::optional<qint64> afterId;
    for (const AssistantMessage& message : std::as_const(messages))
        if (message.remoteId && (!afterId || *message.remoteId > *afterId))
            afterId = message.remoteId;
    QPointer<AIAssistantTab> self(this);
    std::optional<SharedSessionService::MessagesPage> page;
    try {
        page = co_await SharedSessionService::shared().fetchMessages(sessionId, afterId);
    } catch (...) {
        // A failed poll is silent. Nothing was added, so the next one asks from the same id and
        // catches up.
        co_return;
    }
    if (self && page)
        applySharedMessagesPage(*page, false);
}

} // namespace wyvra
