/*
 * Drives a notebook editor's state through opening, editing, drawing, saving and closing, and
 * checks the outcome in the library file, in the calls the sync recorded and in the editor's own
 * fields. A typical test stores a notebook, opens an editor on it, takes a copy of its pages,
 * changes the copy and hands it back with setPages before saving or closing. Uploads, focus and
 * the later pages of a long notebook arrive through the event loop, so tests let it run before
 * they look. The last tests cover long notebooks, whose later pages are read on workers while the
 * editor is already in use.
 */
#include "Wyvra/notebookeditor/NoteEditorState.h"

#include "Wyvra/richtext/RtfCodec.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/sqlite/Database.h"
#include "platform/tasks/LongWorkPool.h"
#include "tests/Wyvra/appgroup/SharedFilesResourceLimits.h"
#include "tests/Wyvra/notebookeditor/NoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/HangWatchdog.h"
#include "tests/support/HeldPool.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <functional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Text and RTF are set separately and nothing makes them agree, which lets a test pair one text
// with the RTF of another.
NoteBlock textBlock(const QString& text, std::optional<QString> rtf = std::nullopt)
{
    NoteBlock block = NoteBlock::make(NoteBlockKind::text);
    block.text = text;
    block.textRTF = std::move(rtf);
    return block;
}

// No data means a block without a drawing, which tests tell apart from a drawing of no strokes and
// from data that does not read.
NoteBlock inkBlock(std::optional<QString> data)
{
    NoteBlock block = NoteBlock::make(NoteBlockKind::ink);
    block.inkData = std::move(data);
    return block;
}

NotePage pageOf(QList<NoteBlock> blocks, PaperStyle style = PaperStyle::clean)
{
    NotePage page = NotePage::make(0, style);
    page.blocks = std::move(blocks);
    // Called for what it does to the page; its result is not used.
    NotePage::plainText(page);
    return page;
}

QString pagesJson(const QList<NotePage>& pages)
{
    // The result is dereferenced unchecked, so this is only for pages that can be encoded.
    return *NotePage::encodePages(pages);
}

// Splits a stored pages text into the raw bytes of each page. The elements come as views, so each
// is copied before the local buffer goes. Missing or unreadable text gives an empty list rather
// than a failure, so callers that index into the result check its size or know it.
QList<QByteArray> storedElements(const std::optional<QString>& text)
{
    const QByteArray utf8 = text.value_or(QString()).toUtf8();
    QList<QByteArray> out;
    for (QByteArrayView element : NotePage::pageElements(utf8).value_or(QList<QByteArrayView>{}))
        out.append(element.toByteArray());
    return out;
}

// Four pages of text and ink.
QList<NotePage> fourPages()
{
    QList<NotePage> made;
    // The é takes two bytes in UTF-8, so "page 0 é" has 8 characters but 9 bytes and a mix-up of
    // the two lengths shows. The drawing's x position is the page's index, which keeps the
    // drawings apart.
    for (int p = 0; p < 4; ++p)
        made.append(pageOf({textBlock(u"page %1 é"_s.arg(p)), inkBlock(testing::fakeDrawingData(QRectF(p, 0, 90, 20)))}));
    return made;
}

// Page rows written from now on are logged in the library file, for pageWrites to tell.
bool logPageWrites()
{
    // The trigger is part of the library file, so it fires for inserts made over the editor's own
    // connection as well. It logs inserts only: a page row that is deleted leaves no entry. A
    // second call on the same file returns false, because the table is already there.
    platform::sqlite::Database raw;
    return raw.open(*DocumentDatabase::currentDatabasePath(), platform::sqlite::Database::OpenMode::readWrite).ok()
        && raw.exec("CREATE TABLE page_writes (page INTEGER);"
                    "CREATE TRIGGER log_page_write AFTER INSERT ON notebook_pages"
                    " BEGIN INSERT INTO page_writes VALUES (new.page_index); END;")
               .ok();
}

// The page rows written since the last call, by index.
QList<qint64> pageWrites()
{
    // Reads the log in the order of writing and then empties it, so that each call answers for the
    // writes since the one before. The expected lists are compared in order, hence the sort by
    // rowid. It needs logPageWrites to have run first.
    platform::sqlite::Database raw;
    EXPECT_TRUE(raw.open(*DocumentDatabase::currentDatabasePath(), platform::sqlite::Database::OpenMode::readWrite).ok());
    QList<qint64> out;
    auto read = raw.prepare("SELECT page FROM page_writes ORDER BY rowid;");
    while (read.step().hasRow())
        out << read.columnInteger(0);
    EXPECT_TRUE(raw.exec("DELETE FROM page_writes;").ok());
    return out;
}

// The same RTF content in other bytes: RTF readers pass over line breaks in the source.
QString otherBytes(const AttributedText& text)
{
    // The two line feeds go right after the first space, so "{\rtf1 x}" would get them between the
    // space and the x. The Base64 text and its hash then differ from the original's while the
    // decoded content is equal.
    QByteArray rtf = RtfCodec::write(text);
    rtf.insert(rtf.indexOf(' ') + 1, "\n\n");
    return QString::fromLatin1(rtf.toBase64());
}

// Owns the text edits and canvases behind the controllers it hands out, so they outlive the
// editors that are local to a test.
class NoteEditorStateTest : public testing::NoteEditorFixture {
protected:
    // A text block's controller with a live text edit holding `text`, the caret at `cursor`.
    std::shared_ptr<RichTextController> liveController(const AttributedText& text, int cursor)
    {
        auto controller = std::make_shared<RichTextController>();
        auto edit = std::make_unique<QTextEdit>();
        controller->attach(edit.get());
        controller->loadAttributed(text);
        // The caret is placed after the load, since a position such as 6 does not exist in an
        // empty document. textCursor() returns a copy, so the moved caret has to be set back on
        // the edit.
        QTextCursor caret = edit->textCursor();
        caret.setPosition(cursor);
        edit->setTextCursor(caret);
        // The controller was given a bare pointer, so the edit is kept here for the rest of the
        // test.
        edits.push_back(std::move(edit));
        return controller;
    }
    std::shared_ptr<PencilCanvasController> liveCanvas(const Drawing& drawing = {})
    {
        auto controller = std::make_shared<PencilCanvasController>();
        controller->setDrawing(drawing);
        // The list takes ownership of the canvas; tests reach it afterwards through the
        // controller's canvasView().
        canvases.emplace_back(controller->makeCanvas({}));
        return controller;
    }
    static QList<NoteBlock> blocks(const NoteEditorState& editor, qsizetype page = 0)
    {
        return NoteEditorState::blocksOf(editor.pages().at(page));
    }

    std::vector<std::unique_ptr<QTextEdit>> edits;
    std::vector<std::unique_ptr<InkCanvas>> canvases;
};

// A new notebook has no stored form to compare with, so its content decides. A title or page text
// counts once it holds more than white space, and an ink block counts once it has data. Replacing
// the pages is not enough by itself: the last case does that with an empty ink block and still
// needs no save.
TEST_F(NoteEditorStateTest, ANewNotebookNeedsSavingOnceItHasContent)
{
    const struct {
        const char* name;
        std::function<void(NoteEditorState&)> change;
        bool expected;
    } cases[] = {
        {"nothing", [](NoteEditorState&) {}, false},
        {"a title of spaces", [](NoteEditorState& e) { e.title = u"  \n "_s; }, false},
        {"a title letter", [](NoteEditorState& e) { e.title = u"a"_s; }, true},
        {"page text", [](NoteEditorState& e) { auto pages = e.pages(); pages[0].text = u" x "_s; e.setPages(pages); }, true},
        {"blank page text", [](NoteEditorState& e) { auto pages = e.pages(); pages[0].text = u" \n"_s; e.setPages(pages); }, false},
        {"an ink block with ink", [](NoteEditorState& e) { e.setPages({pageOf({inkBlock(u"AAAA"_s)})}); }, true},
        {"an ink block without ink", [](NoteEditorState& e) { e.setPages({pageOf({inkBlock(std::nullopt)})}); }, false},
    };
    for (const auto& c : cases) {
        // A fresh editor for each case, so that no change carries over to the next.
        auto editor = open();
        c.change(*editor);
        EXPECT_EQ(editor->needsSave(), c.expected) << c.name;
    }
}

