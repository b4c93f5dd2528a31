/*
 * Drives an assistant tab against a fake backend to pin down how saved chats are listed, opened,
 * overtaken, deleted and reached through tab events and notifications. A test registers the
 * backend's answers, calls the tab, runs the event loop until the open ends, and compares
 * transcript, toasts and recorded requests. Checks placed right after a call see what the tab does
 * at once; checks after a wait see the outcome. Pending ids, the last list load, the shared
 * services, the defaults and the notification center outlive a single tab, so leftovers must be
 * reset or put back between tests.
 */
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/update/MacUpdateService.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"
#include "tests/support/ManualClock.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::await;
using testing::deliverPosted;
using testing::waitUntil;

// The rows differ in shape: the first uses client_id and created_at, the second clientId and
// createdAt with the same id again, and the third has an id and a time that don't parse. All three
// must still become messages.
const QByteArray chatBody = R"([
  {"id": 1, "role": "user", "content": "Draw a cat", "client_id": "0e6d3b4a-1111-4a4a-8b8b-000000000001",
   "attachment_ids": [5, 6], "created_at": "2026-01-01T10:00:00Z"},
  {"id": 2, "role": "Assistant", "content": "[Image generated]", "clientId": "0e6d3b4a-1111-4a4a-8b8b-000000000001",
   "createdAt": "2026-01-01T10:00:01Z"},
  {"id": 3, "role": "system", "content": "Image generation failed.", "clientId": "not-a-uuid", "createdAt": "x"}
])";

// A message of a chat as the backend lists it.
QByteArray message(qint64 id, const char* role, const char* content)
{
    // The texts go into the JSON unescaped, so a quote or backslash in them would break it. The
    // two strings are filled in by one call, so a place marker inside role is not replaced by
    // content.
    return QStringLiteral(R"({"id": %1, "role": "%2", "content": "%3", "createdAt": "2026-01-01T10:00:00Z"})")
        .arg(id).arg(QLatin1String(role), QLatin1String(content)).toUtf8();
}
// An empty list gives "[]", the body of a chat without messages.
QByteArray list(const QList<QByteArray>& items)
{
    return "[" + items.join(",") + "]";
}
// A row of the chat list.
QByteArray row(qint64 id, const char* title, bool shared = false)
{
    // is_shared is filled in without quotes, so it reads as a JSON boolean and not as a string.
    return QStringLiteral(R"({"id": %1, "title": "%2", "message_count": 1, "is_shared": %3, "created_at": "a", "updated_at": "b"})")
        .arg(id).arg(QLatin1String(title), shared ? u"true"_s : u"false"_s).toUtf8();
}
void pause(std::chrono::milliseconds duration)
{
    // The condition never holds, so the wait lasts the full duration while the event loop keeps
    // delivering answers and timers. Blocking the thread instead would hold back the very events a
    // test wants to rule out.
    testing::waitUntil([] { return false; }, duration);
}

// Adds routes for single chats and for the list, and swaps in a notice store that counts, for the
// lifetime of one test.
class ChatHistoryTest : public testing::AssistantTurnFixture {
protected:
    ChatHistoryTest()
    {
        tab.openSettleTimeout = 300ms;
        tab.toastMs = 5000;
        // These are static and outlive the tab of the test before. A leftover load could count as
        // fresh and suppress a request, and a leftover id could be opened as soon as the tab
        // appears.
        AIAssistantTab::lastSessionListLoad.reset();
        AIAssistantTab::pendingChatId.reset();
        AIAssistantTab::pendingSharedSessionId.reset();
        AIAssistantTab::pendingNewChat = false;
        // The store installed so far is only borrowed: it is kept to be put back, never deleted
        // here.
        m_previousStore = InAppNotificationStore::install(&notices);
    }
    ~ChatHistoryTest() override
    {
        // Must happen in the destructor's body: notices is a member and dies right after it, which
        // would leave the installed pointer dangling. The tab belongs to the base class, so it
        // still exists here too.
        InAppNotificationStore::install(m_previousStore);
        tab.tabDisappeared();
    }

