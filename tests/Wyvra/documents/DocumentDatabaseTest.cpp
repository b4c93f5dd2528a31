/*
 * Runs DocumentDatabase on real SQLite files and checks what it stores, how it publishes a JSON
 * summary file for each user scope, and how a notebook's pages move between one text column and
 * one row per page. Tests write through the database object and read back through its methods,
 * through a second raw connection to the same file, or from the summary file. That file is written
 * by jobs on a queue, so the queue has to be settled before looking at it. Triggers added over the
 * raw connection log page writes or make them fail.
 */
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/notebooks/NotePage.h"
#include "platform/json/Json.h"
#include "platform/sqlite/Database.h"
#include "tests/support/AppGroupFixture.h"

#include <QFile>
#include <QFileInfo>

#include <future>
#include <random>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
namespace sqlite = platform::sqlite;

// Seconds here count from 1970, while the summary file counts from the start of 2001; the test of
// the summary records relies on the difference.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// Each call makes a new random id, so two entries with the same title are still two documents. The
// creation time is the same for all, which lets entries from separate calls compare equal once
// their ids match.
DocumentEntry makeEntry(const QString& title, qint64 updated, const QString& type = u"note"_s)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = title;
    entry.content = title + u" body"_s;
    entry.type = type;
    entry.createdAt = at(1'700'000'000);
    entry.updatedAt = at(updated);
    return entry;
}

// A notebook of `count` pages in its compact stored form, each page's text naming it and `tag`.
DocumentEntry notebookOf(int count, const QString& tag = u"first"_s)
{
    DocumentEntry entry = makeEntry(u"Book"_s, 1'700'000'100, u"notebook"_s);
    QList<NotePage> pages;
    for (int p = 0; p < count; ++p) {
        NotePage page = NotePage::make(p, PaperStyle::lined);
        // The ü is one character but two bytes in UTF-8, so a size counted in the wrong unit would
        // show. The ink set on the next line is 200 characters for page 0, 201 for page 1 and so
        // on, which gives the pages different lengths.
        page.text = u"page %1 %2 ü"_s.arg(p).arg(tag);
        (*page.blocks)[0].inkData = QString(200 + p, u'A');
        pages.append(page);
    }
    entry.pages = NotePage::encodePages(pages);
    return entry;
}

// The same notebook with page `index` given another text.
DocumentEntry withPageChanged(const DocumentEntry& entry, qsizetype index, const QString& text)
{
    // std::get throws if the pages did not decode into a list, so a broken notebook ends the test
    // here. The id and dates stay as they were; just the encoded pages differ.
    QList<NotePage> pages = std::get<QList<NotePage>>(NotePage::decodePages(entry.pages));
    pages[index].text = text;
    DocumentEntry changed = entry;
    changed.pages = NotePage::encodePages(pages);
    return changed;
}

QStringList titles(const QList<DocumentEntry>& entries)
{
    QStringList out;
    for (const DocumentEntry& entry : entries)
        out << entry.title;
    return out;
}

class DocumentDatabaseTest : public testing::AppGroupFixture {
protected:
    QString folder() const { return DocumentDatabase::databaseFolder().value(); }
    // The scope is anon while no user is set, and otherwise u followed by the user id, as in
    // wyvra_u42.sqlite.
    QString fileOf(const QString& scope) const { return folder() + u"/wyvra_"_s + scope + u".sqlite"_s; }

    // Waits for the mirror jobs queued so far.
    static void settle(DocumentDatabase& db) { db.appGroupWriteQueue().sync([] {}); }

    // The summary file of a scope: nothing when missing, else the titles in file order.
    std::optional<QStringList> mirrored(const QString& scope) const
    {
        // A missing file and a file holding an empty list are kept apart: the first means that
        // nothing was published, the second that an empty library was.
        const auto bytes = ContainerFile::read(u"wyvra_docs_sync_"_s + scope + u".json"_s);
        if (!bytes)
            return std::nullopt;
        QStringList out;
        // Kept in a variable because a range loop straight over the value of a temporary would,
        // before C++23, read it after its destruction.
        const auto summaries = json::decode<QList<Data::DocumentSummary>>(*bytes);
        for (const auto& summary : summaries.value())
            out << summary.title;
        return out;
    }
    // Deleting the file makes the next publication visible: if it is back after settling, a job
    // wrote it. Settle before the call as well, or a job still queued would bring the file back.
    void removeMirror(const QString& scope) const
    {
        ContainerFile::remove(u"wyvra_docs_sync_"_s + scope + u".json"_s);
    }

    // Runs SQL on the file next to the database under test, as an older version or damage would.
    void execOn(const QString& path, const char* sql) const
    {
        // Opened so that a missing file is created, which lets a test lay down an older schema
        // before any DocumentDatabase exists.
        sqlite::Database raw;
        ASSERT_TRUE(raw.open(path, sqlite::Database::OpenMode::readWriteCreate).ok());
        ASSERT_TRUE(raw.exec(sql).ok()) << sql;
    }

    // The pages text as every reader of the library gets it; all must agree.
    static std::optional<QString> pagesAsRead(DocumentDatabase& db, const QUuid& id)
    {
        // Throws when the id has no row, so the document has to exist. The single read sets the
        // value that the other three ways are compared with.
        const std::optional<QString> one = db.document(id).value().pages;
        std::optional<QByteArray> utf8;
        EXPECT_TRUE(db.documentWithPagesUtf8(id, utf8));
        EXPECT_EQ(utf8 ? std::optional<QString>(QString::fromUtf8(*utf8)) : std::nullopt, one);
        for (const DocumentEntry& entry : db.allDocuments()) {
            if (entry.id == id) {
                EXPECT_EQ(entry.pages, one);
            }
        }
        // For a notebook this read hands over its pages, for a sketch its ink, so the helper fits
        // notebooks only.
        db.forEachDrawingInk([&](const QUuid& drawing, const QString&, const std::optional<QByteArray>& ink) {
            if (drawing == id) {
                EXPECT_EQ(ink ? std::optional<QString>(QString::fromUtf8(*ink)) : std::nullopt, one);
            }
        });
        return one;
    }
    // Which page rows the statements run from now on write, in order.
    void logPageWrites() const
    {
        // The trigger is stored in the file and so fires for the tested object's own connection
        // too. It sees inserts into notebook_pages alone: page rows that are deleted leave no
        // entry. It works on the signed-out scope's file.
        execOn(fileOf(u"anon"_s),
               "CREATE TABLE IF NOT EXISTS page_writes (page INTEGER);"
               "CREATE TRIGGER IF NOT EXISTS log_page_write AFTER INSERT ON notebook_pages"
               " BEGIN INSERT INTO page_writes VALUES (new.page_index); END;");
    }
    QList<qint64> pageWrites() const
    {
        QList<qint64> out;
        sqlite::Database raw;
        EXPECT_TRUE(raw.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readWrite).ok());
        auto read = raw.prepare("SELECT page FROM page_writes;");
        while (read.step().hasRow())
            out << read.columnInteger(0);
        // Emptied after reading, so the next call lists only what was written since this one.
        EXPECT_TRUE(raw.exec("DELETE FROM page_writes;").ok());
        return out;
    }
};

TEST_F(DocumentDatabaseTest, TheFileFollowsTheUserScope)
{
    DocumentDatabase db;
    EXPECT_EQ(db.openPath(), fileOf(u"anon"_s));

    Data::setCurrentUserId(u"42"_s);
    db.switchToCurrentUser();
    EXPECT_EQ(db.openPath(), fileOf(u"u42"_s));
    settle(db);
    // Opening publishes even an empty library, so the scope has a file with an empty list instead
    // of no file.
    EXPECT_EQ(mirrored(u"u42"_s), QStringList{});

    // The same user again: nothing reopens, nothing is published.
    removeMirror(u"u42"_s);
    db.switchToCurrentUser();
    settle(db);
    EXPECT_EQ(mirrored(u"u42"_s), std::nullopt);
}

