/*
 * Drives the assistant tab through the life of a shared chat: opening it, merging message pages,
 * sending, following the event stream, inviting, joining and leaving. The stream acts as a
 * doorbell that only says there is something new; the messages themselves come from a fetch, and a
 * poll loop runs beside it. The first tests need no tab, the next group scripts a fake backend and
 * replaces the tab's waits and jitter, and the last group lets two accounts meet on a local
 * backend. A test that starts following has to stop it again before its locals go away.
 */
#include "Wyvra/assistant/AIAssistantTab.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantNotifications.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "Wyvra/sharing/SharedChatEvents.h"
#include "Wyvra/sharing/SharedSessionView.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlSession.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/LocalBackendSharing.h"
#include "tests/support/ScopedSetting.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using Member = SharedSessionService::Member;
using Signal = SharedChatEvents::Signal;

// One line for each message, marked by role and not by person: another member's message gets "U:"
// just like the user's own.
QStringList transcript(const AIAssistantTab& tab)
{
    QStringList lines;
    for (const AssistantMessage& message : tab.messages)
        lines.append((message.isUser() ? u"U:"_s : u"A:"_s) + message.content);
    return lines;
}

TEST(SharedChatEventLines, OnlyDataPayloadsRing)
{
    // The field name must be exactly `data:` at the very start of the line, in lower case; the
    // space after it is optional. Comments and other fields are ignored even if they contain a
    // matching word. A payload that names both the connection and an `afterId` counts as the
    // connection.
    const struct {
        QByteArray line;
        Signal signal;
    } cases[] = {
        {"data: {\"type\":\"connected\"}", Signal::connected},
        {"data:connected", Signal::connected},
        {"data:  {\"afterId\":12}  ", Signal::newMessages},
        {"data: {\"type\":\"connected\",\"afterId\":3}", Signal::connected},
        {"data: {\"type\":\"ping\"}", Signal::none},
        {"data:", Signal::none},
        {": connected", Signal::none},
        {"event: afterId", Signal::none},
        {"id: connected", Signal::none},
        {" data: connected", Signal::none},
        {"DATA: connected", Signal::none},
        {"", Signal::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedChatEvents::classify(c.line), c.signal) << c.line.constData();
}

TEST(SharedChatEventLines, BackOffDoublesToAMinuteAndStartsOverAfterAConnection)
{
    // Each failed connection yields the delay to wait now and the back-off to pass in next time.
    // The delays run 4, 8, 16, 32, and then 60 instead of 64, because doubling stops at a minute.
    std::chrono::nanoseconds backoff = SharedChatEvents::firstBackoff;
    QList<qint64> waits;
    for (int i = 0; i < 6; ++i) {
        const auto next = SharedChatEvents::afterConnection(backoff, false);
        waits.append(std::chrono::duration_cast<std::chrono::seconds>(next.delay).count());
        backoff = next.backoff;
    }
    EXPECT_EQ(waits, (QList<qint64>{4, 8, 16, 32, 60, 60}));
    // A connection that had been up resets both values to 2 s, so if the next attempt fails the
    // wait is 4 s again, not 60 s.
    const auto up = SharedChatEvents::afterConnection(backoff, true);
    EXPECT_EQ(up.delay, 2s);
    EXPECT_EQ(up.backoff, 2s);
}

// --- The tab against a scripted backend

class SharedChatTabTest : public testing::AppGroupFixture {
protected:
    // The user id "me" decides which messages count as the user's own, and "token" is what the
    // stream's authorization header is checked against. The pending session id is static, so it is
    // cleared here and in the destructor to keep one test from affecting the next.
    SharedChatTabTest()
    {
        WyvraDataService::setCurrentUserId(u"me"_s);
        WyvraDataService::setAuthToken(u"token"_s);
        tab.toastMs = 5000;
        tab.saveToastMs = 5000;
        tab.sharedOpenDelay = 10ms;
        AIAssistantTab::pendingSharedSessionId.reset();
    }
    ~SharedChatTabTest() override { AIAssistantTab::pendingSharedSessionId.reset(); }

    // Builds one message as the backend sends it; `user` serves as both the sender's id and the
    // sender's name.
    static QByteArray message(qint64 id, const char* user, const char* content, const char* role = "user")
    {
        return QJsonDocument(QJsonObject{{u"id"_s, id}, {u"role"_s, QString::fromLatin1(role)},
                                         {u"content"_s, QString::fromLatin1(content)}, {u"userId"_s, QString::fromLatin1(user)},
                                         {u"senderName"_s, QString::fromLatin1(user)}})
            .toJson(QJsonDocument::Compact);
    }
    // The messages are already encoded and are only joined with commas. The title "Trip" and the
    // count 3 are fixed, which is how tests tell a loaded page from the placeholder.
    static QByteArray page(qint64 session, const QList<QByteArray>& messages, const char* role = "member")
    {
        return "{\"sessionId\":" + QByteArray::number(session) + ",\"title\":\"Trip\",\"myRole\":\"" + role
            + "\",\"memberCount\":3,\"messages\":[" + messages.join(',') + "]}";
    }
    // The result is unwrapped without a check, so the body must decode.
    static SharedSessionService::MessagesPage decoded(const QByteArray& body)
    {
        return SharedSessionService::decode<SharedSessionService::MessagesPage>(body).value();
    }

    testing::FakeBackend backend;
    // The tab is declared after the address, so it is built with the fake backend in place and
    // destroyed before it.
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, backend.baseUrl().toEncoded()};
    AIAssistantTab tab;
};

