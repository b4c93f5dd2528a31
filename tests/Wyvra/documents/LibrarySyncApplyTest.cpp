/*
 * Checks how a server's list of documents is merged into the local library, including open
 * editors, deletes, and saves or ink uploads that overlap a pass. The earlier tests hand records
 * straight to applyServerDocuments against an index built from the database; the later ones run
 * whole passes against a local backend. Time decides most outcomes: stored() dates a row
 * 1,700,000,000 and the records are placed before, at or after that. Results are read back from
 * the database, which the sync service under test shares through the installed global instances.
 */
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/richtext/RichHTMLWriter.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/sync/SyncRequests.h"
#include "platform/network/Hosts.h"
#include "platform/tasks/LongWorkPool.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/BoldText.h"
#include "tests/support/Await.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using LibrarySync::RemoteDocument;

// Each test gets its own database, sync service and signed-in account. The two are installed as
// the process-wide instances for the life of the fixture, so code that looks them up globally
// reaches the same objects the tests inspect.
class LibrarySyncApplyTest : public testing::AppGroupFixture {
protected:
    LibrarySyncApplyTest()
    {
        // The fixture's own instances go in before the user is set, and the ones they replace are
        // kept for the destructor. The scope is read last because it is the current user's, so it
        // needs the user id to be set first.
        m_previousDatabase = DocumentDatabase::install(&database);
        m_previousSync = LibrarySyncService::install(&sync);
        token = local.signInForTesting(u"+15550101"_s, &account);
        WyvraDataService::setCurrentUserId(account);
        WyvraDataService::setAuthToken(token);
        scope = WyvraDataService::userScope();
    }
    ~LibrarySyncApplyTest() override
    {
        // The destructor body runs before the members are destroyed, so the global pointers stop
        // naming this database and service while both still exist.
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(m_previousDatabase);
    }

    static QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }
    // Whole seconds in UTC, so a time sent as text and parsed again compares equal to at() with
    // the same number.
    static QString iso(qint64 seconds) { return at(seconds).toString(Qt::ISODate); }

    // Saves a row whose updatedAt is 1,700,000,000, the time the tests' server dates are measured
    // against, and returns the entry as it was saved. A fresh id on each call keeps the cases of a
    // looped test apart within one database.
    DocumentEntry stored(const QString& content, const QString& type = u"note"_s, bool withRtf = false)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"Local"_s;
        entry.type = type;
        entry.content = content;
        entry.createdAt = at(1'600'000'000);
        entry.updatedAt = at(1'700'000'000);
        if (withRtf)
            entry.contentRTF = testing::boldRtf(content);
        EXPECT_TRUE(database.save(entry));
        return entry;
    }
    // Title and creation date differ from those of stored(), "Server" against "Local" and
    // 1,500,000,000 against 1,600,000,000, so a test can tell which side a field came from.
    static RemoteDocument remote(const QUuid& id, const QString& body, qint64 updated, const QString& format = u"plain"_s)
    {
        RemoteDocument r;
        r.clientUuid = LibrarySync::uuidText(id);
        r.title = u"Server"_s;
        r.body = body;
        r.format = format;
        r.type = u"note"_s;
        r.createdAt = iso(1'500'000'000);
        r.updatedAt = iso(updated);
        return r;
    }
    // Builds the index anew from the database on each call, so a second apply in the same test
    // compares against what the first one wrote. The result is true in the tests below when a row
    // was written, and false for an empty list or when the sole change was held back for an
    // editor.
    bool apply(const QList<RemoteDocument>& records, const QSet<QString>& deletes = {})
    {
        QHash<QUuid, DocumentEntry> index;
        for (DocumentEntry& entry : database.allDocuments())
            index.insert(entry.id, std::move(entry));
        return sync.applyServerDocuments(records, deletes, index, scope);
    }

    // Members are initialised in this order: the backend must exist before backendUrl reads its
    // address, and the setting is in place before the database and the service are constructed.
    // Destruction runs the other way round, so the backend outlives them.
    testing::LocalBackend local;
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded()};
    DocumentDatabase database;
    LibrarySyncService sync;
    QString account, token, scope;

private:
    DocumentDatabase* m_previousDatabase = nullptr;
    LibrarySyncService* m_previousSync = nullptr;
};