TEST_F(DocumentDatabaseTest, TheLibraryIsReadableByItsOwnerOnly)
{
    DocumentDatabase db;
    ASSERT_TRUE(db.save(makeEntry(u"a"_s, 1)));
    // In Qt's permission flags the low hex digit stands for others and the next one for the group,
    // so a zero under 0x0077 means that neither may read, write or run it.
    EXPECT_EQ(QFileInfo(folder()).permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(fileOf(u"anon"_s)).permissions() & 0x0077, 0);
}

TEST_F(DocumentDatabaseTest, TheEarlierSharedDatabaseIsDeletedAtCreation)
{
    // SQLite keeps a write-ahead log and a shared-memory file next to a database, under the same
    // name with -wal and -shm; all three have to go. The files made here are empty, so the
    // deletion goes by name and not by content.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile(folder() + u"/wyvra.sqlite"_s + QLatin1StringView(suffix)).open(QIODevice::WriteOnly);
    DocumentDatabase db;
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(QFileInfo::exists(folder() + u"/wyvra.sqlite"_s + QLatin1StringView(suffix))) << suffix;
}

TEST_F(DocumentDatabaseTest, EntriesReadBackAsSavedWithEmptyAndAbsentKeptApart)
{
    DocumentDatabase db;
    DocumentEntry notebook = makeEntry(u"Book"_s, 1'700'000'100, u"notebook"_s);
    notebook.contentRTF = u""_s;   // stored empty, reads back absent
    notebook.pages = u""_s;        // stays the empty text
    notebook.paperStyle = u"lined"_s;
    // Holds a line break, an umlaut and a character outside the 16-bit range, which a QString
    // keeps as two units, so a text cut or converted wrongly would not compare equal.
    notebook.content = u"Zeile \u00fcber\nzwei \U0001F600"_s;
    DocumentEntry sketch = makeEntry(u"Cat"_s, 1'700'000'200, u"sketch"_s);
    sketch.sketchInk = u"AAEC"_s;
    sketch.sketchCanvasHeight = 812.5;
    DocumentEntry note = makeEntry(u"Note"_s, 1'700'000'300);
    note.contentRTF = u"e1xydGYxfQ=="_s;
    // A quarter of a second on top: times have to keep their fraction through the file.
    note.updatedAt = note.updatedAt.addMSecs(250);

    for (const DocumentEntry& entry : {notebook, sketch, note})
        ASSERT_TRUE(db.save(entry));

    DocumentEntry expected = notebook;
    expected.contentRTF.reset();
    EXPECT_EQ(db.document(notebook.id), expected);
    EXPECT_EQ(db.document(sketch.id), sketch);
    EXPECT_EQ(db.document(note.id), note);
    EXPECT_EQ(db.document(note.id)->sketchCanvasHeight, std::nullopt);
    EXPECT_EQ(db.document(QUuid::createUuid()), std::nullopt);
    // The list comes with the newest change first, not in the order of saving.
    EXPECT_EQ(titles(db.allDocuments()), (QStringList{u"Note"_s, u"Cat"_s, u"Book"_s}));
}

TEST_F(DocumentDatabaseTest, SaveReplacesTheWholeRowAndUpdateKeepsCreation)
{
    DocumentDatabase db;
    DocumentEntry entry = makeEntry(u"v1"_s, 100);
    ASSERT_TRUE(db.save(entry));

    DocumentEntry replaced = entry;
    replaced.title = u"v2"_s;
    // A save takes over the creation time as well, so this 5 is what the later update has to leave
    // in place.
    replaced.createdAt = at(5);
    ASSERT_TRUE(db.save(replaced));
    EXPECT_EQ(db.document(entry.id), replaced);

    DocumentEntry updated = replaced;
    updated.title = u"v3"_s;
    updated.createdAt = at(999);
    updated.pages = u"[]"_s;
    ASSERT_TRUE(db.update(updated));
    DocumentEntry expected = updated;
    expected.createdAt = at(5); // update never rewrites the creation time
    EXPECT_EQ(db.document(entry.id), expected);
}

TEST_F(DocumentDatabaseTest, UpdateOfAMissingRowWritesAndPublishesNothing)
{
    DocumentDatabase db;
    // Opening the database publishes on its own. That job has to finish and its file be removed
    // first, or it would look as if the failed update had published.
    settle(db);
    removeMirror(u"anon"_s);
    const DocumentEntry entry = makeEntry(u"ghost"_s, 1);
    EXPECT_FALSE(db.update(entry));
    settle(db);
    EXPECT_EQ(mirrored(u"anon"_s), std::nullopt);
    EXPECT_TRUE(db.allDocuments().isEmpty());

    EXPECT_TRUE(db.save(entry));
    settle(db);
    EXPECT_EQ(mirrored(u"anon"_s), QStringList{u"ghost"_s});
}

TEST_F(DocumentDatabaseTest, DeleteRemovesTheRowAndItsInkAndAlwaysRepublishes)
{
    DocumentDatabase db;
    const DocumentEntry keep = makeEntry(u"keep"_s, 2);
    const DocumentEntry drop = makeEntry(u"drop"_s, 1, u"sketch"_s);
    ASSERT_TRUE(db.save(keep));
    ASSERT_TRUE(db.save(drop));
    // The sync state is kept under the document's id in a table of its own, so deleting the
    // document has to remove it separately; left behind, it would be found again under that id.
    InkSyncState ink;
    ink.syncedRev = 3;
    ASSERT_TRUE(db.setInkSyncState(ink, drop.id));

    EXPECT_TRUE(db.deleteDocument(drop.id));
    EXPECT_EQ(db.document(drop.id), std::nullopt);
    EXPECT_EQ(db.inkSyncState(drop.id), InkSyncState{});

    settle(db);
    removeMirror(u"anon"_s);
    EXPECT_TRUE(db.deleteDocument(QUuid::createUuid())); // no such row: still true
    settle(db);
    EXPECT_EQ(mirrored(u"anon"_s), QStringList{u"keep"_s});
}

TEST_F(DocumentDatabaseTest, InkStateDefaultsRoundTripsAndNeverLetsTheScaleFallToZero)
{
    DocumentDatabase db;
    // No document has this id: a state can be stored and read without one, and an unknown id gives
    // the defaults and not a failure.
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(db.inkSyncState(id), InkSyncState{});
    EXPECT_EQ(db.inkSyncState(id).localScale, 1.0);

    InkSyncState state;
    state.syncedRev = 7;
    state.syncedHash = u"s"_s;
    state.cleanRawHash = u"c"_s;
    state.refWidth = 390.5;
    state.localScale = 0.75;
    state.blockedHash = u"b"_s;
    state.sentHash = u"x"_s;
    // More than 32 bits can hold (4,294,967,295 at most), so the value has to pass through as a
    // 64-bit integer.
    state.tooLargeBytes = 5'000'000'000;
    state.newerVersion = 2;
    ASSERT_TRUE(db.setInkSyncState(state, id));
    EXPECT_EQ(db.inkSyncState(id), state);

    // Zero and a negative scale are both accepted by the write and both read back as 1.0, so a
    // reader always gets a positive scale.
    for (double scale : {0.0, -2.0}) {
        state.localScale = scale;
        ASSERT_TRUE(db.setInkSyncState(state, id));
        EXPECT_EQ(db.inkSyncState(id).localScale, 1.0) << scale;
    }
}

TEST_F(DocumentDatabaseTest, RowsWithoutAUuidAreSkipped)
{
    DocumentDatabase db;
    ASSERT_TRUE(db.save(makeEntry(u"good"_s, 1)));
    // The row is newer than the good one (5 against 1) and would head the list if it were let
    // through. The id column is plain text, so SQLite itself accepts it.
    execOn(fileOf(u"anon"_s), "INSERT INTO documents (id, title, created_at, updated_at) VALUES ('not-a-uuid', 'bad id', 0, 5);");
    EXPECT_EQ(titles(db.allDocuments()), QStringList{u"good"_s});
    const auto summaries = db.summaries();
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].title, u"good"_s);
}

TEST_F(DocumentDatabaseTest, AnOlderFileGainsTheNewColumnsInOrder)
{
    // Written before the database object exists, so that its constructor meets an older file: five
    // columns are missing from documents and sent_hash from ink_sync. The stored row has to
    // survive their addition.
    execOn(fileOf(u"anon"_s),
           "CREATE TABLE documents (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '',"
           " type TEXT NOT NULL DEFAULT 'note', created_at REAL NOT NULL, updated_at REAL NOT NULL);"
           "CREATE TABLE ink_sync (id TEXT PRIMARY KEY, synced_rev INTEGER NOT NULL DEFAULT 0, synced_hash TEXT,"
           " clean_raw_hash TEXT, ref_width REAL, local_scale REAL NOT NULL DEFAULT 1, blocked_hash TEXT,"
           " too_large_bytes INTEGER NOT NULL DEFAULT 0, newer_version INTEGER NOT NULL DEFAULT 0);"
           "INSERT INTO documents VALUES ('7C9E6679-7425-40DE-944B-E07FC1F90AE7', 'Old', 'text', 'essay', 10, 20);");

    DocumentDatabase db;
    const auto old = db.document(QUuid(u"7C9E6679-7425-40DE-944B-E07FC1F90AE7"_s));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->title, u"Old"_s);
    EXPECT_EQ(old->updatedAt, at(20));
    EXPECT_EQ(old->contentRTF, std::nullopt);
    EXPECT_EQ(old->paperStyle, std::nullopt);
    EXPECT_EQ(old->sketchCanvasHeight, std::nullopt);

    db.close();
    sqlite::Database raw;
    ASSERT_TRUE(raw.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readOnly).ok());
    // SQLite's table_info gives one row per column in table order, with the name in field 1.
    // Comparing the names as a list thus checks where the new columns went, not just that they
    // exist.
    auto columns = [&raw](const char* sql) {
        QStringList names;
        auto info = raw.prepare(sql);
        while (info.step().hasRow())
            names << info.columnText(1);
        return names;
    };
    EXPECT_EQ(columns("PRAGMA table_info(documents);"),
              (QStringList{u"id"_s, u"title"_s, u"content"_s, u"type"_s, u"created_at"_s, u"updated_at"_s,
                           u"content_rtf"_s, u"paper_style"_s, u"pages"_s, u"sketch_ink"_s, u"sketch_canvas_height"_s}));
    EXPECT_EQ(columns("PRAGMA table_info(ink_sync);").last(), u"sent_hash"_s);
}