TEST_F(SharedChatTabTest, OpeningShowsAPlaceholderThenTheFirstPage)
{
    // The delay holds the page back long enough for the placeholder to be checked first.
    backend.on("GET", "/api/v1/ai/shared/7/messages").reply(200, page(7, {message(1, "amy", "Hi"), message(2, "me", "Hey")})).delay(100);
    // A leftover message, there to show that opening another chat empties the transcript at once.
    tab.messages.append(AssistantMessage{});
    tab.applySharedChatContext(7);
    ASSERT_TRUE(tab.sharedContext);
    EXPECT_EQ(*tab.sharedContext, (AIAssistantTab::SharedChatContext{7, u"Shared chat"_s, u"member"_s, 1}));
    EXPECT_TRUE(tab.messages.isEmpty());
    EXPECT_EQ(tab.openingSessionId, 7);
    EXPECT_EQ(tab.currentSessionId, 7);
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.openingSessionId; }));
    EXPECT_EQ(*tab.sharedContext, (AIAssistantTab::SharedChatContext{7, u"Trip"_s, u"member"_s, 3}));
    EXPECT_EQ(transcript(tab), (QStringList{u"U:Hi"_s, u"U:Hey"_s}));
    EXPECT_EQ(tab.messages[0].senderName, u"amy"_s);
    EXPECT_FALSE(tab.messages[1].senderName) << "the user's own message carries no sender";

    backend.on("GET", "/api/v1/ai/shared/8/messages").reply(404, R"({"message":"This chat no longer exists."})");
    // No page comes this time, so the backend's sentence goes to the toast and the placeholder
    // title remains.
    tab.applySharedChatContext(8);
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.openingSessionId; }));
    EXPECT_EQ(tab.saveToast, u"This chat no longer exists."_s);
    EXPECT_EQ(tab.sharedContext->title, u"Shared chat"_s);
}

TEST_F(SharedChatTabTest, PagesAppendOnlyNewMessagesOfTheOpenChat)
{
    // Setting the context directly opens the chat without a request, so only the pages given below
    // shape the transcript.
    tab.sharedContext = AIAssistantTab::SharedChatContext{7, u"x"_s, u"member"_s, 1};
    tab.applySharedMessagesPage(decoded(page(7, {message(1, "amy", "one"), message(2, "amy", "two")})), true);
    // Message 2 is already shown and message 3 comes twice within the same page. Matching by id
    // leaves three lines, not five.
    tab.applySharedMessagesPage(decoded(page(7, {message(2, "amy", "two"), message(3, "bo", "three"), message(3, "bo", "three")})), false);
    EXPECT_EQ(transcript(tab), (QStringList{u"U:one"_s, u"U:two"_s, u"U:three"_s}));
    // This page belongs to chat 8 while chat 7 is open, so its message must not be added.
    tab.applySharedMessagesPage(decoded(page(8, {message(9, "amy", "elsewhere")})), false);
    EXPECT_EQ(tab.messages.size(), 3) << "a page of another chat changes nothing";
    EXPECT_EQ(tab.sharedContext->title, u"Trip"_s);
}

