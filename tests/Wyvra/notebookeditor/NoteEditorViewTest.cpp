/*
 * Drives a real NoteEditorView with synthetic key and mouse events or direct calls, then checks
 * its state, its child widgets and what reached the test database. A test opens the view through
 * the fixture, lets the event loop run with settle() so that posted work lands, and compares the
 * outcome. The fixture's model supplies the answer to AI actions and records their prompts, while
 * dismissed counts how often a view asked to be closed. Notebooks that must exist beforehand are
 * encoded by notebook() and passed through stored() before they are opened.
 */
#include "Wyvra/notebookeditor/NoteEditorView.h"

#include "Wyvra/documents/CapsuleButton.h"
#include "Wyvra/ink/InkCanvas.h"
#include "Wyvra/notebooks/NoteBlockViews.h"
#include "Wyvra/notebooks/NoteDrawToolbar.h"
#include "Wyvra/notebooks/NotePageView.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/ui/BrandTheme.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EditorEscape.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ManualClock.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Runs a fixed number of passes instead of waiting for a condition: work posted during one pass,
// such as a layout request, gets a later pass to run in. Work that needs real time to elapse is
// not covered, and tests wait for that with waitUntil or qWait.
void settle()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// Holds what the views share with the test. Tests set model.answer after open() and still expect
// it to be used, so the view has to reach this very object. The views are locals of the test
// bodies and are gone before these members are destroyed.
class NoteEditorViewTest : public testing::LibraryFixture {
protected:
    // With no document the editor starts a new notebook. The size is set before show() so that the
    // first layout already works with 900 by 700, and the view is handed back settled, with its
    // page and block views ready to be looked up.
    std::unique_ptr<NoteEditorView> open(std::optional<DocumentEntry> doc = std::nullopt)
    {
        auto view = std::make_unique<NoteEditorView>(std::move(doc), model, [this] { ++dismissed; });
        view->resize(900, 700);
        view->show();
        settle();
        return view;
    }
    // Builds an entry in memory alone; callers that need it in the database wrap it in stored().
    // An empty page list encodes to no value, which leaves pages unset.
    static DocumentEntry notebook(const QString& title, const QList<NotePage>& pages)
    {
        DocumentEntry made = entry(title, u"notebook"_s);
        made.pages = NotePage::encodePages(pages);
        return made;
    }
    // Walks the blocks of the first page in display order and skips those for which
    // textBlockView() gives null, such as ink blocks. The view must have at least one page view,
    // because value(0) of an empty list is null and is used at once. Returns null when the page
    // has no text block.
    static RichTextEditor* firstEditor(NoteEditorView& view)
    {
        NotePageView* page = view.pageViews().value(0);
        for (const QUuid& id : page->blockOrder())
            if (NoteTextBlockView* text = page->textBlockView(id))
                return text->editor();
        return nullptr;
    }

    Model model;
    int dismissed = 0;
};