TEST_F(DocumentDatabaseTest, ANotebookSaveWritesOnlyThePagesThatChanged)
{
    DocumentDatabase db;
    DocumentEntry notebook = notebookOf(5);
    ASSERT_TRUE(db.save(notebook));
    // Logging starts after the first save, so the five page rows it wrote are not in the list the
    // first step gets.
    logPageWrites();
    EXPECT_EQ(pagesAsRead(db, notebook.id), notebook.pages);

    // A change made to the notebook as the step before left it, and the page rows that saving it
    // has to write.
    struct Step {
        const char* what;
        std::function<DocumentEntry(const DocumentEntry&)> change;
        QList<qint64> written;
    };
    // Deleted rows are not writes: going from six pages to four logs nothing. One page more logs
    // all six because the new tag changes each text. After the whole text of the spaced-out step
    // no page rows are left to compare with, so the compact form writes all three of its pages.
    const Step steps[] = {
        {"one page", [](const DocumentEntry& e) { return withPageChanged(e, 2, u"changed \"quoted\" é"_s); }, {2}},
        {"the same again", [](const DocumentEntry& e) { return e; }, {}},
        {"two pages", [](const DocumentEntry& e) { return withPageChanged(withPageChanged(e, 0, u"a"_s), 4, u"b"_s); }, {0, 4}},
        {"a page more", [](const DocumentEntry&) { return notebookOf(6, u"more"_s); }, {0, 1, 2, 3, 4, 5}},
        {"two pages fewer", [](const DocumentEntry& e) {
             QList<NotePage> pages = std::get<QList<NotePage>>(NotePage::decodePages(e.pages)).mid(0, 4);
             DocumentEntry out = e;
             out.pages = NotePage::encodePages(pages);
             return out;
         }, {}},
        // Written another way than ours: stored whole, as it stands.
        {"spaced out", [](const DocumentEntry& e) { DocumentEntry out = e; out.pages = u"[ "_s + e.pages->mid(1); return out; }, {}},
        {"compact again", [](const DocumentEntry&) { return notebookOf(3, u"back"_s); }, {0, 1, 2}},
        {"no pages", [](const DocumentEntry& e) { DocumentEntry out = e; out.pages.reset(); return out; }, {}},
    };
    for (const Step& step : steps) {
        DocumentEntry next = step.change(notebook);
        // Steps that build a new notebook come with a new id; without this line the update would
        // find no row to change.
        next.id = notebook.id;
        // The title differs at each step, so the row itself changes even where no page does, and
        // the update must still write no page.
        next.title = QString::fromLatin1(step.what);
        ASSERT_TRUE(db.update(next)) << step.what;
        EXPECT_EQ(pageWrites(), step.written) << step.what;
        EXPECT_EQ(pagesAsRead(db, notebook.id), next.pages) << step.what;
        EXPECT_EQ(db.document(notebook.id), next) << step.what;
        notebook = next;
    }

    // A row replaced whole, by us or by a writer that knows only the pages column, keeps no page
    // rows of its earlier pages.
    const DocumentEntry paged = notebookOf(4, u"paged"_s);
    DocumentEntry replaced = notebookOf(2, u"replaced"_s);
    replaced.id = paged.id;
    ASSERT_TRUE(db.save(paged));
    ASSERT_TRUE(db.save(replaced));
    EXPECT_EQ(pagesAsRead(db, paged.id), replaced.pages);
    // Brings the four page rows back, so that the raw insert below meets a notebook kept by page.
    ASSERT_TRUE(db.update(paged));
    replaced.pages.reset();
    sqlite::Database raw;
    ASSERT_TRUE(raw.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readWrite).ok());
    // The shared statement run on a foreign connection, where none of the object's page handling
    // takes part. The entry has no pages, so the four earlier page rows must not be read as
    // belonging to it.
    auto insert = raw.prepare(DocumentDatabase::saveStatement);
    DocumentDatabase::bindEntry(insert, replaced);
    ASSERT_TRUE(insert.step().isDone());
    EXPECT_EQ(pagesAsRead(db, paged.id), std::nullopt);

    // Deleting the notebook deletes its pages.
    ASSERT_TRUE(db.update(paged));
    ASSERT_TRUE(db.deleteDocument(paged.id));
    // Counts page rows whose document is gone, over the whole table, so rows left by an earlier
    // step of this test would show as well.
    auto left = raw.prepare("SELECT count(*) FROM notebook_pages WHERE doc_id NOT IN (SELECT id FROM documents);");
    ASSERT_TRUE(left.step().hasRow());
    EXPECT_EQ(left.columnInteger(0), 0);
}