TEST_F(SharedChatTabTest, SendingPostsAndAFailureGivesTheTextAndChipsBack)
{
    using Status = AIAssistantTab::PendingAttachment::Status;
    tab.sharedContext = AIAssistantTab::SharedChatContext{7, u"Trip"_s, u"member"_s, 2};
    tab.currentSessionId = 7;
    // Routes are used in order: the first attempt gets the 500, and later ones fall through to the
    // route below.
    backend.on("POST", "/api/v1/ai/shared/7/messages").reply(500, "{}").times(1);
    backend.on("POST", "/api/v1/ai/shared/7/messages")
        .reply(200, "{\"message\":" + message(20, "me", "Shared 2 files") + ",\"aiMessage\":" + message(21, "", "Nice", "assistant")
                        + R"(,"aiError":null})");

    const AIAssistantTab::PendingAttachment a{4, u"a.pdf"_s, u"file"_s, Status::ready};
    const AIAssistantTab::PendingAttachment b{5, u"b.png"_s, u"image"_s, Status::ready};
    // There are chips but no typed text, so the tab has to make up the message itself, "Shared 2
    // files".
    tab.pendingAttachments = {a, b};
    tab.sendTurn();
    // `sendTurn` raises the flag and empties the chips before it returns. The waits below rely on
    // this, since otherwise they could pass before the sending had begun.
    EXPECT_TRUE(tab.isSendingShared);
    EXPECT_TRUE(tab.pendingAttachments.isEmpty());
    tab.pendingAttachments = {b}; // shown again meanwhile
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.isSendingShared; }));
    // The failed answer is an empty object with no sentence to show, so the general text is used.
    EXPECT_EQ(tab.saveToast, SharedSessionService::genericText());
    // Giving the chips back must not double one that has returned in the meantime: b is already
    // there and stays first, and only a is added after it.
    EXPECT_EQ(tab.pendingAttachments, (QList<AIAssistantTab::PendingAttachment>{b, a}));
    EXPECT_TRUE(tab.messages.isEmpty());
    const QJsonObject first = backend.requests("POST", u"/api/v1/ai/shared/7/messages"_s).value(0).json().object();
    EXPECT_EQ(first.value(u"content"_s).toString(), u"Shared 2 files"_s);
    EXPECT_EQ(first.value(u"attachmentIds"_s).toArray(), (QJsonArray{4, 5}));
    EXPECT_TRUE(first.value(u"wantsAi"_s).toBool());

    // Sends again with the chips that were given back, which is why the text still speaks of two
    // files.
    tab.sendTurn();
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.isSendingShared; }));
    EXPECT_EQ(transcript(tab), (QStringList{u"U:Shared 2 files"_s, u"A:Nice"_s}));

    // Mention-only: the AI is asked only when "@ai" is in the message, in any case.
    platform::Defaults::standard()->setBool(u"wyvra_ai_mention_only"_s, true);
    for (const auto& [text, asks] : {std::pair{u"plain words"_s, false}, std::pair{u"Hey @AI look"_s, true}}) {
        tab.inputText = text;
        tab.sendTurn();
        ASSERT_TRUE(testing::waitUntil([&] { return !tab.isSendingShared; }));
        // The newest request is read, as the earlier ones are still in the backend's record.
        const QJsonObject sent = backend.requests("POST", u"/api/v1/ai/shared/7/messages"_s).last().json().object();
        EXPECT_EQ(sent.value(u"wantsAi"_s).toBool(), asks) << text.toStdString();
        // Without chips the key is left out altogether, not sent as an empty list.
        EXPECT_FALSE(sent.contains(u"attachmentIds"_s));
    }
}