    // delayMs holds the answer back, which gives a test time to overtake this open with another
    // one.
    void serveChat(qint64 id, const QByteArray& body, int status = 200, int delayMs = 0)
    {
        backend.on("GET", u"/api/v1/ai/sessions/%1/messages"_s.arg(id)).reply(status, body).delay(delayMs);
    }
    void serveList(const QByteArray& body, int status = 200)
    {
        backend.on("GET", "/api/v1/ai/sessions").reply(status, body);
    }
    // True once no open is under way, whether it succeeded, failed or never began. Tests therefore
    // also check the current session, the messages or the toast.
    bool opened() { return waitUntil([this] { return !tab.openingSessionId && !tab.chatOpenRequest; }); }
    qsizetype messageRequests(qint64 id)
    {
        return backend.requests("GET", u"/api/v1/ai/sessions/%1/messages"_s.arg(id)).size();
    }

    // Counts the calls instead of polling, so a test can tell that the tab asked for it.
    struct Notices final : InAppNotificationStore {
        void startPolling() override { ++polls; }
        int polls = 0;
    } notices;

private:
    InAppNotificationStore* m_previousStore = nullptr;
};

TEST_F(ChatHistoryTest, AnOpenedChatTurnsTheServersMessagesIntoTheTranscript)
{
    // With the clock under the test's control, the messages' time can be compared exactly.
    testing::ScopedManualClock clock;
    serveChat(31, chatBody);
    backend.on("GET", "/api/v1/ai/attachments/5").reply(200, R"({"id":5,"kind":"image","mime":"image/png","name":"cat.png","status":"ready"})");
    // A failed lookup doesn't fail the open: attachment 5 is labelled "cat.png" by its name,
    // attachment 6 gets the general label "Attachment".
    backend.on("GET", "/api/v1/ai/attachments/6").reply(500, "{}");
    tab.openOwnChat(31);
    // Already true before the event loop has run, so the open is marked before an answer can
    // arrive.
    EXPECT_TRUE(tab.isOpeningChat());
    ASSERT_TRUE(opened());

    EXPECT_EQ(tab.currentSessionId, 31);
    ASSERT_EQ(tab.messages.size(), 3);
    const AssistantMessage& user = tab.messages[0];
    EXPECT_TRUE(user.isUser());
    EXPECT_EQ(user.id, QUuid::fromString(u"0e6d3b4a-1111-4a4a-8b8b-000000000001"_s));
    EXPECT_EQ(user.attachmentLabels, (QStringList{u"cat.png"_s, u"Attachment"_s}));
    EXPECT_EQ(user.remoteId, 1);
    EXPECT_EQ(user.timestamp, clock->currentTime()) << "the time of opening, not the server's";
    // The same client id again gets a fresh id; "Assistant" and "system" are replies.
    EXPECT_NE(tab.messages[1].id, user.id);
    EXPECT_FALSE(tab.messages[1].isUser());
    // The stored marker "[Image generated]" is replaced by a hint, since the message carries no
    // picture.
    EXPECT_EQ(tab.messages[1].content, u"Image generated — open the Images tab to find it."_s);
    EXPECT_FALSE(tab.messages[1].image);
    EXPECT_FALSE(tab.messages[2].isUser());
    EXPECT_TRUE(tab.messages[2].isFailedReply);
    EXPECT_EQ(backend.requests("GET", "/api/v1/ai/sessions/31/messages").first().header("Authorization"), "Bearer token-1");
    EXPECT_FALSE(tab.saveToast);
    EXPECT_FALSE(tab.isOpeningChat());
}

TEST_F(ChatHistoryTest, ReopeningTheChatOnScreenKeepsTheChipsAndAnotherChatClearsThem)
{
    serveChat(31, "[]");
    serveChat(32, "[]");
    tab.openOwnChat(31);
    ASSERT_TRUE(opened());
    EXPECT_TRUE(tab.messages.isEmpty()) << "an empty chat opens empty";
    // Set directly, as if an upload were ready but not sent. Opening 31 while 31 is current keeps
    // it; opening 32 changes the session and drops it.
    tab.pendingAttachments = {{7, u"a.pdf"_s, u"file"_s, AIAssistantTab::PendingAttachment::Status::ready, {}}};
    tab.openOwnChat(31);
    ASSERT_TRUE(opened());
    EXPECT_EQ(tab.pendingAttachments.size(), 1);
    tab.openOwnChat(32);
    ASSERT_TRUE(opened());
    EXPECT_TRUE(tab.pendingAttachments.isEmpty());
    EXPECT_EQ(tab.currentSessionId, 32);
}