// Five records go in and three rows come out. One is dropped because its id is in the delete set,
// and one because its id is not in the accepted form.
TEST_F(LibrarySyncApplyTest, NewServerDocumentsAreInsertedAndDeletedOnesAreNot)
{
    const QUuid fresh = QUuid::createUuid(), richId = QUuid::createUuid(), untyped = QUuid::createUuid(),
                deleted = QUuid::createUuid();
    RemoteDocument noType = remote(untyped, u"x"_s, 1'700'000'000);
    noType.type.reset();
    // Neither a missing type nor an unreadable creation date may cost the document its row; the
    // type then falls back to "note".
    noType.createdAt = u"not a date"_s;
    RemoteDocument queued = remote(deleted, u"gone"_s, 1'700'000'000);
    // The delete set holds the id as uuidText writes it, while the record carries it in lower
    // case. The match must not depend on the case of the letters.
    queued.clientUuid = queued.clientUuid->toLower();
    RemoteDocument bad = remote(fresh, u"?"_s, 1);
    // The same id as the first record but wrapped in braces, with other text and a very old time.
    // It must neither add a row nor disturb the "Hello" that the first record brings.
    bad.clientUuid = u"{"_s + LibrarySync::uuidText(fresh) + u"}"_s;
    EXPECT_TRUE(apply({remote(fresh, u"Hello"_s, 1'700'000'500), remote(richId, u"<b>Bold</b>"_s, 1'700'000'500, u"rich"_s),
                       noType, queued, bad},
                      {LibrarySync::uuidText(deleted)}));
    const auto plain = database.document(fresh);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->content, u"Hello"_s);
    EXPECT_FALSE(plain->contentRTF);
    EXPECT_EQ(plain->updatedAt, at(1'700'000'500));
    EXPECT_EQ(plain->createdAt, at(1'500'000'000));
    const auto rich = database.document(richId);
    ASSERT_TRUE(rich);
    // Rich text arrives as HTML: content gets the plain words without the tags, and the formatting
    // is stored beside it as base64 RTF, which has to decode again.
    EXPECT_EQ(rich->content, u"Bold"_s);
    ASSERT_TRUE(rich->contentRTF);
    EXPECT_TRUE(RtfCodec::fromBase64(*rich->contentRTF));
    EXPECT_EQ(database.document(untyped)->type, u"note"_s);
    EXPECT_FALSE(database.document(deleted));
    EXPECT_EQ(database.allDocuments().size(), 3);
    EXPECT_FALSE(apply({})) << "an empty list changes nothing";
}

// Every case stores "Mine" locally and applies one server record. The row changes only for a
// strictly later server time, and the stored RTF survives when the server's copy says the same as
// the local one.
TEST_F(LibrarySyncApplyTest, ALocalDocumentTakesOnlyANewerServerCopyAndKeepsWhatItCan)
{
    struct Case {
        const char* name;
        QString localType;
        bool localRtf;
        QString serverBody;   // "=html" for the HTML this device would write
        QString format;
        qint64 serverUpdated;
        bool serverType;
        // the row afterwards
        QString content;
        QString type;
        // What becomes of the formatting: no RTF in the row, exactly the RTF that was stored, or
        // RTF newly made from the server's HTML.
        enum { none, local, other } rtf;
    };
    // Local rows are dated 1,700,000,000, so "same" ties with them, "later" is 100 seconds ahead
    // and "earlier" is far behind. A tie goes to the local copy.
    const qint64 same = 1'700'000'000, later = 1'700'000'100, earlier = 1'600'000'000;
    const std::vector<Case> cases{
        {"equal times", u"note"_s, true, u"Other"_s, u"plain"_s, same, true, u"Mine"_s, u"note"_s, Case::local},
        {"older server", u"note"_s, false, u"Other"_s, u"plain"_s, earlier, true, u"Mine"_s, u"note"_s, Case::none},
        {"plain, same text", u"note"_s, true, u"Mine"_s, u"plain"_s, later, true, u"Mine"_s, u"note"_s, Case::local},
        {"plain, new text", u"note"_s, true, u"Other"_s, u"plain"_s, later, true, u"Other"_s, u"note"_s, Case::none},
        {"rich, what this device writes", u"essay"_s, true, u"=html"_s, u"rich"_s, later, true, u"Mine"_s, u"note"_s, Case::local},
        {"rich, one character changed", u"essay"_s, true, u"<b>Mind</b>"_s, u"rich"_s, later, true, u"Mind"_s, u"note"_s, Case::other},
        {"no type keeps the local one", u"essay"_s, false, u"Other"_s, u"plain"_s, later, false, u"Other"_s, u"essay"_s, Case::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentEntry mine = stored(u"Mine"_s, c.localType, c.localRtf);
        QString body = c.serverBody;
        // Writes the stored RTF out as HTML the way this device would, so the server's body equals
        // the local formatting and the RTF must come back untouched. Such a case needs localRtf,
        // since contentRTF is dereferenced here.
        if (body == u"=html"_s)
            body = *RichHTML::Writer(*RtfCodec::fromBase64(*mine.contentRTF)).write();
        RemoteDocument r = remote(mine.id, body, c.serverUpdated, c.format);
        if (!c.serverType)
            r.type.reset();
        apply({r});
        const auto row = database.document(mine.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->content, c.content);
        // The record carries type "note" unless it was reset, so an "essay" row turns into "note"
        // in the rich cases. The type in the table decides only where the server sent none.
        EXPECT_EQ(row->type, c.serverType ? u"note"_s : c.type);
        EXPECT_EQ(row->createdAt, mine.createdAt) << "an update leaves the creation date";
        switch (c.rtf) {
        case Case::none:
            EXPECT_FALSE(row->contentRTF);
            break;
        case Case::local:
            EXPECT_EQ(row->contentRTF, mine.contentRTF);
            break;
        case Case::other:
            ASSERT_TRUE(row->contentRTF);
            // In this case "Mine" became "Mind", so the old RTF no longer fits the text and must
            // be replaced, not kept or cleared.
            EXPECT_NE(row->contentRTF, mine.contentRTF);
            break;
        }
    }
}

// Two server changes are applied in turn to one notebook. The first has the same words in italics
// and leaves the local bold RTF alone; the second has new words, so the RTF, which belongs to the
// old ones, is dropped. Pages stay through both.
TEST_F(LibrarySyncApplyTest, ANotebookKeepsItsPagesAndItsFormattingOnlyWhileTheTextIsTheSame)
{
    DocumentEntry book = stored(u"Words"_s, u"notebook"_s, true);
    book.pages = u"[pages]"_s;
    book.paperStyle = u"lined"_s;
    // The pages are added without moving updatedAt, so the server record 100 seconds later still
    // counts as newer.
    ASSERT_TRUE(database.update(book));
    RemoteDocument r = remote(book.id, u"<i>Words</i>"_s, 1'700'000'100, u"rich"_s);
    r.type = u"notebook"_s;
    apply({r});
    auto row = database.document(book.id);
    EXPECT_EQ(row->pages, book.pages);
    EXPECT_EQ(row->paperStyle, book.paperStyle);
    EXPECT_EQ(row->contentRTF, book.contentRTF) << "the server's formatting is never taken for a notebook";
    r.body = u"New words"_s;
    r.format = u"plain"_s;
    // Dated another 100 seconds on, so this record is newer than the row even if the first apply
    // moved the row's time to 1,700,000,100.
    r.updatedAt = iso(1'700'000'200);
    apply({r});
    row = database.document(book.id);
    EXPECT_EQ(row->content, u"New words"_s);
    EXPECT_FALSE(row->contentRTF);
    EXPECT_EQ(row->pages, book.pages);
}

// A change to a note that is open in an editor is parked in deferredText instead of being written,
// and editorClosed writes it. A sketch open in the same way is updated at once.
TEST_F(LibrarySyncApplyTest, AnOpenTextEditorGetsItsChangeWhenItCloses)
{
    const DocumentEntry note = stored(u"Mine"_s);
    const DocumentEntry sketch = stored(u""_s, u"sketch"_s);
    sync.openEditors = {note.id, sketch.id};
    RemoteDocument forSketch = remote(sketch.id, u""_s, 1'700'000'100);
    forSketch.type = u"sketch"_s;
    // True on account of the sketch, whose row was written. The note's change was merely parked,
    // as the second apply shows by returning false for the note alone.
    EXPECT_TRUE(apply({remote(note.id, u"First"_s, 1'700'000'100), forSketch}));
    EXPECT_EQ(database.document(note.id)->content, u"Mine"_s) << "held back for the editor";
    EXPECT_EQ(database.document(sketch.id)->title, u"Server"_s) << "a drawing's title and text go in all the same";
    ASSERT_TRUE(sync.deferredText.contains(note.id));
    // The parked change remembers the user scope it was fetched for, which lets it be recognised
    // as foreign if the user changes before the editor closes.
    EXPECT_EQ(sync.deferredText.value(note.id).scope, scope);

    EXPECT_FALSE(apply({remote(note.id, u"Second"_s, 1'700'000'200)}));
    EXPECT_EQ(sync.deferredText.value(note.id).entry.content, u"Second"_s) << "a later pass replaces it";

    sync.editorClosed(note.id);
    EXPECT_FALSE(sync.deferredText.contains(note.id));
    EXPECT_EQ(database.document(note.id)->content, u"Second"_s);
}

// Each case parks "Server text" behind an open editor, lets something happen, then closes the
// editor. The parked entry must be gone and its text must not have reached the row.
TEST_F(LibrarySyncApplyTest, AHeldBackChangeIsDroppedWhenItIsNoLongerWanted)
{
    struct Case {
        const char* name;
        // Runs between parking the change and closing the editor, and receives the row as the
        // database holds it at that moment.
        std::function<void(const DocumentEntry&)> meanwhile;
    };
    const std::vector<Case> cases{
        {"the editor saved later", [&](DocumentEntry entry) {
             entry.content = u"Saved"_s;
             // Later than the parked change at 1,700,000,100, so the editor's save wins when the
             // two are compared on closing.
             entry.updatedAt = at(1'800'000'000);
             database.update(entry);
         }},
        {"another user", [&](const DocumentEntry&) { WyvraDataService::setCurrentUserId(u"someone-else"_s); }},
        {"queued for delete", [&](const DocumentEntry& entry) {
             // The queue is kept in the settings under a key that ends in the user's scope, with
             // ids in the uuidText form. The row itself is still there, so the queue is the one
             // sign that the document is on its way out.
             standardDefaults().setStringArray(u"wyvra_doc_delete_queue_"_s + scope, {LibrarySync::uuidText(entry.id)});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "another user" case leaves a different user set; without this reset the next case
        // would be dropped for that reason instead of its own.
        WyvraDataService::setCurrentUserId(account);
        const DocumentEntry note = stored(u"Mine"_s);
        sync.openEditors.insert(note.id);
        apply({remote(note.id, u"Server text"_s, 1'700'000'100)});
        c.meanwhile(*database.document(note.id));
        sync.editorClosed(note.id);
        EXPECT_FALSE(sync.deferredText.contains(note.id));
        // Compared by what it must not be, because the row holds "Saved" in the first case and
        // "Mine" in the others.
        EXPECT_NE(database.document(note.id)->content, u"Server text"_s);
    }
}

// The first pass uploads both documents. The local rows are then removed and a second pass has to
// bring them back under the same ids, with text, type and formatting.
TEST_F(LibrarySyncApplyTest, AnotherDeviceOfTheSameUserGetsTheLibrary)
{
    const DocumentEntry note = stored(u"Shared words"_s);
    const DocumentEntry rich = stored(u"Bold words"_s, u"essay"_s, true);
    testing::await(sync.syncOnLaunch());
    ASSERT_EQ(local.libraryDocuments(account).size(), 2);

    // A new device: an empty library that has pushed nothing yet.
    database.deleteDocument(note.id);
    database.deleteDocument(rich.id);
    // Clears the per-user mark of a finished first push, which the first pass would otherwise
    // leave behind for the supposedly new device.
    standardDefaults().setBool(u"wyvra_docs_bulk_pushed_v1_"_s + scope, false);
    testing::await(sync.syncOnLaunch());
    const auto got = database.document(note.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->content, u"Shared words"_s);
    const auto gotRich = database.document(rich.id);
    ASSERT_TRUE(gotRich);
    EXPECT_EQ(gotRich->content, u"Bold words"_s);
    EXPECT_EQ(gotRich->type, u"essay"_s);
    // Asks just that formatting came back, not that it equals the RTF first stored.
    EXPECT_TRUE(gotRich->contentRTF);
}

// The pull reads the library beside the server's list while the list is on its way: a save made
// meanwhile (through this connection or another) keeps its newer text.
TEST_F(LibrarySyncApplyTest, ASaveWhileTheListIsOnItsWayIsNotOverwritten)
{
    for (const bool otherConnection : {false, true}) {
        SCOPED_TRACE(otherConnection ? "saved through another connection" : "saved through the shared one");
        DocumentEntry note = stored(u"First words"_s);
        // Dated 100 seconds after the stored row and 100 before the edit made below. Compared with
        // the row as first read, this record would win; compared with the row as it stands when
        // the list is applied, it loses. The test fails if the stale copy decides.
        const QJsonObject changed{{u"clientUuid"_s, LibrarySync::uuidText(note.id)}, {u"title"_s, u"Local"_s},
                                  {u"body"_s, u"Changed on the server"_s},          {u"format"_s, u"plain"_s},
                                  {u"type"_s, u"note"_s},                           {u"createdAt"_s, iso(1'600'000'000)},
                                  {u"updatedAt"_s, iso(1'700'000'100)}};
        const QByteArray list = QJsonDocument(QJsonObject{{u"documents"_s, QJsonArray{changed}}}).toJson(QJsonDocument::Compact);
        // The answer is held back to leave time for the save below, and it serves a single
        // request.
        local.backend().on("GET", "/api/v1/documents").reply(200, list).delay(400).times(1);
        // Empties the request log so that waitForRequests(1) waits for the pull's own request and
        // is not satisfied by an earlier one.
        local.backend().clearRequests();

        auto pull = sync.pullDocuments();
        ASSERT_TRUE(local.backend().waitForRequests(1));
        platform::longWorkPool().waitForDone(); // the library read meanwhile
        note.content = u"Edited here meanwhile"_s;
        note.updatedAt = at(1'700'000'200);
        if (otherConnection) {
            platform::sqlite::Database other;
            // Writes the row straight into the same file with the statement and binding that
            // DocumentDatabase provides, but not through the shared object. A guard that merely
            // noted saves made through that object would miss this one.
            ASSERT_TRUE(database.openPath() && other.open(*database.openPath(), platform::sqlite::Database::OpenMode::readWrite).ok());
            platform::sqlite::Statement save = other.prepare(DocumentDatabase::saveStatement);
            DocumentDatabase::bindEntry(save, note);
            ASSERT_TRUE(save.step().isDone());
        } else {
            ASSERT_TRUE(database.save(note));
        }
        testing::await(std::move(pull));
        const auto kept = database.document(note.id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->content, u"Edited here meanwhile"_s);
        EXPECT_EQ(kept->updatedAt, at(1'700'000'200));
    }
}

// The ink catch-up keeps what the pull's worker read only while nothing written since can change
// it: a sketch drawn on while the list is on its way goes up in the same pass.
// The first record's answer tells that the server keeps ink, and the drawing's upload with its ink
// starts at once, beside the pull. A pass whose pull is over first still ends only once the
// drawing is up.
TEST_F(LibrarySyncApplyTest, APassEndsOnlyOnceAnInkUploadUnderWayIsAnswered)
{
    // The upload answer is delayed by 600 milliseconds so that the rest of the pass can finish
    // first. If the pass did not wait for it, the sync state checked below would not be recorded
    // yet.
    DocumentEntry sketch = stored(QString(), u"sketch"_s);
    sketch.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 300, 8));
    ASSERT_TRUE(database.save(sketch));
    local.setInkUploadDelay(std::chrono::milliseconds(600));
    testing::await(sync.syncOnLaunch());
    const QList<testing::FakeBackend::Request> uploads = local.backend().requests("POST", u"/api/v1/documents"_s);
    // Stops the test here if there are fewer than two uploads, since both are indexed next.
    ASSERT_GE(uploads.size(), 2);
    EXPECT_FALSE(uploads[0].json().object().contains(u"ink"_s)) << "the first push goes without ink";
    EXPECT_TRUE(uploads[1].json().object().contains(u"ink"_s));
    EXPECT_EQ(database.inkSyncState(sketch.id).syncedRev, 1);
    // The hash of the ink the server is known to have. Equality with the sketch's own hash means
    // nothing is left to upload.
    EXPECT_EQ(database.inkSyncState(sketch.id).cleanRawHash, LibrarySyncService::rawInkHash(sketch, false));
    EXPECT_TRUE(sync.inkPushInFlight.isEmpty());
}

TEST_F(LibrarySyncApplyTest, ASketchDrawnOnWhileTheListIsOnItsWayGoesUpInTheSamePass)
{
    DocumentEntry sketch = stored(QString(), u"sketch"_s);
    sketch.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 300, 8));
    ASSERT_TRUE(database.save(sketch));
    testing::await(sync.syncOnLaunch());
    ASSERT_EQ(database.inkSyncState(sketch.id).syncedRev, 1) << "the first pass took the drawing up";

    // The server's own record of the sketch, sent back without its ink field, so the list brings
    // no newer text or title and what remains to be seen is the local drawing.
    QJsonObject listed = local.libraryDocuments(account).value(LibrarySync::uuidText(sketch.id));
    listed.remove(u"ink"_s);
    const QByteArray list = QJsonDocument(QJsonObject{{u"documents"_s, QJsonArray{listed}}}).toJson(QJsonDocument::Compact);
    local.backend().on("GET", "/api/v1/documents").reply(200, list).delay(400).times(1);
    local.backend().clearRequests();
    auto pull = sync.pullDocuments();
    ASSERT_TRUE(local.backend().waitForRequests(1));
    platform::longWorkPool().waitForDone(); // the library read meanwhile
    // Changed after the pull's worker has read the library, so that worker still holds the first
    // drawing. Going by its copy, the ink would look already uploaded.
    sketch.sketchInk = testing::fakeDrawingData(QRectF(40, 40, 200, 60));
    ASSERT_TRUE(database.update(sketch));
    testing::await(std::move(pull));
    // Revision 1 came from the first pass, so 2 means one more upload was accepted, and the hash
    // below ties it to the second drawing.
    EXPECT_EQ(database.inkSyncState(sketch.id).syncedRev, 2);
    EXPECT_EQ(database.inkSyncState(sketch.id).cleanRawHash, LibrarySyncService::rawInkHash(sketch, false));
}

// A share link made while an upload of the drawing's ink is under way waits for the upload it joined,
// so the server holds the drawing the link points at.
TEST_F(LibrarySyncApplyTest, AShareLinkWaitsForTheInkUploadItJoined)
{
    DocumentEntry sketch = stored(QString(), u"sketch"_s);
    sketch.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 300, 8));
    ASSERT_TRUE(database.save(sketch));
    testing::await(sync.syncOnLaunch());
    ASSERT_EQ(database.inkSyncState(sketch.id).syncedRev, 1);

    // Set after the first pass, so that one runs at normal speed and the uploads from here on are
    // slow enough to overlap.
    local.setInkUploadDelay(std::chrono::milliseconds(600));
    sketch.sketchInk = testing::fakeDrawingData(QRectF(40, 40, 200, 60));
    ASSERT_TRUE(database.update(sketch));
    auto underWay = sync.pushInk(sketch, true);
    // A third drawing is saved while the upload begun with the second is still unanswered. Waiting
    // for that upload alone would not be enough: the hash checked at the end is the third
    // drawing's.
    sketch.sketchInk = testing::fakeDrawingData(QRectF(80, 80, 100, 30));
    ASSERT_TRUE(database.update(sketch));
    const auto link = testing::await(LibraryStates::makeShareLink(sketch));
    EXPECT_TRUE(link);
    EXPECT_TRUE(sync.inkPushInFlight.isEmpty()) << "the link was made before the drawing was up";
    EXPECT_EQ(database.inkSyncState(sketch.id).cleanRawHash, LibrarySyncService::rawInkHash(sketch, false));
    // Lets the first push finish before the fixture takes down the service and the backend it
    // works with.
    testing::await(std::move(underWay));
}

} // namespace
} // namespace wyvra