TEST_F(SharedChatTabTest, AnAiFailureIsAnAlertAndAnInviteTextFollowsTheLanguage)
{
    tab.sharedContext = AIAssistantTab::SharedChatContext{7, u"Trip"_s, u"member"_s, 2};
    // The request succeeds and the user's message is stored; only the AI part fails. The message
    // therefore stays in the transcript, and the error goes to an alert.
    backend.on("POST", "/api/v1/ai/shared/7/messages")
        .reply(200, "{\"message\":" + message(20, "me", "q") + R"(,"aiError":{"code":"quota","message":"The AI is busy."}})");
    QSignalSpy alert(&tab, &AIAssistantTab::sharedAiErrorWanted);
    tab.inputText = u"q"_s;
    tab.sendTurn();
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.isSendingShared; }));
    EXPECT_EQ(alert.size(), 1);
    EXPECT_EQ(tab.sharedAiErrorMessage, u"The AI is busy."_s);
    EXPECT_EQ(transcript(tab), QStringList{u"U:q"_s});

    tab.sessionInviteLink = u"wyvra://session/abc"_s;
    // The spaces around the text show that it is trimmed before it is shared.
    tab.sessionInviteMessage = u"  Join Asha's chat!  "_s;
    tab.sessionInviteOwner = u"Asha"_s;
    // A default-constructed locale is a copy of the current default, kept here to restore it at
    // the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English));
    EXPECT_EQ(tab.inviteShareItems(), QStringList{u"Join Asha's chat!"_s});
    // The backend's ready-made message is used only for English. For another language the tab
    // builds the text from the owner's name and the link.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(tab.inviteShareItems().value(0),
              u"Asha invited you to a shared Wyvra AI chat.\n\nJoin to message the group and ask Wyvra AI together — everyone sees "
              "the same answers.\nwyvra://session/abc"_s);
    // English again, but with no message to use, so the text is built here too; without an owner
    // it opens in the impersonal form.
    QLocale::setDefault(QLocale(QLocale::English));
    tab.sessionInviteMessage.reset();
    tab.sessionInviteOwner.reset();
    EXPECT_TRUE(tab.inviteShareItems().value(0).startsWith(u"You've been invited to a shared Wyvra AI chat.\n\n"_s));
    // The default locale applies to the whole process. The checks above don't end the test when
    // they fail, so this line is still reached.
    QLocale::setDefault(before);
    // Without a link there is nothing to invite to, and the list is empty even though a text could
    // be made.
    tab.sessionInviteLink.reset();
    EXPECT_TRUE(tab.inviteShareItems().isEmpty());
}

TEST_F(SharedChatTabTest, TheEventLoopReconnectsWithItsBackOffAndRingsFetchNewMessages)
{
    // Refused, then a stream whose lines arrive split across reads and that ends normally, then
    // refused again: the waits are the back-off's (factor 1), starting over after the connection.
    backend.on("GET", "/api/v1/ai/shared/7/events").reply(401, "{}").times(1);
    // The pieces break the field name, the word "connected" and a CRLF line end in two. A reader
    // that treated each piece as whole lines would miss the connection.
    backend.on("GET", "/api/v1/ai/shared/7/events")
        .chunks({"da", "ta: {\"type\":\"conn", "ected\"}\n\n: keep-alive\nevent: message\n", "data: {\"afterId\":1}\r", "\n\n"}, 20)
        .times(1);
    // Each further attempt gets an answer without a stream, which counts as a failed connection
    // and lets the back-off grow.
    backend.on("GET", "/api/v1/ai/shared/7/events").reply(204);
    // The route ignores `afterId` and returns message 1 again, so the tab has to drop the one it
    // already shows.
    backend.on("GET", "/api/v1/ai/shared/7/messages")
        .reply(200, page(7, {message(1, "amy", "one"), message(2, "amy", "two")}));

    QList<std::chrono::nanoseconds> waits;
    bool sawDoorbell = false;
    // The doorbell is up only while the stream is open and is down again by the end of the test,
    // so having seen it once is remembered here.
    QObject::connect(&tab, &AIAssistantTab::changed, &tab, [&] { sawDoorbell = sawDoorbell || tab.doorbellConnected; });
    // A factor of 1 makes the waits exact, so they can be compared with the plain back-off.
    tab.sharedJitter = [] { return 1.0; };
    // Takes the place of real waiting for both loops, which are told apart by length: 3 s and 15 s
    // belong to the poll, anything else to the reconnecting. Reconnect waits are noted and end at
    // once, so the whole back-off runs without delay. After its sleep the poll branch reads only
    // `cancel`, a by-value parameter that lives in the coroutine's own frame, and not the captured
    // locals.
    tab.sharedPause = [&](std::chrono::nanoseconds wait, platform::UrlCancelToken cancel) -> QCoro::Task<bool> {
        if (wait == 3s || wait == 15s) {
            while (!cancel.isCancelled()) // the poll loop waits out the test: every fetch is a ring's
                co_await QCoro::sleepFor(20ms);
            co_return false;
        }
        waits.append(wait);
        co_return !cancel.isCancelled();
    };
    tab.sharedContext = AIAssistantTab::SharedChatContext{7, u"Trip"_s, u"member"_s, 2};
    // The transcript starts with message 1, so the first fetch should ask only for what comes
    // after it.
    tab.messages.append(AssistantMessage::fromSharedMessage(decoded(page(7, {message(1, "amy", "one")})).messages[0], u"me"_s));
    tab.setSharedFollowingOnScreen(true);
    ASSERT_TRUE(testing::waitUntil([&] { return waits.size() >= 4; }));
    tab.setSharedFollowingOnScreen(false);

    // The refusal gives 4 s, the stream that had connected starts over at 2 s, and the two
    // failures after it give 4 s and 8 s.
    EXPECT_EQ(waits.mid(0, 4), (QList<std::chrono::nanoseconds>{4s, 2s, 4s, 8s}));
    EXPECT_TRUE(sawDoorbell);
    EXPECT_FALSE(tab.doorbellConnected);
    EXPECT_EQ(transcript(tab), (QStringList{u"U:one"_s, u"U:two"_s}));
    const auto fetches = backend.requests("GET", u"/api/v1/ai/shared/7/messages"_s);
    ASSERT_FALSE(fetches.isEmpty());
    EXPECT_EQ(fetches.first().query, u"afterId=1"_s);
    // The first attempt is the refused one, and it must already carry the headers.
    const auto stream = backend.requests("GET", u"/api/v1/ai/shared/7/events"_s).value(0);
    EXPECT_EQ(stream.header("Accept"), "text/event-stream");
    EXPECT_EQ(stream.header("Authorization"), "Bearer token");
}