// Equivalence looks at the number of pages, the paper, the kinds and order of the blocks, their
// plain text and their decoded RTF and ink. It passes over ids, page order, the next-page flag,
// the page's own ink and RTF fields and the sizes a view measured. Ink that does not read counts
// as no ink, as does a drawing without strokes.
TEST_F(NoteEditorStateTest, PagesAreEquivalentByDecodedContent)
{
    const AttributedText rich(u"Hello"_s);
    const QString rtf = RtfCodec::toBase64(rich);
    const NotePage base = pageOf({textBlock(u"Hello"_s, rtf), inkBlock(std::nullopt)});
    // Each case changes its own copy of `base`; the lists inside are shared until written to, so
    // `base` stays as it was.
    auto with = [&](auto change) {
        NotePage page = base;
        change(page);
        return QList<NotePage>{page};
    };
    // Rows 5 and 6, the same RTF in other bytes and other RTF content, are used again below by
    // index, so new rows belong after them.
    const struct {
        const char* name;
        QList<NotePage> other;
        bool expected;
    } cases[] = {
        {"the same", {base}, true},
        {"other ids, order and next-page flag",
         with([](NotePage& p) { p.id = QUuid::createUuid(); p.order = 9; p.hasTriggeredNextPage = true; (*p.blocks)[0].id = QUuid::createUuid(); }), true},
        {"other older fields", with([](NotePage& p) { p.inkData = u"xx"_s; p.textRTF = u"yy"_s; }), true},
        {"unstored sizes", with([](NotePage& p) { (*p.blocks)[1].inkHeight = 300; (*p.blocks)[0].lastTextHeight = 12; }), true},
        {"other plain text", with([](NotePage& p) { (*p.blocks)[0].text = u"Hello!"_s; }), false},
        {"the same RTF in other bytes", with([&](NotePage& p) { (*p.blocks)[0].textRTF = otherBytes(rich); }), true},
        {"other RTF content", with([](NotePage& p) { (*p.blocks)[0].textRTF = RtfCodec::toBase64(AttributedText(u"Hellp"_s)); }), false},
        {"RTF against none", with([](NotePage& p) { (*p.blocks)[0].textRTF.reset(); }), false},
        {"ink of no strokes against none", with([](NotePage& p) { (*p.blocks)[1].inkData = testing::emptyDrawingData(); }), true},
        {"ink with strokes against none", with([](NotePage& p) { (*p.blocks)[1].inkData = testing::fakeDrawingData(QRectF(0, 0, 9, 9)); }), false},
        {"unreadable ink against none", with([](NotePage& p) { (*p.blocks)[1].inkData = u"%%"_s; }), true},
        {"other paper", with([](NotePage& p) { p.paperStyle = PaperStyle::grid; }), false},
        {"a block more", with([](NotePage& p) { p.blocks->append(textBlock(QString())); }), false},
        {"kinds swapped", with([](NotePage& p) { std::swap((*p.blocks)[0], (*p.blocks)[1]); }), false},
        {"a page more", QList<NotePage>{base, NotePage::make(1, PaperStyle::clean)}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoteEditorState::pagesEquivalent({base}, c.other, nullptr), c.expected) << c.name;

    // RTF that does not decode equals no RTF, whereas the table's readable RTF against none is a
    // difference.
    NotePage noRtf = base;
    (*noRtf.blocks)[0].textRTF.reset();
    NotePage notBase64 = noRtf;
    (*notBase64.blocks)[0].textRTF = u"not base64!"_s;
    EXPECT_TRUE(NoteEditorState::pagesEquivalent({noRtf}, {notBase64}, nullptr)) << "both give no text";

    // Pairs found equal by decoding are cached, and the cache is asked before decoding.
    NoteEditorState::EquivalentBlocks cache;
    EXPECT_TRUE(NoteEditorState::pagesEquivalent({base}, cases[5].other, &cache));
    // One key for the pair of text blocks; the ink blocks have no data on either side and add
    // none.
    EXPECT_EQ(cache.keys.size(), 1);
    EXPECT_FALSE(NoteEditorState::pagesEquivalent({base}, cases[6].other, &cache));
    EXPECT_EQ(cache.keys.size(), 1) << "only equal pairs are kept";
    NoteEditorState::EquivalentBlocks forged;
    const NoteBlock& x = (*base.blocks)[0];
    const QString otherRtf = *(*cases[6].other[0].blocks)[0].textRTF;
    // The key is built by hand: the block's id in upper case without braces, then the hashes of
    // the two RTF texts, with bars between. Row 6 was found unequal just above, so a yes here can
    // only come from the cache. A change of the key's form in the editor has to be made here too,
    // or this check fails.
    forged.keys.insert(x.id.toString(QUuid::WithoutBraces).toUpper() + u'|' + QString::number(qHash(*x.textRTF)) + u'|'
                       + QString::number(qHash(otherRtf)));
    EXPECT_TRUE(NoteEditorState::pagesEquivalent({base}, cases[6].other, &forged)) << "answered from the cache";
}

// A change only in how a content is written marks the notebook at once, as any change does (a
// stroke decodes no drawing), yet the flushes and closing find nothing in it to store.
TEST_F(NoteEditorStateTest, AChangeOnlyInHowContentIsWrittenIsMarkedButNotStored)
{
    const AttributedText rich(u"Hello"_s);
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson({pageOf({textBlock(u"Hello"_s, RtfCodec::toBase64(rich))})})));
    auto editor = open(document);
    auto pages = editor->pages();
    (*pages[0].blocks)[0].textRTF = otherBytes(rich);
    editor->setPages(pages);
    EXPECT_TRUE(editor->knownDirty);
    EXPECT_TRUE(editor->needsSave());

    platform::NotificationCenter::shared().post(u"WyvraFlushOpenEditors"_s);
    EXPECT_TRUE(sync.calls.filter(u"editorSaved"_s).isEmpty());
    // The row still has its first bytes, not the rewritten RTF, which shows that nothing was
    // stored under the same content.
    EXPECT_EQ(database.document(document.id)->pages, document.pages);
    EXPECT_FALSE(editor->differsFromStored());
    editor->cancel();
    EXPECT_FALSE(editor->showDiscardConfirm);
    EXPECT_EQ(dismissed, 1);
}

// Closed, the editor leaves the notebook whole in its row, byte for byte as read, and no page
// rows: a version that reads only the pages column sees every page.
// Closing leaves a notebook whole in its row, for a version that reads only that; opened again, it
// stays so while it is only read, and goes back into page rows byte for byte once it is changed, so
// that the save after a change writes that page alone.
TEST_F(NoteEditorStateTest, ClosingTheEditorLeavesTheNotebookWholeInItsRowAndOpeningItSplitsItAgain)
{
    QList<NotePage> made;
    for (int p = 0; p < 3; ++p)
        made.append(pageOf({textBlock(u"page %1 é"_s.arg(p)), inkBlock(testing::fakeDrawingData(QRectF(p, 0, 90, 20)))}));
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson(made)));
    auto editor = open(document);
    auto pages = editor->pages();
    (*pages[1].blocks)[0].text += u" more"_s;
    editor->setPages(pages);
    ASSERT_TRUE(editor->save());
    // Reads the row over a connection of its own, past the editor's database: the type of the
    // pages column, its bytes, and how many page rows the notebook has. Ids are stored in upper
    // case without braces and SQLite compares text by case, so an id bound in another form would
    // find no row.
    const auto row = [&] {
        platform::sqlite::Database raw;
        EXPECT_TRUE(raw.open(*DocumentDatabase::currentDatabasePath(), platform::sqlite::Database::OpenMode::readOnly).ok());
        auto read = raw.prepare("SELECT typeof(pages), pages, (SELECT count(*) FROM notebook_pages WHERE doc_id = documents.id)"
                                " FROM documents WHERE id=?;");
        read.bindText(1, document.id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_TRUE(read.step().hasRow());
        return std::tuple(read.columnText(0), read.columnUtf8(1).toByteArray(), read.columnInteger(2));
    };
    ASSERT_EQ(std::get<2>(row()), 3) << "kept in page rows while open";

    const std::optional<QString> saved = database.document(document.id)->pages;
    editor->disappeared();
    // Folding the page rows back into the column has to be finished before the row is read.
    database.finishFolds();
    const auto [type, column, rows] = row();
    EXPECT_EQ(type, u"text"_s);
    EXPECT_EQ(column, saved.value().toUtf8());
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(database.document(document.id)->pages, saved);

    auto again = open(*database.document(document.id));
    database.finishFolds();
    QCoreApplication::processEvents();
    EXPECT_EQ(std::get<2>(row()), 0) << "split while only read";
    pages = again->pages();
    (*pages[2].blocks)[0].text += u" again"_s;
    // This first change is what splits the notebook again, before any save: the column becomes
    // null and each of the three pages gets a row. The text read back is still the saved one,
    // because the change itself is not stored yet.
    again->setPages(pages);
    database.finishFolds();
    QCoreApplication::processEvents();
    const auto [splitType, splitColumn, splitRows] = row();
    EXPECT_EQ(splitType, u"null"_s);
    EXPECT_EQ(splitRows, 3);
    EXPECT_EQ(database.document(document.id)->pages, saved);
    // Logging starts after the split, whose three inserts would otherwise be counted with the
    // save's single one.
    ASSERT_TRUE(logPageWrites());
    ASSERT_TRUE(again->save());
    EXPECT_EQ(pageWrites(), QList<qint64>{2});
    EXPECT_EQ(database.document(document.id)->pages, NotePage::encodePages(again->pages()));
}