// Follows one session from typing to reopening, so each step rests on the one before: the text
// fills block 0, drawing adds an ink block after it, and Escape adds a third block for further
// typing. What was saved is then compared with what a second editor shows.
TEST_F(NoteEditorViewTest, TypeDrawUndoLeaveAndReopenGiveTheSamePages)
{
    auto view = open();
    QTest::keyClicks(view->titleField(), u"Trip"_s);
    RichTextEditor* editor = firstEditor(*view);
    ASSERT_TRUE(editor);
    editor->setFocus();
    QTest::keyClicks(editor, u"Pack bags"_s);
    settle();
    EXPECT_EQ(view->state().plainText(), u"Pack bags"_s);

    view->toggleDrawMode();
    settle();
    ASSERT_TRUE(view->state().isDrawing());
    EXPECT_EQ(view->findChild<QToolButton*>(u"drawSwitch"_s)->accessibleName(), u"Switch to typing"_s);
    // Entering draw mode names the block being drawn in, and that id is the way to its view and
    // canvas. The optional is dereferenced directly, which the isDrawing() assertion above has to
    // justify.
    const QUuid inkId = *view->state().activeInkBlockId;
    NoteInkBlockView* ink = view->pageViews().value(0)->inkBlockView(inkId);
    ASSERT_TRUE(ink);
    InkCanvas* canvas = ink->controller()->canvasView();
    ASSERT_TRUE(canvas);
    // The stroke starts at (20, 20) and then runs along y = 40 from x = 24 to x = 200 in 45 moves.
    // The level part is what the pixel check at the end of the test samples, so the two must be
    // changed together.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 20));
    for (int x = 24; x <= 200; x += 4)
        QTest::mouseMove(canvas, QPoint(x, 40), 2);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(200, 40));
    // A second stroke along y = 100, there to be undone. The first one has to survive, which shows
    // that undo takes back one stroke and not the whole drawing.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 90));
    for (int x = 24; x <= 200; x += 4)
        QTest::mouseMove(canvas, QPoint(x, 100), 2);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(200, 100));
    settle();
    EXPECT_EQ(canvas->drawing().strokeCount(), 2);
    // Ctrl+Z undoes the last stroke of the canvas alone.
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(canvas->drawing().strokeCount(), 1);
    EXPECT_EQ(view->state().pages()[0].blocks->size(), 2); // the text and the ink after it
    // Escape leaves draw mode; typing goes on in a text block after the drawing.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(view->state().isDrawing());
    EXPECT_EQ(view->state().pages()[0].blocks->size(), 3);

    view->saveAndClose();
    EXPECT_EQ(dismissed, 1);
    const QList<DocumentEntry> all = database.listedDocuments();
    ASSERT_EQ(all.size(), 1);
    // Read again by id because entries from the list come without their pages, and decoding needs
    // them.
    const DocumentEntry saved = *database.document(all[0].id);
    const QList<NotePage> savedPages = std::get<QList<NotePage>>(NotePage::decodePages(saved.pages));

    auto again = open(saved);
    EXPECT_EQ(again->state().title, u"Trip"_s);
    ASSERT_EQ(again->state().pages().size(), savedPages.size());
    // Both halves matter: the pages must come back equivalent, and opening alone must not count as
    // a change, or a notebook that was merely looked at would be written again.
    EXPECT_TRUE(NoteEditorState::pagesEquivalent(again->state().pages(), savedPages, nullptr));
    EXPECT_FALSE(again->state().needsSave());
    // The stroke shows in the block's picture.
    NoteInkBlockView* shown = again->pageViews().value(0)->inkBlockView(savedPages[0].blocks->at(1).id);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->isActive());
    EXPECT_GT(shown->height(), 100);
    const QImage picture = shown->grab().toImage();
    int inked = 0;
    // Takes 16 samples, x = 30, 40 and so on to 180, along the level part of the first stroke. A
    // sample counts when it is nearly opaque and dark, and at least 11 must count, which leaves
    // room for a few soft or missed points.
    for (int x = 30; x < 190; x += 10)
        inked += picture.pixelColor(x, 40).alpha() > 200 && picture.pixelColor(x, 40).lightness() < 80;
    EXPECT_GT(inked, 10);
}

TEST_F(NoteEditorViewTest, TabAndReturnFromTheTitleGoOnToTheFirstTextBlock)
{
    auto view = open();
    // A widget reports keyboard focus only while its window is active, so without this wait the
    // hasFocus() checks could fail for reasons that have nothing to do with the keys.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    RichTextEditor* body = firstEditor(*view);
    ASSERT_TRUE(body);
    // Focus is put back on the title in each round; otherwise the second key would be sent while
    // the body still held the focus from the first, and its check would prove nothing.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Return}) {
        view->titleField()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(view->titleField()->hasFocus());
        QTest::keyClick(view->titleField(), key);
        settle();
        EXPECT_TRUE(body->hasFocus()) << key;
    }
    // Catches a key that moves the focus but is also taken as input, which would leave a tab or a
    // line break in the title.
    EXPECT_TRUE(view->titleField()->toPlainText().isEmpty()) << "nothing typed into the title";
}

