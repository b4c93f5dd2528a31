#include "Wyvra/assistant/AssistantBackend.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/assistant/PendingTurnStore.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::await;

// Each test has a queue of its own over a store of its own (the fixture's data root), so a save
// that one test leaves behind, a failed test's among them, is never sent or announced in the next.
class ChatTurnSyncTest : public testing::BackendTestFixture {
protected:
    ChatTurnSyncTest()
    {
        signIn(u"token-1"_s);
        sync.retryPolicy = {20ms, 80ms, 1000ms, 4};
    }
    ~ChatTurnSyncTest() override
    {
        // Saves a test left running end before its backend goes. One that still runs keeps its
        // queue alive (not freed under it), and its signals reach no later test's spies.
        bool settled = true;
        for (const qint64 session : std::as_const(m_sessions)) {
            await(sync.settle(session, 5s));
            settled = settled && sync.pending(session) == 0;
        }
        if (!settled)
            (void)m_sync.release();
    }

    void save(qint64 session, const QByteArray& body)
    {
        m_sessions.insert(session);
        sync.submitSave(session, body, body + " without ids", {QString::fromLatin1(body)});
    }
    QList<QByteArray> bodies(qint64 session)
    {
        QList<QByteArray> list;
        for (const auto& request : backend.requests("POST", u"/api/v1/ai/sessions/%1/messages"_s.arg(session)))
            list.append(request.body);
        return list;
    }

    std::unique_ptr<ChatTurnSync> m_sync = std::make_unique<ChatTurnSync>();
    ChatTurnSync& sync = *m_sync;
    QSignalSpy saved{m_sync.get(), &ChatTurnSync::turnSaved};
    QSignalSpy notSaved{m_sync.get(), &ChatTurnSync::turnNotSaved};
    QSet<qint64> m_sessions;
};

TEST_F(ChatTurnSyncTest, SavesOfOneSessionReachTheBackendInTheirOrderEachAfterThePrevious)
{
    backend.on("POST", "/api/v1/ai/sessions/1/messages").reply(201, "{}").delay(150);
    backend.on("POST", "/api/v1/ai/sessions/2/messages").reply(201, "{}");
    save(1, "first");
    save(1, "second");
    save(1, "third");
    save(2, "other chat");
    EXPECT_EQ(sync.pending(1), 3);
    ASSERT_TRUE(testing::waitUntil([&] { return saved.size() == 4; }, 5s));
    EXPECT_EQ(bodies(1), (QList<QByteArray>{"first", "second", "third"}));
    const auto first = backend.requests("POST", u"/api/v1/ai/sessions/1/messages"_s);
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(first[i].elapsedMs - first[i - 1].elapsedMs, 140) << "each waits for the previous answer";
    // The other chat did not wait behind the slow one.
    EXPECT_LT(backend.requests("POST", u"/api/v1/ai/sessions/2/messages"_s)[0].elapsedMs, first[1].elapsedMs);
}

