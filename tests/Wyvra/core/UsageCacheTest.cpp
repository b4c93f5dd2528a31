/*
 * Checks that usage asks share one stored snapshot and one request in flight. The tests set routes
 * on a fake backend, move a manual clock and count the requests that reached it, which shows
 * whether an ask was served from the cache. The cache and the back-off belong to the process, so
 * the fixture resets both around each test. fetchUsage, usageSnapshot and usageRows are three
 * views of the same fetch and differ in how they show a failure.
 */
#include "Wyvra/core/UsageCache.h"

#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/core/UsageApi.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"
#include "tests/support/ManualClock.h"

#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using BackendClient::UsageResult;
using BackendClient::UsageRow;
using BackendClient::UsageSnapshot;
using Kind = UsageResult::Kind;
using testing::await;
using Route = testing::FakeBackend::Route;

constexpr auto usageBody =
    R"({"usage":[{"provider":"openai","requestsCount":3,"tokensCount":120,"dayBucket":"2025-01-01"}],)"
    R"("models":[{"provider":"openai","model":"gpt-4o","requestsCount":3,"tokensCount":120}]})";

// The body names no image counts, so both are nothing in the row.
const UsageSnapshot expectedSnapshot{
    {{u"openai"_s, 3, 120, u"2025-01-01"_s, std::nullopt, std::nullopt}},
    {{u"openai"_s, u"gpt-4o"_s, 3, 120}},
};

class UsageCacheTest : public testing::BackendTestFixture {
protected:
    // The cache is reached through shared() and would otherwise still hold an earlier test's
    // snapshot, which could be served without a request.
    UsageCacheTest()
    {
        UsageCache::shared().resetForTesting();
        BackendReachability::resetForTesting();
        signIn(u"tok"_s);
    }
    ~UsageCacheTest() override
    {
        UsageCache::shared().resetForTesting();
        BackendReachability::resetForTesting();
    }

    UsageResult fetch(bool force = false) { return await(BackendClient::fetchUsage(force)); }
    qsizetype usageRequests() const { return backend.requests("GET", "/api/v1/usage/me").size(); }
    // Returns the route so that a test can limit it, as the failures test does with times(1).
    Route& answerUsage() { return backend.on("GET", "/api/v1/usage/me").reply(200, usageBody); }

    // Time moves only when a test advances it, so the 20-second limit can be hit to the
    // millisecond without waiting.
    testing::ScopedManualClock clock;
};

TEST_F(UsageCacheTest, AsksWithinTwentySecondsOfASuccessShareOneRequest)
{
    answerUsage();

    EXPECT_EQ(fetch(), UsageResult::success(expectedSnapshot));
    // At 19.999 s the snapshot is still served; one more millisecond makes it exactly 20 s old,
    // and the next ask fetches.
    clock->advance(19.999);
    EXPECT_EQ(fetch(), UsageResult::success(expectedSnapshot));
    EXPECT_EQ(usageRequests(), 1);

    clock->advance(0.001);
    EXPECT_EQ(fetch(), UsageResult::success(expectedSnapshot));
    EXPECT_EQ(usageRequests(), 2) << "a snapshot exactly 20 s old is no longer fresh";

    // This is 25 s after the first success but 5 s after the second, so nothing is fetched. The 16
    // s that follow make it 21 s, and the third request goes out.
    clock->advance(5);
    fetch();
    EXPECT_EQ(usageRequests(), 2) << "the window starts again at each success";
    clock->advance(16);
    fetch();
    EXPECT_EQ(usageRequests(), 3);
}

TEST_F(UsageCacheTest, AForcedAskFetchesEvenWhileTheSnapshotIsFresh)
{
    answerUsage();
    fetch();
    EXPECT_TRUE(fetch(true).isSuccess());
    EXPECT_EQ(usageRequests(), 2);
}

TEST_F(UsageCacheTest, AsksDuringAFetchJoinItForced)
{
    answerUsage();

    // A QCoro task starts running when it is made, so the first request is under way before the
    // others ask. None is awaited until all four exist; awaiting one earlier would let the fetch
    // finish, and the rest would not join it.
    QCoro::Task<UsageResult> first = BackendClient::fetchUsage(false);
    QCoro::Task<UsageResult> forced = BackendClient::fetchUsage(true);
    QCoro::Task<std::optional<UsageSnapshot>> snapshot = BackendClient::usageSnapshot(true);
    QCoro::Task<QList<UsageRow>> rows = BackendClient::usageRows(false);

    EXPECT_EQ(await(std::move(forced)), UsageResult::success(expectedSnapshot));
    EXPECT_EQ(await(std::move(first)), UsageResult::success(expectedSnapshot));
    EXPECT_EQ(await(std::move(snapshot)), expectedSnapshot);
    EXPECT_EQ(await(std::move(rows)), expectedSnapshot.usage);
    EXPECT_EQ(usageRequests(), 1);

    fetch();
    EXPECT_EQ(usageRequests(), 1) << "the shared fetch stored its success";
}