TEST_F(ChatHistoryTest, AFailedOpenSaysSoAndAGoneChatIsClosed)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString toast;
        // Whether the failed open also empties the screen and announces the chat as unavailable.
        // Only the 404 does so.
        bool closed;
    };
    // A 200 whose body is an object instead of a list counts as a failed open, just like 403 and
    // 500.
    const QList<Case> cases{
        {"gone", 404, "{}", u"This chat is no longer available."_s, true},
        {"forbidden", 403, "{}", u"Couldn't open this chat. Please try again."_s, false},
        {"server error", 500, "{}", u"Couldn't open this chat. Please try again."_s, false},
        {"not a list", 200, R"({"messages": []})", u"Couldn't open this chat. Please try again."_s, false},
    };
    for (const Case& c : cases) {
        backend.clearRoutes();
        // Chat 31 is opened first so that there is something to lose: unless 40 is gone for good,
        // 31 and its one message must stay on screen.
        serveChat(31, list({message(1, "user", "hello")}));
        serveChat(40, c.body, c.status);
        tab.openOwnChat(31);
        ASSERT_TRUE(opened());
        QList<qint64> unavailable;
        // Observes only from here on, so opening 31 can't add to the list. The callback holds a
        // reference to a local of this round, so it has to be unregistered before the round ends.
        const platform::ObserverToken observer = platform::NotificationCenter::shared().observe(u"wyvraChatSessionUnavailable"_s, &tab,
                                                       [&](const platform::NotificationCenter::Notification& n) {
                                                           unavailable.append(n.userInfo.value(u"object"_s).toLongLong());
                                                       });
        tab.openOwnChat(40);
        ASSERT_TRUE(opened()) << c.name;
        EXPECT_EQ(tab.saveToast, c.toast) << c.name;
        if (c.closed) {
            EXPECT_EQ(tab.currentSessionId, std::nullopt) << c.name;
            EXPECT_TRUE(tab.messages.isEmpty()) << c.name;
            EXPECT_EQ(unavailable, QList<qint64>{40}) << c.name;
        } else {
            EXPECT_EQ(tab.currentSessionId, 31) << c.name;
            EXPECT_EQ(tab.messages.size(), 1) << c.name;
            EXPECT_TRUE(unavailable.isEmpty()) << c.name;
        }
        platform::NotificationCenter::shared().stopObserving(observer);
        // Cleared by hand, or the next round could pass on this round's toast.
        tab.saveToast.reset();
    }
}

TEST_F(ChatHistoryTest, OnlyTheNewestOpenIsShown)
{
    // The first chat answers late, after the second was opened.
    serveChat(31, list({message(1, "user", "first")}), 200, 400);
    serveChat(32, list({message(2, "user", "second")}));
    tab.openOwnChat(31);
    tab.openOwnChat(32);
    ASSERT_TRUE(opened());
    ASSERT_TRUE(waitUntil([this] { return messageRequests(31) == 1; }));
    // Chat 31 answers 400 ms after being asked. Waiting 600 ms lets that late answer arrive, so
    // the checks below show that it was ignored and not merely still on its way.
    pause(600ms);
    EXPECT_EQ(tab.currentSessionId, 32);
    EXPECT_EQ(contents(), QStringList{u"U:second"_s});
    EXPECT_FALSE(tab.saveToast);

    // Superseded while it waits for the chat's saves: it never asks.
    ChatTurnSync::shared().submit(33, []() -> QCoro::Task<void> { co_await QCoro::sleepFor(200ms); });
    serveChat(33, "[]");
    tab.openOwnChat(33);
    tab.openOwnChat(32);
    ASSERT_TRUE(opened());
    // The save queued for 33 takes 200 ms. Once it has ended, the overtaken open would be free to
    // ask for the messages; the extra 100 ms gives it the chance to do so wrongly.
    await(ChatTurnSync::shared().settle(33, 2s));
    pause(100ms);
    EXPECT_EQ(messageRequests(33), 0);

    // A stale finish leaves a newer open alone.
    serveChat(34, "[]", 200, 300);
    // A random id, so it can't match the open that is under way.
    const std::optional<QUuid> old = QUuid::createUuid();
    tab.openOwnChat(34);
    tab.finishChatOpen(old);
    // Still 34: its answer takes 300 ms and the event loop hasn't run, so only the stale finish
    // could have cleared it.
    EXPECT_EQ(tab.openingSessionId, 34);
    ASSERT_TRUE(opened());
}