// Pages handed as each page's UTF-8 are stored as the text they make, the entry's pages unread; a
// page its writer marks as stored is neither read nor written, unless its row is missing or of
// another size.
TEST_F(DocumentDatabaseTest, PagesHandedAsUtf8AreStoredAndThoseMarkedAsStoredStay)
{
    DocumentDatabase db;
    DocumentEntry notebook = notebookOf(4);
    ASSERT_TRUE(db.save(notebook));
    logPageWrites();
    // An empty asStored marks no page, and then each page is compared with its row. Otherwise
    // there is one flag per page handed over, true meaning that the writer holds it to be stored
    // already.
    const struct {
        const char* what;
        std::function<DocumentEntry(const DocumentEntry&)> change;
        QList<bool> asStored;
        QList<qint64> written;
        bool storedAsHanded = true; // else the row keeps the page it had
    } steps[] = {
        {"one page, none marked", [](const DocumentEntry& e) { return withPageChanged(e, 1, u"one é"_s); }, {}, {1}},
        {"one page, the others marked", [](const DocumentEntry& e) { return withPageChanged(e, 2, u"two"_s); },
         {true, true, false, true}, {2}},
        {"marked, another size", [](const DocumentEntry& e) { return withPageChanged(e, 0, u"longer than before"_s); },
         {true, true, true, true}, {0}},
        {"marked, a page more", [](const DocumentEntry& e) {
             QList<NotePage> pages = std::get<QList<NotePage>>(NotePage::decodePages(e.pages));
             pages.append(NotePage::make(4, PaperStyle::lined));
             DocumentEntry out = e;
             out.pages = NotePage::encodePages(pages);
             return out;
         }, {true, true, true, true, true}, {4}},
        {"marked, the same size", [](const DocumentEntry& e) { return withPageChanged(e, 3, u"page 3 other ü"_s); },
         {true, true, true, true, true}, {}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const DocumentEntry wanted = step.change(notebook);
        const QByteArray utf8 = wanted.pages->toUtf8();
        DocumentEntry handed = wanted;
        handed.id = notebook.id;
        // The entry goes in without pages, so a result that has them can only come from the page
        // elements passed beside it.
        handed.pages.reset();
        ASSERT_TRUE(db.update(handed, *NotePage::pageElements(utf8), step.asStored));
        EXPECT_EQ(pageWrites(), step.written);
        // In the last step first becomes other, five letters each, so page 3 keeps its size and
        // its mark is believed: nothing is written and the old text stays. A writer must therefore
        // mark only pages it has not changed.
        if (step.storedAsHanded) {
            EXPECT_EQ(pagesAsRead(db, notebook.id), wanted.pages);
            notebook = wanted;
        } else {
            EXPECT_EQ(pagesAsRead(db, notebook.id), notebook.pages);
        }
        notebook.id = handed.id;
    }
}

TEST_F(DocumentDatabaseTest, ASaveThatFailsHalfwayLeavesTheNotebookAsItWas)
{
    DocumentDatabase db;
    const DocumentEntry notebook = notebookOf(6);
    ASSERT_TRUE(db.save(notebook));
    // RAISE(ABORT) undoes the refused statement alone and leaves earlier ones of the same
    // transaction standing. That page 1 goes back as well is the work of the update itself, and
    // this is what the test is after.
    execOn(fileOf(u"anon"_s), "CREATE TRIGGER refuse_page_4 BEFORE INSERT ON notebook_pages WHEN new.page_index = 4"
                              " BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    // Page 1 is written before page 4 is refused: neither stays, nor the row's other columns.
    DocumentEntry changed = withPageChanged(withPageChanged(notebook, 1, u"one"_s), 4, u"four"_s);
    changed.title = u"Renamed"_s;
    changed.updatedAt = changed.updatedAt.addSecs(60);
    EXPECT_FALSE(db.update(changed));
    EXPECT_EQ(db.document(notebook.id), notebook);
    EXPECT_EQ(pagesAsRead(db, notebook.id), notebook.pages);

    // The same inside a caller's transaction: the other writes of the batch stay.
    const DocumentEntry other = makeEntry(u"other"_s, 5);
    // The update now runs inside a transaction that is not its own. It may undo its own writes but
    // not the caller's, and the transaction must remain usable for the save that follows.
    db.inOneTransaction([&] {
        EXPECT_FALSE(db.update(changed));
        EXPECT_TRUE(db.save(other));
    });
    EXPECT_EQ(db.document(notebook.id), notebook);
    EXPECT_EQ(db.document(other.id), other);

    // And a new notebook refused halfway is not stored at all.
    const DocumentEntry fresh = notebookOf(6, u"fresh"_s);
    // The row and pages 0 to 3 come before the refusal; were they left, the library would list a
    // notebook with missing pages.
    EXPECT_FALSE(db.save(fresh));
    EXPECT_EQ(db.document(fresh.id), std::nullopt);

    // Once writes go through again, the changed pages are written.
    execOn(fileOf(u"anon"_s), "DROP TRIGGER refuse_page_4;");
    // The same entry as the one refused before. If pages 1 and 4 had been remembered as written in
    // spite of the failure, they would be skipped here and the old ones read back.
    ASSERT_TRUE(db.update(changed));
    EXPECT_EQ(db.document(notebook.id), changed);
}

// Once its editor closes, or at the next opening after a session that never closed it, a
// notebook's page rows go back into its pages column, as a version that reads only the column
// needs them; a fold that fails leaves the rows. Nothing else of the row changes.
TEST_F(DocumentDatabaseTest, PageRowsFoldBackIntoThePagesColumn)
{
    struct Case {
        const char* name;
        const char* blocker; // SQL making the fold's statements fail
        std::function<void(DocumentDatabase&, const QUuid&)> fold;
    };
    // The second case opens another object on the same file while the first stays open: its
    // opening finds the page rows and folds them. finishFolds() waits in each case, since a fold
    // is only queued and may not have run yet.
    const Case cases[] = {
        {"the editor closes", nullptr, [](DocumentDatabase& db, const QUuid& id) {
             db.foldPagesLater(id);
             db.finishFolds();
         }},
        {"the file is opened again", nullptr, [](DocumentDatabase&, const QUuid&) {
             DocumentDatabase again;
             again.finishFolds();
         }},
        {"a statement fails", "CREATE TRIGGER block_fold BEFORE DELETE ON notebook_pages"
                              " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         [](DocumentDatabase& db, const QUuid& id) {
             db.foldPagesLater(id);
             db.finishFolds();
         }},
    };
    // What the file holds for one notebook. Type null with rows means that it is kept by page,
    // type text without rows that it is kept whole in the column.
    struct Stored {
        QString type;
        QByteArray column;
        double updated = 0;
        qint64 rows = 0;
    };
    const auto storedRow = [&](const QUuid& id) {
        sqlite::Database raw;
        EXPECT_TRUE(raw.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readOnly).ok());
        auto read = raw.prepare("SELECT typeof(pages), pages, updated_at,"
                                " (SELECT count(*) FROM notebook_pages WHERE doc_id = documents.id)"
                                " FROM documents WHERE id=?;");
        // Ids are stored in upper case without braces, and SQLite compares text by case, so the
        // raw query has to spell them the same way.
        read.bindText(1, id.toString(QUuid::WithoutBraces).toUpper());
        Stored out;
        if (read.step().hasRow())
            out = {read.columnText(0), read.columnUtf8(1).toByteArray(), read.columnDouble(2), read.columnInteger(3)};
        return out;
    };

    DocumentDatabase db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEntry notebook = notebookOf(4, QString::fromLatin1(c.name));
        ASSERT_TRUE(db.save(notebook));
        notebook = withPageChanged(notebook, 2, u"changed \"quoted\" é"_s);
        ASSERT_TRUE(db.update(notebook));
        InkSyncState ink;
        ink.syncedRev = 7;
        ink.syncedHash = u"hash"_s;
        ASSERT_TRUE(db.setInkSyncState(ink, notebook.id));
        // Taken while the notebook is still in page rows. The folded column has to equal these
        // bytes, quotes and é included, not just decode to the same pages.
        std::optional<QByteArray> before;
        ASSERT_TRUE(db.documentWithPagesUtf8(notebook.id, before));
        ASSERT_TRUE(before);
        const Stored paged = storedRow(notebook.id);
        ASSERT_EQ(paged.type, u"null"_s);
        ASSERT_EQ(paged.rows, 4);
        if (c.blocker)
            execOn(fileOf(u"anon"_s), c.blocker);

        c.fold(db, notebook.id);
        const Stored after = storedRow(notebook.id);
        if (c.blocker) {
            EXPECT_EQ(after.type, u"null"_s);
            EXPECT_EQ(after.rows, 4);
            // Dropped before the save and the cases that follow, whose own deletions of page rows
            // it would refuse.
            execOn(fileOf(u"anon"_s), "DROP TRIGGER block_fold;");
        } else {
            EXPECT_EQ(after.type, u"text"_s);
            EXPECT_EQ(after.column, *before);
            EXPECT_EQ(after.rows, 0);
            // The stamp belongs to the page rows, so there is none once they are gone.
            EXPECT_FALSE(db.pagesStamp(notebook.id));
        }
        // Folding is no edit: a newer date would move the notebook up in the list.
        EXPECT_EQ(after.updated, paged.updated);
        EXPECT_EQ(db.document(notebook.id), notebook);
        EXPECT_EQ(pagesAsRead(db, notebook.id), notebook.pages);
        EXPECT_EQ(db.inkSyncState(notebook.id).syncedRev, 7);
        EXPECT_EQ(db.inkSyncState(notebook.id).syncedHash, u"hash"_s);

        // The next save keeps it in page rows again, every page written once.
        notebook = withPageChanged(notebook, 0, u"next"_s);
        ASSERT_TRUE(db.update(notebook));
        EXPECT_EQ(storedRow(notebook.id).rows, 4);
        EXPECT_EQ(storedRow(notebook.id).type, u"null"_s);
        EXPECT_EQ(pagesAsRead(db, notebook.id), notebook.pages);
    }
}