TEST_F(NoteEditorViewTest, NewEmptyNotebookClosesAtOnceAndATitleAsksFirst)
{
    auto view = open();
    auto* save = view->findChild<QWidget*>(u"saveButton"_s);
    auto* exportButton = view->findChild<QWidget*>(u"exportButton"_s);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(exportButton->isEnabled());
    // A title of spaces alone counts as no title: saving stays disabled, and cancel() below closes
    // at once without a question.
    view->setTitle(u"   "_s);
    EXPECT_FALSE(save->isEnabled());
    view->cancel();
    EXPECT_EQ(dismissed, 1);

    // The second editor shares the counter with the first, so discarding here takes dismissed from
    // 1 to 2.
    auto second = open();
    second->setTitle(u"a"_s);
    EXPECT_TRUE(second->findChild<QWidget*>(u"saveButton"_s)->isEnabled());
    second->cancel();
    // A single letter is enough to turn closing into a question. Until a button is pressed the
    // editor stays open, and discarding must leave the database without any document.
    ASSERT_TRUE(second->isDiscardConfirmShown());
    auto* box = qobject_cast<QMessageBox*>(second->discardConfirm());
    EXPECT_EQ(box->text(), u"Save this note before closing?"_s);
    EXPECT_TRUE(box->findChild<QPushButton*>(u"confirmSaveButton"_s)->isEnabled());
    box->findChild<QPushButton*>(u"confirmDiscardButton"_s)->click();
    settle();
    EXPECT_EQ(dismissed, 2);
    EXPECT_TRUE(database.listedDocuments().isEmpty());
}

TEST_F(NoteEditorViewTest, TitleLineBreaksBecomeSpaces)
{
    auto view = open();
    // The input holds a lone line feed and a CR LF pair. The pair has to become one space, so the
    // result is "a b c" and not "a b  c".
    view->setTitle(u"a\nb\r\nc"_s);
    EXPECT_EQ(view->state().title, u"a b c"_s);
}

TEST_F(NoteEditorViewTest, PageSizeFromTheAreaAndTheCanvasWidthSetting)
{
    auto view = open();
    const struct {
        int height;
        double page;
    } cases[] = {{350, 400}, {700, 700}};
    // The height 350 comes out as 400, so small areas are raised to a lower bound, while 700
    // passes through unchanged.
    for (const auto& c : cases) {
        view->pageAreaResized(QSize(600, c.height));
        EXPECT_EQ(view->pageSize().height(), c.page) << c.height;
    }
    // A usable width is stored under canvasWidthKey as 640. The width of 1 that follows must not
    // replace it, so a passing, collapsed layout cannot spoil the stored value.
    view->pageAreaResized(QSize(640, 700));
    EXPECT_EQ(platform::Defaults::standard()->doubleValue(QString::fromLatin1(NoteEditorView::canvasWidthKey)), 640);
    view->pageAreaResized(QSize(1, 700));
    EXPECT_EQ(platform::Defaults::standard()->doubleValue(QString::fromLatin1(NoteEditorView::canvasWidthKey)), 640);
    // In draw mode no height is taken.
    view->state().pageMetricHeight = 500;
    view->toggleDrawMode();
    view->pageAreaResized(QSize(640, 900));
    EXPECT_EQ(view->state().pageMetricHeight, 500);
}

TEST_F(NoteEditorViewTest, PaperStyleMenuFollowsTheFirstPageAndSetsThemAll)
{
    NotePage first = NotePage::make(0, PaperStyle::lined);
    NotePage second = NotePage::make(1, PaperStyle::grid);
    NotePage third = NotePage::make(2, PaperStyle::grid);
    // Two of the three pages are grid, yet the style reported is lined: the first page decides,
    // not the majority.
    auto view = open(stored(notebook(u"Styles"_s, {first, second, third})));
    EXPECT_EQ(view->state().paperStyle(), PaperStyle::lined);
    view->setPaperStyle(PaperStyle::grid);
    for (const NotePage& page : view->state().pages())
        EXPECT_EQ(page.paperStyle, PaperStyle::grid);
    // The new page takes over the style just set and the next order, 3 after 0, 1 and 2. The page
    // views are counted without running the event loop, so they must follow the state directly.
    view->state().addPage();
    EXPECT_EQ(view->state().pages().last().paperStyle, PaperStyle::grid);
    EXPECT_EQ(view->state().pages().last().order, 3);
    EXPECT_EQ(view->pageViews().size(), 4);
}