TEST_F(ChatHistoryTest, OpeningAnIdTheListLacksFetchesTheListFirst)
{
    serveList(list({row(31, "Cats"), row(50, "Team", true)}));
    serveChat(31, "[]");
    serveChat(50, "[]");
    // An empty history takes the fetched list; the chat opens as an own one.
    tab.openSessionTask(31);
    // Set before the list has arrived, so the tab shows at once which chat is coming.
    EXPECT_EQ(tab.openingSessionId, 31);
    ASSERT_TRUE(opened());
    EXPECT_EQ(tab.sessions.size(), 2);
    EXPECT_EQ(tab.currentSessionId, 31);

    // A shared chat in the list opens without fetching anything.
    const qsizetype lists = backend.requests("GET", "/api/v1/ai/sessions").size();
    tab.openSessionTask(50);
    EXPECT_EQ(backend.requests("GET", "/api/v1/ai/sessions").size(), lists);
    // Checked without running the event loop: the shared chat is in place as soon as the call
    // returns.
    ASSERT_TRUE(tab.sharedContext);
    EXPECT_EQ(tab.sharedContext->sessionId, 50);
    EXPECT_EQ(messageRequests(50), 0) << "a shared chat's messages come from the shared chats";
    ASSERT_TRUE(opened());

    // A non-empty history stays, and an id the backend no longer lists is still tried.
    tab.sessions = {ChatSessionSummary{31, u"Cats"_s}};
    serveChat(77, "{}", 404);
    tab.openSessionTask(77);
    ASSERT_TRUE(opened());
    // The fetched list has two rows; a size of 1 shows that it didn't replace the history.
    EXPECT_EQ(tab.sessions.size(), 1);
    EXPECT_EQ(messageRequests(77), 1);
    EXPECT_EQ(tab.saveToast, u"This chat is no longer available."_s);
}

TEST_F(ChatHistoryTest, OpeningAChatStopsAFirstTurnWaitingForItsSession)
{
    serveSession(201, 500); // the session comes late
    serveProxy(proxyAnswer(u"never shown"_s));
    serveChat(31, list({message(1, "user", "older chat")}));
    tab.inputText = u"hello"_s;
    tab.sendTurn();
    // The session's answer takes 500 ms, so the turn is now held up with its message unsent.
    ASSERT_TRUE(tab.generationAwaitingSession);
    EXPECT_TRUE(tab.hasSessionCreation());
    // Stops the waiting turn within the call itself; the checks below run before the event loop
    // gets another turn.
    tab.openOwnChat(31);
    EXPECT_FALSE(tab.isStreaming);
    EXPECT_FALSE(tab.activeGenerationID);
    EXPECT_FALSE(tab.generationAwaitingSession);
    EXPECT_FALSE(tab.hasSessionCreation());
    ASSERT_TRUE(opened());
    EXPECT_EQ(contents(), QStringList{u"U:older chat"_s});
    // The session made meanwhile belongs to no chat: it is deleted again.
    ASSERT_TRUE(waitUntil([this] { return !backend.requests("DELETE", "/api/v1/ai/sessions/57").isEmpty(); }));
    // The proxy route was ready to answer, so an empty list means the stopped turn never went on.
    EXPECT_TRUE(backend.requests("POST", "/api/v1/ai/proxy/stream").isEmpty());
}