TEST_F(SharedChatTabTest, HidingTheTabEndsTheConnectedDoorbellSoTheNextPollIsSoon)
{
    testing::FakeBackend::LiveStream& events = backend.on("GET", "/api/v1/ai/shared/7/events").live();
    // The event is written before the tab connects, and the stream then stays open, so only hiding
    // the tab can end it.
    events.writeEvent("data: {\"type\":\"connected\"}");
    backend.on("GET", "/api/v1/ai/shared/7/messages").reply(200, page(7, {}));
    QList<std::chrono::nanoseconds> pollWaits;
    tab.sharedPause = [&](std::chrono::nanoseconds wait, platform::UrlCancelToken cancel) -> QCoro::Task<bool> {
        if (wait == 3s || wait == 15s)
            pollWaits.append(wait);
        while (!cancel.isCancelled()) // every wait lasts until the tab is hidden
            co_await QCoro::sleepFor(20ms);
        co_return false;
    };
    tab.sharedContext = AIAssistantTab::SharedChatContext{7, u"Trip"_s, u"member"_s, 2};
    tab.setSharedFollowingOnScreen(true);
    ASSERT_TRUE(testing::waitUntil([&] { return tab.doorbellConnected; }));

    tab.setSharedFollowingOnScreen(false);
    // Checked without letting the event loop run: hiding must lower the flag within the call and
    // not wait for the stream to finish closing.
    EXPECT_FALSE(tab.doorbellConnected);
    // Forgets the waits of the first showing, so the next entry belongs to the second.
    pollWaits.clear();
    tab.setSharedFollowingOnScreen(true);
    ASSERT_TRUE(testing::waitUntil([&] { return !pollWaits.isEmpty(); }));
    // The poll uses the shorter of its two waits here. Had the doorbell still counted as connected
    // from before, the first wait could have been the long one.
    EXPECT_EQ(pollWaits.first(), std::chrono::nanoseconds(3s));
    tab.setSharedFollowingOnScreen(false);
}

TEST_F(SharedChatTabTest, WithoutASessionTheStreamNeverConnectsWhileThePollKeepsAsking)
{
    // An empty token means nobody is signed in, so neither loop may send a request.
    WyvraDataService::setAuthToken(QString());
    QList<std::chrono::nanoseconds> waits;
    int polls = 0;
    tab.sharedJitter = [] { return 1.0; };
    tab.sharedPause = [&](std::chrono::nanoseconds wait, platform::UrlCancelToken cancel) -> QCoro::Task<bool> {
        // A short real sleep lets the event loop run between turns; without it, two loops whose
        // waits end at once would leave it no time.
        co_await QCoro::sleepFor(5ms);
        if (cancel.isCancelled()) // the test may have ended meanwhile
            co_return false;
        // Only the short poll wait is counted. A 15 s wait would land in the other list and break
        // the comparison below.
        if (wait == 3s)
            ++polls;
        else
            waits.append(wait);
        co_return !cancel.isCancelled();
    };
    tab.sharedContext = AIAssistantTab::SharedChatContext{7, u"Trip"_s, u"member"_s, 2};
    tab.setSharedFollowingOnScreen(true);
    ASSERT_TRUE(testing::waitUntil([&] { return waits.size() >= 6 && polls >= 3; }));
    tab.setSharedFollowingOnScreen(false);
    // There is no 2 s wait among them, because no attempt ever connected and the back-off never
    // started over.
    EXPECT_EQ(waits.mid(0, 6), (QList<std::chrono::nanoseconds>{4s, 8s, 16s, 32s, 60s, 60s}));
    // Both loops went round several times, yet nothing reached the backend.
    EXPECT_EQ(backend.requestCount(), 0);
}