// A save after a change of one page writes that page's row alone, the others' bytes as they
// were; what is stored reads back as the editor wrote it, and the next save goes on from there.
TEST_F(NoteEditorStateTest, ASaveWritesThePagesChangedSinceTheLastOne)
{
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson(fourPages())));
    // Set up after the notebook is stored, so that storing it is not counted.
    ASSERT_TRUE(logPageWrites());
    auto editor = open(document);
    // Page 2 comes twice with page 0 between: each save must start from the one before, or the
    // second or third would write an earlier change again.
    const struct {
        qsizetype page;
        QList<qint64> written;
    } steps[] = {{2, {2}}, {0, {0}}, {2, {2}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.page);
        // The views in beforePages point into this buffer, so it has to live as long as they are
        // used.
        const QByteArray before = database.document(document.id)->pages->toUtf8();
        const QList<QByteArrayView> beforePages = *NotePage::pageElements(before);
        auto pages = editor->pages();
        (*pages[step.page].blocks)[0].text += u" more"_s;
        editor->setPages(pages);
        ASSERT_TRUE(editor->save());
        EXPECT_EQ(pageWrites(), step.written);
        const std::optional<QString> after = database.document(document.id)->pages;
        // The callback supplies the bytes to keep for a page, and an empty view has the page
        // written anew. The expected text is thus the old bytes of three pages around a fresh
        // encoding of the changed one.
        EXPECT_EQ(after, NotePage::encodePages(editor->pages(), [&](qsizetype p) {
            return p == step.page ? QByteArrayView() : beforePages[p];
        }));
        const auto read = std::get<QList<NotePage>>(NotePage::decodePages(after));
        EXPECT_EQ((*read[step.page].blocks)[0].text, (*editor->pages()[step.page].blocks)[0].text);
    }
    EXPECT_EQ(sync.calls.filter(u"editorSaved"_s).size(), 3);
}

// Save after save, each after one change: only the pages that changed are written, the stored
// text is what encoding every page would give, and the sync hears whether anything changed.
TEST_F(NoteEditorStateTest, EachSaveWritesOnlyItsChangedPagesAndStoresTheFullText)
{
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson(fourPages())));
    auto editor = open(document);
    ASSERT_TRUE(editor->save()); // the rows as this editor writes them
    ASSERT_TRUE(logPageWrites());
    // Makes a change for the table below: it adds to the first block of the given page and then
    // brings the page's own text up to date.
    const auto editText = [](qsizetype page) {
        return [page](QList<NotePage>& pages) {
            (*pages[page].blocks)[0].text += u" more"_s;
            NotePage::plainText(pages[page]);
        };
    };
    // The steps build on one another. After the added page there are five, 0 to 4; removing page 1
    // moves 2, 3 and 4 to 1, 2 and 3, so those three rows are written although only their place
    // changed. The row dropped at the end is a deletion, which the log does not show.
    const struct {
        const char* name;
        std::function<void(QList<NotePage>&)> change;
        QList<qint64> written;
        const char* told;
    } steps[] = {
        {"nothing", [](QList<NotePage>&) {}, {}, "editorSaved:same"},
        {"first page", editText(0), {0}, "editorSaved:changed"},
        {"middle page", editText(2), {2}, "editorSaved:changed"},
        {"last page", editText(3), {3}, "editorSaved:changed"},
        {"nothing after a change", [](QList<NotePage>&) {}, {}, "editorSaved:same"},
        {"added page", [](QList<NotePage>& pages) { pages.append(pageOf({textBlock(u"new"_s)})); }, {4}, "editorSaved:changed"},
        {"removed page", [](QList<NotePage>& pages) { pages.removeAt(1); }, {1, 2, 3}, "editorSaved:changed"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const QList<QByteArray> before = storedElements(database.document(document.id)->pages);
        auto pages = editor->pages();
        step.change(pages);
        editor->setPages(pages);
        sync.calls.clear();
        ASSERT_TRUE(editor->save());
        // A save with nothing changed still reaches the sync, told "same", and writes no page row.
        EXPECT_EQ(sync.calls.filter(u"editorSaved"_s), QStringList{QString::fromLatin1(step.told)});
        EXPECT_EQ(pageWrites(), step.written);
        const std::optional<QString> after = database.document(document.id)->pages;
        EXPECT_EQ(after, NotePage::encodePages(editor->pages()));
        // A page not written keeps its bytes, wherever it now stands.
        const QList<QByteArray> now = storedElements(after);
        ASSERT_EQ(now.size(), editor->pages().size());
        for (qsizetype p = 0; p < now.size(); ++p) {
            // Pages that moved are among those written, so for the rest index p names the same
            // page before and after.
            if (!step.written.contains(p)) {
                EXPECT_EQ(now[p], before[p]) << p;
            }
        }
    }
}

TEST_F(NoteEditorStateTest, ChangesOfAStoredNotebookMarkItDirtyForGood)
{
    const NotePage page = pageOf({textBlock(u"One"_s)});
    const DocumentEntry document = stored(notebook(u"Title"_s, pagesJson({page})));
    // Built directly instead of through open(), so appeared() has not run and the document is not
    // loaded yet.
    auto early = std::make_unique<NoteEditorState>(document);
    auto edited = early->pages();
    edited[0].text = u"before load"_s;
    early->setPages(edited);
    EXPECT_FALSE(early->knownDirty) << "edits before load are not tracked";

    auto editor = open(document);
    EXPECT_FALSE(editor->needsSave());
    editor->title = u"Title!"_s;
    EXPECT_TRUE(editor->needsSave());
    editor->title = u"Title"_s;
    EXPECT_FALSE(editor->needsSave()) << "the title is compared directly";

    // Page changes set a mark rather than being compared each time, unlike the title. Putting
    // "One" back therefore leaves the mark standing.
    auto pages = editor->pages();
    (*pages[0].blocks)[0].text = u"Two"_s;
    editor->setPages(pages);
    EXPECT_TRUE(editor->knownDirty);
    (*pages[0].blocks)[0].text = u"One"_s;
    editor->setPages(pages);
    EXPECT_TRUE(editor->needsSave()) << "changed back, still marked until saved";

    // The flush notification compares once more and finds nothing to store.
    const QDateTime before = database.document(document.id)->updatedAt;
    platform::NotificationCenter::shared().post(u"WyvraFlushOpenEditors"_s);
    EXPECT_EQ(database.document(document.id)->updatedAt, before);
    EXPECT_TRUE(sync.calls.filter(u"editorSaved"_s).isEmpty());

    editor->title = u"Renamed"_s;
    for (const char* name : {"WyvraWillTerminateFlushState", "WyvraFlushOpenEditors", "wyvraSaveOpenEditor"}) {
        // Each round adds a dot, so each notification has a title of its own to store: "Renamed.",
        // "Renamed..", "Renamed...". If one of them were not handled, the row would still show the
        // title before it.
        editor->title += u"."_s;
        // The handling happens within the post itself; the row is read right after it without a
        // turn of the event loop.
        platform::NotificationCenter::shared().post(QString::fromLatin1(name));
        EXPECT_EQ(database.document(document.id)->title, editor->title) << name;
        EXPECT_FALSE(editor->needsSave());
    }
    // The first save carries the change that was marked; the others find the pages as stored.
    EXPECT_EQ(sync.calls.filter(u"editorSaved"_s),
              (QStringList{u"editorSaved:changed"_s, u"editorSaved:same"_s, u"editorSaved:same"_s}));
}

// What a block's view measures (ink height, text height and width) is kept without a change of
// the pages being announced or the notebook becoming something to save.
TEST_F(NoteEditorStateTest, MeasurementsAreKeptWithoutChangingThePages)
{
    const NotePage page = pageOf({textBlock(u"One"_s)});
    auto editor = open(stored(notebook(u"Title"_s, pagesJson({page}))));
    int announced = 0;
    QObject::connect(editor.get(), &NoteEditorState::pagesChanged, [&announced] { ++announced; });
    // A copy with the same id, which is how the editor finds the block to update. Its text is
    // changed as well, to show that only the three sizes are taken over.
    NoteBlock measured = editor->pages()[0].blocks->at(0);
    measured.inkHeight = 321;
    measured.lastTextHeight = 88;
    measured.lastTextWidth = 640;
    measured.text = u"not taken: only measurements are"_s;
    editor->setMeasurements(measured);
    const NoteBlock& kept = editor->pages()[0].blocks->at(0);
    EXPECT_EQ(kept.inkHeight, 321);
    EXPECT_EQ(kept.lastTextHeight, 88);
    EXPECT_EQ(kept.lastTextWidth, 640);
    EXPECT_EQ(kept.text, u"One"_s);
    EXPECT_EQ(announced, 0);
    EXPECT_FALSE(editor->needsSave());
}