TEST_F(ChatHistoryTest, TheHistoryListShowsWhatItHasAndAnErrorOnlyWithoutAList)
{
    struct Case {
        const char* name;
        int status;
        bool cached;
        // Without a value, no error is expected because cached rows are shown instead.
        std::optional<QString> error;
    };
    const QList<Case> cases{
        {"not there yet", 404, false, u"Chat history isn't available yet."_s},
        {"server error", 500, false, u"Couldn't load your chat history. Please try again."_s},
        {"no answer", 0, false, u"Couldn't load history. Check your connection."_s},
        {"cached list shown", 500, true, std::nullopt},
    };
    for (const Case& c : cases) {
        backend.clearRoutes();
        // Both the tab's rows and the service's cache have to go, or rows of an earlier round
        // would hide the error.
        tab.sessions.clear();
        ChatSessionsService::shared().clearCache();
        if (c.cached)
            platform::Defaults::standard()->setData(u"wyvra_chat_sessions_cache_u42"_s, list({row(9, "Kept")}));
        // Status 0 stands for a connection closed without an answer, which gets the text about the
        // connection.
        if (c.status)
            serveList("{}", c.status);
        else
            backend.on("GET", "/api/v1/ai/sessions").closeWithoutAnswer();
        await(tab.loadSessionList());
        EXPECT_EQ(tab.sessionsError, c.error) << c.name;
        EXPECT_FALSE(tab.sessionsLoading) << c.name;
        EXPECT_EQ(tab.sessions.size(), c.cached ? 1 : 0) << c.name;
        // A failed load must not be recorded, or the next refresh would take it for a fresh list
        // and not ask again.
        EXPECT_FALSE(AIAssistantTab::lastSessionListLoad) << c.name;
    }
    backend.clearRoutes();
    serveList(list({row(1, "A"), row(2, "B")}));
    await(tab.loadSessionList());
    EXPECT_EQ(tab.sessions.size(), 2);
    ASSERT_TRUE(AIAssistantTab::lastSessionListLoad);
    // The record names the user next to the load, here the signed-in user 42.
    EXPECT_EQ(AIAssistantTab::lastSessionListLoad->first, u"42"_s);
    // Fresh for 45 s: no second request.
    const qsizetype asked = backend.requests("GET", "/api/v1/ai/sessions").size();
    tab.refreshSessionsIfStale();
    EXPECT_EQ(backend.requests("GET", "/api/v1/ai/sessions").size(), asked);

    WyvraDataService::setAuthToken(std::nullopt);
    // Calling the load directly reaches the sign-in check although the last load is only moments
    // old.
    await(tab.loadSessionList());
    EXPECT_EQ(tab.sessionsError, u"Not signed in. Please sign in and try again."_s);
}

TEST_F(ChatHistoryTest, AChatTheBackendWouldNotDeleteComesBackAndTheUserIsTold)
{
    serveChat(31, list({message(1, "user", "hello")}));
    tab.openOwnChat(31);
    ASSERT_TRUE(opened());
    // Set after the open, with 31 in the middle: a row appended at the end instead of put back at
    // index 1 would be noticed.
    tab.sessions = {ChatSessionSummary{30, u"Older"_s}, ChatSessionSummary{31, u"Cats"_s}, ChatSessionSummary{32, u"Dogs"_s}};

    backend.on("DELETE", "/api/v1/ai/sessions/31").reply(500, "{}");
    tab.removeSession(31);
    // Off the screen at once, whatever the backend says.
    EXPECT_TRUE(tab.messages.isEmpty());
    EXPECT_FALSE(tab.currentSessionId);
    EXPECT_EQ(tab.sessions.size(), 2);
    ASSERT_TRUE(waitUntil([this] { return tab.sessions.size() == 3; }));
    EXPECT_EQ(tab.sessions[1].id, 31) << "back in its place";
    EXPECT_EQ(tab.saveToast, u"Couldn't delete this chat. Please try again."_s);

    backend.on("DELETE", "/api/v1/ai/sessions/32").reply(200, "{}");
    tab.removeSession(32);
    ASSERT_TRUE(waitUntil([this] { return !backend.requests("DELETE", "/api/v1/ai/sessions/32").isEmpty(); }));
    // The request being recorded doesn't mean its answer has been handled. The pause leaves time
    // for the row to come back, which it must not after a 200.
    pause(50ms);
    EXPECT_EQ(tab.sessions.size(), 2);

    // Signed out, the chat leaves this device's list only.
    WyvraDataService::setAuthToken(std::nullopt);
    tab.removeSession(30);
    pause(50ms);
    EXPECT_EQ(tab.sessions.size(), 1);
    // Without a token no request goes out, so there is no refusal that could bring the row back.
    EXPECT_TRUE(backend.requests("DELETE", "/api/v1/ai/sessions/30").isEmpty());
}

