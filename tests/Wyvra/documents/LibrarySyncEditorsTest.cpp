/*
 * Checks what happens when an editor saves a document that was changed elsewhere while it was
 * open, for text documents, sketches and notebooks. Each run stores a document, takes a baseline
 * of it, changes the row or parks a server version, and then saves through the sync, which
 * compares the save with the baseline. When both sides changed the content, the document keeps the
 * other side's version and the user's goes into a conflict copy, with which the editor continues.
 * The fixture installs its own database and a sync that records uploads; these run in the
 * background, so a test must settle before it reads them. The remaining tests cover the
 * comparisons and the naming and contents of copies.
 */
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/notebooks/NotePagesUtf8.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The sync with its uploads recorded instead of sent.
struct UploadRecorder final : LibrarySyncService {
    // Stands in for the upload and reports success, so callers go on as if the server had taken
    // the document. The entry is taken by value, so it stays alive in the coroutine.
    QCoro::Task<bool> pushInk(DocumentEntry entry, bool) override
    {
        uploads << entry.title + u": "_s + entry.content;
        co_return true;
    }
    // Kept in the order of the calls, which the drawing test uses to check that the document goes
    // up before its copy.
    QStringList uploads;
};

class LibrarySyncEditorsTest : public testing::AppGroupFixture {
protected:
    // Installs the fixture's database and sync in place of the current ones and sets a user, whose
    // scope is then stored with each parked server text.
    LibrarySyncEditorsTest()
    {
        m_previousDatabase = DocumentDatabase::install(&database);
        m_previousSync = LibrarySyncService::install(&sync);
        WyvraDataService::setCurrentUserId(u"7"_s);
        InkSyncNotices::shared().setMessage(std::nullopt);
    }
    ~LibrarySyncEditorsTest() override
    {
        // Background work may still use the database and the sync, so it has to finish before
        // either is taken out and destroyed.
        settle();
        LibrarySyncService::install(m_previousSync);
        DocumentDatabase::install(m_previousDatabase);
    }
    void settle()
    {
        testing::waitUntil([this] { return sync.backgroundTasks == 0; });
    }
    static QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }
    // Saves a document with fixed times. The changes made in the tests use later seconds counted
    // from the same 1,700,000,000, so their order does not depend on the clock.
    DocumentEntry stored(const QString& title, const QString& content, const QString& type = u"note"_s)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.type = type;
        entry.content = content;
        entry.createdAt = at(1'600'000'000);
        entry.updatedAt = at(1'700'000'000);
        // EXPECT, because ASSERT can be used only in functions that return void.
        EXPECT_TRUE(database.save(entry));
        return entry;
    }
    // Every document except the given one. The tests take these for conflict copies, which holds
    // only while the database has no other rows; hence the loops empty it after each case.
    QList<DocumentEntry> others(const QUuid& id)
    {
        QList<DocumentEntry> out = database.allDocuments();
        out.removeIf([&](const DocumentEntry& e) { return e.id == id; });
        return out;
    }

    // Declared before the sync, so it is destroyed after it.
    DocumentDatabase database;
    UploadRecorder sync;

private:
    DocumentDatabase* m_previousDatabase = nullptr;
    LibrarySyncService* m_previousSync = nullptr;
};