// setPages drops whatever belongs to a block that is no longer there: its controller, the focus,
// the pending focus and draw mode. The toolbar takes the focused block's controller, failing that
// the first text block's, and failing that a placeholder, so toolbarController() has something to
// return even with no controller registered.
TEST_F(NoteEditorStateTest, RemovedBlocksTakeTheirControllersFocusAndDrawModeAlong)
{
    auto editor = open();
    const NoteBlock text = textBlock(u"a"_s);
    const NoteBlock ink = inkBlock(std::nullopt);
    editor->setPages({pageOf({text, ink})});
    editor->onTextControllerReady(text, std::make_shared<RichTextController>());
    editor->onInkControllerReady(ink, std::make_shared<PencilCanvasController>());
    editor->onTextFocused(text);
    editor->onActivateInk(ink);
    editor->pendingFocusBlockId = text.id;
    EXPECT_EQ(&editor->toolbarController(), editor->rtControllers.value(text.id).get());

    // The text block keeps its id here, so its controller and the focus stay while everything of
    // the ink block goes.
    editor->setPages({pageOf({text})});
    EXPECT_FALSE(editor->activeInkBlockId) << "draw mode ends with its block";
    EXPECT_FALSE(editor->inkControllers.contains(ink.id));
    EXPECT_EQ(editor->focusedBlockId, text.id);

    // Another text block in the same place does not inherit anything: blocks are told apart by id,
    // not by position.
    editor->setPages({pageOf({textBlock(u"b"_s)})});
    EXPECT_FALSE(editor->focusedBlockId);
    EXPECT_FALSE(editor->pendingFocusBlockId);
    EXPECT_TRUE(editor->rtControllers.isEmpty());
    EXPECT_EQ(&editor->toolbarController(), editor->placeholderController.get());

    // A focused block without a controller falls back to the first text block's controller.
    const NoteBlock first = blocks(*editor)[0];
    editor->focusedBlockId = QUuid::createUuid();
    auto firstController = std::make_shared<RichTextController>();
    editor->onTextControllerReady(first, firstController);
    EXPECT_EQ(&editor->toolbarController(), firstController.get());
}

TEST_F(NoteEditorStateTest, DrawingInsideATextBlockSplitsItAndLeavingEmptyMergesItBack)
{
    struct Case {
        const char* name;
        QString text;
        int cursor;
        QStringList during; // block texts in draw mode; "~" for the ink block
    };
    // The text is cut at the caret: "Hello world" at 6 becomes "Hello " and "world" with the ink
    // block between them. When only white space follows the caret nothing is cut and the ink goes
    // after the whole block. Line feeds at the cut are left out of the second part, so
    // "Hello\n\nworld" at 5 shows "world", yet both have to return when the parts are merged.
    const Case cases[] = {
        {"between two words", u"Hello world"_s, 6, {u"Hello "_s, u"~"_s, u"world"_s}},
        {"at the end", u"Hello"_s, 5, {u"Hello"_s, u"~"_s}},
        {"before only white space", u"Hello \n "_s, 5, {u"Hello \n "_s, u"~"_s}},
        {"before two line feeds", u"Hello\n\nworld"_s, 5, {u"Hello"_s, u"~"_s, u"world"_s}},
    };
    for (const Case& c : cases) {
        auto editor = open();
        auto pages = editor->pages();
        NoteEditorState::storeText((*pages[0].blocks)[0], AttributedText(c.text)); // as the block's view stores it
        editor->setPages(pages);
        const NoteBlock block = blocks(*editor)[0];
        // The place of the cut comes from this live caret, so the controller must be registered
        // and its block focused before draw mode is entered.
        auto controller = liveController(AttributedText(c.text), c.cursor);
        editor->onTextControllerReady(block, controller);
        editor->onTextFocused(block);

        editor->enterDrawMode();
        QStringList during;
        for (const NoteBlock& each : blocks(*editor))
            during << (each.kind == NoteBlockKind::ink ? u"~"_s : each.text);
        EXPECT_EQ(during, c.during) << c.name;
        ASSERT_TRUE(editor->isDrawing()) << c.name;
        EXPECT_EQ(blocks(*editor)[1].id, *editor->activeInkBlockId) << c.name;

        // Nothing was drawn, so the ink block is removed and the two parts become one block again.
        // The live text edit must hold the whole text too, not just the stored block, and the
        // split's own notes must be cleared before the next split.
        editor->exitDrawMode();
        ASSERT_EQ(blocks(*editor).size(), 1) << c.name;
        EXPECT_EQ(blocks(*editor)[0].text, c.text) << c.name << ": the split is undone exactly";
        EXPECT_EQ(controller->attributed().text(), c.text) << c.name;
        EXPECT_FALSE(editor->splitParentBlockId || editor->splitChildBlockId || editor->splitOriginalText) << c.name;
        EXPECT_FALSE(editor->pendingFocusBlockId) << "focus arrives one turn later";
        QCoreApplication::processEvents();
        EXPECT_EQ(editor->pendingFocusBlockId, block.id) << c.name;
    }
}

TEST_F(NoteEditorStateTest, StoredTextKeepsOnlyLinksThatMayBeOpened)
{
    AttributedText text;
    // Links to https, mailto and tel targets survive; the file, javascript and wyvra ones are
    // dropped. Only the link goes: the words stay, as the comparison of the whole plain text
    // shows.
    for (const QString& target : {u"https://example.com"_s, u"file:///etc/passwd"_s, u"mailto:a@b.c"_s, u"javascript:alert(1)"_s,
                                  u"tel:+100"_s, u"wyvra://x"_s}) {
        TextAttributes linked;
        linked.link = target;
        text.append(target + u" "_s, linked);
    }
    NoteBlock block = textBlock(QString());
    NoteEditorState::storeText(block, text);
    EXPECT_EQ(block.text, text.text());
    const auto stored = RtfCodec::fromBase64(*block.textRTF);
    ASSERT_TRUE(stored);
    QStringList links;
    for (const auto& run : stored->runs())
        if (run.attributes.link)
            links << *run.attributes.link;
    EXPECT_EQ(links, (QStringList{u"https://example.com"_s, u"mailto:a@b.c"_s, u"tel:+100"_s}));

    // Storing an empty text removes the RTF altogether, so a block that was emptied does not keep
    // the RTF of its former text.
    NoteEditorState::storeText(block, AttributedText());
    EXPECT_FALSE(block.textRTF);
    EXPECT_EQ(block.text, QString());
}

TEST_F(NoteEditorStateTest, DrawModeFindsItsPlace)
{
    // The block after the cursor's is ink already: it becomes the active one.
    auto editor = open();
    const NoteBlock text = textBlock(u"Text"_s);
    const NoteBlock ink = inkBlock(testing::fakeDrawingData(QRectF(0, 0, 10, 10)));
    editor->setPages({pageOf({text, ink})});
    editor->onTextFocused(text);
    editor->enterDrawMode();
    EXPECT_EQ(editor->activeInkBlockId, ink.id);
    EXPECT_EQ(blocks(*editor).size(), 2);

    // No focus and no text block anywhere: after the last block of the last page.
    auto inkOnly = open();
    inkOnly->setPages({pageOf({textBlock(u"x"_s)}), pageOf({inkBlock(std::nullopt)})});
    inkOnly->setPages({pageOf({inkBlock(std::nullopt)}), pageOf({inkBlock(std::nullopt)})});
    inkOnly->enterDrawMode();
    // Here the ink block already on the page is not taken over, unlike in the first case: a new
    // one is appended and becomes active.
    ASSERT_EQ(blocks(*inkOnly, 1).size(), 2);
    EXPECT_EQ(inkOnly->activeInkBlockId, blocks(*inkOnly, 1)[1].id);

    // No focus: the first text block of the first page.
    auto unfocused = open();
    // A new notebook starts with one page holding one text block, which serves as the place to
    // draw after; the ink block lands at index 1.
    const NoteBlock firstText = blocks(*unfocused)[0];
    unfocused->enterDrawMode();
    EXPECT_EQ(unfocused->preDrawFocusBlockId, firstText.id);
    EXPECT_EQ(blocks(*unfocused)[1].kind, NoteBlockKind::ink);

    // No pages: nothing but the anchor.
    auto empty = open();
    empty->setPages({});
    empty->enterDrawMode();
    EXPECT_FALSE(empty->isDrawing());
    EXPECT_TRUE(empty->pages().isEmpty());
}

// The height of an ink block follows the drawing's lower edge with 28 added, but does not go below
// 140. A drawing that ends at 300 gives 328; one that ends at 50 would give 78 and gets 140.
TEST_F(NoteEditorStateTest, LeavingDrawModeKeepsDrawnInkAndSizesItsBlock)
{
    const struct {
        double bottom;
        double height;
    } cases[] = {{50, 140}, {300, 328}};
    for (const auto& c : cases) {
        auto editor = open();
        editor->enterDrawMode();
        const QUuid active = *editor->activeInkBlockId;
        const NoteBlock activeBlock = blocks(*editor)[1];
        auto canvas = liveCanvas();
        editor->penWidth = 7;
        editor->onInkControllerReady(activeBlock, canvas);
        EXPECT_EQ(canvas->canvasView()->tool(), InkTool::pen(Qt::black, 7)) << "the tool goes to a canvas registered later";
        // The drawing is 20 high and starts 20 above c.bottom, so its lower edge is exactly
        // c.bottom. The commit changes the canvas only; the block gets the ink when draw mode is
        // left.
        canvas->canvasView()->commit(testing::FakeDrawing(1, QRectF(0, c.bottom - 20, 50, 20)), u"Stroke"_s);
        editor->exitDrawMode();
        const QList<NoteBlock> after = blocks(*editor);
        // The blocks are now the empty text, the ink and a new text block, which receives the
        // focus one turn later so that writing can go on below the drawing.
        ASSERT_EQ(after.size(), 3) << "a text block follows the drawing";
        EXPECT_EQ(after[1].id, active);
        EXPECT_NEAR(after[1].inkHeight, c.height, 1e-9);
        EXPECT_NEAR(Drawing::fromBase64(after[1].inkData)->bounds().bottom(), c.bottom, 1e-9);
        QCoreApplication::processEvents();
        EXPECT_EQ(editor->pendingFocusBlockId, after[2].id);
    }

    // Every stroke of an existing ink block erased: the block goes.
    auto editor = open();
    const NoteBlock ink = inkBlock(testing::fakeDrawingData(QRectF(0, 0, 30, 10)));
    const NoteBlock text = textBlock(u"t"_s);
    editor->setPages({pageOf({text, ink})});
    editor->onTextFocused(text);
    // This canvas starts out with the stored drawing, so an empty one committed afterwards means
    // that the strokes were erased, and the block goes with them.
    auto canvas = liveCanvas(*Drawing::fromBase64(ink.inkData));
    editor->onInkControllerReady(ink, canvas);
    editor->onActivateInk(ink);
    canvas->canvasView()->commit(Drawing{}, u"Erase"_s);
    editor->exitDrawMode();
    EXPECT_EQ(blocks(*editor).size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->pendingFocusBlockId, text.id);
}

