/*
 * Checks the voice history, a list kept per user in the app group's storage and, with cloud sync
 * on, mirrored to a backend. The tests record, delete, clear, push and pull through the store,
 * then look at the loaded list, the raw stored JSON or the requests that a fake backend received.
 * Time comes from a manual clock, so dates and order are exact. The last test runs a merge and a
 * record on two threads.
 */
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/voice/VoiceHistoryStore.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace History = VoiceHistoryStore;
namespace data = WyvraDataService;

class VoiceHistoryStoreTest : public testing::BackendTestFixture {
protected:
    VoiceHistoryStoreTest()
    {
        // The back-off state is shared by the whole process; left over from another test it would
        // hold back the requests here.
        BackendReachability::resetForTesting();
        // The user id is part of the storage key, which is why stored() reads the entry ending in
        // u42.
        data::setCurrentUserId(u"42"_s);
    }
    ~VoiceHistoryStoreTest() override { BackendReachability::resetForTesting(); }

    // Sending needs a signed-in user and the sync switch; the token comes back in the
    // Authorization header that a test checks.
    void syncOn()
    {
        signIn(u"token-1"_s);
        data::setVoiceHistoryCloudSync(true);
    }
    // Reads the JSON beneath the store, so the stored format is checked and not just the round
    // trip. A missing value gives an empty array.
    QJsonArray stored() { return QJsonDocument::fromJson(suite().data(u"wyvra_voice_history_u42"_s).value_or(QByteArray())).array(); }
    static QByteArray row(const QString& serverId, const std::optional<QString>& client, const QString& text,
                          const QString& createdAt)
    {
        QJsonObject o{{u"id"_s, serverId}, {u"transcript"_s, text}, {u"action"_s, u"ask"_s}, {u"createdAt"_s, createdAt}};
        // Without a client id the field is left out altogether, as for an entry that has no id
        // from a client.
        if (client)
            o.insert(u"clientUuid"_s, *client);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    // Each call sets up one reply, so a test can line up a different answer for its next pull. No
    // rows gives an empty entries array, not a malformed body.
    void servePull(const QList<QByteArray>& rows, int status = 200)
    {
        backend.on("GET", "/api/v1/voice").reply(status, "{\"entries\":[" + rows.join(',') + "]}").times(1);
    }
    testing::ScopedManualClock clock;
};

TEST_F(VoiceHistoryStoreTest, RecordingKeepsTheNewest100)
{
    // Text of white space alone is not recorded, and the caller gets an empty optional.
    EXPECT_FALSE(History::record(u" \n "_s, u"ask"_s, std::nullopt, u"en-US"_s));
    const auto first = History::record(u"  call mum\n"_s, u"ask"_s, u"Calling"_s, u"en-US"_s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->transcript, u"call mum"_s);
    const QJsonObject json = stored().first().toObject();
    // The id is stored in upper case without braces, while the backend is sent the same id in
    // lower case.
    EXPECT_EQ(json.value(u"id"_s).toString(), first->id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json.value(u"result"_s).toString(), u"Calling"_s);
    EXPECT_NEAR(json.value(u"createdAt"_s).toDouble(), 757425600.0, 0.01); // 2025-01-01 12:00, counted from 2001
    EXPECT_EQ(History::load(), QList{*first});

    // Saving switched off stores nothing; a switch that is not a bool counts as on.
    data::setVoiceHistorySave(false);
    EXPECT_FALSE(History::record(u"not kept"_s, u"ask"_s, std::nullopt, u"en"_s));
    suite().setString(u"wyvra_voice_history_save"_s, u"no"_s);
    EXPECT_TRUE(History::record(u"kept"_s, u"ask"_s, std::nullopt, u"en"_s));

    // With the two entries from above this makes 102, so the two oldest fall out. The clock moves
    // a second each time to give each entry its own date.
    for (int i = 0; i < 100; ++i) {
        clock.clock().advance(1);
        History::record(u"entry %1"_s.arg(i), u"ask"_s, std::nullopt, u"en"_s);
    }
    const auto entries = History::load();
    ASSERT_EQ(entries.size(), 100);
    EXPECT_EQ(entries.first().transcript, u"entry 99"_s);
    EXPECT_EQ(entries.last().transcript, u"entry 0"_s); // "call mum" and "kept" are gone
    EXPECT_TRUE(backend.requests().isEmpty()); // cloud sync is off
}

TEST_F(VoiceHistoryStoreTest, WithCloudSyncChangesGoToTheBackend)
{
    syncOn();
    backend.on("POST", "/api/v1/voice").reply(201, "{}");
    backend.on("DELETE", QRegularExpression(u"^/api/v1/voice.*"_s)).reply(200, "{}");
    const auto entry = History::record(u"note the milk"_s, u"dictate"_s, std::nullopt, u"en-IN"_s);
    // record() does not wait for the request, so the test has to.
    ASSERT_TRUE(backend.waitForRequests(1));
    const auto post = backend.requests().first();
    EXPECT_EQ(post.header("Authorization"), "Bearer token-1");
    // The whole object is compared, so an extra field would fail: the missing result is left out
    // and the date is not sent.
    EXPECT_EQ(post.json().object(), (QJsonObject{{u"clientUuid"_s, entry->id.toString(QUuid::WithoutBraces).toLower()},
                                                {u"transcript"_s, u"note the milk"_s},
                                                {u"action"_s, u"dictate"_s},
                                                {u"locale"_s, u"en-IN"_s}}));

    // An id that is not there: the list is written unchanged and the backend is told all the same.
    const QUuid other = QUuid::createUuid();
    History::deleteEntry(other);
    ASSERT_TRUE(backend.waitForRequests(2));
    EXPECT_EQ(backend.requests().last().path, u"/api/v1/voice/by-uuid/"_s + other.toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(History::load().size(), 1);

    History::clearAll();
    ASSERT_TRUE(backend.waitForRequests(3));
    EXPECT_EQ(backend.requests().last().method, "DELETE");
    EXPECT_EQ(backend.requests().last().path, u"/api/v1/voice"_s);
    EXPECT_TRUE(History::load().isEmpty());

    // Sync off: clearing stays on this computer.
    History::record(u"again"_s, u"ask"_s, std::nullopt, u"en"_s);
    // The new entry is itself posted as the fourth request; waiting for it here keeps it from
    // being mistaken for one made by clearAll().
    ASSERT_TRUE(backend.waitForRequests(4));
    data::setVoiceHistoryCloudSync(false);
    History::clearAll();
    // Lets queued work run, so that a request sent by mistake would show up in the count.
    testing::deliverPosted();
    EXPECT_EQ(backend.requests().size(), 4);
}

TEST_F(VoiceHistoryStoreTest, APullMergesTheServersRowsNewestFirst)
{
    syncOn();
    const auto older = History::record(u"older"_s, u"ask"_s, std::nullopt, u"en"_s);
    clock.clock().advance(60);
    const auto newer = History::record(u"newer"_s, u"ask"_s, std::nullopt, u"en"_s);
    backend.on("POST", "/api/v1/voice").reply(201, "{}");
    testing::await(History::pushAllToCloud());
    EXPECT_EQ(backend.requests("POST", "/api/v1/voice").size(), 4); // two recorded, then both pushed

    clock.clock().advance(60); // the pull comes a minute after the newer entry
    const QString olderId = older->id.toString(QUuid::WithoutBraces).toLower();
    // The first row carries the id of a local entry, the second has no client id, and the third
    // has one that is no UUID and a date that cannot be read.
    const QList<QByteArray> rows{row(u"1"_s, olderId, u"older, corrected"_s, u"2025-01-02T10:00:00Z"_s),
                                 row(u"2"_s, std::nullopt, u"from the phone"_s, u"2024-12-31T10:00:00.250Z"_s),
                                 row(u"3"_s, u"not-a-uuid"_s, u"someday"_s, u"yesterday"_s)};
    servePull(rows);
    testing::await(History::pullFromCloud());
    // By date: the corrected row is from 2 January, "someday" gets the pull's time of 12:02 on 1
    // January, "newer" was recorded at 12:01, and the phone's row is from 31 December.
    auto entries = History::load();
    QStringList texts;
    for (const auto& e : entries)
        texts << e.transcript;
    // The corrected row replaced the local one with its date; "yesterday" became the time of the pull.
    EXPECT_EQ(texts, (QStringList{u"older, corrected"_s, u"someday"_s, u"newer"_s, u"from the phone"_s}));
    EXPECT_EQ(entries.first().id, older->id);
    EXPECT_EQ(entries[3].createdAt, QDateTime(QDate(2024, 12, 31), QTime(10, 0, 0, 250), Qt::UTC));

    // The same rows again: rows without a usable client id keep their ids, nothing piles up.
    servePull(rows);
    testing::await(History::pullFromCloud());
    EXPECT_EQ(History::load().size(), 4);
    EXPECT_EQ(History::load(), entries);
}

TEST_F(VoiceHistoryStoreTest, FailedPullsChangeNothingAndServerErrorsBackOff)
{
    syncOn();
    History::record(u"kept"_s, u"ask"_s, std::nullopt, u"en"_s);
    backend.on("POST", "/api/v1/voice").reply(201, "{}");
    ASSERT_TRUE(backend.waitForRequests(1));
    const auto before = History::load();
    // Both bodies arrive with status 200 but have the wrong shape: an id that is a number, and an
    // array where an object is expected. Neither may touch the local list.
    for (const QByteArray& body : {QByteArray(R"({"entries":[{"id":7,"transcript":"x","action":"a","createdAt":"2025-01-01T00:00:00Z"}]})"),
                                   QByteArray("[]")}) {
        backend.on("GET", "/api/v1/voice").reply(200, body).times(1);
        testing::await(History::pullFromCloud());
        EXPECT_EQ(History::load(), before);
    }
    // A 404 is an answer from a working server and starts no back-off; the 503 below does.
    servePull({}, 404);
    testing::await(History::pullFromCloud());
    EXPECT_FALSE(BackendReachability::isBackingOff());
    servePull({}, 503);
    testing::await(History::pullFromCloud());
    EXPECT_TRUE(BackendReachability::isBackingOff());
    const auto count = backend.requests().size();
    // Both calls still finish while backing off, or await() would not return; they just send
    // nothing.
    testing::await(History::pushAllToCloud());
    testing::await(History::pullFromCloud());
    EXPECT_EQ(backend.requests().size(), count); // nothing goes out while backing off
    EXPECT_EQ(History::load(), before);
}

TEST_F(VoiceHistoryStoreTest, ARecordDuringAMergeIsNotLost)
{
    // Another thread records while a merge has read the list and not yet written it back: the
    // record waits for the merge (given up to 300 ms), so the merge cannot write over it.
    std::thread recorder;
    // Written by the recorder and polled by the merging thread, so it has to be atomic.
    std::atomic<bool> recorded = false;
    // The hook runs inside merge(), between its read and its write.
    History::mergeReadHook() = [&] {
        recorder = std::thread([&] {
            History::record(u"said meanwhile"_s, u"ask"_s, std::nullopt, u"en"_s);
            recorded = true;
        });
        // Joining the recorder here would deadlock, since it waits for the merge that is running
        // this hook. The loop gives up after 30 * 10 ms; a record that did not wait would finish
        // within that time and then be overwritten.
        for (int i = 0; i < 30 && !recorded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    History::merge({});
    // The hook refers to local variables of this test, so it must not outlast them.
    History::mergeReadHook() = nullptr;
    // The record is sure to be in the list after the join, not when merge() returns.
    recorder.join();
    ASSERT_EQ(History::load().size(), 1);
    EXPECT_EQ(History::load().first().transcript, u"said meanwhile"_s);
}

} // namespace
} // namespace wyvra