TEST_F(NoteEditorViewTest, AIAnswerReplacesTheTextKeepsTheInkAndUndoes)
{
    // The first page has two text blocks and a drawing, the second page text alone. This makes it
    // visible what an answer may drop (text blocks and the page without ink) and what it must
    // carry over (the drawing).
    NotePage first = NotePage::make(0, PaperStyle::clean);
    NoteBlock text1 = first.blocks->at(0);
    text1.text = u"one sentence that is long enough"_s;
    NoteBlock text2 = NoteBlock::make(NoteBlockKind::text);
    text2.text = u"two"_s;
    NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
    ink.inkData = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    first.blocks = QList<NoteBlock>{text1, text2, ink};
    // The page's own text repeats its block texts joined by a blank line, so the stored page
    // agrees with its blocks.
    first.text = u"one sentence that is long enough\n\ntwo"_s;
    NotePage second = NotePage::make(1, PaperStyle::clean);
    NoteBlock only = second.blocks->at(0);
    only.text = u"three"_s;
    second.blocks = QList<NoteBlock>{only};
    second.text = u"three"_s;
    auto view = open(stored(notebook(u"AI"_s, {first, second})));
    const QList<NotePage> before = view->state().pages();

    model.answer = u"**Better** text"_s;
    view->runAI(EditorAIAction::improve);
    // The wait ends as soon as the flag is clear, so it relies on runAI() having set the flag
    // before it returns.
    ASSERT_TRUE(testing::waitUntil([&] { return !view->state().isAIGenerating; }));
    settle();
    // Three text blocks on two pages shrink to one text block on one page, with the Markdown marks
    // turned into formatting. The ink block is recognised by its id, so it is the same block and
    // not a copy.
    ASSERT_EQ(view->state().pages().size(), 1);
    const QList<NoteBlock> blocks = *view->state().pages()[0].blocks;
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].text, u"Better text"_s);
    EXPECT_EQ(blocks[1].id, ink.id);
    // Blocks and pages are joined in the same way, by a blank line, so the model sees the notebook
    // as one running text.
    EXPECT_TRUE(model.prompts.value(0).contains(u"one sentence that is long enough\n\ntwo\n\nthree"_s));
    ASSERT_TRUE(view->state().aiUndo.has_value());
    EXPECT_TRUE(view->findChild<QWidget*>(u"aiUndoRow"_s)->isVisibleTo(view.get()));
    view->undoAIChange();
    // Undo has to bring back the removed second page as well as the texts, and it is used up by
    // that: no further undo is on offer.
    EXPECT_TRUE(NoteEditorState::pagesEquivalent(view->state().pages(), before, nullptr));
    EXPECT_FALSE(view->state().aiUndo.has_value());
}

TEST_F(NoteEditorViewTest, WriteOnATitleOnlyNotebookOffersNoUndoAndNoticesLastFourSeconds)
{
    // Declared before the view so that it is destroyed after it. The cast on the next line depends
    // on this object having installed a ManualClock.
    testing::ScopedManualClock scoped;
    auto& clock = *static_cast<testing::ManualClock*>(platform::Clock::installed().get());
    auto view = open();
    view->setTitle(u"Rivers"_s);
    model.answer = u"Rivers run."_s;
    view->runAI(EditorAIAction::write);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->state().isAIGenerating; }));
    EXPECT_EQ(view->state().plainText(), u"Rivers run."_s);
    // The notebook held a title and no text before the answer, so there is no earlier text to go
    // back to and no undo is offered. The title serves as the subject of the prompt instead.
    EXPECT_FALSE(view->state().aiUndo.has_value());
    EXPECT_TRUE(model.prompts.value(0).contains(u"notebook about: Rivers"_s));

    // With the first notice at second 0 and the second at second 3, the check at second 5 finds
    // the second notice 2 seconds old and keeps it, although the first would have run out. At
    // second 7 it is exactly 4 seconds old and goes, so the limit itself counts as expired.
    view->showAINotice(u"first"_s);
    clock.advance(3);
    view->showAINotice(u"second"_s);
    clock.advance(2);
    view->clearExpiredNotice();
    EXPECT_EQ(view->state().aiNotice, u"second"_s);
    clock.advance(2);
    view->clearExpiredNotice();
    EXPECT_FALSE(view->state().aiNotice.has_value());
}