TEST_F(ChatHistoryTest, TabEventsActOnWhatWasLeftForTheTab)
{
    serveList("[]");
    serveChat(31, "[]");
    struct Case {
        const char* name;
        std::optional<qint64> sharedChat;
        std::optional<qint64> ownChat;
        bool newChat;
        QString storedMode;
        AIConfigMode mode;
        std::optional<qint64> opening; // the own chat being opened
        bool sharedToast;
    };
    // With both ids left behind, the shared one wins: 50 opens and 31 is dropped, since both
    // values are cleared. A stored source that is unknown or missing falls back to wyvraAI.
    const QList<Case> cases{
        {"own chat", std::nullopt, 31, false, u"byok"_s, AIConfigMode::byok, 31, false},
        {"shared wins", 50, 31, false, u"inApp"_s, AIConfigMode::inApp, 50, false},
        {"new chat", std::nullopt, std::nullopt, true, u"imageGen"_s, AIConfigMode::imageGen, std::nullopt, false},
        {"unknown source", std::nullopt, std::nullopt, false, u"Wyvra"_s, AIConfigMode::wyvraAI, std::nullopt, false},
        {"no source", std::nullopt, std::nullopt, false, QString(), AIConfigMode::wyvraAI, std::nullopt, false},
    };
    for (const Case& c : cases) {
        tab.startNewChat();
        tab.saveToast.reset();
        // Shows whether appearing empties the transcript: a new or shared chat clears it at once,
        // while an own chat keeps it until its messages arrive.
        tab.messages = {AssistantMessage{QUuid::createUuid(), AssistantMessage::Role::user, u"left over"_s}};
        AIAssistantTab::pendingSharedSessionId = c.sharedChat;
        AIAssistantTab::pendingChatId = c.ownChat;
        AIAssistantTab::pendingNewChat = c.newChat;
        platform::Defaults::standard()->setString(u"wyvra_assistant_config_mode"_s, c.storedMode);
        // The counters keep adding up over the rounds, so each round compares with the value just
        // before the tab appears.
        const int prunes = memory.prunes;
        const int polls = notices.polls;
        tab.tabAppeared();
        EXPECT_EQ(tab.configMode, c.mode) << c.name;
        EXPECT_EQ(tab.openingSessionId, c.opening) << c.name;
        EXPECT_EQ(tab.saveToast.has_value(), c.sharedToast) << c.name;
        EXPECT_EQ(tab.messages.isEmpty(), c.newChat || c.sharedChat.has_value()) << c.name; // a shared chat starts empty
        EXPECT_FALSE(AIAssistantTab::pendingSharedSessionId || AIAssistantTab::pendingChatId || AIAssistantTab::pendingNewChat)
            << c.name;
        EXPECT_EQ(memory.prunes, prunes + 1) << c.name;
        EXPECT_EQ(notices.polls, polls + 1) << c.name;
        // Ends this round's open before the next round starts over with a new chat.
        ASSERT_TRUE(opened());
    }
}