// Data that does not read gives the canvas nothing to show, so an empty canvas is no sign that the
// ink was erased. The block and its data must stay as they are through a commit and through
// leaving draw mode. Only a new stroke replaces the data, after which the block holds that one
// stroke.
TEST_F(NoteEditorStateTest, UnreadableInkStaysUnlessSomethingIsDrawn)
{
    auto editor = open();
    const NoteBlock ink = inkBlock(u"bm90IGluaw=="_s);
    editor->setPages({pageOf({textBlock(u"t"_s), ink})});
    auto canvas = liveCanvas();
    editor->onInkControllerReady(ink, canvas);
    editor->onActivateInk(ink);
    editor->commitActiveInk();
    EXPECT_EQ(blocks(*editor)[1].inkData, ink.inkData) << "the commit keeps it";
    editor->exitDrawMode();
    // At least two, because leaving draw mode may add a text block after the ink.
    ASSERT_GE(blocks(*editor).size(), 2);
    EXPECT_EQ(blocks(*editor)[1].inkData, ink.inkData) << "leaving without drawing keeps it";

    editor->onActivateInk(ink);
    canvas->canvasView()->commit(testing::FakeDrawing(1, QRectF(0, 0, 20, 10)), u"Stroke"_s);
    editor->exitDrawMode();
    EXPECT_EQ(Drawing::fromBase64(blocks(*editor)[1].inkData)->strokeCount(), 1);
}

TEST_F(NoteEditorStateTest, TapsFocusTheNearestTextBlockAndPagesAreAdded)
{
    auto editor = open();
    const NoteBlock above = textBlock(u"above"_s), first = inkBlock(std::nullopt), below = textBlock(u"below"_s),
                    last = inkBlock(std::nullopt);
    editor->setPages({pageOf({above, first, below, last}, PaperStyle::dotted), pageOf({inkBlock(std::nullopt)})});
    // The search goes down first: `first` lies right between two text blocks and the lower one is
    // chosen. From `last` there is none below, so the search turns upwards.
    editor->tapEmptyArea(0, first.id);
    EXPECT_EQ(editor->pendingFocusBlockId, below.id);
    editor->tapEmptyArea(0, last.id);
    EXPECT_EQ(editor->pendingFocusBlockId, below.id) << "the nearest one above";
    editor->tapEmptyArea(0, std::nullopt);
    EXPECT_EQ(editor->pendingFocusBlockId, below.id) << "the last text block";
    editor->tapEmptyArea(1, std::nullopt);
    ASSERT_EQ(blocks(*editor, 1).size(), 2) << "a page of ink only gets a text block";
    EXPECT_EQ(editor->pendingFocusBlockId, blocks(*editor, 1)[1].id);
    const auto pagesBefore = editor->pages();
    // A page index past the end changes nothing.
    editor->tapEmptyArea(5, std::nullopt);
    EXPECT_EQ(editor->pages(), pagesBefore);

    auto pages = editor->pages();
    // The pages now have dotted and grid paper, so the new page's grid shows that it takes the
    // paper of the last page, not of the first. Its order is its index, 2.
    pages[1].paperStyle = PaperStyle::grid;
    editor->setPages(pages);
    editor->addPage();
    ASSERT_EQ(editor->pages().size(), 3);
    EXPECT_EQ(editor->pages()[2].order, 2);
    EXPECT_EQ(editor->pages()[2].paperStyle, PaperStyle::grid);
}

TEST_F(NoteEditorStateTest, TheDrawToolGoesToEveryLiveCanvas)
{
    auto editor = open();
    const NoteBlock a = inkBlock(std::nullopt), b = inkBlock(std::nullopt);
    editor->setPages({pageOf({a, b})});
    auto first = liveCanvas(), second = liveCanvas();
    editor->onInkControllerReady(a, first);
    editor->onInkControllerReady(b, second);
    // Colour and width are set first and applyDrawTool then hands the resulting tool to each
    // registered canvas, so both canvases end up with the same one.
    editor->drawColor = Qt::red;
    editor->penWidth = 9;
    editor->applyDrawTool();
    EXPECT_EQ(first->canvasView()->tool(), InkTool::pen(Qt::red, 9));
    EXPECT_EQ(second->canvasView()->tool(), InkTool::pen(Qt::red, 9));
    // The pen's width is still 9, but the eraser has a size of its own.
    editor->drawTool = NoteDrawTool::eraser;
    editor->applyDrawTool();
    EXPECT_EQ(second->canvasView()->tool(), InkTool::eraser(true, 22));
}

// The first save creates the entry and sets loadedDoc; the second finds it there and updates the
// same row. A loadedDoc left unset would make a second notebook, which the count of documents
// would show.
TEST_F(NoteEditorStateTest, ANewNotebookIsCreatedOnceAndThenUpdated)
{
    auto editor = open();
    // A title of white space is stored as "Untitled Note" while the editor's own field is left
    // alone. A title with letters is stored as typed, with its outer spaces.
    editor->title = u"   "_s;
    auto pages = editor->pages();
    (*pages[0].blocks)[0].text = u"Body"_s;
    NotePage::plainText(pages[0]);
    editor->setPages(pages);
    ASSERT_TRUE(editor->save());
    ASSERT_TRUE(editor->loadedDoc);
    const auto created = database.document(editor->loadedDoc->id);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->title, u"Untitled Note"_s);
    EXPECT_EQ(created->content, u"Body"_s);
    EXPECT_EQ(created->type, u"notebook"_s);
    EXPECT_EQ(created->paperStyle, u"clean"_s);
    EXPECT_EQ(editor->title, u"   "_s) << "the editor keeps the empty title";
    // A new notebook has no id when it is opened, so it can only be entered among the open editors
    // once the first save has given it one.
    EXPECT_TRUE(LibrarySyncService::shared().openEditors.contains(created->id));
    // The upload is queued by the save and runs on this turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(sync.calls.filter(u"pushInk"_s), QStringList{u"pushInk:Untitled Note:1"_s});

    editor->title = u" Spaced "_s;
    ASSERT_TRUE(editor->save());
    EXPECT_EQ(database.document(created->id)->title, u" Spaced "_s);
    EXPECT_EQ(database.allDocuments().size(), 1);
    EXPECT_EQ(tracker.events, (QStringList{u"note_saved/notebook/create/1"_s, u"note_saved/notebook/update/1"_s}));
    EXPECT_FALSE(editor->needsSave());
}

TEST_F(NoteEditorStateTest, DocumentsWithoutReadablePagesOpenFromTheirContent)
{
    // Missing, blank and empty pages all count as having none: the notebook opens with one page
    // made from its content and can be saved. Pages that are present but do not decode, here
    // because an order is a text, set loadFailed. The paper's name is matched by case, so "Lined"
    // gives clean paper, as a missing name does, where "lined" gives lined.
    const struct {
        std::optional<QString> pages;
        std::optional<QString> paper;
        bool unreadable;
        PaperStyle style;
    } cases[] = {
        {std::nullopt, u"lined"_s, false, PaperStyle::lined},
        {u"  \n"_s, std::nullopt, false, PaperStyle::clean},
        {u"[]"_s, u"Lined"_s, false, PaperStyle::clean},
        {u"[{\"order\":\"x\"}]"_s, u"grid"_s, true, PaperStyle::grid},
    };
    for (const auto& c : cases) {
        DocumentEntry document = notebook(u"Old"_s, c.pages, u"Plain content"_s);
        document.paperStyle = c.paper;
        document = stored(document);
        auto editor = open(document);
        ASSERT_EQ(editor->pages().size(), 1);
        EXPECT_EQ(editor->pages()[0].paperStyle, c.style);
        ASSERT_EQ(blocks(*editor).size(), 1);
        EXPECT_EQ(blocks(*editor)[0].text, u"Plain content"_s);
        EXPECT_EQ(editor->loadFailed, c.unreadable);
        editor->title = u"Changed"_s;
        // After a failed read the editor holds only a page made from the content. Saving that
        // would replace the stored pages, so save() refuses and the whole row must stay equal to
        // what was stored.
        EXPECT_EQ(editor->save(), !c.unreadable);
        if (c.unreadable) {
            EXPECT_EQ(editor->saveError, u"This notebook's pages couldn't be opened, so it wasn't saved. Your saved content is still on this device."_s);
            EXPECT_EQ(*database.document(document.id), document) << "never overwritten";
        } else {
            const auto decoded = NotePage::decodePages(database.document(document.id)->pages);
            ASSERT_TRUE(std::holds_alternative<QList<NotePage>>(decoded));
            EXPECT_EQ(std::get<QList<NotePage>>(decoded).size(), 1);
        }
    }
}