TEST_F(NoteEditorViewTest, ExportWhileDrawingShowsTheStrokesWithoutSavingThem)
{
    auto view = open(stored(notebook(u"Draw"_s, {NotePage::make(0, PaperStyle::clean)})));
    view->toggleDrawMode();
    settle();
    NoteInkBlockView* ink = view->pageViews().value(0)->inkBlockView(*view->state().activeInkBlockId);
    // Puts one finished stroke on the canvas without mouse events. Draw mode is still on, so
    // pagesForExport() has to fetch it from the live canvas.
    ink->controller()->canvasView()->commit(testing::FakeDrawing(1, QRectF(10, 10, 100, 20)), u"draw"_s);
    const QList<NotePage> exported = view->state().pagesForExport();
    // The position found in the state is used as an index into the exported pages, so the export
    // must keep pages and blocks in the same order.
    const auto found = view->state().locateBlock(*view->state().activeInkBlockId);
    EXPECT_TRUE(exported[found->page].blocks->at(found->block).inkData.has_value());
    view->exportPDF();
    ASSERT_EQ(presenter.shown.size(), 1);
    EXPECT_TRUE(presenter.shown[0].startsWith(u"save:"_s));
    EXPECT_TRUE(presenter.shown[0].endsWith(u".pdf"_s));
}

TEST_F(NoteEditorViewTest, DrawToolbarLastSwatchIsTheAccent)
{
    EXPECT_EQ(NoteEditorView::swatches().size(), 8);
    // Compared with the theme instead of a literal, so the test still holds when the accent colour
    // changes.
    EXPECT_EQ(NoteEditorView::swatches().last(), BrandTheme::accent());
    EXPECT_EQ(NoteEditorView::swatches()[1], QColor(0x8E, 0x8E, 0x93));
}