// --- Two users against the local backend

class SharedChatTwoUsersTest : public testing::AppGroupFixture {
protected:
    // Both accounts exist on the backend, but this device is signed in as Alice. A test that needs
    // Bob on the device switches the id and the token itself.
    SharedChatTwoUsersTest()
    {
        aliceToken = local.signInForTesting(u"+15550101"_s, &alice);
        bobToken = local.signInForTesting(u"+15550102"_s, &bob);
        WyvraDataService::setCurrentUserId(alice);
        WyvraDataService::setAuthToken(aliceToken);
        tab.toastMs = 5000;
        tab.saveToastMs = 5000;
        tab.sharedOpenDelay = 10ms;
        AIAssistantTab::pendingSharedSessionId.reset();
    }
    ~SharedChatTwoUsersTest() override { AIAssistantTab::pendingSharedSessionId.reset(); }

    // A request with its own session token, whoever is signed in on this device.
    QJsonDocument as(const QString& token, const QByteArray& method, const QString& path, const QByteArray& body = {},
                     int* status = nullptr)
    {
        // The request goes straight to the backend with the given token, so one user can act while
        // the tab belongs to the other.
        platform::UrlRequest request(local.backend().url(path));
        request.method = method;
        request.setHeader("Authorization", "Bearer " + token.toUtf8());
        request.setHeader("Content-Type", "application/json");
        request.body = body;
        const platform::UrlDataResult result = testing::await(platform::UrlSession::shared().data(request));
        if (status)
            *status = result.response.statusCode;
        // A body that isn't JSON gives a null document, whose fields read as 0, false or empty.
        // Callers notice a failed request by that or by the status.
        return QJsonDocument::fromJson(result.body);
    }

    bool shows(const QString& content)
    {
        return std::any_of(tab.messages.cbegin(), tab.messages.cend(), [&](const AssistantMessage& m) { return m.content == content; });
    }

    testing::LocalBackend local;
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    QString alice, aliceToken, bob, bobToken;
    AIAssistantTab tab;
};