TEST_F(ChatTurnSyncTest, SettleReturnsAtOnceWithoutWritesAndAtTheTimeoutBehindAHangingOne)
{
    QElapsedTimer clock;
    clock.start();
    await(sync.settle(3, 3s));
    EXPECT_LT(clock.elapsed(), 100);

    backend.on("POST", "/api/v1/ai/sessions/3/messages").reply(201, "{}").delay(600);
    save(3, "slow");
    clock.restart();
    await(sync.settle(3, 200ms));
    EXPECT_GE(clock.elapsed(), 190);
    EXPECT_LT(clock.elapsed(), 550);
    EXPECT_EQ(saved.size(), 0);
    await(sync.settle(3, 5s));
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(ChatTurnSyncTest, AClientIdRefusalIsSentOnceMoreWithoutClientIds)
{
    struct Case {
        int status;
        QByteArray body;
        int fallbacks;
    };
    qint64 session = 0;
    for (const Case& c : {Case{400, R"({"message":"unknown field clientId"})", 1}, Case{400, R"({"message":"bad"})", 0},
                          Case{409, R"({"message":"clientId"})", 0}}) {
        ++session;
        backend.on("POST", u"/api/v1/ai/sessions/%1/messages"_s.arg(session)).reply(c.status, c.body).times(1);
        backend.on("POST", u"/api/v1/ai/sessions/%1/messages"_s.arg(session)).reply(201, "{}");
        save(session, "turn");
        await(sync.settle(session, 5s));
        const QList<QByteArray> sent = bodies(session);
        SCOPED_TRACE(c.status);
        ASSERT_GE(sent.size(), 2);
        EXPECT_EQ(sent[1] == "turn without ids", c.fallbacks == 1);
    }
    EXPECT_EQ(notSaved.size(), 0);
}

TEST_F(ChatTurnSyncTest, AFailingSaveIsRetriedInOrderAndGivenUpAfterItsLastAttempt)
{
    // Session 1: two failures (one asking to wait), then the backend takes it; the save behind
    // it waits its turn.
    backend.on("POST", "/api/v1/ai/sessions/1/messages").reply(503, "{}").header("Retry-After", "0.3").times(1);
    backend.on("POST", "/api/v1/ai/sessions/1/messages").dropConnection().times(2); // a lost connection is sent twice
    backend.on("POST", "/api/v1/ai/sessions/1/messages").reply(201, "{}");
    save(1, "first");
    save(1, "second");
    await(sync.settle(1, 5s));
    const QList<QByteArray> sent = bodies(1);
    ASSERT_EQ(sent.size(), 5);
    EXPECT_EQ(sent.last(), "second");
    EXPECT_EQ(sent.count("first"), 4);
    const auto requests = backend.requests("POST", u"/api/v1/ai/sessions/1/messages"_s);
    EXPECT_GE(requests[1].elapsedMs - requests[0].elapsedMs, 250) << "Retry-After (0.3 s) wins over the 20 ms back-off";
    EXPECT_EQ(saved.size(), 2);

    // Session 2: never taken: announced as not saved after four attempts, and the next save runs.
    backend.on("POST", "/api/v1/ai/sessions/2/messages").reply(500, "{}").times(4);
    backend.on("POST", "/api/v1/ai/sessions/2/messages").reply(201, "{}");
    save(2, "lost");
    save(2, "next");
    await(sync.settle(2, 5s));
    ASSERT_EQ(notSaved.size(), 1);
    EXPECT_EQ(notSaved[0][1].toStringList(), QStringList{u"lost"_s});
    EXPECT_EQ(bodies(2).count("lost"), 4);
    EXPECT_EQ(bodies(2).last(), "next");
}

TEST_F(ChatTurnSyncTest, ARetryAfterAboveTheCapWaitsTheCap)
{
    sync.retryPolicy = {20ms, 80ms, 150ms, 4};
    backend.on("POST", "/api/v1/ai/sessions/1/messages").reply(503, "{}").header("Retry-After", "30").times(1);
    backend.on("POST", "/api/v1/ai/sessions/1/messages").reply(201, "{}");
    save(1, "turn");
    await(sync.settle(1, 5s));
    const auto requests = backend.requests("POST", u"/api/v1/ai/sessions/1/messages"_s);
    ASSERT_EQ(requests.size(), 2) << "sent again within the cap, not after the header's 30 s";
    const qint64 waited = requests[1].elapsedMs - requests[0].elapsedMs;
    EXPECT_GE(waited, 140) << "the cap, not the 20 ms back-off";
    EXPECT_LT(waited, 1500);
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(ChatTurnSyncTest, TheDefaultPolicyWaitsTwoSecondsDoublingToAMinuteWithinSixAttempts)
{
    // The fixture's queue has a quicker policy; the program's queue runs with the default one.
    for (const ChatTurnSync::RetryPolicy& policy : {ChatTurnSync::RetryPolicy{}, ChatTurnSync::shared().retryPolicy}) {
        EXPECT_EQ(policy.first, 2s);
        EXPECT_EQ(policy.longest, 60s);
        EXPECT_EQ(policy.retryAfterCap, 300s);
        EXPECT_EQ(policy.attempts, 6);
    }
}

TEST_F(ChatTurnSyncTest, AnUnreadableRetryAfterFallsBackToTheBackOff)
{
    qint64 session = 10;
    for (const char* header : {"nan", "inf", "-1", "soon"}) {
        ++session;
        SCOPED_TRACE(header);
        backend.on("POST", u"/api/v1/ai/sessions/%1/messages"_s.arg(session)).reply(503, "{}").header("Retry-After", header).times(1);
        backend.on("POST", u"/api/v1/ai/sessions/%1/messages"_s.arg(session)).reply(201, "{}");
        save(session, "turn");
        await(sync.settle(session, 5s));
        EXPECT_EQ(bodies(session).size(), 2);
    }
    EXPECT_EQ(notSaved.size(), 0);
}

TEST_F(ChatTurnSyncTest, AnUntakenSaveOutlivesASignOutAndIsSentAtTheNextStartUnannounced)
{
    // Failing, and asking for a pause long enough to sign out in.
    backend.on("POST", "/api/v1/ai/sessions/5/messages").reply(503, "{}").header("Retry-After", "0.5").times(1);
    backend.on("POST", "/api/v1/ai/sessions/5/messages").reply(201, "{}");
    save(5, "kept");
    ASSERT_TRUE(testing::waitUntil([&] { return !bodies(5).isEmpty(); }, 5s));
    WyvraDataService::setAuthToken(std::nullopt); // signed out while the backend fails
    await(sync.settle(5, 5s));
    EXPECT_EQ(sync.pending(5), 0);
    EXPECT_EQ(notSaved.size(), 0) << "held for the next start, not given up";
    ASSERT_EQ(PendingTurnStore::turnsOf(WyvraDataService::userScope()).size(), 1);

    // Another user's start leaves it alone.
    WyvraDataService::setCurrentUserId(u"7"_s);
    signIn(u"token-7"_s);
    ChatTurnSync otherStart;
    otherStart.resumeStored();
    EXPECT_EQ(otherStart.pending(5), 0);
    EXPECT_EQ(bodies(5).size(), 1);

    // The same user's next start, with the backend taking it now.
    WyvraDataService::setCurrentUserId(std::nullopt);
    signIn(u"token-1"_s);
    ChatTurnSync nextStart;
    QSignalSpy savedLater{&nextStart, &ChatTurnSync::turnSaved};
    nextStart.resumeStored();
    nextStart.resumeStored(); // a sign-in after the start queues nothing twice
    EXPECT_EQ(nextStart.pending(5), 1);
    await(nextStart.settle(5, 5s));
    ASSERT_EQ(savedLater.size(), 1);
    EXPECT_EQ(savedLater[0][1].toStringList(), QStringList{u"kept"_s});
    EXPECT_EQ(backend.lastRequest().body, "kept");
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-1");
    EXPECT_TRUE(PendingTurnStore::turnsOf(WyvraDataService::userScope()).isEmpty());
}

TEST_F(ChatTurnSyncTest, OnlyWhatIsGivenUpLeavesTheStoreAnnounced)
{
    backend.on("POST", "/api/v1/ai/sessions/1/messages").reply(500, "{}");
    save(1, "lost");
    EXPECT_EQ(PendingTurnStore::turnsOf(WyvraDataService::userScope()).size(), 1);
    await(sync.settle(1, 5s));
    EXPECT_EQ(notSaved.size(), 1);
    EXPECT_TRUE(PendingTurnStore::turnsOf(WyvraDataService::userScope()).isEmpty());
}

} // namespace
} // namespace wyvra