TEST_F(NoteEditorViewTest, ADrawingWiderThanThePageIsShownWhole)
{
    struct Case {
        const char* name;
        QRectF bounds;
        bool scrollsAcross;
    };
    // The right edge of the first drawing is 20 + 1380 = 1400, far beyond the 640 wide view, so
    // the area must scroll sideways. The second ends at 220 and must not cause a scroll bar range.
    const Case cases[] = {
        {"drawn in a wide window", QRectF(20, 20, 1380, 60), true},
        {"fits", QRectF(20, 20, 200, 60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotePage page = NotePage::make(0, PaperStyle::lined);
        NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        ink.inkData = testing::fakeDrawingData(c.bounds);
        page.blocks->append(ink);
        auto view = open(stored(notebook(QString::fromLatin1(c.name), {page})));
        view->resize(640, 600);
        settle();
        NotePageView* shown = view->pageViews().value(0);
        ASSERT_TRUE(shown);
        NoteInkBlockView* block = shown->inkBlockView(ink.id);
        ASSERT_TRUE(block);
        // The width is passed up step by step: the block must reach the drawing's right edge, the
        // page must hold the block, and the scroll area then gains a range if the page is wider
        // than what it shows.
        EXPECT_GE(block->width(), c.bounds.right());
        EXPECT_GE(shown->width(), block->width());
        EXPECT_EQ(view->pageArea()->horizontalScrollBar()->maximum() > 0, c.scrollsAcross);
    }
}

// A long notebook gives blocks only to the pages near sight when it opens (its pages have no
// places yet then), and the others theirs as they are scrolled to.
TEST_F(NoteEditorViewTest, ALongNotebookOpensWithBlocksOnlyNearSight)
{
    QList<NotePage> pages;
    for (int p = 0; p < 30; ++p) {
        NotePage page = NotePage::make(p, PaperStyle::lined);
        NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        ink.inkData = testing::fakeDrawingData(QRectF(20, 20, 200, 30));
        page.blocks->append(ink);
        pages.append(page);
    }
    auto view = open(stored(notebook(u"Long"_s, pages)));
    const QList<NotePageView*> shown = view->pageViews();
    ASSERT_EQ(shown.size(), 30);
    // Counts over the pointers taken once above. Scrolling must therefore fill the existing page
    // views with blocks and not replace them.
    const auto materialized = [&] {
        return std::count_if(shown.begin(), shown.end(), [](NotePageView* page) { return page->isMaterialized(); });
    };
    // A range and not an exact number, since how many of the 30 pages lie near sight depends on
    // their height and the window's.
    EXPECT_GE(materialized(), 1);
    EXPECT_LE(materialized(), 4);
    // A page waiting for its blocks has made no view of them (nor read their drawings).
    for (NotePageView* page : shown) {
        // The equality works both ways: a page without blocks must have no views, and a page with
        // them must not be empty.
        EXPECT_EQ(page->blockOrder().isEmpty(), !page->isMaterialized());
        EXPECT_EQ(page->findChildren<NoteInkBlockView*>().isEmpty(), !page->isMaterialized());
    }
    EXPECT_FALSE(shown.last()->isMaterialized());
    view->pageArea()->verticalScrollBar()->setValue(view->pageArea()->verticalScrollBar()->maximum());
    settle();
    EXPECT_TRUE(shown.last()->isMaterialized());
    // Exactly one view for the page's one drawing, so coming into sight must not build the blocks
    // twice.
    EXPECT_EQ(shown.last()->findChildren<NoteInkBlockView*>().size(), 1);
}

TEST_F(NoteEditorViewTest, AServerRenameIsKeptWhenTheTitleWasNotTouched)
{
    const DocumentEntry doc = stored(notebook(u"Old"_s, {NotePage::make(0, PaperStyle::clean)}));
    auto view = open(doc);
    // Changes the title in the database behind the open editor, which still holds "Old" as the
    // title it was opened with.
    DocumentEntry renamed = *database.document(doc.id);
    renamed.title = u"Renamed elsewhere"_s;
    database.save(renamed);
    RichTextEditor* editor = firstEditor(*view);
    editor->setFocus();
    // Typing in the body gives the save something to write while the title stays as it was opened.
    // The save must then leave the stored title alone and not write "Old" back over the new one.
    QTest::keyClicks(editor, u"x"_s);
    settle();
    ASSERT_TRUE(view->state().save());
    EXPECT_EQ(database.document(doc.id)->title, u"Renamed elsewhere"_s);
    // A title the user changed is written.
    view->setTitle(u"Mine"_s);
    ASSERT_TRUE(view->state().save());
    EXPECT_EQ(database.document(doc.id)->title, u"Mine"_s);
}

} // namespace
} // namespace wyvra

namespace wyvra {
namespace {

// Unlike the longer session above, this one saves with draw mode still on, so saveAndClose() has
// to collect the stroke from the active canvas itself.
TEST_F(NoteEditorViewTest, SavedWhileDrawingReopensWithItsDrawing)
{
    auto view = open();
    view->setTitle(u"Sketchy"_s);
    RichTextEditor* editor = firstEditor(*view);
    editor->setFocus();
    QTest::keyClicks(editor, u"Words"_s);
    settle();
    view->toggleDrawMode();
    settle();
    NoteInkBlockView* ink = view->pageViews().value(0)->inkBlockView(*view->state().activeInkBlockId);
    InkCanvas* canvas = ink->controller()->canvasView();
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 20));
    for (int x = 24; x <= 200; x += 4)
        QTest::mouseMove(canvas, QPoint(x, 40), 2);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(200, 40));
    settle();
    view->saveAndClose();
    // Opened from the list, which hands over the listed columns only (no pages).
    const DocumentEntry listed = database.listedDocuments().value(0);
    ASSERT_FALSE(listed.pages.has_value());
    const DocumentEntry saved = *database.document(listed.id);
    // The entry passed in has no pages, so the editor must fetch them by id. If it took the
    // missing pages for an empty notebook, the saveIfNeeded() below could write that over the
    // drawing.
    auto again = open(listed);
    settle();
    const QList<NoteBlock> blocks = *again->state().pages()[0].blocks;
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[1].inkData.has_value());
    again->state().saveIfNeeded();
    const DocumentEntry after = *database.document(saved.id);
    EXPECT_EQ(std::get<QList<NotePage>>(NotePage::decodePages(after.pages))[0].blocks->size(), 2);
}

} // namespace
} // namespace wyvra