TEST_F(NoteEditorStateTest, SavingFillsTheOlderPageFieldsFromTheBlocks)
{
    NoteBlock first = inkBlock(testing::fakeDrawingData(QRectF(0, 0, 40, 10)));
    first.inkHeight = 150;
    NoteBlock unreadable = inkBlock(u"%%"_s);
    unreadable.inkHeight = 100;
    NoteBlock measured = textBlock(u"two"_s);
    measured.lastTextHeight = 30;
    const NotePage page = pageOf({textBlock(u"one"_s), first, textBlock(QString()), unreadable, measured,
                                  inkBlock(testing::fakeDrawingData(QRectF(0, 0, 40, 10)))});
    // Neither block of this page yields anything, so its older fields must come out empty rather
    // than hold an empty RTF or the unreadable ink.
    NotePage blank = pageOf({textBlock(QString()), inkBlock(u"%%"_s)});
    auto editor = open();
    editor->setPages({page, blank}); // measured sizes are not stored: they are set here
    editor->title = u"N2"_s;
    ASSERT_TRUE(editor->save());
    const DocumentEntry document = *editor->loadedDoc;

    const auto saved = std::get<QList<NotePage>>(NotePage::decodePages(database.document(document.id)->pages));
    EXPECT_EQ(saved[0].text, u"one\n\ntwo"_s);
    const auto rich = RtfCodec::fromBase64(*saved[0].textRTF);
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->text(), u"one\n\ntwo"_s);
    const auto stacked = Drawing::fromBase64(saved[0].inkData);
    ASSERT_TRUE(stacked);
    // One stroke from each readable drawing. The unreadable one adds no stroke, yet its block
    // still takes up its height of 100, and the empty text block takes 44 like any unmeasured one.
    // The second drawing therefore starts at 368.
    ASSERT_EQ(stacked->strokeCount(), 2);
    // 44 for the unmeasured text above the first drawing; then 150 + 44 + 100 + 30 more.
    EXPECT_NEAR(stacked->strokes[0].renderBounds().top(), 44, 1e-9);
    EXPECT_NEAR(stacked->strokes[1].renderBounds().top(), 44 + 150 + 44 + 100 + 30, 1e-9);
    EXPECT_EQ(saved[1].text, QString());
    EXPECT_FALSE(saved[1].textRTF);
    EXPECT_FALSE(saved[1].inkData);
    // The pages' texts are joined with an empty line between them, so the blank second page leaves
    // two line feeds at the end.
    const auto record = database.document(document.id);
    EXPECT_EQ(record->content, u"one\n\ntwo\n\n"_s);
    EXPECT_EQ(record->contentRTF, saved[0].textRTF);
}

TEST_F(NoteEditorStateTest, TheActiveDrawingIsCommittedWhenItsStrokesOrBoundsDiffer)
{
    const QString ink = testing::fakeDrawingData(QRectF(0, 0, 40, 10));
    const NoteBlock block = inkBlock(ink);
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson({pageOf({textBlock(u"t"_s), block})})));
    auto editor = open(document);
    auto canvas = liveCanvas(*Drawing::fromBase64(ink));
    editor->onInkControllerReady(block, canvas);
    editor->onActivateInk(block);

    // A drawing on the canvas is compared with the stored one by its number of strokes and its
    // bounds. A new colour alters neither, so the block keeps its data and the notebook is not
    // marked.
    Drawing recoloured = *Drawing::fromBase64(ink);
    recoloured.strokes[0].color = Qt::red;
    canvas->canvasView()->commit(recoloured, u"Colour"_s);
    editor->commitActiveInk();
    EXPECT_EQ(blocks(*editor)[1].inkData, ink) << "same count and bounds count as stored";
    EXPECT_FALSE(editor->knownDirty);

    // A stroke still on the canvas is saved by the termination flush.
    Drawing more = recoloured;
    // The count goes from 1 to 2 and the bounds reach further down, so this drawing is taken. The
    // flush commits it while draw mode is still on.
    more.append(testing::FakeDrawing(1, QRectF(0, 50, 40, 10)));
    canvas->canvasView()->commit(more, u"Stroke"_s);
    platform::NotificationCenter::shared().post(u"WyvraWillTerminateFlushState"_s);
    const auto saved = std::get<QList<NotePage>>(NotePage::decodePages(database.document(document.id)->pages));
    EXPECT_EQ(Drawing::fromBase64((*saved[0].blocks)[1].inkData)->strokeCount(), 2);
    EXPECT_FALSE(editor->knownDirty);
}

TEST_F(NoteEditorStateTest, AFullDiskIsSaidPlainlyAndTheStoredPagesSurvive)
{
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson({pageOf({textBlock(u"t"_s)})})));
    auto editor = open(document);
    auto pages = editor->pages();
    (*pages[0].blocks)[0].text = u"changed"_s;
    editor->setPages(pages);
    {
        // The disk counts as full only within this scope, which ends before the second save.
        const testing::ScopedFullDisk full;
        EXPECT_FALSE(editor->save());
    }
    EXPECT_EQ(editor->saveError, u"There isn't enough disk space to save your changes. Nothing was lost: free some space and try again."_s);
    // The mark survives the failure, so saving again works without another edit.
    EXPECT_TRUE(editor->knownDirty);
    EXPECT_EQ(database.document(document.id)->pages, document.pages);

    ASSERT_TRUE(editor->save());
    EXPECT_FALSE(editor->saveError);
    EXPECT_NE(database.document(document.id)->pages, document.pages);
}

TEST_F(NoteEditorStateTest, FailedSavesKeepTheBaselinesAndConflictCopiesTakeOver)
{
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson({pageOf({textBlock(u"t"_s)})})));
    auto editor = open(document);
    auto pages = editor->pages();
    (*pages[0].blocks)[0].text = u"changed"_s;
    editor->setPages(pages);
    // Taken after the edit and before the failing save. If a failure moved the baseline on, the
    // editor would take the unsaved pages for stored ones.
    const QList<NotePage> baseline = editor->baselinePages;
    sync.failWrites = true;
    EXPECT_FALSE(editor->save());
    EXPECT_EQ(editor->saveError, u"Something went wrong. Please try again."_s);
    EXPECT_EQ(editor->baselinePages, baseline);
    EXPECT_TRUE(editor->knownDirty);
    EXPECT_TRUE(tracker.events.isEmpty());

    sync.failWrites = false;
    // The sync now answers with an entry under a new id. The editor has to move over to it in
    // full: its loaded document, its title and its place among the open editors, with the old id
    // taken out.
    sync.makeCopy = true;
    ASSERT_TRUE(editor->save());
    ASSERT_TRUE(editor->loadedDoc);
    EXPECT_NE(editor->loadedDoc->id, document.id);
    EXPECT_EQ(editor->title, u"N (conflict)"_s);
    EXPECT_FALSE(editor->saveError);
    EXPECT_FALSE(LibrarySyncService::shared().openEditors.contains(document.id));
    EXPECT_TRUE(LibrarySyncService::shared().openEditors.contains(editor->loadedDoc->id));
    EXPECT_FALSE(editor->needsSave());
}