// The other way, as an editor opens a notebook kept whole: into page rows, byte for byte and with
// nothing else of the row changed, only while the column holds the bytes the editor read; the stamp
// given is the rows'.
TEST_F(DocumentDatabaseTest, ANotebookKeptWholeGoesIntoPageRowsWhileItHoldsWhatItsEditorRead)
{
    // Just the first case may split. The others fail one condition each: the column no longer
    // holds what the editor read, the pages are already in rows, or the text is not in the compact
    // form that can be rebuilt byte for byte from its pages.
    const struct {
        const char* name;
        std::function<void(DocumentDatabase&, DocumentEntry&)> keep; // how the notebook is stored
        std::function<QByteArray(const QByteArray&)> read;            // what its editor read
        bool split;
    } cases[] = {
        {"folded, as read", [](DocumentDatabase& db, DocumentEntry& e) { db.foldPagesLater(e.id); db.finishFolds(); },
         [](const QByteArray& bytes) { return bytes; }, true},
        {"folded, written since", [](DocumentDatabase& db, DocumentEntry& e) { db.foldPagesLater(e.id); db.finishFolds(); },
         [](const QByteArray& bytes) { return QByteArray(bytes).replace("page 1", "page 9"); }, false},
        {"in page rows", [](DocumentDatabase&, DocumentEntry&) {}, [](const QByteArray& bytes) { return bytes; }, false},
        {"whole, not compact", [](DocumentDatabase& db, DocumentEntry& e) {
             e.pages = u"[ "_s + e.pages->mid(1);
             ASSERT_TRUE(db.update(e));
         }, [](const QByteArray& bytes) { return bytes; }, false},
    };
    // Tells how the notebook is kept: null with a row count for page rows, text with 0 for the
    // whole column.
    const auto rowsOf = [&](const QUuid& id) {
        sqlite::Database raw;
        EXPECT_TRUE(raw.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readOnly).ok());
        auto read = raw.prepare("SELECT typeof(pages), (SELECT count(*) FROM notebook_pages WHERE doc_id = documents.id)"
                                " FROM documents WHERE id=?;");
        read.bindText(1, id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_TRUE(read.step().hasRow());
        return std::pair(read.columnText(0), read.columnInteger(1));
    };
    DocumentDatabase db;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEntry notebook = notebookOf(4, QString::fromLatin1(c.name));
        ASSERT_TRUE(db.save(notebook));
        InkSyncState ink;
        ink.syncedRev = 7;
        ASSERT_TRUE(db.setInkSyncState(ink, notebook.id));
        c.keep(db, notebook);
        std::optional<QByteArray> stored;
        ASSERT_TRUE(db.documentWithPagesUtf8(notebook.id, stored));
        const auto before = rowsOf(notebook.id);

        // splitPages is static and works on the connection it is given, here a second one; the
        // open database has to see the result through its own.
        sqlite::Database worker;
        ASSERT_TRUE(worker.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readWrite).ok());
        // In the second case the bytes differ by one digit, page 9 for page 1, and have the same
        // length. A comparison by size would let them pass and split the notebook; no stamp may
        // come back.
        const std::optional<qint64> stamp = DocumentDatabase::splitPages(worker, notebook.id, c.read(stored.value()));
        EXPECT_EQ(stamp.has_value(), c.split);
        if (c.split) {
            EXPECT_EQ(rowsOf(notebook.id), std::pair(u"null"_s, qint64(4)));
            EXPECT_EQ(stamp, db.pagesStamp(notebook.id));
        } else {
            // A refused split leaves the column and the rows exactly as they were.
            EXPECT_EQ(rowsOf(notebook.id), before);
        }
        EXPECT_EQ(db.document(notebook.id), notebook);
        EXPECT_EQ(pagesAsRead(db, notebook.id), notebook.pages);
        EXPECT_EQ(db.inkSyncState(notebook.id).syncedRev, 7);
    }
}

TEST_F(DocumentDatabaseTest, ALibraryOfTheEarlierSchemaKeepsItsNotebooksAndSavesThemByPage)
{
    // The file as the previous version left it: every column, a notebook's pages whole in its row.
    const DocumentEntry notebook = notebookOf(3);
    {
        sqlite::Database raw;
        ASSERT_TRUE(raw.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readWriteCreate).ok());
        ASSERT_TRUE(raw.exec("CREATE TABLE documents (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '',"
                             " content TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT 'note', created_at REAL NOT NULL,"
                             " updated_at REAL NOT NULL, content_rtf TEXT NOT NULL DEFAULT '', paper_style TEXT, pages TEXT,"
                             " sketch_ink TEXT, sketch_canvas_height REAL);"
                             "CREATE INDEX idx_doc_updated ON documents (updated_at DESC);"
                             "CREATE TABLE ink_sync (id TEXT PRIMARY KEY, synced_rev INTEGER NOT NULL DEFAULT 0, synced_hash TEXT,"
                             " clean_raw_hash TEXT, ref_width REAL, local_scale REAL NOT NULL DEFAULT 1, blocked_hash TEXT,"
                             " too_large_bytes INTEGER NOT NULL DEFAULT 0, newer_version INTEGER NOT NULL DEFAULT 0, sent_hash TEXT);"
                             "CREATE TABLE server_base (id TEXT PRIMARY KEY, updated_ms INTEGER NOT NULL, content_hash TEXT NOT NULL);")
                        .ok());
        // Writes the row without the database object, so the pages stay whole in their column;
        // this file has no table for page rows yet.
        auto insert = raw.prepare(DocumentDatabase::saveStatement);
        DocumentDatabase::bindEntry(insert, notebook);
        ASSERT_TRUE(insert.step().isDone());
    }

    DocumentDatabase db;
    EXPECT_EQ(db.document(notebook.id), notebook);
    EXPECT_EQ(pagesAsRead(db, notebook.id), notebook.pages);

    // The trigger needs the notebook_pages table, which this file gets when the database opens it,
    // so it cannot be set any earlier.
    logPageWrites();
    const DocumentEntry changed = withPageChanged(notebook, 1, u"changed"_s);
    ASSERT_TRUE(db.update(changed));
    EXPECT_EQ(pageWrites(), (QList<qint64>{0, 1, 2})); // its first save moves every page into its row
    EXPECT_EQ(pagesAsRead(db, notebook.id), changed.pages);
    // Page 1 is not written again: the earlier save put it into its row, so from now on just the
    // page that differs is.
    ASSERT_TRUE(db.update(withPageChanged(changed, 2, u"again"_s)));
    EXPECT_EQ(pageWrites(), QList<qint64>{2});
}

