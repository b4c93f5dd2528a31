/*
 * Runs the sync service's uploads, pulls, deletes and whole passes against a local HTTP backend,
 * then checks the requests that arrived, the rows and ink state kept, and the flags in the
 * settings. The fixture installs its own database and a recording service as the shared ones and
 * signs in a test user, whose scope ends the name of each flag. A typical test stores rows, starts
 * a coroutine and awaits it. Where timing matters, the reply is delayed and the test acts once the
 * first request has arrived. A scripted reply is used before the backend's own answer, and a count
 * limits how often it serves.
 */
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/sync/DocumentDeletes.h"
#include "Wyvra/sync/StickerSync.h"
#include "Wyvra/sync/SyncRequests.h"
#include "platform/network/Hosts.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/sqlite/Database.h"
#include "platform/tasks/LongWorkPool.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/BoldText.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The sync as built, its apply step recording what the pull hands it.
struct RecordingSync final : LibrarySyncService {
    // Keeps the arguments and writes nothing to the library, so a pull leaves the rows as they
    // were. The returned value is what the pull takes as "something changed", which decides
    // whether the library notification is posted.
    bool applyServerDocuments(const QList<LibrarySync::RemoteDocument>& records, const QSet<QString>& queuedDeletes,
                              const QHash<QUuid, DocumentEntry>& local, const QString& scope) override
    {
        applied.append(records);
        deletesSeen = queuedDeletes;
        localSeen = local.size();
        scopeSeen = scope;
        // Has to be read here, while the apply step runs: the pull puts the switch back before it
        // returns, and a test looking afterwards would miss it.
        suppressedDuringApply = DocumentDatabase::shared().suppressAppGroupSync();
        return reportChange;
    }
    // Counts the call and fetches nothing, so a pull in these tests adds no ink requests of its
    // own.
    QCoro::Task<void> catchUpInk(QList<LibrarySync::RemoteDocument>, QString) override
    {
        ++catchUps;
        co_return;
    }
    // Records the document only. The ink state therefore stays as the refused upload left it, and
    // tests can check it.
    QCoro::Task<void> resolveInkConflict(QUuid id) override
    {
        conflicts.append(id);
        co_return;
    }
    // Counts the passes that really start, then runs the real one. Calls that are turned away or
    // folded into another pass do not reach this.
    QCoro::Task<void> runPass() override
    {
        ++passes;
        co_await LibrarySyncService::runPass();
    }
    QList<QUuid> conflicts;
    int passes = 0;
    QList<QList<LibrarySync::RemoteDocument>> applied;
    QSet<QString> deletesSeen;
    qsizetype localSeen = 0;
    QString scopeSeen;
    bool suppressedDuringApply = false;
    bool reportChange = false;
    int catchUps = 0;
};

// The database and the recording service are installed as the shared ones because code under test
// reaches them that way, as the recording apply step itself does.
class LibrarySyncTransfersTest : public testing::AppGroupFixture {
protected:
    LibrarySyncTransfersTest()
    {
        m_previousDatabase = DocumentDatabase::install(&database);
        m_previousSync = LibrarySyncService::install(&sync);
        token = local.signInForTesting(u"+15550100"_s, &account);
        WyvraDataService::setCurrentUserId(account);
        WyvraDataService::setAuthToken(token);
        // The scope belongs to the current user, so it is read after the user has been set. It
        // stays that of the test account even when a test switches to somebody else.
        scope = WyvraDataService::userScope();
    }
    ~LibrarySyncTransfersTest() override
    {
        // Done before the members go, so that the shared pointers never name a destroyed service
        // or database.
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(m_previousDatabase);
    }

    // Saves a row with a fixed creation time and a chosen update time, so that the order of
    // uploads can be foretold. The text comes from the title: "Note" gets "Note text".
    DocumentEntry stored(const QString& title, const QString& type = u"note"_s, qint64 updated = 1'700'000'000)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.type = type;
        entry.content = title + u" text"_s;
        entry.createdAt = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
        entry.updatedAt = QDateTime::fromSecsSinceEpoch(updated, Qt::UTC);
        EXPECT_TRUE(database.save(entry));
        return entry;
    }

    // A sketch with ink and no text. The row is first saved by the general helper and then
    // updated, and the returned entry matches what is stored.
    DocumentEntry drawn(const QString& title, QRectF bounds = QRectF(10, 10, 200, 40))
    {
        DocumentEntry entry = stored(title, u"sketch"_s);
        entry.content.clear();
        entry.sketchInk = testing::fakeDrawingData(bounds);
        EXPECT_TRUE(database.update(entry));
        return entry;
    }
    // Sets beforehand the flag that a reply or a pulled record with an ink revision would
    // otherwise set, so a test can start with a server known to keep ink.
    void keepsInk() { standardDefaults().setBool(u"wyvra_ink_sync_supported_v1_"_s + scope, true); }

    // The backend's live records, not a copy: a test can read what an upload left there or change
    // a record as another device would.
    QMap<QString, QJsonObject>& server() { return local.libraryDocuments(account); }
    testing::FakeBackend& backend() { return local.backend(); }
    // Holds the uploads since the last clearRequests(), so counts in a test start again from zero
    // after that call.
    QList<testing::FakeBackend::Request> posts() { return backend().requests("POST", u"/api/v1/documents"_s); }
    // Looks under the fixture's own scope, not that of whoever is signed in at the moment.
    bool flag(const char* prefix) { return standardDefaults().boolValue(QString::fromLatin1(prefix) + scope); }

    testing::LocalBackend local;
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    DocumentDatabase database;
    RecordingSync sync;
    QString account, token, scope;

private:
    DocumentDatabase* m_previousDatabase = nullptr;
    LibrarySyncService* m_previousSync = nullptr;
};