TEST_F(UsageCacheTest, AskersOfAFailedFetchAllGetItsFailure)
{
    backend.on("GET", "/api/v1/usage/me").reply(502, "{}");

    QCoro::Task<UsageResult> first = BackendClient::fetchUsage(false);
    QCoro::Task<std::optional<UsageSnapshot>> snapshot = BackendClient::usageSnapshot(false);
    QCoro::Task<QList<UsageRow>> rows = BackendClient::usageRows(true);

    // The same 502 shows in three ways: as a kind, as nothing and as an empty list. Through
    // usageRows alone a failure looks like no usage.
    EXPECT_EQ(await(std::move(first)).kind, Kind::unavailable);
    EXPECT_EQ(await(std::move(snapshot)), std::nullopt);
    EXPECT_EQ(await(std::move(rows)), QList<UsageRow>{});
    EXPECT_EQ(usageRequests(), 1);
}

TEST_F(UsageCacheTest, AfterInvalidationTheNextAskFetches)
{
    answerUsage();
    fetch();
    // One second is far inside the 20 s window, so the second request can only come from the
    // invalidation.
    clock->advance(1);
    BackendClient::invalidateUsage();
    EXPECT_TRUE(fetch().isSuccess());
    EXPECT_EQ(usageRequests(), 2);
}

TEST_F(UsageCacheTest, InvalidationFromAnotherThreadReachesTheCache)
{
    answerUsage();
    fetch();
    std::thread([] { BackendClient::invalidateUsage(); }).join();
    // The other thread's call takes effect through the posted queue; without delivering it, the
    // next ask could still be served from the old snapshot.
    ASSERT_TRUE(deliverPosted());
    fetch();
    EXPECT_EQ(usageRequests(), 2);
}

TEST_F(UsageCacheTest, AFetchInFlightStillStoresItsSuccessAfterInvalidation)
{
    answerUsage();
    QCoro::Task<UsageResult> inFlight = BackendClient::fetchUsage(false);
    // Invalidating drops what is stored, not the fetch under way: its success is stored afterwards
    // and serves the next ask, so one request is sent in all.
    BackendClient::invalidateUsage();
    EXPECT_TRUE(await(std::move(inFlight)).isSuccess());

    fetch();
    EXPECT_EQ(usageRequests(), 1);
}

// One way for the backend to fail: answer sets up the route, kind is what the asker must get.
struct Failure {
    const char* name;
    std::function<void(Route&)> answer;
    Kind kind;
};

TEST_F(UsageCacheTest, FailuresNeitherReplaceTheSnapshotNorAreKept)
{
    const Failure failures[] = {
        {"401", [](Route& route) { route.reply(401, R"({"code":"session_revoked"})"); }, Kind::unauthorized},
        {"403", [](Route& route) { route.reply(403, "{}"); }, Kind::otherError},
        {"502", [](Route& route) { route.reply(502, "{}"); }, Kind::unavailable},
        {"offline", [](Route& route) { route.dropConnection(); }, Kind::networkError},
        {"undecodable", [](Route& route) { route.reply(200, R"({"usage":[{"provider":"openai"}]})"); }, Kind::otherError},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        UsageCache::shared().resetForTesting();
        backend.clearRoutes();
        backend.clearRequests();
        // The first request uses up this route, and the later ones fall to the failing route set
        // next.
        answerUsage().times(1);
        failure.answer(backend.on("GET", "/api/v1/usage/me"));

        ASSERT_TRUE(fetch().isSuccess());
        clock->advance(5);
        EXPECT_EQ(fetch(true).kind, failure.kind);
        EXPECT_EQ(fetch(), UsageResult::success(expectedSnapshot)) << "the earlier success is still served";
        EXPECT_EQ(usageRequests(), 2);

        // With the snapshot gone, both asks go to the backend and fail: two requests so far and
        // two more make four. A failure that was kept would leave the count at three.
        BackendClient::invalidateUsage();
        EXPECT_EQ(fetch().kind, failure.kind);
        EXPECT_EQ(fetch().kind, failure.kind);
        EXPECT_EQ(usageRequests(), 4) << "a failure is fetched again at once";
    }
}

} // namespace
} // namespace wyvra
