/*
 * Checks how the chat list service fetches, caches and deletes chats against a fake backend. A
 * test seeds the cache entry or the routes, awaits a call, then looks at the result, the cached
 * data or the requests sent. The cache sits in the standard defaults under a key that ends in the
 * user id, so tests can read and write it without going through the service. A failed fetch
 * throws, while a failed deletion comes back as an outcome value.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/ChatSessionsService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

// Chat 1 is the user's own; chat 2 is shared and the user is only a member. Deleting everything
// must therefore delete the first but leave the second.
const QByteArray twoChats = R"([{"id":1,"title":"Mine","message_count":2,"created_at":"c","updated_at":"u"},
    {"id":2,"title":"Theirs","lastMessage":"hi","message_count":5,"is_shared":true,"my_role":"member","created_at":"c","updated_at":"u"}])";

class ChatSessionsServiceTest : public testing::BackendTestFixture {
protected:
    ChatSessionsServiceTest()
    {
        // The id gives the cache key its ending, hence the "_u7" in the keys below.
        WyvraDataService::setCurrentUserId(u"7"_s);
        signIn(u"token-7"_s);
    }
    // Reads through the service, so it also shows that the stored bytes can still be decoded.
    QList<qint64> cachedIds()
    {
        QList<qint64> ids;
        for (const ChatSessionSummary& row : service.cachedSessions())
            ids.append(row.id);
        return ids;
    }
    // Replaces the raw entry without asking the service, as if an earlier fetch had stored it.
    void cache(const QByteArray& body) { standardDefaults().setData(u"wyvra_chat_sessions_cache_u7"_s, body); }
    // Returns the FetchError that the call throws. No exception and an exception of another type
    // both give nullopt, so the caller's ASSERT fails in either case.
    template <typename Call>
    std::optional<ChatSessionsService::FetchError> fetchError(Call call)
    {
        try {
            call();
        } catch (const ChatSessionsService::FetchError& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }

    ChatSessionsService service;
};

TEST_F(ChatSessionsServiceTest, AFetchedListIsCachedAsReceived)
{
    backend.on("GET", "/api/v1/ai/sessions").reply(200, twoChats);
    const QList<ChatSessionSummary> list = await(service.fetchSessions());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].lastMessage, u"hi"_s);
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token-7");
    // The entry holds the body byte for byte, not the rows encoded again.
    EXPECT_EQ(standardDefaults().data(u"wyvra_chat_sessions_cache_u7"_s), twoChats);
    EXPECT_EQ(cachedIds(), (QList<qint64>{1, 2}));
}

TEST_F(ChatSessionsServiceTest, AListArrivingAfterTheAccountChangedIsNotCachedForTheNewOne)
{
    backend.on("GET", "/api/v1/ai/sessions").handle([](const testing::FakeBackend::Request&) {
        // Runs while the fetch is waiting for its answer, so the user is 7 when it starts and 8
        // when the list arrives.
        WyvraDataService::setCurrentUserId(u"8"_s);
        testing::FakeBackend::Response response;
        response.body = twoChats;
        return response;
    });
    const auto error = fetchError([&] { await(service.fetchSessions()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ChatSessionsService::FetchError::Kind::notSignedIn);
    // Neither account gets the list: it doesn't belong to 8, and 7 is no longer the current user.
    EXPECT_FALSE(standardDefaults().data(u"wyvra_chat_sessions_cache_u8"_s));
    EXPECT_FALSE(standardDefaults().data(u"wyvra_chat_sessions_cache_u7"_s));
}

TEST_F(ChatSessionsServiceTest, FailedFetchesKeepTheCache)
{
    cache(twoChats);
    // Answers a single request, so that the route registered next can serve the following one.
    backend.on("GET", "/api/v1/ai/sessions").reply(404, "{}").times(1);
    const auto notFound = fetchError([this] { await(service.fetchSessions()); });
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->kind, ChatSessionsService::FetchError::Kind::http);
    EXPECT_EQ(notFound->status, 404);

    // The row has no title, which makes the list undecodable although the status is 200.
    backend.on("GET", "/api/v1/ai/sessions").reply(200, R"([{"id":3,"message_count":1,"created_at":"c","updated_at":"u"}])").times(1);
    EXPECT_THROW(await(service.fetchSessions()), ChatSessionsService::DecodeError);
    // Neither the 404 nor the undecodable body has touched the earlier entry.
    EXPECT_EQ(cachedIds(), (QList<qint64>{1, 2}));

    // A status below 400 is read as a list.
    backend.on("GET", "/api/v1/ai/sessions").reply(399, "[]");
    EXPECT_TRUE(await(service.fetchSessions()).isEmpty());

    // Only the token is removed. The user id is still set, so a missing token alone is enough to
    // count as signed out.
    WyvraDataService::setAuthToken(std::nullopt);
    const auto signedOut = fetchError([this] { await(service.fetchSessions()); });
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(signedOut->kind, ChatSessionsService::FetchError::Kind::notSignedIn);
}

TEST_F(ChatSessionsServiceTest, ADeletedChatLeavesTheCacheAndARefusedOneStays)
{
    cache(twoChats);
    // A refusal must leave the row cached, as the chat still exists. The second route then lets
    // the same deletion succeed.
    backend.on("DELETE", "/api/v1/ai/sessions/2").reply(403, R"({"message":"no"})").times(1);
    const auto refused = await(service.deleteSession(2));
    EXPECT_EQ(refused.kind, ChatSessionsService::DeleteOutcome::Kind::refused);
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(refused.message().isEmpty());
    EXPECT_EQ(cachedIds(), (QList<qint64>{1, 2}));

    backend.on("DELETE", "/api/v1/ai/sessions/2").reply(200, "{}");
    EXPECT_TRUE(await(service.deleteSession(2)).succeeded());
    EXPECT_EQ(cachedIds(), QList<qint64>{1});
    // Rewritten by the removal: camel-case keys that read back.
    EXPECT_TRUE(standardDefaults().data(u"wyvra_chat_sessions_cache_u7"_s)->contains("messageCount"));

    // Already gone on the backend counts as deleted.
    backend.on("DELETE", "/api/v1/ai/sessions/1").reply(404, "{}");
    EXPECT_TRUE(await(service.deleteSession(1)).succeeded());
    EXPECT_TRUE(cachedIds().isEmpty());
}

TEST_F(ChatSessionsServiceTest, WithoutATokenOrAnAnswerNothingIsDeleted)
{
    cache(twoChats);
    // The connection drops without a status, so nothing confirms the deletion and the row stays.
    backend.on("DELETE", "/api/v1/ai/sessions/1").dropConnection();
    EXPECT_EQ(await(service.deleteSession(1)).kind, ChatSessionsService::DeleteOutcome::Kind::unreachable);
    EXPECT_EQ(cachedIds(), (QList<qint64>{1, 2}));

    WyvraDataService::setAuthToken(std::nullopt);
    const qsizetype sent = backend.requestCount();
    EXPECT_EQ(await(service.deleteSession(1)).kind, ChatSessionsService::DeleteOutcome::Kind::notSignedIn);
    // An unchanged count shows that the missing token was noticed before anything was sent.
    EXPECT_EQ(backend.requestCount(), sent);
    EXPECT_EQ(cachedIds(), (QList<qint64>{1, 2}));
}

TEST_F(ChatSessionsServiceTest, DeletingAllUsesTheBulkRequestWhenItWorks)
{
    cache(twoChats);
    backend.on("DELETE", "/api/v1/ai/sessions").reply(200, "{}");
    const auto outcome = await(service.deleteAllSessions());
    EXPECT_TRUE(outcome.succeeded);
    // The whole entry is gone, not merely replaced by an empty list.
    EXPECT_FALSE(standardDefaults().data(u"wyvra_chat_sessions_cache_u7"_s));
}

TEST_F(ChatSessionsServiceTest, ABulkRequestTheBackendDoesNotKnowFallsBackToOneByOne)
{
    cache(twoChats);
    backend.on("DELETE", "/api/v1/ai/sessions").reply(404, "{}");
    backend.on("GET", "/api/v1/ai/sessions").reply(200, R"([
        {"id":1,"title":"a","message_count":1,"created_at":"c","updated_at":"u"}])");
    // The fallback fetches the list, finds chat 1 and tries it once. The 500 puts its id among the
    // failed ones. A 404 here would have counted as deleted, unlike the 404 on the bulk route.
    backend.on("DELETE", "/api/v1/ai/sessions/1").reply(500, "{}");
    const auto outcome = await(service.deleteAllSessions());
    EXPECT_FALSE(outcome.succeeded) << "a 404 on the bulk route deleted nothing";
    EXPECT_EQ(outcome.failedIds, QList<qint64>{1});
    EXPECT_EQ(backend.requests("DELETE", "/api/v1/ai/sessions/1").size(), 1);
}

TEST_F(ChatSessionsServiceTest, DeletingAllOneByOneDeletesOwnChatsLeavesOthersAndReportsWhatFailed)
{
    cache(twoChats);
    // A server error on the bulk route leads to the one-by-one way too, not only a 404.
    backend.on("DELETE", "/api/v1/ai/sessions").reply(500, "{}");
    // Chats 1 and 5 are not shared and 2 is shared but owned, so these three are deleted. In 3 the
    // user is a member and 4 names no role, so both are left instead.
    backend.on("GET", "/api/v1/ai/sessions").reply(200, R"([
        {"id":1,"title":"a","message_count":1,"created_at":"c","updated_at":"u"},
        {"id":2,"title":"b","message_count":1,"is_shared":true,"my_role":"owner","created_at":"c","updated_at":"u"},
        {"id":3,"title":"c","message_count":1,"is_shared":true,"my_role":"member","created_at":"c","updated_at":"u"},
        {"id":4,"title":"d","message_count":1,"is_shared":true,"created_at":"c","updated_at":"u"},
        {"id":5,"title":"e","message_count":1,"created_at":"c","updated_at":"u"}])");
    backend.on("DELETE", "/api/v1/ai/sessions/1").reply(200, "{}");
    backend.on("DELETE", "/api/v1/ai/sessions/2").reply(200, "{}");
    backend.on("POST", "/api/v1/ai/shared/3/leave").reply(200, "{}");
    backend.on("POST", "/api/v1/ai/shared/4/leave").reply(200, "{}");
    backend.on("DELETE", "/api/v1/ai/sessions/5").reply(500, "{}");

    const auto outcome = await(service.deleteAllSessions());
    // One failure among five chats is enough for the whole outcome to count as failed.
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.failedIds, QList<qint64>{5});
    // The cache began with 1 and 2 and ends with 5, so what remains comes from the fetched list
    // and not from the old entry.
    EXPECT_EQ(cachedIds(), QList<qint64>{5}) << "what failed stays listed";
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/shared/3/leave").size(), 1);
    EXPECT_EQ(backend.requests("POST", "/api/v1/ai/shared/4/leave").size(), 1);
}

TEST_F(ChatSessionsServiceTest, DeletingAllFallsBackToTheCachedListAndFailsWithNothingToWorkThrough)
{
    backend.on("DELETE", "/api/v1/ai/sessions").reply(500, "{}");
    backend.on("GET", "/api/v1/ai/sessions").reply(500, "{}");
    // With no fetched list and nothing cached, there is no way to know what to delete, so this
    // must not be reported as a success.
    EXPECT_FALSE(await(service.deleteAllSessions()).succeeded);

    cache(twoChats);
    backend.on("DELETE", "/api/v1/ai/sessions/1").reply(200, "{}");
    backend.on("POST", "/api/v1/ai/shared/2/leave").reply(200, "{}");
    // The bulk request and the fetch still answer 500, so the cached rows are worked through: 1 is
    // deleted and 2 is left. With no failures, the entry is removed.
    EXPECT_TRUE(await(service.deleteAllSessions()).succeeded);
    EXPECT_FALSE(standardDefaults().data(u"wyvra_chat_sessions_cache_u7"_s));
}

} // namespace
} // namespace wyvra