namespace wyvra {
namespace {

TEST_F(NoteEditorViewTest, ALongNotebookShowsItsFirstPageFirstAndASaveRightAfterKeepsEveryPage)
{
    QList<NotePage> pages;
    for (int p = 0; p < 12; ++p) {
        NotePage page = NotePage::make(p, PaperStyle::grid);
        (*page.blocks)[0].text = QString(30'000, QChar(u'a' + p));
        NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
        ink.inkData = testing::fakeDrawingData(QRectF(20, 20, 200, 30 + p));
        page.blocks->append(ink);
        NotePage::plainText(page);
        pages.append(page);
    }
    const DocumentEntry doc = stored(notebook(u"Long"_s, pages));
    // Guards the setup: 12 pages of 30,000 letters give over 360,000 characters, which must reach
    // the size from which pages are read later. A shorter text would not exercise the delayed
    // loading at all.
    ASSERT_GE(doc.pages->size(), NoteEditorState::readLaterFrom);

    // Built by hand because open() runs settle(), and its six passes could bring in the remaining
    // pages before the first frame is looked at. Here a single pass is run.
    auto view = std::make_unique<NoteEditorView>(doc, model, [] {});
    view->resize(900, 700);
    view->show();
    QCoreApplication::processEvents();
    const auto grabbed = view->grab();
    // The first frame: the first page with its blocks; the others' room kept below it.
    if (view->state().pagesStillLoading() > 0) {
        // Checked only while pages are still loading, since loading may already have finished by
        // the first frame. The height must cover all 12 pages from the start, so the scroll range
        // does not grow as they arrive.
        EXPECT_EQ(view->pageViews().size(), 1);
        EXPECT_TRUE(view->pageViews().first()->isMaterialized());
        EXPECT_GE(view->pageArea()->widget()->sizeHint().height(), 12 * int(view->pageSize().height()));
    }
    EXPECT_FALSE(grabbed.isNull());
    // A save right away keeps every page as it is stored, older fields and all.
    ASSERT_TRUE(view->state().save());
    // Compares the stored text itself and not decoded pages, so a save during loading must write
    // pages that have not been read yet exactly as they were.
    EXPECT_EQ(database.document(doc.id)->pages, doc.pages);
    // Polls up to 50 times for 20 ms, about a second in all, and stops early once the 12 page
    // views exist.
    for (int i = 0; i < 50 && view->pageViews().size() < 12; ++i)
        QTest::qWait(20);
    ASSERT_EQ(view->pageViews().size(), 12);
    // A page that was last while the others were loading has to lose that mark when they arrive;
    // in the end page 11 alone carries it.
    for (int p = 0; p < 12; ++p)
        EXPECT_EQ(view->pageViews()[p]->inputs().isLastPage, p == 11);
    // The placeholder may be deleted or merely hidden once loading is over; either is accepted.
    const auto* room = view->findChild<QWidget*>(u"pagesStillLoading"_s);
    EXPECT_TRUE(!room || room->isHidden());
}

TEST_F(NoteEditorViewTest, EscapeLeavesAsCancelDoesAskingAboutChanges)
{
    // A function that opens an editor is passed, not an open editor, so the helper can start
    // afresh for each situation it tries.
    testing::expectEscapeLeavesAsCancelDoes([&] { return open(); }, dismissed);
}

} // namespace
} // namespace wyvra