TEST_F(ChatHistoryTest, AStoredQuickNoteBecomesANotebookOnceTheTabAppears)
{
    serveList("[]");
    DocumentDatabase library;
    // The library is a local, so the one installed before must be back in place before this
    // function returns.
    DocumentDatabase* before = DocumentDatabase::install(&library);
    // The heading line gives the title without its "# ", and the text after the blank line becomes
    // the content.
    const NotesService::Note note{QUuid::createUuid(), u"# Groceries\n\nMilk and bread"_s,
                                  QDateTime::fromSecsSinceEpoch(1'650'000'000, Qt::UTC)};
    NotesService::shared().saveLocal({note});
    const bool storedBefore = library.document(note.id).has_value();
    tab.tabAppeared();
    // Results are only collected here and checked after the old library is back. A failing ASSERT
    // returns at once and would otherwise leave a pointer to the destroyed local installed.
    const std::optional<DocumentEntry> made = library.document(note.id);
    // The notebook's upload, queued by the move, ends before this library goes.
    EXPECT_TRUE(deliverPosted());
    // The whole series: the count of uploads under way is zero between two of them too.
    EXPECT_TRUE(waitUntil([] { return LibrarySyncService::shared().backgroundTasks == 0 && LibrarySyncService::uploadsUnderWay() == 0; }));
    DocumentDatabase::install(before);
    EXPECT_FALSE(storedBefore);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->type, u"notebook"_s);
    EXPECT_EQ(made->title, u"Groceries"_s);
    EXPECT_EQ(made->content, u"Milk and bread"_s);
}

TEST_F(ChatHistoryTest, NotificationsWhileShownOpenChatsAndClearTheHistory)
{
    serveList("[]");
    serveChat(31, "[]");
    tab.tabAppeared();
    // Lets the load started by appearing finish first. Arriving later, it could record itself
    // again after the history was cleared below.
    ASSERT_TRUE(waitUntil([] { return AIAssistantTab::lastSessionListLoad.has_value(); }));
    auto& center = platform::NotificationCenter::shared();
    // Not an integer: nothing.
    center.post(u"wyvraOpenChatSession"_s, {{u"object"_s, u"31"_s}});
    EXPECT_FALSE(tab.openingSessionId);
    // A different id than the queued shared chat opens as an own chat and leaves that queued.
    AIAssistantTab::pendingSharedSessionId = 50;
    // Passed as a 64-bit value here and as a plain int further down; both count as integers, while
    // the text "31" does not.
    center.post(u"wyvraOpenChatSession"_s, {{u"object"_s, QVariant::fromValue(qint64(31))}});
    // The open has begun by the time post returns, so no wait is needed.
    EXPECT_EQ(tab.openingSessionId, 31);
    EXPECT_EQ(AIAssistantTab::pendingSharedSessionId, 50);
    ASSERT_TRUE(opened());
    EXPECT_EQ(tab.currentSessionId, 31);
    // The same id opens the shared chat.
    center.post(u"wyvraOpenChatSession"_s, {{u"object"_s, 50}});
    EXPECT_FALSE(AIAssistantTab::pendingSharedSessionId);
    ASSERT_TRUE(tab.sharedContext);
    EXPECT_EQ(tab.sharedContext->sessionId, 50);

    tab.sessions = {ChatSessionSummary{31, u"Cats"_s}};
    tab.sessionsError = u"old"_s;
    center.post(u"wyvraChatHistoryCleared"_s);
    EXPECT_TRUE(tab.sessions.isEmpty());
    EXPECT_FALSE(tab.sessionsError);
    EXPECT_FALSE(AIAssistantTab::lastSessionListLoad) << "the next refresh asks the backend";
    // Clearing the history also closes the chat on screen, not just the rows in the list.
    EXPECT_FALSE(tab.currentSessionId);

    // Hidden, the tab ends a voice conversation and hears no more requests.
    tab.isVoiceMode = true;
    tab.isListening = true;
    // The flags above were set directly, so the tab has to work out its busy state again. Once
    // hidden, it must not remain among the install blockers.
    tab.refreshBusyArea();
    tab.tabDisappeared();
    EXPECT_FALSE(tab.isVoiceMode || tab.isListening || tab.isSpeakingAloud);
    EXPECT_FALSE(MacUpdateService::installBlockers().contains(u"assistant"_s));
    center.post(u"wyvraOpenChatSession"_s, {{u"object"_s, 31}});
    // An accepted request would show up here at once, as it did while the tab was shown.
    EXPECT_FALSE(tab.openingSessionId);
}

} // namespace
} // namespace wyvra