TEST_F(SharedChatTwoUsersTest, OwnerSharesABobJoinsAndBothSeeEachOthersMessages)
{
    const qint64 chat = as(aliceToken, "POST", u"/api/v1/ai/sessions"_s, "{}").object().value(u"id"_s).toInteger();
    // A failed creation would read as id 0, and everything below would then work on a chat that
    // does not exist.
    ASSERT_GT(chat, 0);
    tab.currentSessionId = chat;
    // The history lists the chat as it was before it was shared.
    tab.sessions.append(ChatSessionSummary{});
    tab.sessions.last().id = chat;
    tab.sessions.last().isShared = false;
    QSignalSpy shareSheet(&tab, &AIAssistantTab::inviteShareWanted);
    tab.inviteRequested();
    ASSERT_TRUE(testing::waitUntil([&] { return shareSheet.size() == 1; }));
    EXPECT_EQ(tab.currentSessionId, chat) << "the transcript stays while the share menu is open";
    // The chat is parked in the static id while the menu is open, and is opened as a shared one
    // after it closes.
    EXPECT_EQ(AIAssistantTab::pendingSharedSessionId, chat);
    ASSERT_TRUE(tab.sessionInviteLink && tab.sessionInviteLink->startsWith(u"wyvra://session/"_s));
    // What follows the prefix is the invite token that Bob uses below.
    const QString token = tab.sessionInviteLink->mid(QStringLiteral("wyvra://session/").size());
    tab.inputText = u"A question for the team"_s; // typed, not sent
    tab.inviteShareClosed();
    EXPECT_FALSE(tab.currentSessionId) << "the tab moved to a new chat once the menu closed";
    EXPECT_FALSE(AIAssistantTab::pendingSharedSessionId);
    // Both conditions are needed: the context is set with the placeholder, whose role is "member",
    // and only the loaded page brings "owner".
    ASSERT_TRUE(testing::waitUntil([&] { return tab.sharedContext && !tab.openingSessionId; }));
    EXPECT_EQ(tab.sharedContext->myRole, u"owner"_s);
    EXPECT_EQ(tab.inputText, u"A question for the team"_s) << "the typed prompt survives the chat turning shared";
    // Left and opened again from the history, it is the shared chat, not the owner's own.
    tab.startNewChat();
    EXPECT_FALSE(tab.sharedContext);
    tab.openSessionTask(chat);
    // The row was added with `isShared` false, yet the chat must now open as shared. The context
    // is there as soon as the call returns, so no wait is needed.
    ASSERT_TRUE(tab.sharedContext) << "opened as an own chat";
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.openingSessionId; }));

    tab.setSharedFollowingOnScreen(true);
    // Bob acts only once the stream is up, so what he does can ring it.
    ASSERT_TRUE(testing::waitUntil([&] { return tab.doorbellConnected; }));

    // Bob previews and joins with his own session; the owner's transcript hears of it.
    const QJsonObject preview = as(bobToken, "GET", u"/api/v1/ai/shared/join/"_s + token).object();
    EXPECT_FALSE(preview.value(u"alreadyMember"_s).toBool());
    EXPECT_TRUE(as(bobToken, "POST", u"/api/v1/ai/shared/join/"_s + token).object().value(u"joined"_s).toBool());
    as(bobToken, "POST", u"/api/v1/ai/shared/"_s + QString::number(chat) + u"/messages"_s,
       R"({"content":"Hello from Bob","wantsAi":false})");
    ASSERT_TRUE(testing::waitUntil([&] { return shows(u"Hello from Bob"_s); }, 10s));

    tab.inputText = u"Hi Bob"_s;
    tab.sendTurn();
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.isSendingShared; }));
    ASSERT_TRUE(testing::waitUntil([&] { return tab.messages.size() >= 4; }));
    // The same message can arrive as the answer to the sending and through a fetch set off by the
    // stream. A message shown twice would give fewer ids than messages, for example 4 ids for 5
    // messages. Messages without an id share -1, so two of those would fail the check as well.
    QSet<qint64> ids;
    for (const AssistantMessage& m : std::as_const(tab.messages))
        ids.insert(m.remoteId.value_or(-1));
    EXPECT_EQ(ids.size(), tab.messages.size()) << "each message once, though the stream rang for it too";
    EXPECT_TRUE(shows(testing::LocalBackend::cannedAnswer(u"Hi Bob"_s).join(QString())));

    // Bob's page holds the owner's message and the AI's reply.
    const QJsonArray bobSees = as(bobToken, "GET", u"/api/v1/ai/shared/"_s + QString::number(chat) + u"/messages"_s)
                                   .object().value(u"messages"_s).toArray();
    QStringList contents;
    for (const QJsonValue& m : bobSees)
        contents.append(m.toObject().value(u"content"_s).toString());
    EXPECT_TRUE(contents.contains(u"Hi Bob"_s));

    tab.membersRequested();
    // The member view opens at once, and the list fills in when the backend has answered.
    EXPECT_TRUE(tab.showMembers);
    ASSERT_TRUE(testing::waitUntil([&] { return tab.sharedMembers.size() == 2; }));
    EXPECT_EQ(tab.sharedContext->memberCount, 2);
    testing::await(tab.removeSharedMember(bob));
    EXPECT_EQ(tab.sharedMembers.size(), 1);
    int status = 0;
    as(bobToken, "GET", u"/api/v1/ai/shared/"_s + QString::number(chat) + u"/messages"_s, {}, &status);
    // To someone who is not a member the chat looks as if it did not exist.
    EXPECT_EQ(status, 404) << "Bob was removed";

    // The invite off: the old link previews no more.
    tab.turnOffInviteRequested();
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.isSharingSession; }));
    EXPECT_EQ(tab.saveToast, u"Invite link turned off."_s);
    // The same token gave a preview earlier, so the 404 comes from turning the invite off.
    as(bobToken, "GET", u"/api/v1/ai/shared/join/"_s + token, {}, &status);
    EXPECT_EQ(status, 404);
    // Stops both loops before the fixture is taken down.
    tab.setSharedFollowingOnScreen(false);
}

