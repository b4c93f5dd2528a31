/*
 * Exercises the rules that decide which reply may be regenerated, where an edit may cut and what a
 * cut removes, then the loop that deletes the cut messages from the backend. The rule tests are
 * plain calls on hand-built message lists. The deletion tests swap the process-wide pacing for a
 * recorder, so the loop runs on without sleeping, and a hook called at each wait lets a test
 * change the sign-in or cancel at a chosen point. The last test sends a deletion through
 * ChatTurnSync, where later writes of the same session queue behind it.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/ChatTruncation.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "tests/Wyvra/core/BackendTestFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using ChatTruncation::Holdup;
using ChatTruncation::Message;
using testing::await;

// Parsed from upper case with braces; the cut test expects it back in lower case without braces,
// the form used in the request path.
const QUuid idA = QUuid::fromString(u"{A0000000-0000-0000-0000-00000000000A}"_s);

// A settled message that is no review, with a fresh random id. When remote is set, the deletion
// names the message by that number, otherwise by its UUID.
Message user(const QString& content, std::optional<qint64> remote = std::nullopt)
{
    return Message{QUuid::createUuid(), remote, true, content, true, false};
}
Message reply(const QString& content, std::optional<qint64> remote = std::nullopt)
{
    return Message{QUuid::createUuid(), remote, false, content, true, false};
}

TEST(ChatTruncationRules, OnlyASettledPlainReplyAfterAUserMessageMayBeRegenerated)
{
    Message streaming = reply(u"A′"_s);
    streaming.isSettled = false;
    Message review = reply(u"A′"_s);
    review.isGithubReview = true;
    struct Case {
        const char* name;
        QList<Message> messages;
        std::optional<qsizetype> index;
    };
    // The last message must be a settled reply that is no review, and the one before it the
    // user's; the result is the reply's index. "two replies" fails because the message before the
    // last is itself a reply.
    const QList<Case> cases{
        {"settled reply", {user(u"A"_s), reply(u"A′"_s)}, 1},
        {"streaming", {user(u"A"_s), streaming}, std::nullopt},
        {"review", {user(u"A"_s), review}, std::nullopt},
        {"last is the user's", {user(u"A"_s), reply(u"A′"_s), user(u"B"_s)}, std::nullopt},
        {"two replies", {user(u"A"_s), reply(u"A′"_s), reply(u"A″"_s)}, std::nullopt},
        {"one message", {reply(u"A′"_s)}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatTruncation::regenerableReplyIndex(c.messages), c.index) << c.name;
}

TEST(ChatTruncationRules, AnEditCutsOnlyAtAUserMessage)
{
    QList<Message> messages{user(u"A"_s), reply(u"A′"_s), user(u"B"_s)};
    EXPECT_EQ(ChatTruncation::userMessageIndex(messages, messages[2].id), 2);
    EXPECT_EQ(ChatTruncation::userMessageIndex(messages, messages[1].id), std::nullopt);
    EXPECT_EQ(ChatTruncation::userMessageIndex(messages, QUuid::createUuid()), std::nullopt);
}

TEST(ChatTruncationRules, ACutForgetsTheExchangesWhoseRepliesItRemovesAndDeletesFromTheCutOn)
{
    // This message has no remote number, so its UUID has to stand in for it in the list of ids to
    // delete.
    Message b = user(u"B"_s);
    b.id = idA;
    const QList<Message> messages{user(u"A"_s, 11), reply(u"A′"_s, 12), b, reply(u"  B′\n"_s, 14)};
    using Exchanges = QList<std::pair<QString, QString>>;
    struct Case {
        qsizetype cut;
        Exchanges forget;
        QStringList ids;
    };
    // Cut 3 removes only the reply at index 3, yet the whole exchange B/B′ is forgotten, because
    // an exchange goes with its reply. The reply's surrounding blanks are trimmed: "  B′\n" is
    // forgotten as "B′". Cut 4 equals the list size and -1 lies before it; both yield empty lists.
    const QList<Case> cases{
        {2, {{u"B"_s, u"B′"_s}}, {u"a0000000-0000-0000-0000-00000000000a"_s, u"14"_s}},
        {3, {{u"B"_s, u"B′"_s}}, {u"14"_s}},
        {0, {{u"A"_s, u"A′"_s}, {u"B"_s, u"B′"_s}}, {u"11"_s, u"12"_s, u"a0000000-0000-0000-0000-00000000000a"_s, u"14"_s}},
        {4, {}, {}},
        {-1, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatTruncation::exchangesToForget(messages, c.cut), c.forget) << c.cut;
        EXPECT_EQ(ChatTruncation::serverIdsToDelete(messages, c.cut), c.ids) << c.cut;
    }
    // A user message that was never answered forms no exchange, so there is nothing to forget.
    EXPECT_TRUE(ChatTruncation::exchangesToForget({user(u"A"_s)}, 0).isEmpty());
}

TEST(ChatTruncationRules, RetryAfterIsAPlainNumberOfSecondsUpToADay)
{
    // Blanks around the number and an exponent are accepted, and 86400 is still inside the limit.
    // A negative number, an HTTP date, a unit or a decimal comma gives no value rather than zero,
    // which would mean "retry now".
    const QList<std::pair<QByteArray, std::optional<double>>> cases{
        {"120", 120.0},      {" 1.5 ", 1.5},    {"2e2", 200.0}, {"0", 0.0},
        {"86400", 86400.0},  {"90000", std::nullopt}, {"-1", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"12s", std::nullopt}, {"1,5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, seconds] : cases) {
        platform::UrlResponse response;
        response.headers.set("Retry-After", header);
        EXPECT_EQ(ChatTruncation::retryAfter(response), seconds) << header.constData();
    }
    EXPECT_EQ(ChatTruncation::retryAfter(platform::UrlResponse{}), std::nullopt);
}

TEST(ChatTruncationPacing, TheRealPauseEndsOnItsOwnOrWhenCancelled)
{
    ChatTruncation::resetPacing();
    await(ChatTruncation::pacing().sleep(1ms, {}));
    platform::UrlCancelToken cancel;
    // Fires once await runs the event loop, when the long sleep has begun. The lambda holds a copy
    // of the token, so copies must share one cancelled state.
    QTimer::singleShot(0, [cancel] { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    await(ChatTruncation::pacing().sleep(10min, cancel)); // cut short
    EXPECT_LT(clock.elapsed(), 60'000);
}

// The deletion against the backend, its waits recorded instead of slept.
class ChatTruncationDeletion : public testing::BackendTestFixture {
protected:
    // The pacing's second function is fixed at 1.0, which makes the recorded waits exact (2, 4, 8
    // s and so on). The user id is set because a held-up deletion ends when the account changes.
    ChatTruncationDeletion()
    {
        signIn(u"token-1"_s);
        WyvraDataService::setCurrentUserId(u"7"_s);
        ChatTruncation::pacing() = ChatTruncation::Pacing{
            [this](std::chrono::milliseconds wait, platform::UrlCancelToken) -> QCoro::Task<void> {
                waits.append(double(wait.count()) / 1000.0);
                // Called after the append, so the first wait arrives as 1, not 0.
                if (onWait)
                    onWait(waits.size());
                co_return;
            },
            [] { return 1.0; }};
    }
    // The pacing is global and its lambda points into this fixture; left in place, it would be
    // called after the fixture is gone.
    ~ChatTruncationDeletion() override { ChatTruncation::resetPacing(); }

    // Blocks until the loop ends by itself, so a test whose backend keeps failing must cancel or
    // change the account from onWait.
    void run(const QStringList& ids, platform::UrlCancelToken cancel = {})
    {
        await(ChatTruncation::deleteFromServer(9, ids, [this](Holdup holdup) { holdups.append(holdup); }, cancel));
    }
    QStringList deletedPaths()
    {
        QStringList paths;
        for (const auto& request : backend.requests())
            if (request.method == "DELETE")
                paths.append(request.path);
        return paths;
    }

    QList<double> waits;
    QList<Holdup> holdups;
    std::function<void(qsizetype)> onWait;
};

TEST_F(ChatTruncationDeletion, AnIdTheBackendDoesNotKnowPassesToTheNextAndOneAcceptedEndsIt)
{
    backend.on("DELETE", "/api/v1/ai/sessions/9/messages/a0000000-0000-0000-0000-00000000000a").reply(404, "{}");
    backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").reply(204);
    // The 404 on the UUID moves on to 14, whose 204 ends the run; 15 is therefore not requested.
    run({u"a0000000-0000-0000-0000-00000000000a"_s, u"14"_s, u"15"_s});
    EXPECT_EQ(deletedPaths(), (QStringList{u"/api/v1/ai/sessions/9/messages/a0000000-0000-0000-0000-00000000000a"_s,
                                           u"/api/v1/ai/sessions/9/messages/14"_s}));
    EXPECT_EQ(backend.requests().first().header("Authorization"), "Bearer token-1");
    EXPECT_TRUE(waits.isEmpty());
    EXPECT_TRUE(holdups.isEmpty());
}

TEST_F(ChatTruncationDeletion, FailuresWaitOnTheBackOffOrRetryAfterAndAreToldOnce)
{
    struct Case {
        const char* name;
        QByteArray retryAfter;
        QList<double> waits; // before the attempt that succeeds
    };
    // Seven failures make seven waits. The back-off runs 2, 4, 8, 16, 32 and would reach 64, but
    // stops at 60. A header of 120 beats even that, 900 is cut to 300, and 90000 is over a day, so
    // it counts as no header at all.
    const QList<Case> cases{
        {"back-off doubles to a minute", {}, {2, 4, 8, 16, 32, 60, 60}},
        {"Retry-After wins when longer", "120", {120, 120, 120, 120, 120, 120, 120}},
        {"Retry-After capped at 300", "900", {300, 300, 300, 300, 300, 300, 300}},
        {"a day and more is ignored", "90000", {2, 4, 8, 16, 32, 60, 60}},
    };
    for (const Case& c : cases) {
        // Routes match in the order they were added, so the unlimited 200 of the previous case
        // would otherwise answer before the new 429.
        backend.clearRoutes();
        waits.clear();
        holdups.clear();
        auto& busy = backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").status(429).times(7);
        if (!c.retryAfter.isEmpty())
            busy.header("Retry-After", c.retryAfter);
        backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").reply(200, "{}");
        run({u"14"_s});
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(holdups, QList<Holdup>{Holdup::offline}) << c.name;
    }
}

TEST_F(ChatTruncationDeletion, ARefusalOtherThanTheSessionsEndsAfterOneAttempt)
{
    // Unlike a 404, these refusals end the whole cut: the second id is not tried either, and no
    // hold-up is reported.
    for (int status : {400, 409}) {
        backend.clearRoutes();
        backend.on("DELETE", QRegularExpression(u"^/api/v1/ai/sessions/9/messages/"_s)).reply(status, "{}");
        const qsizetype before = backend.requestCount();
        run({u"14"_s, u"15"_s});
        EXPECT_EQ(backend.requestCount() - before, 1) << status;
    }
    EXPECT_TRUE(holdups.isEmpty());
    EXPECT_TRUE(waits.isEmpty());
}

TEST_F(ChatTruncationDeletion, ARefusedSessionIsToldOnceAndTheCutWaitsForTheNextSignIn)
{
    // Only the old token is refused; a request with any other token falls through to the 200
    // below.
    backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").when([](const auto& request) {
        return request.header("Authorization") == "Bearer token-1";
    }).reply(401, "{}");
    backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").reply(200, "{}");
    // The first wait follows the 401. The loop then keeps waiting without sending until the fourth
    // wait brings the new token, which makes two requests in all.
    onWait = [](qsizetype count) {
        // Signed out by the refusal, then the same user signs in again after a few waits.
        if (count == 1)
            WyvraDataService::setAuthToken(std::nullopt);
        if (count == 4)
            WyvraDataService::setAuthToken(u"token-2"_s);
    };
    run({u"14"_s});
    const auto sent = backend.requests("DELETE", u"/api/v1/ai/sessions/9/messages/14"_s);
    ASSERT_EQ(sent.size(), 2) << "nothing is sent while signed out";
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-2");
    EXPECT_EQ(holdups, QList<Holdup>{Holdup::signedOut});
}

TEST_F(ChatTruncationDeletion, AnotherAccountEndsAHeldUpCut)
{
    // A 403 is reported as signed out, just like a 401. One request is expected, so the refused
    // token is not tried again during the waits.
    backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").reply(403, "{}");
    onWait = [](qsizetype count) {
        if (count == 2)
            WyvraDataService::setCurrentUserId(u"8"_s);
    };
    run({u"14"_s});
    EXPECT_EQ(backend.requests("DELETE", u"/api/v1/ai/sessions/9/messages/14"_s).size(), 1);
    EXPECT_EQ(holdups, QList<Holdup>{Holdup::signedOut});
}

TEST_F(ChatTruncationDeletion, WithoutATokenNothingIsSentAndCancellingStopsTheLoop)
{
    WyvraDataService::setAuthToken(std::nullopt);
    // Has to return by itself, since no onWait is set that could sign in or cancel.
    run({u"14"_s});
    EXPECT_EQ(backend.requestCount(), 0);

    signIn(u"token-1"_s);
    backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").reply(503, "{}");
    platform::UrlCancelToken cancel;
    // Each 503 is followed by a wait, so cancelling in the third wait leaves exactly three
    // requests.
    onWait = [cancel](qsizetype count) {
        if (count == 3)
            cancel.cancel();
    };
    run({u"14"_s}, cancel);
    EXPECT_EQ(backend.requestCount(), 3);
    EXPECT_EQ(holdups, QList<Holdup>{Holdup::offline});
}

TEST_F(ChatTruncationDeletion, TheSessionsLaterWritesWaitBehindTheDeletionAndNoIdsQueueNothing)
{
    ChatTurnSync& sync = ChatTurnSync::shared();
    sync.enqueue(9, {}, [](Holdup) {});
    EXPECT_EQ(sync.pending(9), 0);
    backend.on("DELETE", "/api/v1/ai/sessions/9/messages/14").reply(200, "{}").delay(150);
    backend.on("POST", "/api/v1/ai/sessions/9/messages").reply(201, "{}");
    sync.enqueue(9, {u"14"_s}, [](Holdup) {});
    // The check runs when the queued write gets its turn; by then the deletion must already have
    // reached the backend.
    sync.submit(9, [this]() -> QCoro::Task<void> {
        EXPECT_EQ(backend.requests("DELETE", u"/api/v1/ai/sessions/9/messages/14"_s).size(), 1);
        co_return;
    });
    // The deletion counts as pending along with the write behind it.
    EXPECT_EQ(sync.pending(9), 2);
    await(sync.settle(9, 5s));
    EXPECT_EQ(sync.pending(9), 0);
}

} // namespace
} // namespace wyvra