TEST_F(DocumentDatabaseTest, BatchWritersSuppressTheMirrorButPublishingStillWrites)
{
    DocumentDatabase db;
    const DocumentEntry a = makeEntry(u"a"_s, 1);
    ASSERT_TRUE(db.save(a));
    settle(db);
    removeMirror(u"anon"_s);

    // Save, update and delete still report success and change the library; what stays away is the
    // summary file. A batch writer has to publish once itself when it is done.
    db.setSuppressAppGroupSync(true);
    DocumentEntry changed = a;
    changed.title = u"a2"_s;
    ASSERT_TRUE(db.save(makeEntry(u"b"_s, 2)));
    ASSERT_TRUE(db.update(changed));
    ASSERT_TRUE(db.deleteDocument(a.id));
    settle(db);
    EXPECT_EQ(mirrored(u"anon"_s), std::nullopt);

    // Neither entry is in the library, and the older one comes first: the call writes the list it
    // is given and does not read or sort the stored rows.
    db.publishSummaries({makeEntry(u"x"_s, 1), makeEntry(u"y"_s, 9)});
    settle(db);
    EXPECT_EQ(mirrored(u"anon"_s), (QStringList{u"x"_s, u"y"_s})); // in the given order
}

TEST_F(DocumentDatabaseTest, TheMirrorHoldsTheSummaryRecords)
{
    Data::setCurrentUserId(u"42"_s);
    DocumentDatabase db;
    // 978,307,200 is the start of 2001 in seconds since 1970. The file counts from 2001, so the 10
    // added here is what appears as updatedAt.
    DocumentEntry entry = makeEntry(u"Plan"_s, 978'307'200 + 10); // ten seconds after 2001 began
    // Given in lower case and expected in upper case, so the file's spelling does not depend on
    // how the id was written.
    entry.id = QUuid(u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s);
    entry.content = u"all of it"_s;
    ASSERT_TRUE(db.save(entry));
    settle(db);
    // Compared as bytes, so the order of the members, the spacing and the whole number without a
    // fraction are all fixed for whoever reads the file.
    EXPECT_EQ(ContainerFile::read(u"wyvra_docs_sync_u42.json"_s),
              QByteArray(R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"Plan","content":"all of it",)"
                         R"("type":"note","updatedAt":10}])"));
}

TEST_F(DocumentDatabaseTest, AWriteChangesTheMirrorByItsRowAlone)
{
    Data::setCurrentUserId(u"42"_s);
    DocumentDatabase db;
    const DocumentEntry a = makeEntry(u"a"_s, 1);
    DocumentEntry b = makeEntry(u"b"_s, 2);
    // Five seconds before 1970: a negative date is valid and sorts behind the others.
    ASSERT_TRUE(db.save(makeEntry(u"old"_s, -5)));
    ASSERT_TRUE(db.save(a));
    ASSERT_TRUE(db.save(b));
    settle(db);
    EXPECT_EQ(mirrored(u"u42"_s), (QStringList{u"b"_s, u"a"_s, u"old"_s}));

    // A row changed behind the store's back shows that a write does not read every row again.
    execOn(fileOf(u"u42"_s), "UPDATE documents SET title='changed elsewhere' WHERE title='old';");
    // A burst held back on the queue lands in order.
    std::promise<void> release;
    // Holds the queue until the promise is set, so the four writes pile up behind it. The future
    // is shared because a plain std::future cannot be copied, and a job holding one could not be
    // either.
    db.appGroupWriteQueue().async([gate = release.get_future().share()] { gate.wait(); });
    const DocumentEntry c = makeEntry(u"c"_s, 3);
    ASSERT_TRUE(db.save(c));
    b.title = u"b2"_s;
    b.updatedAt = at(4);
    ASSERT_TRUE(db.update(b));
    ASSERT_TRUE(db.updateFresh(a.id, [](DocumentEntry entry) -> std::optional<DocumentEntry> {
        entry.title = u"a2"_s;
        entry.updatedAt = at(0);
        return entry;
    }));
    ASSERT_TRUE(db.deleteDocument(c.id));
    // The file is removed while the jobs wait, so what they write cannot build on the file's old
    // contents.
    removeMirror(u"u42"_s);
    release.set_value();
    settle(db);
    // By date: b2 at 4, a2 at 0, old at -5, and c is gone again. The title old shows that the row
    // changed in the file was not read again.
    EXPECT_EQ(mirrored(u"u42"_s), (QStringList{u"b2"_s, u"a2"_s, u"old"_s}));
}