TEST_F(SharedChatTwoUsersTest, AMemberJoinsThroughTheInviteThenLeavesAndTheChatGoesFromTheTab)
{
    const qint64 chat = as(aliceToken, "POST", u"/api/v1/ai/sessions"_s, "{}").object().value(u"id"_s).toInteger();
    // Alice shares the chat by a direct request, so the tab plays no part until Bob has joined.
    const QString token = as(aliceToken, "POST", u"/api/v1/ai/shared/"_s + QString::number(chat) + u"/share"_s)
                              .object().value(u"inviteToken"_s).toString();
    // From here on the device is Bob's, so the invite view and the tab both act with his session.
    WyvraDataService::setCurrentUserId(bob);
    WyvraDataService::setAuthToken(bobToken);

    // Bob opens the invite: its preview, then "Join chat", which closes the sheet and hands the chat on.
    std::optional<qint64> handed;
    bool dismissed = false;
    // The two callbacks write to locals, which are declared before the view and therefore outlive
    // it.
    SessionInviteFlowView invite(token, [&] { dismissed = true; }, [&](qint64 id) { handed = id; });
    JoinSessionView* join = invite.joinView();
    ASSERT_TRUE(testing::waitUntil([&] { return !join->isLoading; }));
    ASSERT_TRUE(join->preview) << join->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(join->preview->sessionId, chat);
    EXPECT_FALSE(join->preview->alreadyMember);
    // Only the owner is counted, so looking at the preview has not made Bob a member.
    EXPECT_EQ(join->preview->memberCount, 1);
    join->joinSession();
    ASSERT_TRUE(testing::waitUntil([&] { return handed.has_value(); }));
    EXPECT_EQ(*handed, chat);
    EXPECT_TRUE(dismissed);
    // Followed again, the same invite offers "Open chat" and asks nothing more of the backend.
    SessionInviteFlowView again(token, {}, [&](qint64 id) { handed = id + 1000; });
    ASSERT_TRUE(testing::waitUntil([&] { return !again.joinView()->isLoading; }));
    ASSERT_TRUE(again.joinView()->preview);
    EXPECT_TRUE(again.joinView()->preview->alreadyMember);
    again.joinView()->openChat();
    // Both views hand on the same chat, so the added 1000 shows that this value came from the
    // second one. It is there as soon as `openChat` returns.
    EXPECT_EQ(*handed, chat + 1000);

    tab.sessions.append(ChatSessionSummary{});
    // Gives the tab's own history a row for the chat, which leaving has to remove.
    tab.sessions.last().id = chat;
    tab.applySharedChatContext(chat);
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.openingSessionId; }));
    EXPECT_EQ(tab.sharedContext->myRole, u"member"_s);
    EXPECT_EQ(tab.sharedContext->memberCount, 2);
    // The chat list as the sidebar keeps it, the shared chat in it.
    ASSERT_FALSE(testing::await(ChatSessionsService::shared().fetchSessions()).isEmpty());
    // The kept list must hold something now, or finding it empty after leaving would prove
    // nothing.
    ASSERT_FALSE(ChatSessionsService::shared().cachedSessions().isEmpty());
    QList<qint64> unavailable;
    QObject listener;
    platform::NotificationCenter::shared().observe(QString::fromLatin1(AssistantNotifications::chatSessionUnavailable), &listener,
                                                   [&](const platform::NotificationCenter::Notification& n) {
                                                       // The notification carries the id of the chat under
                                                       // the key "object".
                                                       unavailable.append(n.userInfo.value(u"object"_s).toLongLong());
                                                   });
    // Leaving has to clear four places: the open chat in the tab, the tab's history, the sidebar
    // by way of the notification, and the kept list.
    testing::await(tab.leaveSharedChat());
    EXPECT_FALSE(tab.sharedContext);
    EXPECT_FALSE(tab.currentSessionId);
    EXPECT_TRUE(tab.sessions.isEmpty());
    EXPECT_TRUE(tab.messages.isEmpty());
    EXPECT_EQ(unavailable, QList<qint64>{chat}) << "the sidebar drops the row";
    EXPECT_TRUE(ChatSessionsService::shared().cachedSessions().isEmpty()) << "the kept list forgets it";

    // The owner cannot leave: the backend's sentence is shown and the chat stays.
    WyvraDataService::setCurrentUserId(alice);
    // The same tab goes on as Alice; the chat is opened again so that it loads with her rights as
    // the owner.
    WyvraDataService::setAuthToken(aliceToken);
    tab.applySharedChatContext(chat);
    ASSERT_TRUE(testing::waitUntil([&] { return !tab.openingSessionId; }));
    testing::await(tab.leaveSharedChat());
    EXPECT_EQ(tab.saveToast, u"The owner can't leave this chat."_s);
    // A refused leave must not clear anything, so the chat is still open.
    EXPECT_TRUE(tab.sharedContext);
}

} // namespace
} // namespace wyvra