TEST_F(LibrarySyncTransfersTest, TheBulkPushUploadsEveryRecordOnceWithoutInk)
{
    // The update times are 300, 200 and 100 seconds past the same base, so the expected order is
    // note, sketch, book.
    const DocumentEntry note = stored(u"Note"_s, u"note"_s, 1'700'000'300);
    const DocumentEntry sketch = stored(u"Sketch"_s, u"sketch"_s, 1'700'000'200);
    const DocumentEntry book = stored(u"Book"_s, u"notebook"_s, 1'700'000'100);
    // With ink marked as supported, its absence from the bodies comes from the bulk push itself
    // and not from an unknown server.
    standardDefaults().setBool(u"wyvra_ink_sync_supported_v1_"_s + scope, true);
    testing::await(sync.bulkPushDocuments());

    ASSERT_EQ(posts().size(), 3);
    EXPECT_EQ(posts()[0].json().object().value(u"title"_s).toString(), u"Note"_s) << "most recently updated first";
    for (const auto& request : posts()) {
        const QJsonObject body = request.json().object();
        // QJsonObject gives its keys sorted, so the whole list can be compared. An extra key such
        // as the ink or its base revision would fail here too.
        EXPECT_EQ(body.keys(), (QStringList{u"body"_s, u"clientUuid"_s, u"format"_s, u"title"_s, u"type"_s}));
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token.toUtf8());
    }
    EXPECT_EQ(server().value(LibrarySync::uuidText(book.id)).value(u"type"_s).toString(), u"notebook"_s);
    EXPECT_EQ(server().value(LibrarySync::uuidText(note.id)).value(u"body"_s).toString(), u"Note text"_s);
    EXPECT_TRUE(flag(LibrarySyncService::docsBulkPushedKeyPrefix));

    testing::await(sync.bulkPushDocuments());
    EXPECT_EQ(posts().size(), 3) << "done once per user";
}

TEST_F(LibrarySyncTransfersTest, AFailedUploadLeavesTheBulkPushToBeDoneAgain)
{
    stored(u"One"_s);
    stored(u"Two"_s);
    // Only the first upload fails; the second gets the backend's normal answer.
    backend().on("POST", "/api/v1/documents").reply(500, "{}").times(1);
    testing::await(sync.bulkPushDocuments());
    // The failure does not stop the run: the other record is still sent, and only the marker is
    // held back.
    EXPECT_EQ(posts().size(), 2);
    EXPECT_FALSE(flag(LibrarySyncService::docsBulkPushedKeyPrefix));
    testing::await(sync.bulkPushDocuments());
    // The second run starts from the beginning, so the record that had arrived goes again too: 2 +
    // 2 = 4. Records are keyed by their UUID, which makes the repeat harmless.
    EXPECT_EQ(posts().size(), 4);
    EXPECT_TRUE(flag(LibrarySyncService::docsBulkPushedKeyPrefix));
}

TEST_F(LibrarySyncTransfersTest, AnotherUserDuringTheBulkPushEndsItWithoutTheMarker)
{
    stored(u"One"_s);
    stored(u"Two"_s);
    // The delay holds the first upload open while the user changes underneath it.
    backend().on("POST", "/api/v1/documents").reply(200, "{}").delay(300);
    auto push = sync.bulkPushDocuments();
    ASSERT_TRUE(backend().waitForRequests(1));
    WyvraDataService::setCurrentUserId(u"someone-else"_s);
    testing::await(std::move(push));
    EXPECT_EQ(posts().size(), 1);
    EXPECT_FALSE(flag(LibrarySyncService::docsBulkPushedKeyPrefix));
    // The marker must not land under the new user either: it would make that user's own bulk push
    // look done, and their library would not be sent.
    EXPECT_FALSE(standardDefaults().boolValue(u"wyvra_docs_bulk_pushed_v1_"_s + WyvraDataService::userScope()));
}

TEST_F(LibrarySyncTransfersTest, APullLeavesTheKeyboardListAloneWhenItsRefreshWasAlreadyHeldBack)
{
    stored(u"One"_s);
    // Somebody else holds the refresh back before the pull begins. The pull has to restore the
    // value it found and not simply switch it off, or it would end a hold that is not its own.
    database.setSuppressAppGroupSync(true);
    testing::await(sync.pullDocuments());
    ASSERT_EQ(sync.applied.size(), 1);
    EXPECT_TRUE(database.suppressAppGroupSync());
    database.setSuppressAppGroupSync(false);
}

TEST_F(LibrarySyncTransfersTest, AnEmptyLibraryIsPushedAtOnce)
{
    testing::await(sync.bulkPushDocuments());
    EXPECT_TRUE(posts().isEmpty());
    // With nothing to send there is nothing to fail, so the marker is set without a single
    // request.
    EXPECT_TRUE(flag(LibrarySyncService::docsBulkPushedKeyPrefix));
}

TEST_F(LibrarySyncTransfersTest, AnOlderServerRefusingTheTypeGetsTheRecordWithoutIt)
{
    const DocumentEntry note = stored(u"Note"_s);
    local.setRefusesDocumentType(true);
    EXPECT_TRUE(testing::await(sync.pushInk(note, true)));
    // The first request carries the type and is refused; the repeat leaves it out and is accepted,
    // so the call as a whole succeeds.
    ASSERT_EQ(posts().size(), 2);
    EXPECT_TRUE(posts()[0].json().object().contains(u"type"_s));
    EXPECT_FALSE(posts()[1].json().object().contains(u"type"_s));

    // A second refusal is the answer: no third request.
    backend().clearRequests();
    // No count is given, so the repeat is refused as well.
    backend().on("POST", "/api/v1/documents").reply(400, R"({"message":"no"})");
    EXPECT_FALSE(testing::await(sync.pushInk(note, false)));
    EXPECT_EQ(posts().size(), 2);
}

// A text names the server version it is based on; a server that does not know the key refuses it
// and gets the text without it (the check before the upload then stands alone).
TEST_F(LibrarySyncTransfersTest, AnOlderServerRefusingTheVersionKeyGetsTheTextWithoutIt)
{
    const DocumentEntry note = stored(u"Note"_s);
    // One minute in the past, in milliseconds, so the base differs from the time of the upload
    // itself.
    const qint64 based = QDateTime::currentMSecsSinceEpoch() - 60'000;
    // The base is a pair: the server's version time and a hash of the words that version held.
    // Here the hash matches the note's text.
    ASSERT_TRUE(database.setServerBase(note.id, {based, LibrarySyncService::wordsHash(note.content)}));
    backend()
        .on("POST", "/api/v1/documents")
        .reply(400, R"({"message":["property type should not exist","property baseUpdatedAt should not exist"],"statusCode":400})")
        .times(1);
    EXPECT_TRUE(testing::await(sync.pushInk(note, false)));
    ASSERT_EQ(posts().size(), 2);
    EXPECT_EQ(posts()[0].json().object().value(u"baseUpdatedAt"_s).toString(), LibrarySync::syncDateText(based));
    // Reading the text back must give the same milliseconds. A format cut to whole seconds would
    // turn 12,345 into 12,000 and name a version the server never had.
    EXPECT_EQ(LibrarySync::syncMilliseconds(posts()[0].json().object().value(u"baseUpdatedAt"_s).toString()), based);
    EXPECT_FALSE(posts()[1].json().object().contains(u"baseUpdatedAt"_s));
    // The refusal names two keys at once, and a single repeat drops both; there is no request for
    // each key.
    EXPECT_FALSE(posts()[1].json().object().contains(u"type"_s));
}

TEST_F(LibrarySyncTransfersTest, AReplyWithAnInkRevisionTellsThatTheServerKeepsInk)
{
    const DocumentEntry note = stored(u"Note"_s);
    // The note itself has no ink. The mere presence of a revision in the reply is what sets the
    // flag.
    backend().on("POST", "/api/v1/documents").reply(200, R"({"document":{"inkRev":4}})").times(1);
    EXPECT_TRUE(testing::await(sync.pushInk(note, false)));
    EXPECT_TRUE(flag(LibrarySyncService::inkSyncSupportedKeyPrefix));
    // A blank drawing that was never synced has no ink to send: its record goes alone.
    const DocumentEntry sketch = stored(u"Sketch"_s, u"sketch"_s);
    backend().clearRequests();
    EXPECT_TRUE(testing::await(sync.pushInk(sketch, true)));
    ASSERT_EQ(posts().size(), 1);
    EXPECT_FALSE(posts()[0].json().object().contains(u"ink"_s));
}

TEST_F(LibrarySyncTransfersTest, ADocumentDeletedDuringItsUploadIsDeletedOnTheServerToo)
{
    const DocumentEntry note = stored(u"Note"_s);
    // The delay leaves time to delete the row while its upload is waiting for the reply.
    backend().on("POST", "/api/v1/documents").reply(200, "{}").delay(300);
    auto upload = sync.pushInk(note, false);
    ASSERT_TRUE(backend().waitForRequests(1));
    database.deleteDocument(note.id);
    // The server accepted the upload, yet the result is false because the row is gone when the
    // reply comes. Without the delete that follows, the upload would have brought the document
    // back on the server.
    EXPECT_FALSE(testing::await(std::move(upload)));
    EXPECT_EQ(backend().requests("DELETE", u"/api/v1/documents/by-uuid/"_s + LibrarySync::uuidText(note.id)).size(), 1);
}

TEST_F(LibrarySyncTransfersTest, ARichDocumentGoesAsHtmlOnlyWhileItsRtfMatchesItsText)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"Rich"_s;
    entry.content = u"Hello"_s;
    AttributedText text(u"Hello"_s, testing::boldAttributes());
    entry.contentRTF = QString::fromLatin1(RtfCodec::write(text).toBase64());
    QJsonObject body = LibrarySyncService::documentBody(entry);
    EXPECT_EQ(body.value(u"format"_s).toString(), u"rich"_s);
    EXPECT_TRUE(body.value(u"body"_s).toString().contains(u"Hello"_s));
    // The body contains the word but is not the bare text, so markup was written around it.
    EXPECT_NE(body.value(u"body"_s).toString(), u"Hello"_s);

    entry.content = u"Hello again"_s; // the stored formatting is stale
    body = LibrarySyncService::documentBody(entry);
    EXPECT_EQ(body.value(u"format"_s).toString(), u"plain"_s);
    EXPECT_EQ(body.value(u"body"_s).toString(), u"Hello again"_s);

    // The text matches the RTF again at this point, so the type alone is what makes the notebook
    // go as plain text.
    entry.type = u"notebook"_s;
    entry.content = u"Hello"_s;
    EXPECT_EQ(LibrarySyncService::documentBody(entry).value(u"format"_s).toString(), u"plain"_s);
}

// The body of an upload (the stored RTF read back, its HTML written) is built by a worker: while
// every worker is busy the main thread goes on and nothing is sent; once one is free the rich
// body goes.
TEST_F(LibrarySyncTransfersTest, AnUploadBuildsItsBodyOnAWorker)
{
    DocumentEntry entry = stored(u"Rich"_s);
    TextAttributes bold;
    bold.font = RichFont{};
    bold.font->bold = true;
    entry.contentRTF = QString::fromLatin1(RtfCodec::write(AttributedText(entry.content, bold)).toBase64());
    ASSERT_TRUE(database.update(entry));
    backend().on("POST", "/api/v1/documents").reply(200, "{}");

    // The test has to fill this very pool, as it is the one whose workers build the body.
    QThreadPool& pool = platform::longWorkPool();
    const int workers = pool.maxThreadCount();
    // Held by the workers too: a worker woken last may still be inside `release` after the test
    // has ended, and gates on its stack were then written in whatever frame came there next.
    struct Gates {
        QSemaphore busy, release;
    };
    const auto gates = std::make_shared<Gates>();
    // Each task reports that it holds a worker and then blocks. Taking as many permits as there
    // are workers therefore returns only when none is free.
    for (int i = 0; i < workers; ++i)
        pool.start([gates] {
            gates->busy.release();
            gates->release.acquire();
        });
    gates->busy.acquire(workers);
    auto upload = sync.pushInk(entry, false);
    // A zero timer fires only if the event loop turns, which shows that the upload does not block
    // the main thread while it waits for a worker.
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    testing::waitUntil([&turned] { return turned; });
    // Gives a request sent too early time to arrive, so that the empty list below means something.
    QTest::qWait(100);
    EXPECT_TRUE(turned);
    EXPECT_TRUE(posts().isEmpty());
    // One permit for each blocked task; with fewer, a worker would stay stuck in the shared pool
    // for later tests.
    gates->release.release(workers);
    EXPECT_TRUE(testing::await(std::move(upload)));
    ASSERT_EQ(posts().size(), 1);
    const QJsonObject sent = QJsonDocument::fromJson(posts().first().body).object();
    EXPECT_EQ(sent.value(u"format"_s).toString(), u"rich"_s);
}

// An upload nobody waits for (a save's) that is still on its way when the test body ends is let
// end before the fixture's library and sync service go: left running, it read them after they
// were deleted, in a later test.
TEST_F(LibrarySyncTransfersTest, AnUploadStillOnItsWayWhenTheTestEndsIsLetEndFirst)
{
    backend().on("POST", "/api/v1/documents").reply(200, "{}").delay(300);
    // The task is handed to a callback and not awaited, as a save would do. It runs until it first
    // has to wait, so it is already counted on the next line.
    QCoro::connect(sync.pushInk(stored(u"Late"_s), false), qApp, [](bool) {});
    EXPECT_EQ(LibrarySyncService::uploadsUnderWay(), 1);
    // Called by hand to see its effect inside the test. The framework calls it again at the end,
    // so it has to bear running twice.
    TearDown();
    EXPECT_EQ(LibrarySyncService::uploadsUnderWay(), 0);
    EXPECT_EQ(posts().size(), 1);
}

TEST(LibrarySyncUploadReplies, TheReplySummaryReadsRevisionCodeAndMessage)
{
    struct Case {
        QByteArray body;
        LibrarySyncService::UploadReply reply;
    };
    // A field counts only with the right JSON type in the right place. A revision given as text or
    // outside the document object is ignored, as is a numeric code. A list of messages is joined
    // with "; ", but one entry that is not text drops the whole list.
    const std::vector<Case> cases{
        {R"({"document":{"inkRev":3}})", {3, std::nullopt, std::nullopt}},
        {R"({"document":{"inkRev":"3"}})", {}},
        {R"({"inkRev":3})", {}},
        {R"({"code":"ink_invalid","message":"The ink is not valid."})", {std::nullopt, u"ink_invalid"_s, u"The ink is not valid."_s}},
        {R"({"message":["a","b"]})", {std::nullopt, std::nullopt, u"a; b"_s}},
        {R"({"message":["a",1],"code":7})", {}},
        {"[1]", {}},
        {"not json", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibrarySyncService::parseUploadReply(c.body), c.reply) << c.body.toStdString();
}

// The local backend answers ink as the real one does, so the sync's ink replies can be met end to
// end: taken with a new revision, invalid, of the wrong kind, in conflict, too large.
TEST_F(LibrarySyncTransfersTest, TheBackendChecksTheInkItIsSent)
{
    const QString id = LibrarySync::uuidText(QUuid::createUuid());
    const QString sketchInk = u"{\"format\":\"wyvra-ink\",\"kind\":\"sketch\",\"strokes\":[],\"v\":1,\"w\":768}"_s;
    // Sends a sketch record with the given fields added, or replaced where the key exists, and
    // returns the status with the parsed reply. The UUID stays the same, so each call builds on
    // the revision the earlier ones left.
    auto post = [&](QJsonObject extra) {
        QJsonObject body{{u"clientUuid"_s, id}, {u"title"_s, u"S"_s}, {u"body"_s, u""_s}, {u"format"_s, u"plain"_s},
                         {u"type"_s, u"sketch"_s}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        auto request = LibrarySync::makeRequest(u"/documents"_s, "POST", body);
        EXPECT_TRUE(request);
        const auto reply = testing::await(BackendClient::send(std::move(*request)));
        return std::pair{reply.response.statusCode, LibrarySyncService::parseUploadReply(reply.body)};
    };
    auto [status, reply] = post({{u"ink"_s, sketchInk}, {u"inkBaseRev"_s, 0}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply.inkRev, 1);
    // The base revision is right here, so it is the ink's content that is refused: only its format
    // is given.
    std::tie(status, reply) = post({{u"ink"_s, u"{\"format\":\"wyvra-ink\"}"_s}, {u"inkBaseRev"_s, 1}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(reply.code, u"ink_invalid"_s);
    // Ink for a notebook sent under a record of type sketch, again with the right base revision.
    std::tie(status, reply) = post({{u"ink"_s, QString(sketchInk).replace(u"sketch"_s, u"notebook"_s)}, {u"inkBaseRev"_s, 1}});
    EXPECT_EQ(reply.code, u"ink_type_mismatch"_s);
    // The same ink that was accepted first, but based on 0 while the server is at 1. The base
    // alone makes the conflict.
    std::tie(status, reply) = post({{u"ink"_s, sketchInk}, {u"inkBaseRev"_s, 0}});
    EXPECT_EQ(status, 409);
    EXPECT_EQ(reply.code, u"ink_conflict"_s);
    // Spaces take one byte each in UTF-8, so this text is exactly one byte over the limit.
    std::tie(status, reply) = post({{u"ink"_s, QString(int(InkCodec::sizeLimit) + 1, u' ')}, {u"inkBaseRev"_s, 1}});
    EXPECT_EQ(status, 413);
    // From here the backend acts like one that does not know the ink key. The wording of its
    // message is what tells this refusal from one about the ink's content.
    local.setRefusesInk(true);
    std::tie(status, reply) = post({{u"ink"_s, sketchInk}, {u"inkBaseRev"_s, 1}});
    EXPECT_EQ(status, 400);
    EXPECT_TRUE(reply.message->contains(u"should not exist"_s));

    const auto fetched = testing::await(LibrarySyncService::fetchDocument(*LibrarySync::uuidFromText(id)));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->ink, sketchInk);
    // The first upload gave revision 1, and none of the refused ones raised it or replaced the
    // ink.
    EXPECT_EQ(fetched->inkRev, 1);
    EXPECT_FALSE(testing::await(LibrarySyncService::fetchDocument(QUuid::createUuid())));
}

TEST_F(LibrarySyncTransfersTest, ThePullHandsTheListOnAndLearnsWhetherTheServerKeepsInk)
{
    const DocumentEntry kept = stored(u"Kept"_s);
    const DocumentEntry gone = stored(u"Gone"_s);
    testing::await(sync.bulkPushDocuments());
    // The document is queued for deletion but still stored on both sides. The pull passes on both
    // records together with the queue, and leaves it to the apply step to skip the queued one.
    standardDefaults().setStringArray(u"wyvra_doc_delete_queue_"_s + scope, {LibrarySync::uuidText(gone.id)});
    int posted = 0;
    QObject observer;
    platform::NotificationCenter::shared().observe(QString::fromLatin1(LibrarySyncService::wyvraLibrarySyncedFromServer),
                                                   &observer, [&](const auto&) { ++posted; });

    testing::await(sync.pullDocuments());
    ASSERT_EQ(sync.applied.size(), 1);
    EXPECT_EQ(sync.applied[0].size(), 2);
    EXPECT_EQ(sync.deletesSeen, QSet<QString>{LibrarySync::uuidText(gone.id)});
    EXPECT_EQ(sync.localSeen, 2);
    EXPECT_EQ(sync.scopeSeen, scope);
    EXPECT_TRUE(sync.suppressedDuringApply);
    EXPECT_FALSE(database.suppressAppGroupSync());
    EXPECT_FALSE(flag(LibrarySyncService::inkSyncSupportedKeyPrefix)) << "no record carries an ink revision";
    EXPECT_EQ(sync.catchUps, 0);
    EXPECT_EQ(posted, 0) << "nothing changed";

    // Changes the server's record directly, as if another device had uploaded ink. A single record
    // with a revision is enough to set the flag and start the catch-up.
    server()[LibrarySync::uuidText(kept.id)].insert(u"inkRev"_s, 2);
    sync.reportChange = true;
    testing::await(sync.pullDocuments());
    EXPECT_TRUE(flag(LibrarySyncService::inkSyncSupportedKeyPrefix));
    EXPECT_EQ(sync.catchUps, 1);
    EXPECT_EQ(posted, 1);

    // An empty list says nothing about ink: the flag stays, and the catch-up still runs.
    server().clear();
    // With no records there is no evidence either way. Taking the lack of revisions as "no ink"
    // would switch ink sync off for a user with an empty library.
    testing::await(sync.pullDocuments());
    EXPECT_TRUE(flag(LibrarySyncService::inkSyncSupportedKeyPrefix));
    EXPECT_EQ(sync.catchUps, 2);
}

TEST_F(LibrarySyncTransfersTest, AFailedPullChangesNothing)
{
    // Set beforehand so that a failed pull that wrongly cleared it would be noticed.
    standardDefaults().setBool(u"wyvra_ink_sync_supported_v1_"_s + scope, true);
    // Two error statuses, a record without its dates, and an answer without a list. The last two
    // arrive with status 200, so the body has to be checked as well. A missing list is a failure
    // and not an empty library.
    for (const auto& [status, body] : std::vector<std::pair<int, QByteArray>>{
             {401, "{}"}, {500, "{}"}, {200, R"({"documents":[{"title":"no dates"}]})"}, {200, "{}"}}) {
        backend().on("GET", "/api/v1/documents").reply(status, body).times(1);
        testing::await(sync.pullDocuments());
    }
    EXPECT_TRUE(sync.applied.isEmpty());
    EXPECT_TRUE(flag(LibrarySyncService::inkSyncSupportedKeyPrefix));
    EXPECT_EQ(sync.catchUps, 0);
}

TEST_F(LibrarySyncTransfersTest, ADeletedDocumentLeavesTheServer)
{
    const DocumentEntry note = stored(u"Note"_s);
    testing::await(sync.pushInk(note, false));
    ASSERT_TRUE(server().contains(LibrarySync::uuidText(note.id)));
    // The local row goes first, then the server is told, and the queue is empty once the server
    // has answered.
    database.deleteDocument(note.id);
    testing::await(sync.deleteDocument(note.id));
    EXPECT_FALSE(server().contains(LibrarySync::uuidText(note.id)));
    EXPECT_TRUE(LibrarySync::deleteQueue().isEmpty());
    // Gone already: the 404 counts as done.
    standardDefaults().setStringArray(u"wyvra_doc_delete_queue_"_s + scope, {LibrarySync::uuidText(note.id)});
    testing::await(LibrarySync::processDeleteQueue());
    EXPECT_TRUE(LibrarySync::deleteQueue().isEmpty());
}

TEST_F(LibrarySyncTransfersTest, StickersReachTheBackendAndComeBackUnlessDeleted)
{
    namespace Data = WyvraDataService;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "a cat";
    Data::StickerEntry cat(u"cat"_s, QString(), u"x"_s, Data::saveStickerPNG(png));
    // The extra bytes make the two images differ, so a picture attached to the wrong sticker would
    // show.
    Data::StickerEntry dog(u"dog"_s, QString(), u"x"_s, Data::saveStickerPNG(png + "dog"));
    Data::addSticker(cat);
    Data::addSticker(dog);
    testing::await(LibrarySync::bulkPushStickers());
    ASSERT_EQ(local.stickers(account).size(), 2);
    EXPECT_TRUE(flag(LibrarySync::stickersBulkPushedKeyPrefix));

    // Another device of the same user: the store starts empty, the pull brings both.
    Data::saveStickers({});
    testing::await(LibrarySync::pullStickers());
    QList<QUuid> ids;
    for (const auto& sticker : Data::loadStickers())
        ids.append(sticker.id);
    // Each new one goes first, in the server's order (which is upload order, newest first here).
    EXPECT_EQ(ids, (QList<QUuid>{cat.id, dog.id}));
    EXPECT_EQ(Data::loadStickerImage(*Data::loadStickers()[0].imagePath), png);

    // Without inline images the pull fetches them from the backend's own address.
    LibrarySync::deleteSticker(dog.id);
    Data::saveStickers({});
    // Rewrites the backend's own list: the inline picture is taken out and an address on the same
    // backend put in, which forces the pull to fetch the image in a second request.
    backend().on("GET", "/api/v1/stickers?withImages=1").handle([this](const testing::FakeBackend::Request&) {
        QJsonArray stickers;
        for (QJsonObject sticker : local.stickers(account)) {
            sticker.remove(u"imageBase64"_s);
            sticker.insert(u"imageUrl"_s, backend().url(u"/api/v1/stickers/"_s + sticker.value(u"clientUuid"_s).toString() + u"/image"_s).toString());
            stickers.append(sticker);
        }
        testing::FakeBackend::Response response;
        response.body = QJsonDocument(QJsonObject{{u"stickers"_s, stickers}}).toJson(QJsonDocument::Compact);
        return response;
    });
    testing::await(LibrarySync::pullStickers());
    ASSERT_EQ(Data::loadStickers().size(), 1) << "the deleted dog stays deleted";
    EXPECT_EQ(Data::loadStickers()[0].id, cat.id);
    EXPECT_EQ(Data::loadStickerImage(*Data::loadStickers()[0].imagePath), png);
}

TEST_F(LibrarySyncTransfersTest, ADrawingGoesWithItsInkAndIsInStepAfterwards)
{
    keepsInk();
    DocumentEntry sketch = drawn(u"Sketch"_s);
    EXPECT_TRUE(testing::await(sync.pushInk(sketch, true)));
    ASSERT_EQ(posts().size(), 1);
    const QJsonObject body = posts()[0].json().object();
    // The default of -1 tells a missing key from a real 0, which is the base for ink the server
    // has never held.
    EXPECT_EQ(body.value(u"inkBaseRev"_s).toInt(-1), 0);
    ASSERT_TRUE(body.value(u"ink"_s).isString()) << "one text value, not a nested object";
    const auto decoded = InkCodec::decode(body.value(u"ink"_s).toString(), false);
    ASSERT_TRUE(decoded.document);
    EXPECT_FALSE(decoded.document->allStrokes().empty());
    InkSyncState state = database.inkSyncState(sketch.id);
    EXPECT_EQ(state.syncedRev, 1);
    EXPECT_TRUE(state.syncedHash);
    // The hash of the raw local ink is kept as the clean one. The next upload compares against it
    // to see that nothing was drawn since.
    EXPECT_EQ(state.cleanRawHash, LibrarySyncService::rawInkHash(sketch, false));
    // The hash of the ink under way is dropped once the reply has been taken; it remains only
    // while the outcome is open or the upload was refused.
    EXPECT_FALSE(state.sentHash);
    EXPECT_EQ(server().value(LibrarySync::uuidText(sketch.id)).value(u"inkRev"_s).toInt(), 1);

    // Unchanged: the record goes without ink.
    EXPECT_TRUE(testing::await(sync.pushInk(sketch, true)));
    EXPECT_FALSE(posts().last().json().object().contains(u"ink"_s));

    // Drawn on again: based on the revision the server gave.
    sketch.sketchInk = testing::fakeDrawingData(QRectF(5, 5, 300, 80));
    ASSERT_TRUE(database.update(sketch));
    EXPECT_TRUE(testing::await(sync.pushInk(sketch, true)));
    // The base is the revision from the first reply, and the server answers with the next: 1
    // becomes 2.
    EXPECT_EQ(posts().last().json().object().value(u"inkBaseRev"_s).toInt(), 1);
    EXPECT_EQ(database.inkSyncState(sketch.id).syncedRev, 2);
}

// A notebook kept in page rows goes up byte for byte as the same notebook kept whole in its row
// (the way earlier versions keep every notebook).
TEST_F(LibrarySyncTransfersTest, ANotebookGoesUpTheSameWhetherItsPagesAreKeptInRowsOrWhole)
{
    keepsInk();
    QList<NotePage> pages;
    for (int p = 0; p < 3; ++p) {
        // The umlaut takes two bytes in UTF-8 and the quotes need escaping in JSON, so a
        // difference in how the two ways of storage encode text would show in the bytes.
        NotePage page = NotePage::make(p, PaperStyle::lined);
        (*page.blocks)[0].text = u"Seite %1 \u00FC \"zitiert\""_s.arg(p);
        NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        ink.inkData = testing::fakeDrawingData(QRectF(10 + p, 10, 200, 40 + p));
        page.blocks->append(ink);
        NotePage::plainText(page);
        pages.append(page);
    }
    DocumentEntry paged = stored(u"Book"_s, u"notebook"_s);
    QStringList texts; // the text the pages say, so that none is written into them before the upload
    for (const NotePage& page : pages)
        texts.append(page.text);
    paged.content = texts.join(u"\n\n"_s);
    paged.pages = NotePage::encodePages(pages);
    ASSERT_TRUE(database.update(paged));
    DocumentEntry whole = stored(u"Book"_s, u"notebook"_s);
    whole.content = paged.content;
    whole.pages = paged.pages;
    ASSERT_TRUE(database.update(whole));
    {
        // Writes the column through a second connection, because an update through the database
        // class keeps the pages in rows, as the check on the paged copy shows.
        platform::sqlite::Database raw;
        ASSERT_TRUE(raw.open(*database.openPath(), platform::sqlite::Database::OpenMode::readWrite).ok());
        auto write = raw.prepare("UPDATE documents SET pages=? WHERE id=?;");
        write.bindText(1, *whole.pages);
        // The ids are stored in upper case without braces, and the comparison has to use the same
        // form to hit the row.
        write.bindText(2, whole.id.toString(QUuid::WithoutBraces).toUpper());
        ASSERT_TRUE(write.step().isDone());
    }
    ASSERT_TRUE(database.pagesStamp(paged.id)) << "kept in page rows";
    ASSERT_FALSE(database.pagesStamp(whole.id)) << "kept whole";
    // And one kept in page rows until its editor closed, then folded back whole.
    DocumentEntry folded = stored(u"Book"_s, u"notebook"_s);
    folded.content = paged.content;
    folded.pages = paged.pages;
    ASSERT_TRUE(database.update(folded));
    ASSERT_TRUE(database.pagesStamp(folded.id));
    database.foldPagesLater(folded.id);
    // Folding is only put off until later by the call above; this completes it, so the row is
    // whole before it is read.
    database.finishFolds();
    ASSERT_FALSE(database.pagesStamp(folded.id)) << "folded whole";

    QList<QByteArray> bodies;
    for (const QUuid& id : {paged.id, whole.id, folded.id}) {
        const std::optional<DocumentEntry> read = database.document(id);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->pages, paged.pages);
        EXPECT_TRUE(testing::await(sync.pushInk(*read, true)));
        ASSERT_FALSE(posts().isEmpty());
        QByteArray body = posts().last().body;
        // The three copies share title, text and pages and differ in their id. It is replaced in
        // both spellings, so that the bodies can be compared byte for byte.
        for (const QString& text : {id.toString(QUuid::WithoutBraces).toUpper(), id.toString(QUuid::WithoutBraces).toLower()})
            body.replace(text.toUtf8(), "<id>");
        bodies.append(body);
    }
    ASSERT_TRUE(QJsonDocument::fromJson(bodies[0]).object().value(u"ink"_s).isString());
    EXPECT_EQ(bodies[0], bodies[1]);
    EXPECT_EQ(bodies[0], bodies[2]);
}

TEST_F(LibrarySyncTransfersTest, TheReplyToAnInkUploadDecidesWhatIsKept)
{
    // One scripted reply and all that must follow from it: the result of the call, whether this
    // ink is held back from now on, whether the server still counts as keeping ink, and how many
    // requests and conflicts there are.
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool result;
        bool blocked;
        bool inkFlagAfter;
        int requests;   // with the repeat without ink
        int conflicts;
    };
    // The ink is blocked only when a known code comes with status 400; the same code with 422
    // leaves it to be tried again. A conflict likewise needs both 409 and its code. The message
    // about the unknown key is matched whatever its capitals, and it alone leads to a repeat
    // without ink.
    const std::vector<Case> cases{
        {"invalid", 400, R"({"code":"ink_invalid","message":"bad"})", false, true, true, 1, 0},
        {"wrong type", 400, R"({"code":"ink_type_mismatch"})", false, true, true, 1, 0},
        {"invalid with another status", 422, R"({"code":"ink_invalid"})", false, false, true, 1, 0},
        {"no ink kept", 400, R"({"message":["Property INK Should Not Exist","x"]})", true, false, false, 2, 0},
        {"another refusal", 400, R"({"message":"title too long"})", false, false, true, 1, 0},
        {"conflict", 409, R"({"code":"ink_conflict"})", false, false, true, 1, 1},
        {"conflict without its code", 409, R"({"code":"other"})", false, false, true, 1, 0},
        {"server error", 503, "{}", false, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round, since the case of a server that keeps no ink clears the flag.
        keepsInk();
        backend().clearRequests();
        sync.conflicts.clear();
        const DocumentEntry sketch = drawn(QString::fromLatin1(c.name));
        backend().on("POST", "/api/v1/documents").reply(c.status, c.body).times(1);
        if (c.requests > 1) // the repeat's reply carries no ink revision
            backend().on("POST", "/api/v1/documents").reply(200, "{}").times(1);
        EXPECT_EQ(testing::await(sync.pushInk(sketch, true)), c.result);
        ASSERT_EQ(posts().size(), c.requests);
        EXPECT_TRUE(posts()[0].json().object().contains(u"ink"_s));
        if (c.requests > 1) {
            EXPECT_FALSE(posts()[1].json().object().contains(u"ink"_s));
        }
        const InkSyncState state = database.inkSyncState(sketch.id);
        EXPECT_EQ(state.blockedHash.has_value(), c.blocked);
        EXPECT_EQ(state.syncedRev, 0);
        // The hash is stored before the request leaves, so a reply that never comes still leaves a
        // record of which ink the server may have taken.
        EXPECT_EQ(state.sentHash, InkCodec::sha256Hex(posts()[0].json().object().value(u"ink"_s).toString()))
            << "kept from before the request";
        EXPECT_EQ(flag(LibrarySyncService::inkSyncSupportedKeyPrefix), c.inkFlagAfter);
        EXPECT_EQ(sync.conflicts.size(), c.conflicts);
        // The mark for an upload under way has to go on failures too; a document left in it would
        // have later ink uploads turned away.
        EXPECT_TRUE(sync.inkPushInFlight.isEmpty());
        if (c.blocked) {
            // The same drawing is not offered again.
            backend().clearRequests();
            testing::await(sync.pushInk(sketch, true));
            EXPECT_FALSE(posts().last().json().object().contains(u"ink"_s));
        }
    }
}

TEST_F(LibrarySyncTransfersTest, ATooLargeDrawingIsKeptHereAndSaidOnce)
{
    keepsInk();
    // The notices are shared by the whole program, so a message from an earlier test is cleared
    // first.
    InkSyncNotices::shared().setMessage(std::nullopt);
    DocumentEntry sketch = drawn(u""_s);
    backend().on("POST", "/api/v1/documents").reply(413, "{}").times(1);
    EXPECT_TRUE(testing::await(sync.pushInk(sketch, true))) << "the record went without its ink";
    ASSERT_EQ(posts().size(), 2);
    EXPECT_FALSE(posts()[1].json().object().contains(u"ink"_s));
    const InkSyncState state = database.inkSyncState(sketch.id);
    // The reply does not say how large the ink was. One byte over the limit is recorded, the
    // smallest size that still counts as too large.
    EXPECT_EQ(state.tooLargeBytes, InkCodec::sizeLimit + 1);
    EXPECT_TRUE(state.blockedHash);
    EXPECT_EQ(InkSyncNotices::shared().message(), u"\u201CUntitled\u201D is too large to sync. It's saved on this device."_s);

    // Drawn on, too large again: the notice is not shown a second time.
    InkSyncNotices::shared().setMessage(std::nullopt);
    // Different ink has a different hash and is therefore offered again, although the previous
    // drawing was blocked.
    sketch.sketchInk = testing::fakeDrawingData(QRectF(1, 1, 90, 90));
    ASSERT_TRUE(database.update(sketch));
    backend().on("POST", "/api/v1/documents").reply(413, "{}").times(1);
    testing::await(sync.pushInk(sketch, true));
    EXPECT_FALSE(InkSyncNotices::shared().message());

    // A measured size above the limit is kept as measured.
    sync.markTooLarge(sketch, 5'000'000, u"f"_s);
    EXPECT_EQ(database.inkSyncState(sketch.id).tooLargeBytes, 5'000'000);
}

TEST_F(LibrarySyncTransfersTest, CallsDuringAnInkUploadCollapseIntoOneUploadOfTheStoredRow)
{
    keepsInk();
    DocumentEntry sketch = drawn(u"Sketch"_s);
    // Both replies give revision 1 and are held back, so that the calls below fall into the first
    // upload.
    backend().on("POST", "/api/v1/documents").reply(200, R"({"document":{"inkRev":1}})").delay(300).times(2);
    auto first = sync.pushInk(sketch, true);
    ASSERT_TRUE(backend().waitForRequests(1));
    sketch.title = u"Renamed"_s;
    sketch.sketchInk = testing::fakeDrawingData(QRectF(20, 20, 100, 100));
    ASSERT_TRUE(database.update(sketch));
    // The title in this copy is never saved. If it turned up in the follow-up, the upload would
    // have used the caller's entry and not the stored row.
    DocumentEntry stale = sketch;
    stale.title = u"What a caller held"_s;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(testing::await(sync.pushInk(stale, true)));
    EXPECT_TRUE(testing::await(std::move(first)));
    // Three wishes make one follow-up: the first request plus one, with the title from the row and
    // the revision from the first reply as its base.
    ASSERT_EQ(posts().size(), 2);
    const QJsonObject followUp = posts()[1].json().object();
    EXPECT_EQ(followUp.value(u"title"_s).toString(), u"Renamed"_s);
    EXPECT_EQ(followUp.value(u"inkBaseRev"_s).toInt(), 1);
    EXPECT_TRUE(sync.inkRepushWanted.isEmpty());

    // A note never takes the in-flight path: two at once send two requests.
    backend().clearRequests();
    const DocumentEntry note = stored(u"Note"_s);
    backend().on("POST", "/api/v1/documents").reply(200, "{}").delay(200).times(2);
    // Ink is asked for, but a note has none, so neither call waits for the other or is folded into
    // it.
    auto a = sync.pushInk(note, true);
    auto b = sync.pushInk(note, true);
    EXPECT_TRUE(testing::await(std::move(a)));
    EXPECT_TRUE(testing::await(std::move(b)));
    EXPECT_EQ(posts().size(), 2);
}

TEST_F(LibrarySyncTransfersTest, AFollowUpForADeletedDocumentIsSkipped)
{
    keepsInk();
    const DocumentEntry sketch = drawn(u"Sketch"_s);
    backend().on("POST", "/api/v1/documents").reply(200, R"({"document":{"inkRev":1}})").delay(300).times(1);
    auto first = sync.pushInk(sketch, true);
    ASSERT_TRUE(backend().waitForRequests(1));
    // Leaves the wish for a follow-up, which the delete on the next line makes pointless.
    EXPECT_FALSE(testing::await(sync.pushInk(sketch, true)));
    database.deleteDocument(sketch.id);
    EXPECT_FALSE(testing::await(std::move(first))) << "deleted during its upload";
    // The row is read again before the follow-up is sent; with no row there is nothing to send,
    // and the wish is dropped.
    EXPECT_EQ(posts().size(), 1);
}

TEST_F(LibrarySyncTransfersTest, AnotherDeviceAheadOfThisOneMakesAnInkConflict)
{
    keepsInk();
    DocumentEntry sketch = drawn(u"Sketch"_s);
    ASSERT_TRUE(testing::await(sync.pushInk(sketch, true)));
    // The other device uploads on top of revision 1.
    QJsonObject other = server().value(LibrarySync::uuidText(sketch.id));
    other.insert(u"inkRev"_s, 2);
    server().insert(LibrarySync::uuidText(sketch.id), other);
    sketch.sketchInk = testing::fakeDrawingData(QRectF(30, 30, 10, 10));
    ASSERT_TRUE(database.update(sketch));
    // This device still bases its ink on 1 while the server is at 2, so the backend answers with a
    // conflict.
    EXPECT_FALSE(testing::await(sync.pushInk(sketch, true)));
    EXPECT_EQ(sync.conflicts, QList<QUuid>{sketch.id});
    // The revision stays until the conflict is resolved. Moving it to 2 here would let the next
    // upload overwrite the other device's drawing.
    EXPECT_EQ(database.inkSyncState(sketch.id).syncedRev, 1);
}

TEST_F(LibrarySyncTransfersTest, ANoteReplyWithInkRevisionSendsAStoredDrawingWithItsInk)
{
    const DocumentEntry sketch = drawn(u"Sketch"_s);
    // Revision 0 counts as well: it means that the server knows about ink but holds none for this
    // record.
    backend().on("POST", "/api/v1/documents").reply(200, R"({"document":{"inkRev":0}})").times(1);
    EXPECT_TRUE(testing::await(sync.pushInk(sketch, false)));
    EXPECT_TRUE(flag(LibrarySyncService::inkSyncSupportedKeyPrefix));
    // The second upload is started by the service on its own after the first call has returned, so
    // the test waits for it and has no task to await.
    ASSERT_TRUE(testing::waitUntil([&] { return posts().size() == 2; }, std::chrono::milliseconds(3000)));
    EXPECT_TRUE(posts()[1].json().object().contains(u"ink"_s));
    EXPECT_TRUE(testing::waitUntil([&] { return database.inkSyncState(sketch.id).syncedRev == 1; }, std::chrono::milliseconds(3000)));

    // Already known: no extra upload.
    backend().clearRequests();
    backend().on("POST", "/api/v1/documents").reply(200, R"({"document":{"inkRev":1}})").times(1);
    EXPECT_TRUE(testing::await(sync.pushInk(sketch, false)));
    // The flag was set already, so the reply brings no news. The short wait would catch an extra
    // upload that starts late.
    EXPECT_FALSE(testing::waitUntil([&] { return posts().size() > 1; }, std::chrono::milliseconds(300)));
}

TEST_F(LibrarySyncTransfersTest, APassSendsDeletesPushesAndPullsInOrder)
{
    const DocumentEntry note = stored(u"Note"_s);
    // An id without a local or server record, there only to make the pass send a delete.
    standardDefaults().setStringArray(u"wyvra_doc_delete_queue_"_s + scope, {LibrarySync::uuidText(QUuid::createUuid())});
    testing::await(sync.syncOnLaunch());
    EXPECT_EQ(sync.passes, 1);
    EXPECT_FALSE(sync.passRunning);
    QStringList order;
    for (const auto& request : backend().requests())
        order.append(QString::fromLatin1(request.method) + u' ' + request.path.section(u'/', 0, 3));
    // Deletes go before the pull, or the list would bring back records already deleted here.
    // Pushes go before it too, so the list includes what this device has just sent.
    EXPECT_EQ(order, (QStringList{u"DELETE /api/v1/documents"_s, u"POST /api/v1/documents"_s, u"GET /api/v1/documents"_s,
                                  u"GET /api/v1/stickers"_s}));
    EXPECT_TRUE(server().contains(LibrarySync::uuidText(note.id)));
    EXPECT_EQ(sync.applied.size(), 1);
}

TEST_F(LibrarySyncTransfersTest, CallersDuringAPassShareOneFollowUpPass)
{
    // The delay holds the first pass open in its pull, so the two later calls come while it is
    // running.
    backend().on("GET", "/api/v1/documents").reply(200, R"({"documents":[]})").delay(300).times(1);
    QStringList finished;
    auto first = sync.syncOnLaunch();
    ASSERT_TRUE(backend().waitForRequests(1));
    EXPECT_TRUE(sync.passRunning);
    auto second = sync.syncOnLaunch();
    auto third = sync.syncOnLaunch();
    QCoro::connect(std::move(first), qApp, [&] { finished.append(u"first"_s); });
    QCoro::connect(std::move(second), qApp, [&] { finished.append(u"second"_s); });
    QCoro::connect(std::move(third), qApp, [&] { finished.append(u"third"_s); });
    ASSERT_TRUE(testing::waitUntil([&] { return finished.size() == 3; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(sync.passes, 2);
    // The first caller runs the follow-up pass itself and so returns after the two that asked for
    // it.
    EXPECT_EQ(finished.last(), u"first"_s);
    EXPECT_FALSE(sync.passRunning);
    EXPECT_EQ(backend().requests("GET", u"/api/v1/documents"_s).size(), 2);
}

TEST_F(LibrarySyncTransfersTest, NoPassRunsSignedOutAndASignOutEndsOne)
{
    // An empty token counts as signed out: the pass is turned away before it starts and no request
    // leaves.
    WyvraDataService::setAuthToken(QString());
    testing::await(sync.syncOnLaunch());
    EXPECT_EQ(sync.passes, 0);
    EXPECT_FALSE(sync.passRunning);
    EXPECT_EQ(backend().requestCount(), 0);

    WyvraDataService::setAuthToken(token);
    const QUuid queued = QUuid::createUuid();
    standardDefaults().setStringArray(u"wyvra_doc_delete_queue_"_s + scope, {LibrarySync::uuidText(queued)});
    // The queued delete is the first step of the pass. Its delayed reply keeps the pass there
    // while the user changes.
    backend().on("DELETE", "/api/v1/documents/by-uuid/" + LibrarySync::uuidText(queued).toLatin1()).reply(200, "{}").delay(300);
    auto pass = sync.syncOnLaunch();
    ASSERT_TRUE(backend().waitForRequests(1));
    WyvraDataService::setCurrentUserId(u"someone-else"_s);
    testing::await(std::move(pass));
    // After the reply the pass finds a different user and stops. Going on would mix one user's
    // library with the other's account.
    EXPECT_EQ(backend().requestCount(), 1) << "no step after the sign-out";
}

TEST_F(LibrarySyncTransfersTest, LibraryChangesArePostedAtMostOnceASecond)
{
    int posted = 0;
    QObject observer;
    platform::NotificationCenter::shared().observe(QString::fromLatin1(LibrarySyncService::wyvraLibrarySyncedFromServer),
                                                   &observer, [&](const auto&) { ++posted; });
    // The first call posts at once. The other two fall within the same second and are folded into
    // one later notification, so three calls give two posts.
    sync.postLibraryChanged();
    sync.postLibraryChanged();
    sync.postLibraryChanged();
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(testing::waitUntil([&] { return posted == 2; }, std::chrono::milliseconds(3000)));
    // Waits longer than the one-second interval, so a third notification that was merely put off
    // would still be seen.
    EXPECT_FALSE(testing::waitUntil([&] { return posted > 2; }, std::chrono::milliseconds(1300)));
}

} // namespace
} // namespace wyvra