// Saves, updates and deletes in a library where many documents share a date, so that where a
// changed row goes among its equals matters: the mirror kept up change by change must read byte
// for byte as the one written from scratch, which lists equal dates in the order of their rows.
TEST_F(DocumentDatabaseTest, AMirrorKeptByEachChangeReadsAsOneWrittenFromScratch)
{
    Data::setCurrentUserId(u"42"_s);
    DocumentDatabase db;
    // A fixed seed, so that a failing sequence comes out the same on each run.
    std::mt19937 random(43);
    // Twelve dates for 120 documents put about ten on each, so nearly every change has to find its
    // place among equals.
    const auto someDate = [&] { return at(1'700'000'000 + qint64(random() % 12)); };
    QList<DocumentEntry> stored;
    for (int i = 0; i < 120; ++i) {
        DocumentEntry entry = makeEntry(u"doc %1"_s.arg(i), 0);
        entry.updatedAt = someDate();
        // Quotes, a line break and a two-byte letter need care in JSON, and one to three repeats
        // make the records differ in length.
        entry.content = u"text of %1 \"quoted\" ü\n"_s.arg(i).repeated(1 + i % 3);
        ASSERT_TRUE(db.save(entry));
        stored.append(entry);
    }
    settle(db);
    for (int step = 0; step < 160; ++step) {
        const qsizetype pick = qsizetype(random() % quint32(stored.size()));
        // A reference into the list, so the expected state follows each change; in the last case
        // the new document takes the deleted one's place.
        DocumentEntry& entry = stored[pick];
        entry.title = u"doc changed at %1"_s.arg(step);
        entry.updatedAt = someDate();
        // The kinds of change differ in where the row ends up: a save replaces it, and a replaced
        // row can change places with others of the same date, while an update keeps it where it
        // is. A mirror that treated both alike would sooner or later list equals in another order.
        switch (step % 4) {
        case 0:
            ASSERT_TRUE(db.save(entry)); // a new row for the same id
            break;
        case 1:
            ASSERT_TRUE(db.update(entry)); // the same row
            break;
        case 2:
            // The function gets the entry as stored and changes two fields, so the content stays
            // what the database holds.
            ASSERT_TRUE(db.updateFresh(entry.id, [&](DocumentEntry current) -> std::optional<DocumentEntry> {
                current.title = entry.title;
                current.updatedAt = entry.updatedAt;
                return current;
            }));
            break;
        case 3: {
            ASSERT_TRUE(db.deleteDocument(entry.id));
            DocumentEntry added = makeEntry(u"added at %1"_s.arg(step), 0);
            added.updatedAt = someDate();
            ASSERT_TRUE(db.save(added));
            entry = added;
            break;
        }
        }
    }
    settle(db);
    const auto kept = ContainerFile::read(u"wyvra_docs_sync_u42.json"_s);
    ASSERT_TRUE(kept);
    // Each deletion comes with an addition, so the count has to end where it began.
    EXPECT_EQ(json::decode<QList<Data::DocumentSummary>>(*kept)->size(), 120);

    db.reopenForCurrentScope(); // written from scratch
    settle(db);
    EXPECT_EQ(ContainerFile::read(u"wyvra_docs_sync_u42.json"_s), kept);
}

// The list reads only some columns, a row at a time, into shared type texts: what it gives must be
// the whole rows without their RTF, pages and ink, in the same order.
TEST_F(DocumentDatabaseTest, TheListIsTheWholeRowsWithoutTheirLargeTexts)
{
    DocumentDatabase db;
    int i = 0;
    // The empty type goes through as well and must read back as empty, not as some default.
    for (const QString& type : {u"note"_s, u"essay"_s, u"journal"_s, u"notebook"_s, u"sketch"_s, u"code"_s, u""_s}) {
        // With whole-number division the dates are 50, 50, 49, 49, 48, 48 and 47, so three pairs
        // also test the order among equals.
        DocumentEntry entry = makeEntry(u"T%1"_s.arg(i), 50 - i / 2, type); // pairs share a date
        entry.contentRTF = u"e1xydGYxfQ=="_s;
        entry.pages = type == u"notebook"_s ? std::optional(u"[]"_s) : std::nullopt;
        entry.sketchInk = type == u"sketch"_s ? std::optional(u"AAEC"_s) : std::nullopt;
        entry.paperStyle = type == u"notebook"_s ? std::optional(u"grid"_s) : std::nullopt;
        entry.sketchCanvasHeight = type == u"sketch"_s ? std::optional(600.0) : std::nullopt;
        ASSERT_TRUE(db.save(entry));
        ++i;
    }
    execOn(fileOf(u"anon"_s), "INSERT INTO documents (id, title, created_at, updated_at) VALUES ('not-a-uuid', 'bad id', 0, 5);");

    const QList<DocumentEntry> all = db.allDocuments();
    const QList<DocumentEntry> listed = db.listedDocuments();
    ASSERT_EQ(listed.size(), all.size());
    // Eight rows are in the table; the one without a valid id is left out by both reads.
    ASSERT_EQ(listed.size(), 7);
    for (qsizetype row = 0; row < all.size(); ++row) {
        // Starts from the full row and takes three texts away. The paper style and the canvas
        // height stay, so the list has to carry them.
        DocumentEntry expected = all[row];
        expected.contentRTF.reset();
        expected.pages.reset();
        expected.sketchInk.reset();
        EXPECT_EQ(listed[row], expected) << row;
    }
}

// Kilobytes of the library's file that are in this process's memory through its mappings.
qint64 mappedResidentKB(const QString& file)
{
    // Linux lists a process's mappings here, each with a heading line and then fields such as Rss,
    // the part now in memory.
    QFile maps(u"/proc/self/smaps"_s);
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    // The system lists files by their resolved path, so a link on the way to the folder would make
    // a plain comparison miss.
    const QByteArray path = QFileInfo(file).canonicalFilePath().toLocal8Bit();
    qint64 total = 0;
    bool inFile = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A heading begins with an address range, a field with its name and a colon. The empty
        // text after the last line break has no first word and is skipped.
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.isEmpty())
            continue;
        if (!first.endsWith(':')) // a mapping's first line: its range, ..., its file
            inFile = line.trimmed().endsWith(path);
        else if (inFile && first == "Rss:")
            total += line.mid(4).trimmed().split(' ').front().toLongLong();
    }
    return total;
}