// The document editor's save against a change made elsewhere while it was open: by the server
// (parked until the editor is done) or in the store itself (a reply the assistant appended).
TEST_F(LibrarySyncEditorsTest, TheDocumentEditorsSaveKeepsBothTextsWhateverChangedWhere)
{
    // The two store changes are written into the row itself, while the two server changes are
    // parked beside it and leave the row as it was opened.
    enum class Elsewhere { nothing, storeText, storeFormatting, serverText, serverTitle };
    struct Case {
        const char* name;
        Elsewhere elsewhere;
        QString editorTitle, editorText;
        // Whether the user changed the text. A mere rename leaves it false, and then the new title
        // goes onto the text written elsewhere without a copy.
        bool edited;
        QString storedTitle, storedText; // the document afterwards
        std::optional<QString> copyText;  // the conflict copy's text, when one is made
    } cases[] = {
        {"nothing elsewhere", Elsewhere::nothing, u"Plan"_s, u"Mine"_s, true, u"Plan"_s, u"Mine"_s, std::nullopt},
        {"assistant appended, user typed", Elsewhere::storeText, u"Plan"_s, u"Start, mine"_s, true, u"Plan"_s, u"Start\n\nReply"_s,
         u"Start, mine"_s},
        {"assistant appended, user renamed", Elsewhere::storeText, u"Renamed"_s, u"Start"_s, false, u"Renamed"_s,
         u"Start\n\nReply"_s, std::nullopt},
        // The same words restyled in the store count as a change of the text too.
        {"assistant restyled, user typed", Elsewhere::storeFormatting, u"Plan"_s, u"Start, mine"_s, true, u"Plan"_s, u"Start"_s,
         u"Start, mine"_s},
        {"assistant restyled, user renamed", Elsewhere::storeFormatting, u"Renamed"_s, u"Start"_s, false, u"Renamed"_s,
         u"Start"_s, std::nullopt},
        {"server wrote, user typed", Elsewhere::serverText, u"Plan"_s, u"Start, mine"_s, true, u"Server plan"_s, u"From server"_s,
         u"Start, mine"_s},
        {"server wrote, user left it", Elsewhere::serverText, u"Plan"_s, u"Start"_s, false, u"Server plan"_s, u"From server"_s,
         std::nullopt},
        {"server renamed, user typed", Elsewhere::serverTitle, u"Plan"_s, u"Start, mine"_s, true, u"Plan"_s, u"Start, mine"_s,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentEntry opened = stored(u"Plan"_s, u"Start"_s);
        // Taken before anything changes elsewhere. The save compares against this state, so a
        // baseline taken after the change would hide it and the other side's text would be
        // overwritten.
        std::optional<LibrarySyncService::TextBaseline> baseline = LibrarySyncService::TextBaseline::of(opened);
        sync.openEditors.insert(opened.id);
        if (c.elsewhere == Elsewhere::storeText) {
            DocumentEntry appended = opened;
            appended.content += u"\n\nReply"_s;
            appended.updatedAt = at(1'700'000'100);
            ASSERT_TRUE(database.update(appended));
        } else if (c.elsewhere == Elsewhere::storeFormatting) {
            // The words stay the same and just the formatting changes, so comparing plain content
            // would miss it.
            DocumentEntry restyled = opened;
            TextAttributes bold;
            // The font is optional and must be given a value before its bold flag can be set.
            bold.font = RichFont{};
            bold.font->bold = true;
            restyled.contentRTF = RtfCodec::toBase64(AttributedText(opened.content, bold));
            restyled.updatedAt = at(1'700'000'100);
            ASSERT_TRUE(database.update(restyled));
        } else if (c.elsewhere != Elsewhere::nothing) {
            DocumentEntry server = opened;
            // Both server cases carry the new title, but only one has new text. With the text
            // unchanged there is no conflict: the typed text is stored in the document under the
            // editor's title, Plan, and no copy is made.
            server.title = u"Server plan"_s;
            if (c.elsewhere == Elsewhere::serverText)
                server.content = u"From server"_s;
            server.updatedAt = at(1'700'000'200);
            // Parked under the document's id, together with the scope of the user it was fetched
            // for.
            sync.deferredText.insert(opened.id, {server, WyvraDataService::userScope()});
        }
        DocumentEntry save = opened;
        save.title = c.editorTitle;
        save.content = c.editorText;
        // The editor's save is the newest of the changes, yet it does not win by that: when the
        // text changed on both sides, the other version stays in the document and the user's goes
        // to the copy.
        save.updatedAt = at(1'700'000'300);
        sync.uploads.clear();
        // The baseline is passed to be updated as well as read. After the call it must describe
        // the document the editor goes on with, or the next save would find the same conflict
        // again.
        const std::optional<DocumentEntry> result = sync.applyDeferredText(save, baseline, c.edited);
        settle();
        ASSERT_TRUE(result);
        const DocumentEntry now = *database.document(opened.id);
        EXPECT_EQ(now.title, c.storedTitle);
        EXPECT_EQ(now.content, c.storedText);
        // The parked text is used up in every case, whether it was stored or dropped, so that a
        // later save does not apply it a second time.
        EXPECT_FALSE(sync.deferredText.contains(opened.id));
        const QList<DocumentEntry> copies = others(opened.id);
        if (c.copyText) {
            ASSERT_EQ(copies.size(), 1);
            EXPECT_EQ(copies[0].content, *c.copyText);
            // The copy is named after the title in the editor, not after the one the server may
            // have given the document.
            EXPECT_EQ(copies[0].title, LibrarySyncService::conflictCopyTitle(c.editorTitle, LibrarySyncService::deviceName()));
            EXPECT_EQ(result->id, copies[0].id) << "the editor goes on with the copy";
            EXPECT_EQ(baseline, LibrarySyncService::TextBaseline::of(copies[0]));
            // Exactly one upload, that of the copy; the document keeps what the other side wrote
            // and is not sent again.
            EXPECT_EQ(sync.uploads, QStringList{copies[0].title + u": "_s + *c.copyText});
            ASSERT_TRUE(InkSyncNotices::shared().message());
            EXPECT_EQ(*InkSyncNotices::shared().message(),
                      u"\u201C%1\u201D was changed on another device too. This device's version was saved as \u201C%2\u201D."_s.arg(
                          c.editorTitle, copies[0].title));
        } else {
            EXPECT_TRUE(copies.isEmpty());
            EXPECT_EQ(result->id, opened.id);
            // Without a conflict the document goes up once with what is now stored, even when that
            // is the server's own text.
            EXPECT_EQ(sync.uploads, QStringList{c.storedTitle + u": "_s + c.storedText});
        }
        // Later cases count every other row as a copy, so the rows must go; the message is cleared
        // too, or the next conflict could pass on an old one.
        for (const DocumentEntry& entry : database.allDocuments())
            database.deleteDocument(entry.id);
        InkSyncNotices::shared().setMessage(std::nullopt);
    }
}

// A row an editor's worker wrote while the store held its baseline: it goes up and is the baseline,
// unless a server text was held back meanwhile, which is then settled against it as a save would
// (the user's text kept in a copy when both changed).
TEST_F(LibrarySyncEditorsTest, ARowWrittenByAnEditorsWorkerIsSettledLikeASave)
{
    for (const bool parked : {false, true}) {
        SCOPED_TRACE(parked ? "a server text held back" : "nothing elsewhere");
        const DocumentEntry opened = stored(u"Plan"_s, u"Start"_s);
        sync.openEditors.insert(opened.id);
        DocumentEntry written = opened;
        written.content = u"Start, mine"_s;
        written.updatedAt = at(1'700'000'300);
        // Unlike in the test above, the user's text is already in the row before the sync is
        // asked, so the row itself cannot show that the server's text was held back.
        ASSERT_TRUE(database.update(written)); // as the worker wrote it
        if (parked) {
            DocumentEntry server = opened;
            server.content = u"From server"_s;
            // Older than the worker's row by 100 seconds, and still it ends up in the document:
            // the order of times does not settle this conflict.
            server.updatedAt = at(1'700'000'200);
            sync.deferredText.insert(opened.id, {server, WyvraDataService::userScope()});
        }
        // Made from the document as opened, not as written, so the worker's text counts as the
        // user's change.
        std::optional<LibrarySyncService::TextBaseline> baseline = LibrarySyncService::TextBaseline::of(opened);
        sync.uploads.clear();
        const std::optional<DocumentEntry> result = sync.applyWrittenText(written, baseline, true);
        settle();
        ASSERT_TRUE(result);
        EXPECT_FALSE(sync.deferredText.contains(opened.id));
        const QList<DocumentEntry> copies = others(opened.id);
        if (!parked) {
            EXPECT_TRUE(copies.isEmpty());
            EXPECT_EQ(database.document(opened.id)->content, u"Start, mine"_s);
            // The written row becomes the baseline, so the next save is compared with it.
            EXPECT_EQ(baseline, LibrarySyncService::TextBaseline::of(written));
            EXPECT_EQ(sync.uploads, QStringList{u"Plan: Start, mine"_s});
        } else {
            // The server's text replaces the row the worker wrote. The user's words survive only
            // because they are copied first, and the editor is handed that copy.
            EXPECT_EQ(database.document(opened.id)->content, u"From server"_s);
            ASSERT_EQ(copies.size(), 1);
            EXPECT_EQ(copies[0].content, u"Start, mine"_s);
            EXPECT_EQ(result->id, copies[0].id);
        }
        for (const DocumentEntry& entry : database.allDocuments())
            database.deleteDocument(entry.id);
        InkSyncNotices::shared().setMessage(std::nullopt);
    }
}

TEST_F(LibrarySyncEditorsTest, TextDiffersOnlyByTextOrFormatting)
{
    DocumentEntry entry = stored(u"A"_s, u"Same"_s);
    LibrarySyncService::TextBaseline baseline{u"Other title"_s, u"Same"_s, std::nullopt, {}};
    EXPECT_FALSE(LibrarySyncService::textDiffers(entry, baseline)) << "titles are not compared";
    // Plain attributes add nothing to see, but one side now has formatting and the other none,
    // which counts as a difference.
    entry.contentRTF = RtfCodec::toBase64(AttributedText(u"Same"_s, TextAttributes{}));
    EXPECT_TRUE(LibrarySyncService::textDiffers(entry, baseline)) << "formatting on one side only";
    baseline.contentRTF = entry.contentRTF;
    EXPECT_FALSE(LibrarySyncService::textDiffers(entry, baseline));
    // Formatting that cannot be read counts as different, so in doubt the sync takes the text as
    // changed and does not pass over it.
    baseline.contentRTF = u"not base64 %%"_s;
    EXPECT_TRUE(LibrarySyncService::textDiffers(entry, baseline));
}

TEST_F(LibrarySyncEditorsTest, ACopysTitleNamesTheDeviceAndIsCutFromTheTitleOnly)
{
    EXPECT_EQ(LibrarySyncService::conflictCopyTitle(u"Plan"_s, u"Office Mac"_s), u"Plan (copy from Office Mac)"_s);
    // The added part is 23 characters long, so 232 of the 300 letters are kept to reach the limit
    // of 255.
    const QString long300(300, u'x');
    const QString cut = LibrarySyncService::conflictCopyTitle(long300, u"Office Mac"_s);
    EXPECT_EQ(cut.size(), 255);
    EXPECT_TRUE(cut.endsWith(u" (copy from Office Mac)"_s));
    // A title of emoji is cut a whole character at a time.
    const QString flags = QString(u"\U0001F1EB\U0001F1F7"_s).repeated(100);
    // Each flag takes four UTF-16 units. The added part takes 16 of the 255, which leaves 239 and
    // so room for at most 59 whole flags, or 236 units; the remainder check fails if a flag is
    // split.
    const QString flagCut = LibrarySyncService::conflictCopyTitle(flags, u"Mac"_s);
    EXPECT_LT(flagCut.size(), 256);
    EXPECT_EQ((flagCut.size() - QString(u" (copy from Mac)"_s).size()) % 4, 0);
    // The device name alone is over the limit. The title then disappears entirely while the added
    // part stays whole, so the result is 313 characters long and the limit of 255 does not hold
    // here.
    const QString device(300, u'd');
    EXPECT_EQ(LibrarySyncService::conflictCopyTitle(u"Plan"_s, device), u" (copy from "_s + device + u")"_s);
}

TEST_F(LibrarySyncEditorsTest, LaterCopiesOfOneDocumentAreNumbered)
{
    const DocumentEntry plan = stored(u"Plan"_s, u"x"_s);
    const QString device = LibrarySyncService::deviceName();
    QStringList titles;
    // A copy that could not be saved gives an empty title, so the comparison fails instead of
    // reading an empty optional. The first copy has no number and the second gets 2, inside the
    // brackets.
    for (int copy = 0; copy < 3; ++copy)
        titles << sync.saveConflictCopy(plan, std::nullopt, 1).value_or(DocumentEntry()).title;
    EXPECT_EQ(titles, (QStringList{u"Plan (copy from "_s + device + u")"_s, u"Plan (copy from "_s + device + u" 2)"_s,
                                   u"Plan (copy from "_s + device + u" 3)"_s}));
}

TEST_F(LibrarySyncEditorsTest, ANotebookCopyTakesItsPagesTextAndANeverSyncedInkState)
{
    NotePage first = NotePage::make(0, PaperStyle::lined);
    first.text = u"One"_s;
    NotePage second = NotePage::make(1, PaperStyle::clean);
    second.text = u"Two"_s;
    // The title is empty, so the copy is named after Untitled. The content is out of step with the
    // pages, which shows that the copy's text is made from the pages, joined by a blank line.
    DocumentEntry book = stored(QString(), u"stale"_s, u"notebook"_s);
    book.pages = NotePage::encodePages({first, second});
    const std::optional<DocumentEntry> copy = sync.saveConflictCopy(book, 700, 2);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title, LibrarySyncService::conflictCopyTitle(u"Untitled"_s, LibrarySyncService::deviceName()));
    EXPECT_EQ(copy->content, u"One\n\nTwo"_s);
    EXPECT_EQ(copy->pages, book.pages);
    // Everything but the width and scale stays at its default, so the copy has no synced revision
    // or hash. With those of the original it would pass for a drawing the server already has.
    InkSyncState expected;
    expected.refWidth = 700;
    expected.localScale = 2;
    EXPECT_EQ(database.inkSyncState(copy->id), expected);
    const std::optional<DocumentEntry> note = sync.saveConflictCopy(stored(u"N"_s, u"x"_s), std::nullopt, 1);
    EXPECT_EQ(database.inkSyncState(note->id), InkSyncState{});
}

// The drawing editors' save against a drawing or title written into the row while they were open:
// a sketch's, a notebook's opened as its editor opens it (its baseline with the stamp of its page
// rows, so that a save reads nothing back while the rows are as they were), and a notebook whose
// saves hand on each page's UTF-8 (its baseline then keeps them so, and the fingerprint is the
// same as of the whole text).
TEST_F(LibrarySyncEditorsTest, ADrawingEditorsSaveKeepsTheDrawingWrittenMeanwhileAndCopiesTheUsers)
{
    // A new page starts with a text block, so the ink block added here is at index 1, where the
    // drawings are put below.
    NotePage page = NotePage::make(0, PaperStyle::lined);
    page.blocks->append(NoteBlock::make(NoteBlockKind::ink));
    const NotePage blank = NotePage::make(1, PaperStyle::lined);
    // Splits the whole text into its page elements, the form in which an editor hands on its pages
    // without joining them first.
    const auto utf8Of = [](const QString& pages) {
        const QByteArray utf8 = pages.toUtf8();
        return NotePagesUtf8(*NotePage::pageElements(utf8), {utf8});
    };
    enum class Kind { sketch, notebook, notebookInParts };
    for (const Kind kind : {Kind::sketch, Kind::notebook, Kind::notebookInParts}) {
        const bool notebook = kind != Kind::sketch;
        const bool inParts = kind == Kind::notebookInParts;
        SCOPED_TRACE(inParts ? "notebook in parts" : notebook ? "notebook" : "sketch");
        // The drawing as the document keeps it: a sketch's ink, or the pages of a notebook drawn on.
        const auto kept = [&](const QString& drawing) {
            if (!notebook)
                return drawing;
            NotePage drawn = page;
            (*drawn.blocks)[1].inkData = drawing;
            return *NotePage::encodePages({drawn, blank});
        };
        // Returns a reference to the field that holds the drawing, so the same call reads and
        // writes it for both types. Returned by value, the assignments below would change a
        // temporary.
        const auto ink = [notebook](DocumentEntry& entry) -> std::optional<QString>& { return notebook ? entry.pages : entry.sketchInk; };
        // The three drawings are built once from the same page and block ids, so what is stored
        // can be compared as text, and the server can write exactly what the user drew.
        const QString start = kept(testing::fakeDrawingData(QRectF(10, 10, 100, 4)));
        const QString server = kept(testing::fakeDrawingData(QRectF(50, 300, 120, 6)));
        const QString mine = kept(testing::fakeDrawingData(QRectF(400, 20, 80, 5)));
        // Drawing and title are settled apart. Only a drawing changed on both sides, and
        // differently, makes a copy; the user's title wins if the user renamed, and otherwise the
        // server's is kept. In the last case the document ends with the server's drawing and name,
        // and the user's drawing is in the copy.
        struct Case {
            const char* name;
            bool serverDrew, serverRenamed, userRenamed;
            QString userInk;
            bool changed;
            QString storedInk, storedTitle;
            bool copy;
        } cases[] = {
            {"nobody else", false, false, false, mine, true, mine, u"Sketch"_s, false},
            {"server drew, user drew", true, false, false, mine, true, server, u"Sketch"_s, true},
            {"server drew, user did not", true, false, false, start, false, server, u"Sketch"_s, false},
            {"server drew the same as the user", true, false, false, server, true, server, u"Sketch"_s, false},
            {"server renamed, user drew", false, true, false, mine, true, mine, u"Server name"_s, false},
            {"server renamed, user renamed", false, true, true, mine, true, mine, u"Mine"_s, false},
            {"server drew and renamed, user drew", true, true, false, mine, true, server, u"Server name"_s, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            DocumentEntry opened = stored(u"Sketch"_s, QString(), notebook ? u"notebook"_s : u"sketch"_s);
            ink(opened) = start;
            ASSERT_TRUE(database.update(opened));
            // The row is read back after the update, so that the baseline and the page stamp
            // describe the same stored pages. A sketch has no page rows and so no stamp.
            std::optional<LibrarySyncService::EditorBaseline> baseline = notebook
                ? sync.editorBaselineOfStored(*database.document(opened.id), database.pagesStamp(opened.id))
                : sync.editorBaseline(opened);
            ASSERT_TRUE(baseline);
            EXPECT_EQ(baseline->pagesStamp.has_value(), notebook);
            if (inParts) {
                // A save as the editor makes them: the baseline keeps the pages handed on.
                DocumentEntry unchanged = opened;
                // The pages travel as UTF-8 beside the entry instead of in it. The check below
                // makes sure that the row still gets the whole text.
                unchanged.pages.reset();
                ASSERT_TRUE(sync.editorSaved(unchanged, baseline, false, utf8Of(start)));
                settle();
                ASSERT_TRUE(baseline->pagesUtf8.pages().size() == 2 && !baseline->pages);
                DocumentEntry whole = opened;
                whole.id = QUuid::createUuid(); // not stored: its baseline is of this text
                // The hash made from the separate pages must equal the one of the joined text; if
                // not, the same notebook would look changed depending on how it was saved.
                EXPECT_EQ(baseline->rawInkHash.result(), sync.editorBaseline(whole)->rawInkHash.result());
                EXPECT_EQ(database.document(opened.id)->pages, start);
            }
            if (c.serverDrew || c.serverRenamed) {
                DocumentEntry written = opened;
                if (c.serverDrew)
                    ink(written) = server;
                if (c.serverRenamed)
                    written.title = u"Server name"_s;
                // Written after the baseline was taken, and straight into the database rather than
                // through the sync, so the save has to discover it by itself.
                ASSERT_TRUE(database.update(written));
            }
            DocumentEntry save = opened;
            save.title = c.userRenamed ? u"Mine"_s : u"Sketch"_s;
            ink(save) = c.userInk;
            save.updatedAt = at(1'700'000'500);
            const NotePagesUtf8 handed = inParts ? utf8Of(c.userInk) : NotePagesUtf8();
            if (inParts)
                save.pages.reset();
            // The first save in parts may have uploaded too; only what the save under test sends
            // is counted.
            sync.uploads.clear();
            const std::optional<LibrarySyncService::EditorSave> result = sync.editorSaved(save, baseline, c.changed, handed);
            settle();
            ASSERT_TRUE(result);
            DocumentEntry now = *database.document(opened.id);
            EXPECT_EQ(ink(now), c.storedInk);
            EXPECT_EQ(now.title, c.storedTitle);
            EXPECT_EQ(result->title, c.storedTitle);
            // The row takes the time of the save even where the server's drawing or name stays.
            EXPECT_EQ(now.updatedAt, save.updatedAt);
            QList<DocumentEntry> copies = others(opened.id);
            ASSERT_EQ(copies.size(), c.copy ? 1 : 0);
            EXPECT_EQ(result->copy.has_value(), c.copy);
            if (c.copy) {
                EXPECT_EQ(ink(copies[0]), mine);
                EXPECT_EQ(notebook ? baseline->pagesText() : baseline->sketchInk, mine) << "the editor goes on from the copy";
                // Two uploads here, where the text editor's conflict sends only the copy.
                EXPECT_EQ(sync.uploads.size(), 2) << "the document first, then the copy";
                EXPECT_TRUE(sync.uploads.value(1).startsWith(copies[0].title));
            } else {
                // These documents have no content, so the record ends after the colon. The
                // document goes up even when the user changed nothing.
                EXPECT_EQ(sync.uploads, QStringList{c.storedTitle + u": "_s});
            }
            for (const DocumentEntry& entry : database.allDocuments())
                database.deleteDocument(entry.id);
        }
    }
}

TEST_F(LibrarySyncEditorsTest, NotebooksAreTheSameDrawingWhateverTheirIdsAndOrders)
{
    NotePage page = NotePage::make(0, PaperStyle::lined);
    page.blocks->front().text = u"Hello"_s;
    NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
    ink.inkData = testing::fakeDrawingData(QRectF(10, 10, 50, 3));
    page.blocks->append(ink);
    DocumentEntry a, b;
    a.type = b.type = u"notebook"_s;
    a.pages = NotePage::encodePages({page});
    NotePage renumbered = page;
    // Ids and order are not part of the drawing. The same notebook can come back with others, and
    // comparing them would make copies of equal pages.
    renumbered.id = QUuid::createUuid();
    renumbered.order = 5;
    for (NoteBlock& block : *renumbered.blocks)
        block.id = QUuid::createUuid();
    b.pages = NotePage::encodePages({renumbered});
    EXPECT_TRUE(LibrarySyncService::sameDrawing(a, b, true));
    renumbered.paperStyle = PaperStyle::grid;
    b.pages = NotePage::encodePages({renumbered});
    EXPECT_FALSE(LibrarySyncService::sameDrawing(a, b, true));
    // Put back, so that the formatting is the one difference left for the last check; the words
    // are still the same.
    renumbered.paperStyle = PaperStyle::lined;
    renumbered.blocks->front().textRTF = RtfCodec::toBase64(AttributedText(u"Hello"_s, TextAttributes{}));
    b.pages = NotePage::encodePages({renumbered});
    EXPECT_FALSE(LibrarySyncService::sameDrawing(a, b, true)) << "formatting on one side only";
}

} // namespace
} // namespace wyvra
