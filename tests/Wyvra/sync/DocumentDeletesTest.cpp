#include "Wyvra/sync/DocumentDeletes.h"

#include "Wyvra/sync/SyncRequests.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::LibrarySync {
namespace {

class DocumentDeletesTest : public testing::BackendTestFixture {
protected:
    DocumentDeletesTest()
    {
        WyvraDataService::setCurrentUserId(u"5"_s);
        signIn(u"token-5"_s);
    }

    static QString path(const QUuid& id) { return u"/api/v1"_s + documentPath(id); }
    QStringList stored(const QString& scope = u"u5"_s)
    {
        return standardDefaults().stringArray(QString::fromLatin1(deleteQueueKeyPrefix) + scope).value_or(QStringList());
    }

    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
};

TEST_F(DocumentDeletesTest, ConfirmedAndMissingDocumentsLeaveTheQueueOthersStay)
{
    backend.on("DELETE", path(a)).reply(200, "{}");
    backend.on("DELETE", path(b)).reply(500, "{}");
    backend.on("DELETE", path(c)).reply(404, "{}");
    standardDefaults().setStringArray(u"wyvra_doc_delete_queue_u5"_s, {uuidText(a), uuidText(b)});
    testing::await(deleteDocument(c));
    EXPECT_EQ(stored(), QStringList{uuidText(b)});
    ASSERT_EQ(backend.requestCount(), 3);
    EXPECT_EQ(backend.requests()[0].header("Authorization"), "Bearer token-5");
    EXPECT_EQ(backend.requests()[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(backend.requests()[0].body.isEmpty());
    EXPECT_TRUE(isQueuedForDelete(b));
    EXPECT_FALSE(isQueuedForDelete(a));

    // The next run tries what stayed.
    backend.clearRoutes();
    backend.on("DELETE", path(b)).reply(204);
    testing::await(processDeleteQueue());
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(DocumentDeletesTest, ADocumentDeletedTwiceIsQueuedOnce)
{
    backend.on("DELETE", path(a)).reply(503, "{}");
    testing::await(deleteDocument(a));
    testing::await(deleteDocument(a));
    EXPECT_EQ(stored(), QStringList{uuidText(a)});
}

TEST_F(DocumentDeletesTest, WithoutASessionNothingIsSentAndEverythingStays)
{
    WyvraDataService::setAuthToken(QString());
    testing::await(deleteDocument(a));
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_EQ(stored(), QStringList{uuidText(a)});
}

TEST_F(DocumentDeletesTest, ADeleteDuringARunStaysForItsOwnRun)
{
    backend.on("DELETE", path(a)).reply(200, "{}").delay(300);
    backend.on("DELETE", path(b)).reply(500, "{}");
    auto first = deleteDocument(a);
    ASSERT_TRUE(backend.waitForRequests(1));
    auto second = deleteDocument(b); // queued while the first run waits
    testing::await(std::move(second));
    testing::await(std::move(first));
    // The first run removed its own id after a fresh read; the second's stays (its server failed).
    EXPECT_EQ(stored(), QStringList{uuidText(b)});
}

TEST_F(DocumentDeletesTest, AnotherUserDuringARunStopsItWithoutRecordingTheReply)
{
    backend.on("DELETE", path(a)).reply(200, "{}").delay(300);
    backend.on("DELETE", path(b)).reply(200, "{}");
    standardDefaults().setStringArray(u"wyvra_doc_delete_queue_u5"_s, {uuidText(a), uuidText(b)});
    auto run = processDeleteQueue();
    ASSERT_TRUE(backend.waitForRequests(1));
    WyvraDataService::setCurrentUserId(u"6"_s);
    testing::await(std::move(run));
    EXPECT_EQ(backend.requestCount(), 1);
    EXPECT_EQ(stored(u"u5"_s), (QStringList{uuidText(a), uuidText(b)}));
}

TEST_F(DocumentDeletesTest, AQueuedTextThatIsNoUuidIsNeverSent)
{
    backend.on("DELETE", path(a)).reply(200, "{}");
    standardDefaults().setStringArray(u"wyvra_doc_delete_queue_u5"_s,
                                      {u"../../auth/me"_s, u"{"_s + uuidText(a) + u"}"_s, uuidText(a)});
    testing::await(processDeleteQueue());
    ASSERT_EQ(backend.requestCount(), 1);
    EXPECT_EQ(backend.requests()[0].path, path(a));
    EXPECT_TRUE(stored().isEmpty());
}

} // namespace
} // namespace wyvra::LibrarySync