// Reading the list goes over every row of the file; the pages it read through the mapping do not
// stay in the program's memory after it (a large library's file runs to hundreds of megabytes).
TEST_F(DocumentDatabaseTest, ReadingTheListLeavesNoneOfTheFileInMemory)
{
    DocumentDatabase db;
    // One transaction for the 400 saves, which spares a commit for each of them.
    db.inOneTransaction([&] {
        for (int i = 0; i < 400; ++i) {
            DocumentEntry entry = makeEntry(u"Doc %1"_s.arg(i), i, u"note"_s);
            // With the RTF below, a row holds 6,000 characters, and 400 rows make 2.4 million:
            // enough for the check that the file is over 2,000,000 bytes.
            entry.content = QString(2'000, QChar(u'a' + i % 26));
            entry.contentRTF = QString(4'000, u'R');
            ASSERT_TRUE(db.save(entry));
        }
    });
    db.close(); // the log copied into the file
    db.open();
    const QString file = *DocumentDatabase::currentDatabasePath();
    ASSERT_GT(QFileInfo(file).size(), 2'000'000);
    ASSERT_EQ(db.listedDocuments().size(), 400);
    // The limit leaves room for a few pages still mapped but is far below the file's size, so a
    // read that kept its pages would break it.
    EXPECT_LT(mappedResidentKB(file), 64);
    // The rows read through the mapping still read as stored.
    EXPECT_EQ(db.document(db.listedDocuments().front().id)->contentRTF, QString(4'000, u'R'));
}

TEST_F(DocumentDatabaseTest, ListsReadOnlyWhatTheyShowAndTheWholeRowIsReadByItsId)
{
    DocumentDatabase db;
    DocumentEntry entry = makeEntry(u"Plan"_s, 5, u"notebook"_s);
    entry.contentRTF = u"{\\rtf1 Plan}"_s;
    entry.paperStyle = u"grid"_s;
    // Not a list of real pages, yet it has to be kept and read back as it stands.
    entry.pages = u"[1]"_s;
    entry.sketchInk = u"ink"_s;
    entry.sketchCanvasHeight = 900;
    ASSERT_TRUE(db.save(entry));

    const QList<DocumentEntry> listed = db.listedDocuments();
    ASSERT_EQ(listed.size(), 1);
    DocumentEntry expected = entry;
    expected.contentRTF.reset();
    expected.pages.reset();
    expected.sketchInk.reset();
    EXPECT_EQ(listed[0], expected);
    // The listed entry lacks three texts, and they are fetched by its id. The next line hands in
    // an entry that is already whole and must get the same one back.
    EXPECT_EQ(db.wholeEntry(listed[0]), entry);
    EXPECT_EQ(db.wholeEntry(entry), entry);
    db.deleteDocument(entry.id);
    EXPECT_EQ(db.wholeEntry(listed[0]), listed[0]); // gone: the listed entry itself
}

// The sync's reads of a whole library: stamps, ink states and the drawings' stored data, each in
// one read, giving what the per-row reads give.
TEST_F(DocumentDatabaseTest, WholeLibraryReadsGiveWhatTheRowReadsGive)
{
    DocumentDatabase db;
    DocumentEntry note = makeEntry(u"Note"_s, 3, u"note"_s);
    DocumentEntry sketch = makeEntry(u"Sketch"_s, 2, u"sketch"_s);
    // The é is not Base64: the ink is treated as text here, and its bytes have to come through as
    // UTF-8.
    sketch.sketchInk = u"c2tldGNoé"_s;
    DocumentEntry notebook = makeEntry(u"Notebook"_s, 1, u"notebook"_s);
    notebook.pages = u"[{\"text\":\"über 😀\"}]"_s;
    // A sketch without ink: it still has to be visited below, with nothing as its data.
    DocumentEntry blank = makeEntry(u"Blank sketch"_s, 0, u"sketch"_s);
    for (const DocumentEntry& entry : {note, sketch, notebook, blank})
        ASSERT_TRUE(db.save(entry));
    InkSyncState state;
    state.syncedRev = 4;
    state.cleanRawHash = u"abc"_s;
    state.localScale = 2;
    ASSERT_TRUE(db.setInkSyncState(state, sketch.id));

    const QList<DocumentEntry> stamps = db.documentStamps();
    const QList<DocumentEntry> listed = db.listedDocuments();
    ASSERT_EQ(stamps.size(), listed.size());
    // A stamp carries the id, type and date and no texts, in the same order as the list. It must
    // not be saved back as it is, since its title and content are empty; wholeEntry() completes it
    // first.
    for (qsizetype i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i].id, listed[i].id);
        EXPECT_EQ(stamps[i].type, listed[i].type);
        EXPECT_EQ(stamps[i].updatedAt, listed[i].updatedAt);
        EXPECT_TRUE(stamps[i].title.isEmpty() && stamps[i].content.isEmpty());
        EXPECT_EQ(db.wholeEntry(stamps[i]), *db.document(stamps[i].id)) << "a stamp is read whole by its id";
    }

    // Four documents but one state: an id without a stored state is missing from the result, and
    // the caller has to take the defaults for it.
    const QHash<QUuid, InkSyncState> states = db.inkSyncStates();
    EXPECT_EQ(states.size(), 1);
    EXPECT_EQ(states.value(sketch.id), db.inkSyncState(sketch.id));

    QList<QUuid> visited;
    db.forEachDrawingInk([&](const QUuid& id, const QString& type, const std::optional<QByteArray>& data) {
        visited.append(id);
        const DocumentEntry whole = *db.document(id);
        const bool isNotebook = type == u"notebook"_s;
        EXPECT_EQ(type, whole.type);
        EXPECT_EQ(data.has_value(), (isNotebook ? whole.pages : whole.sketchInk).has_value());
        // The hash of the stored bytes has to equal the one computed from the decoded entry, or
        // the same drawing would look changed depending on how it was read.
        EXPECT_EQ(LibrarySyncService::rawInkHashOfStored(data, isNotebook), LibrarySyncService::rawInkHash(whole, isNotebook));
    });
    EXPECT_EQ(visited, (QList<QUuid>{sketch.id, notebook.id, blank.id})) << "drawings only, newest change first";

    // A row with its pages read apart, as their UTF-8: the same row (absent and empty pages kept
    // apart, long pages whole).
    DocumentEntry empty = makeEntry(u"Empty pages"_s, 4, u"notebook"_s);
    empty.pages = QString(u""_s);
    DocumentEntry longOne = makeEntry(u"Long"_s, 5, u"notebook"_s);
    // Two million characters with a few multi-byte ones at the end, so a read that stops short or
    // counts characters as bytes would lose them.
    longOne.pages = u"[{\"inkData\":\""_s + QString(2'000'000, u'Q') + u"\",\"text\":\"é 😀\"}]"_s;
    for (const DocumentEntry& entry : {empty, longOne})
        ASSERT_TRUE(db.save(entry));
    for (const DocumentEntry& entry : {note, notebook, empty, longOne}) {
        // Filled beforehand to show that the call also clears it: the note has no pages and must
        // give nothing, not what the variable held.
        std::optional<QByteArray> utf8{QByteArray("left over")};
        std::optional<DocumentEntry> read = db.documentWithPagesUtf8(entry.id, utf8);
        ASSERT_TRUE(read) << entry.title.toStdString();
        EXPECT_EQ(utf8.has_value(), entry.pages.has_value()) << entry.title.toStdString();
        EXPECT_EQ(utf8.value_or(QByteArray()), entry.pages.value_or(QString()).toUtf8()) << entry.title.toStdString();
        // The pages are handed over apart from the entry, so they are put back before it is
        // compared with the ordinary read.
        read->pages = utf8 ? std::optional<QString>(QString::fromUtf8(*utf8)) : std::nullopt;
        EXPECT_EQ(*read, *db.document(entry.id)) << entry.title.toStdString();
    }
    std::optional<QByteArray> none;
    EXPECT_FALSE(db.documentWithPagesUtf8(QUuid::createUuid(), none));
}

TEST_F(DocumentDatabaseTest, AJobQueuedBeforeAChangeOfUserWritesIntoItsOwnScope)
{
    Data::setCurrentUserId(u"42"_s);
    DocumentDatabase db;
    std::promise<void> release;
    // Nothing is written until the user has changed, so each queued job runs at a time when the
    // current scope is no longer the one it was queued for.
    db.appGroupWriteQueue().async([gate = release.get_future().share()] { gate.wait(); });

    ASSERT_TRUE(db.save(makeEntry(u"mine"_s, 1)));
    db.deleteCurrentUserDatabase(); // the sign-out's "[]" belongs to u42 as well
    Data::setCurrentUserId(u"7"_s);
    db.switchToCurrentUser();
    ASSERT_TRUE(db.save(makeEntry(u"theirs"_s, 1)));
    release.set_value();
    settle(db);

    // Had the jobs looked up the scope when they ran, u42 would have no file at all, and its
    // emptied list could have ended up in u7's.
    EXPECT_EQ(mirrored(u"u42"_s), QStringList{});
    EXPECT_EQ(mirrored(u"u7"_s), QStringList{u"theirs"_s});
}

TEST_F(DocumentDatabaseTest, ADeletedDatabaseStaysClosedUntilReopened)
{
    Data::setCurrentUserId(u"42"_s);
    DocumentDatabase db;
    ASSERT_TRUE(db.save(makeEntry(u"a"_s, 1)));
    db.deleteCurrentUserDatabase();
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(QFileInfo::exists(fileOf(u"u42"_s) + QLatin1StringView(suffix))) << suffix;
    // A closed database answers reads as an empty library and refuses writes; it does not create
    // the file again by itself, which would bring a signed-out user's library back.
    EXPECT_TRUE(db.allDocuments().isEmpty());
    EXPECT_FALSE(db.save(makeEntry(u"b"_s, 2)));
    EXPECT_EQ(db.inkSyncState(QUuid::createUuid()), InkSyncState{});
    settle(db);
    EXPECT_EQ(mirrored(u"u42"_s), QStringList{});

    // Changing the user opens nothing by itself; the call on the next line does, for the scope
    // that holds by then.
    Data::setCurrentUserId(std::nullopt);
    db.reopenForCurrentScope();
    EXPECT_EQ(db.openPath(), fileOf(u"anon"_s));
    EXPECT_TRUE(db.save(makeEntry(u"c"_s, 3)));
}

TEST_F(DocumentDatabaseTest, ABatchInsertBindsThroughTheSameTextAndBinding)
{
    DocumentDatabase db;
    sqlite::Database raw;
    ASSERT_TRUE(raw.open(fileOf(u"anon"_s), sqlite::Database::OpenMode::readWrite).ok());
    // The statement text and bindEntry belong together: the binding relies on the order of the
    // parameters in that text, so a new column has to go into both.
    auto insert = raw.prepare(DocumentDatabase::saveStatement);
    DocumentEntry entry = makeEntry(u"from server"_s, 4);
    entry.sketchCanvasHeight = 10;
    DocumentDatabase::bindEntry(insert, entry);
    ASSERT_TRUE(insert.step().isDone());
    EXPECT_EQ(db.document(entry.id), entry);
}

} // namespace
} // namespace wyvra