TEST_F(NoteEditorStateTest, ClosingComparesWithWhatIsStored)
{
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson({pageOf({textBlock(u"first words"_s)})})));
    struct Case {
        const char* name;
        std::function<void(NoteEditorState&)> change;
        bool asks;
    };
    // The changes that are undone leave the notebook marked as changed, so a prompt decided by the
    // mark alone would ask there too. Closing compares the content with the stored form instead.
    // No case saves, so all of them can start from the same stored notebook.
    const Case cases[] = {
        {"reopened unchanged", [](NoteEditorState&) {}, false},
        {"changed and changed back",
         [](NoteEditorState& editor) {
             const QList<NotePage> before = editor.pages();
             auto pages = before;
             (*pages[0].blocks)[0].text = u"other words"_s;
             editor.setPages(pages);
             editor.setPages(before);
         },
         false},
        {"an AI answer undone",
         [](NoteEditorState& editor) {
             editor.applyAIAnswer(AttributedText(u"A summary"_s));
             editor.undoAIChange();
         },
         false},
        {"changed", [](NoteEditorState& editor) {
             auto pages = editor.pages();
             (*pages[0].blocks)[0].text = u"other words"_s;
             editor.setPages(pages);
         }, true},
        {"retitled", [](NoteEditorState& editor) { editor.title = u"M"_s; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = open(document);
        c.change(*editor);
        // The counter belongs to the fixture and runs on from case to case, so only the difference
        // counts.
        const int before = dismissed;
        editor->cancel();
        EXPECT_EQ(editor->showDiscardConfirm, c.asks);
        EXPECT_EQ(dismissed - before, c.asks ? 0 : 1);
    }
}

// The counter of dismissals runs through the whole test: 1 after the empty notebook, 2 after the
// discarded one, and 3 once the last prompt's save has succeeded.
TEST_F(NoteEditorStateTest, ClosingAsksOnlyWhenThereIsSomethingToSave)
{
    // Nothing written: Cancel closes at once and nothing is stored.
    auto empty = open();
    EXPECT_FALSE(empty->isHeld());
    empty->cancel();
    EXPECT_EQ(dismissed, 1);
    empty->disappeared();
    EXPECT_TRUE(database.allDocuments().isEmpty());
    EXPECT_EQ(sync.calls.last(), u"editorClosed:none"_s);

    // Content: held, the prompt; Discard closes without writing.
    auto discarded = open();
    discarded->title = u"Draft"_s;
    EXPECT_TRUE(discarded->isHeld());
    // An attempt to swipe or click the editor away leads to the same prompt as cancel().
    discarded->dismissAttempted();
    EXPECT_TRUE(discarded->showDiscardConfirm);
    discarded->promptDiscard();
    EXPECT_EQ(dismissed, 2);
    EXPECT_TRUE(database.allDocuments().isEmpty());

    // The prompt's Save writes and closes; a failed one stays open.
    auto saved = open();
    saved->title = u"Keep"_s;
    saved->cancel();
    EXPECT_TRUE(saved->showDiscardConfirm);
    // A closed database makes the save fail, so the editor must stay open with its error. After
    // the database is opened again the same call goes through.
    database.close();
    saved->promptSave();
    EXPECT_EQ(dismissed, 2);
    EXPECT_TRUE(saved->saveError);
    database.open();
    saved->promptSave();
    EXPECT_EQ(dismissed, 3);
    EXPECT_EQ(database.allDocuments().size(), 1);

    // A stored notebook whose content was all removed: the prompt cannot save it.
    const DocumentEntry document = stored(notebook(u"Gone"_s, pagesJson({pageOf({textBlock(u"t"_s)})})));
    auto cleared = open(document);
    EXPECT_TRUE(LibrarySyncService::shared().openEditors.contains(document.id));
    cleared->title.clear();
    cleared->setPages({pageOf({textBlock(QString())})});
    // The editor is held because it differs from the stored notebook, but with neither title nor
    // content there is nothing to save.
    EXPECT_TRUE(cleared->isHeld());
    EXPECT_FALSE(cleared->promptCanSave());
    cleared->promptKeepEditing();
    EXPECT_FALSE(cleared->showDiscardConfirm);
    cleared->disappeared();
    EXPECT_FALSE(LibrarySyncService::shared().openEditors.contains(document.id));
}

} // namespace
} // namespace wyvra

namespace wyvra {
namespace {

// A long stored notebook in a form this editor does not write itself: spaces after the colons, a
// key it does not know, and older page fields that do not match the blocks. Each page's drawing
// is a long text (the editor reads it without looking inside).
QList<QByteArray> longStoredPages(int count)
{
    // The spaces, the unknown key and the escaped é would not survive a rewrite by the editor, so
    // equal bytes after a save show that a page was kept and not encoded again.
    QList<QByteArray> pages;
    for (int p = 0; p < count; ++p) {
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        // Each page repeats a letter of its own, A for page 0 and B for page 1, starting over
        // after 26, so neighbouring pages that changed places would be noticed.
        const QByteArray ink = QByteArray(30'000, char('A' + p % 26));
        pages.append("{\"id\": \"" + id + "\", \"order\": " + QByteArray::number(p)
                     + ", \"paperStyle\": \"lined\", \"text\": \"stale \\u00e9\", \"inkData\": \"" + ink.left(600)
                     + "\", \"hasTriggeredNextPage\": true, \"kept\": {\"by\": [1, 2]}, \"blocks\": [{\"kind\": \"text\", \"id\": \""
                     + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\", \"text\": \"Page "
                     + QByteArray::number(p) + "\"}, {\"id\": \"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1()
                     + "\", \"kind\": \"ink\", \"inkData\": \"" + ink + "\"}]}");
    }
    return pages;
}

QString joined(const QList<QByteArray>& pages)
{
    // The separator stands between the elements and belongs to none of them, so storedElements
    // gives back exactly the bytes passed in here.
    return QString::fromUtf8("[" + pages.join(",\n ") + "]");
}

TEST_F(NoteEditorStateTest, ALongNotebookReadsItsFirstPageAtOnceAndTheOthersOnWorkers)
{
    const QList<QByteArray> raw = longStoredPages(12);
    const DocumentEntry doc = stored(notebook(u"Long"_s, joined(raw)));
    // Twelve pages of more than 30,000 characters each; if the limit were raised above that, the
    // test would no longer read anything later, and this line says so.
    ASSERT_GE(doc.pages->size(), NoteEditorState::readLaterFrom);
    const auto whole = std::get<QList<NotePage>>(NotePage::decodePages(doc.pages));

    auto editor = open(doc);
    // Only the first page is there when open() returns. loadedPages() and hasContent() must answer
    // from it without waiting, whereas pages() further down needs them all.
    EXPECT_EQ(editor->loadedPages().size(), 1);
    EXPECT_EQ(editor->pagesStillLoading(), 11);
    EXPECT_EQ(editor->loadedPages().first(), NotePage::resolvedBlocks(whole.first()));
    EXPECT_TRUE(editor->hasContent()); // answered by the first page
    EXPECT_FALSE(editor->needsSave());
    // The others come in on their own, and are told.
    QSignalSpy told(editor.get(), &NoteEditorState::pagesChanged);
    ASSERT_TRUE(told.wait(10'000) || editor->pagesStillLoading() == 0);
    EXPECT_EQ(editor->pagesStillLoading(), 0);
    EXPECT_EQ(editor->pages(), whole);
    EXPECT_EQ(editor->baselinePages, whole);
    EXPECT_FALSE(editor->needsSave());
    EXPECT_FALSE(editor->loadFailed);
    ASSERT_TRUE(editor->loadedDoc);
    EXPECT_EQ(editor->loadedDoc->pages, doc.pages);
    EXPECT_TRUE(editor->syncBaseline.has_value());

    // Asked for every page before they are in, the editor waits for them.
    auto asked = open(doc);
    ASSERT_EQ(asked->loadedPages().size(), 1);
    // The count of 12 also shows where the text comes from: the page's own text field, "stale é",
    // and not the "Page 0" of its blocks.
    EXPECT_EQ(asked->plainText().count(u"stale"_s), 12);
    EXPECT_EQ(asked->pagesStillLoading(), 0);
    EXPECT_EQ(asked->pages(), whole);
}

TEST_F(NoteEditorStateTest, ASaveRightAfterOpeningKeepsEveryPageByteForByte)
{
    const QList<QByteArray> raw = longStoredPages(12);
    const DocumentEntry doc = stored(notebook(u"Long"_s, joined(raw)));
    auto editor = open(doc);
    // The save has to begin while pages are still to be read, or the test would prove nothing
    // about them.
    ASSERT_GT(editor->pagesStillLoading(), 0);
    ASSERT_TRUE(editor->save());
    const std::optional<DocumentEntry> saved = database.document(doc.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(storedElements(saved->pages), raw);
    EXPECT_EQ(saved->content, editor->plainText());

    // A changed page is written anew with its older fields; the others keep their bytes, again
    // and again.
    QList<NotePage> pages = editor->pages();
    (*pages[3].blocks)[0].text = u"Changed"_s;
    // Changing the block alone would leave "stale é" in the page's own text field.
    NotePage::plainText(pages[3]);
    editor->setPages(pages);
    ASSERT_TRUE(editor->save());
    // A second save without a change must not write any page anew either.
    ASSERT_TRUE(editor->save());
    const QList<QByteArray> written = storedElements(database.document(doc.id)->pages);
    ASSERT_EQ(written.size(), raw.size());
    for (qsizetype p = 0; p < raw.size(); ++p)
        EXPECT_EQ(written[p] == raw[p], p != 3) << p;
    const auto reread = std::get<QList<NotePage>>(NotePage::decodePages(database.document(doc.id)->pages));
    EXPECT_EQ(reread[3].text, u"Changed"_s);
    EXPECT_EQ((*reread[3].blocks)[0].text, u"Changed"_s);
    // The rewritten page loses the key the editor does not know; the pages left alone still have
    // it, since their bytes are the same.
    EXPECT_FALSE(written[3].contains("kept"));

    // Reopened, the notebook reads as it was saved.
    auto reopened = open(*database.document(doc.id));
    EXPECT_EQ(reopened->pages(), reread);
}

// A save keeps the text of the pages nobody changed from the one before: what is stored and what
// the sync takes for its upload are still what writing out every page gives, byte for byte, right
// after opening and save after save, for notebooks of ASCII, of other text and read in parts.
TEST_F(NoteEditorStateTest, ASaveOfSomePagesStoresAndHandsOnWhatWritingEveryPageGives)
{
    // The number of strokes sets the length of the text: 400 on each of six pages are enough for
    // the notebook to be read in parts, which is asserted below.
    const auto pagesOf = [](int count, const QString& word, int strokes) {
        QList<NotePage> made;
        for (int p = 0; p < count; ++p)
            made.append(pageOf({textBlock(u"page %1 %2"_s.arg(p).arg(word)),
                                inkBlock(testing::FakeDrawing(strokes, QRectF(p, 0, 90, 20)).base64())}));
        return made;
    };
    const auto stroke = [](qsizetype page) {
        return [page](QList<NotePage>& pages) {
            // A negative page counts from the end, so -1 among 5 pages is page 4.
            const qsizetype at = page < 0 ? pages.size() + page : page;
            NoteBlock& ink = (*pages[at].blocks)[1];
            Drawing drawing = Drawing::fromBase64(ink.inkData).value_or(Drawing{});
            drawing.strokes.append(testing::FakeDrawing(1, QRectF(at, 30, 10, 10)).strokes);
            ink.inkData = drawing.base64();
        };
    };
    const struct {
        const char* name;
        QList<NotePage> pages;
    } notebooks[] = {
        {"ASCII", pagesOf(5, u"plain"_s, 1)},
        {"other text", pagesOf(5, u"é 字 🙂"_s, 1)},
        {"read in parts", pagesOf(6, u"long"_s, 400)},
    };
    // Each step runs twice on the notebook the steps before left behind. The strokes come first
    // because they need an ink block at index 1, which the added pages do not have.
    const struct {
        const char* name;
        std::function<void(QList<NotePage>&)> change;
    } steps[] = {
        {"stroke on the first page", stroke(0)},
        {"stroke on a middle page", stroke(2)},
        {"stroke on the last page", stroke(-1)},
        {"page added", [](QList<NotePage>& pages) { pages.append(pageOf({textBlock(u"new"_s)})); }},
        {"page removed", [](QList<NotePage>& pages) { pages.removeAt(1); }},
        {"pages reordered", [](QList<NotePage>& pages) { pages.move(0, pages.size() - 1); }},
    };
    for (const auto& book : notebooks) {
        SCOPED_TRACE(book.name);
        DocumentEntry document = stored(notebook(QString::fromLatin1(book.name), pagesJson(book.pages)));
        {
            // Its own scope, so that this editor is gone before the next one opens.
            auto first = open(document);
            ASSERT_TRUE(first->save()); // the pages as this editor writes them
        }
        if (book.name == std::string("read in parts")) {
            ASSERT_GE(database.document(document.id)->pages->size(), NoteEditorState::readLaterFrom);
        }
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            // Right after opening (the stored text as read), then after a save (as written).
            auto editor = open(*database.document(document.id));
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                auto pages = editor->pages();
                step.change(pages);
                editor->setPages(pages);
                // Cleared first, so that what the save before handed on cannot pass for this
                // one's.
                sync.handedPages.reset();
                sync.handedUtf8 = {};
                ASSERT_TRUE(editor->save());
                const std::optional<QString> storedPages = database.document(document.id)->pages;
                EXPECT_EQ(storedPages, NotePage::encodePages(editor->pages()));
                EXPECT_EQ(sync.handedText(), storedPages);
            }
        }
    }
}

// A save after one stroke makes no whole pages text and waits for no worker: the sync takes each
// page's UTF-8, the untouched pages' the very bytes the save before handed on, and while every
// worker of the long-work pool is busy the save still returns, its fingerprint still to be taken and
// its upload not begun. Once a worker is free the fingerprint is the whole text's, and the upload
// carries what writing every page gives.
TEST_F(NoteEditorStateTest, ASaveAfterAStrokeMakesNoWholeTextOnTheMainThread)
{
    const testing::HangWatchdog watchdog("a notebook's save while the long-work pool is busy", std::chrono::seconds(120));
    const DocumentEntry document = stored(notebook(u"N"_s, pagesJson(fourPages())));
    auto editor = open(document);
    ASSERT_TRUE(editor->save()); // the rows as this editor writes them
    // The first save's own work on the pool has to finish before the pool is held below.
    ASSERT_TRUE(testing::waitUntil([&] { return sync.backgroundTasks == 0; }));
    // Keeping this copy keeps its buffers alive, so an equal address later means the same buffer
    // and not a new one in a freed place.
    const NotePagesUtf8 before = sync.handedUtf8;
    ASSERT_EQ(before.pages().size(), 4);

    auto pages = editor->pages();
    NoteBlock& ink = (*pages[2].blocks)[1];
    Drawing drawing = Drawing::fromBase64(ink.inkData).value_or(Drawing{});
    drawing.strokes.append(testing::FakeDrawing(1, QRectF(5, 30, 10, 10)).strokes);
    ink.inkData = drawing.base64();
    editor->setPages(pages);

    testing::HeldPool pool;
    sync.uploadedPages.reset();
    // The count is compared right after the save, before this test encodes the pages itself for
    // the expected text.
    const qint64 texts = NotePage::wholeTextsWritten();
    ASSERT_TRUE(editor->save());
    EXPECT_EQ(NotePage::wholeTextsWritten(), texts) << "a whole pages text was made";
    EXPECT_FALSE(sync.handedPages);
    const NotePagesUtf8 handed = sync.handedUtf8;
    ASSERT_EQ(handed.pages().size(), 4);
    for (const qsizetype p : {0, 1, 3})
        EXPECT_EQ(handed.pages()[p].data(), before.pages()[p].data()) << "page " << p << " was copied";
    EXPECT_NE(handed.pages()[2], before.pages()[2]);
    ASSERT_TRUE(editor->syncBaseline);
    EXPECT_FALSE(editor->syncBaseline->rawInkHash.ready()) << "the fingerprint was taken on the main thread";
    // Gives the queued upload its chance to start; with no worker free it must not have made its
    // text by then.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sync.uploadedPages) << "the upload made its text on the main thread";

    // The fingerprint is taken on the pool, so the workers are let go before its result is asked
    // for.
    pool.release();
    const std::optional<QString> expected = NotePage::encodePages(editor->pages());
    const std::optional<DocumentEntry> row = database.document(document.id);
    EXPECT_EQ(row->pages, expected);
    EXPECT_EQ(editor->syncBaseline->rawInkHash.result(), sync.editorBaseline(*row)->rawInkHash.result());
    ASSERT_TRUE(testing::waitUntil([&] { return sync.backgroundTasks == 0; }));
    EXPECT_EQ(sync.uploadedPages, expected);
}

TEST_F(NoteEditorStateTest, LongNotebooksOpenOnAOneThreadPoolOneAtATimeAndTwiceAtOnce)
{
    // The later pages are read on the pool: a reader that waited for page work queued behind
    // itself held the pool's only thread for good.
    const testing::HangWatchdog watchdog("opening a 200-page notebook on a one-thread pool", std::chrono::seconds(240));
    QThreadPool* pool = &platform::longWorkPool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // The pool is shared by the whole process, so its thread count is put back even when an ASSERT
    // leaves the test early.
    const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });
    const DocumentEntry doc = stored(notebook(u"Long"_s, joined(longStoredPages(200))));
    const auto whole = std::get<QList<NotePage>>(NotePage::decodePages(doc.pages));
    // First one editor, then two, whose reading then has to share the one thread without either
    // waiting on the other for good.
    for (const int atOnce : {1, 2}) {
        SCOPED_TRACE(atOnce);
        std::vector<std::unique_ptr<NoteEditorState>> editors;
        for (int i = 0; i < atOnce; ++i)
            editors.push_back(open(doc));
        for (const auto& editor : editors) {
            // Runs the event loop while it waits, which the pages need to arrive.
            ASSERT_TRUE(QTest::qWaitFor([&] { return editor->pagesStillLoading() == 0; }, 120'000));
            EXPECT_EQ(editor->pages(), whole);
            EXPECT_FALSE(editor->loadFailed);
        }
    }
}

TEST_F(NoteEditorStateTest, ALaterPageThatDoesNotReadOpensTheNotebookFromItsContent)
{
    QList<QByteArray> raw = longStoredPages(12);
    // Page 7 gets a paper name that does not exist. The first page still reads, so the notebook
    // opens normally and the failure only shows when the workers get there.
    raw[7].replace("\"lined\"", "\"wavy\"");
    const DocumentEntry doc = stored(notebook(u"Long"_s, joined(raw), u"What it says"_s));
    auto editor = open(doc);
    ASSERT_EQ(editor->loadedPages().size(), 1);
    QSignalSpy told(editor.get(), &NoteEditorState::pagesChanged);
    ASSERT_TRUE(told.wait(10'000) || editor->pagesStillLoading() == 0);
    EXPECT_TRUE(editor->loadFailed);
    // The first page, already shown, is dropped as well: the editor falls back to a single page
    // made from the content, refuses to save it, and leaves the stored pages as they were.
    ASSERT_EQ(editor->pages().size(), 1);
    EXPECT_EQ(editor->pages().first().text, u"What it says"_s);
    EXPECT_FALSE(editor->save());
    EXPECT_EQ(database.document(doc.id)->pages, doc.pages);
}

} // namespace
} // namespace wyvra
