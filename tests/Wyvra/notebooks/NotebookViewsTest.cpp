/*
 * Exercises the note page widgets from outside: paper ruling, text and ink blocks, the page that
 * stacks them, and the drawing toolbar. Each harness owns the model value, hands the view a getter
 * and setter for it, and logs callbacks, so a test drives the view and then compares the stored
 * model with the log. The text block stores typed text on a later turn of the event loop, so such
 * tests call settle() between an action and its check. The colour scheme and the ink preview cache
 * are shared by the whole process: tests that force a scheme set it back, and the cache test
 * clears the cache before counting.
 */
#include "Wyvra/notebooks/NoteBlockViews.h"
#include "Wyvra/notebooks/NoteDrawToolbar.h"
#include "Wyvra/notebooks/NotePageView.h"
#include "Wyvra/notebooks/PaperBackground.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/ui/ColorScheme.h"
#include "tests/support/FakeDrawing.h"

#include <QApplication>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

void settle()
{
    // One pass is not enough to rely on, because handling an event may post another one. Four
    // passes drain short chains of posted work. processEvents() returns once nothing is pending,
    // so this does not wait for timers that are still running.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// --- Paper

TEST(PaperBackgroundTest, RulingByStyleAndSize)
{
    struct Case {
        PaperStyle style;
        QSizeF size;
        int lines;
        int dots;
    };
    // The expected counts follow from the spacing. Lined paper starts at y = 44 and steps by 28,
    // so a height of 100 gives 44 and 72, and the next line at 100 would lie on the edge. Dots and
    // grid step by 22: a side of 100 holds 22, 44, 66 and 88, which makes 4 x 4 = 16 dots or 4 + 4
    // = 8 grid lines.
    const Case cases[] = {
        {PaperStyle::clean, {400, 400}, 0, 0},
        {PaperStyle::lined, {300, 100}, 2, 0},  // y = 44 and 72
        {PaperStyle::lined, {300, 44}, 0, 0},   // only above 44
        {PaperStyle::lined, {300, 72}, 1, 0},   // a line on the far edge is not drawn
        {PaperStyle::dotted, {100, 100}, 0, 16},
        {PaperStyle::dotted, {22, 100}, 0, 0},  // no dot on the far edge
        {PaperStyle::grid, {22, 100}, 4, 0},    // no vertical line, four horizontal ones
        {PaperStyle::grid, {100, 100}, 8, 0},
        {PaperStyle::grid, {100, 22}, 4, 0},
    };
    for (const Case& c : cases) {
        const auto ruling = PaperBackground::ruling(c.style, c.size);
        EXPECT_EQ(ruling.lines.size(), c.lines) << rawValue(c.style).toStdString() << " " << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(ruling.dots.size(), c.dots) << rawValue(c.style).toStdString();
    }
    // Lined paper keeps a margin of 18 on both sides, so at width 300 a line runs from x = 18 to
    // 300 - 18 = 282.
    const auto lined = PaperBackground::ruling(PaperStyle::lined, {300, 100});
    EXPECT_EQ(lined.lines[0], QLineF(18, 44, 282, 44));
    EXPECT_EQ(lined.lines[1], QLineF(18, 72, 282, 72));
}

// --- Text block

struct TextBlockHarness {
    // The callbacks and the binding capture this, so a harness must stay where it was built once
    // make() has run. The view is declared last and is therefore destroyed first, while the block
    // and the log it may still reach are alive. Tests change the block before make() to control
    // what the view loads.
    NoteBlock block = NoteBlock::make(NoteBlockKind::text);
    QStringList calls;
    std::shared_ptr<RichTextController> ready;
    std::unique_ptr<NoteTextBlockView> view;

    void make(double width = 320)
    {
        NoteTextBlockView::Callbacks callbacks;
        // A whole number is formatted without decimals, so a height of 44.0 is logged as
        // "height:44", the text the tests search for.
        callbacks.onHeightChange = [this](double h) { calls << u"height:%1"_s.arg(h); };
        callbacks.onControllerReady = [this](std::shared_ptr<RichTextController> c) {
            calls << u"ready"_s;
            ready = std::move(c);
        };
        callbacks.onFocused = [this] { calls << u"focused"_s; };
        callbacks.onTextChanged = [this] { calls << u"changed"_s; };
        view = std::make_unique<NoteTextBlockView>(BlockBinding{[this] { return block; }, [this](const NoteBlock& b) { block = b; }},
                                                   width, std::move(callbacks));
    }
};

TEST(NoteTextBlockViewTest, HeightFromMeasureOrRememberedSize)
{
    struct Case {
        double measured;
        std::optional<double> lastHeight;
        std::optional<double> lastWidth;
        double width;
        double expected;
    };
    // A measured height above 0 wins over the remembered one, and 120 is used although 200 was
    // stored. With nothing measured, the remembered height counts if its width nearly matches:
    // 320.3 against 320 is accepted, 321 is not. Whatever the source, the result is at least 44,
    // so a measured 30 and a remembered 20 both become 44.
    const Case cases[] = {
        {0, std::nullopt, std::nullopt, 320, 44},
        {30, std::nullopt, std::nullopt, 320, 44},
        {120, 200, 320, 320, 120},
        {0, 200, 320, 320.3, 200},
        {0, 200, 320, 321, 44},
        {0, 20, 320, 320, 44},
    };
    for (const Case& c : cases) {
        NoteBlock block = NoteBlock::make(NoteBlockKind::text);
        block.lastTextHeight = c.lastHeight;
        block.lastTextWidth = c.lastWidth;
        EXPECT_EQ(NoteTextBlockView::blockHeight(c.measured, block, c.width), c.expected) << c.measured << " " << c.width;
    }
}

TEST(NoteTextBlockViewTest, EmptyBlockReportsItsControllerAndStoresTheFirstCharacter)
{
    TextBlockHarness harness;
    harness.make();
    harness.view->show();
    settle();
    // A fatal check, since the lines below use the editor and would have nothing to work on if the
    // view had not come up.
    ASSERT_TRUE(harness.ready);
    EXPECT_TRUE(harness.calls.contains(u"ready"_s));
    EXPECT_TRUE(harness.calls.contains(u"height:44"_s));
    // Drops the entries logged while the view was opening, so that "changed" below can come from
    // typing alone.
    harness.calls.clear();
    QTest::keyClick(harness.view->editor(), Qt::Key_A);
    EXPECT_EQ(harness.block.text, QString()); // one turn later
    settle();
    EXPECT_EQ(harness.block.text, u"a"_s);
    EXPECT_TRUE(harness.block.textRTF.has_value());
    EXPECT_TRUE(harness.calls.contains(u"changed"_s));

    // Deleting it all stores empty text without RTF.
    QTest::keyClick(harness.view->editor(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(harness.block.text, QString());
    EXPECT_FALSE(harness.block.textRTF.has_value());
}

TEST(NoteTextBlockViewTest, LoadedTextIsNotWrittenBackAndBadRtfFallsBackToText)
{
    TextBlockHarness harness;
    harness.block.text = u"plain words"_s;
    harness.block.textRTF = u"not base64 !!"_s;
    // The view loads from the block through the binding, so the unreadable RTF has to be in place
    // before this call.
    harness.make();
    harness.view->show();
    settle();
    ASSERT_TRUE(harness.ready);
    EXPECT_EQ(harness.ready->attributed().text(), u"plain words"_s);
    EXPECT_FALSE(harness.calls.contains(u"changed"_s));
    // The bad RTF stays exactly as stored, because loading must not write to the block. Showing
    // the plain text is a fallback for display and not a repair of the data.
    EXPECT_EQ(harness.block.textRTF, u"not base64 !!"_s);
}

// Opening a page is not an edit: undo right after it must not take the stored text away (a save
// would then store the page empty).
TEST(NoteTextBlockViewTest, UndoRightAfterOpeningKeepsTheStoredText)
{
    // Runs once with plain text alone and once with valid RTF beside it, since both ways of
    // loading must leave the undo history empty.
    for (const bool rich : {false, true}) {
        TextBlockHarness harness;
        harness.block.text = u"Milk, eggs, bread"_s;
        if (rich)
            harness.block.textRTF = RtfCodec::toBase64(AttributedText(u"Milk, eggs, bread"_s, RichTextController::defaultAttributes()));
        harness.make();
        harness.view->show();
        settle();
        ASSERT_TRUE(harness.ready) << rich;
        EXPECT_FALSE(harness.ready->canUndo()) << rich;
        // Called even though canUndo() is false: undo on an empty history has to leave the text
        // alone and must not report a change.
        harness.ready->undo();
        settle();
        EXPECT_EQ(harness.ready->attributed().text(), u"Milk, eggs, bread"_s) << rich;
        EXPECT_FALSE(harness.calls.contains(u"changed"_s)) << rich;
    }
}

TEST(NoteTextBlockViewTest, MeasuredHeightIsRememberedInTheBlock)
{
    TextBlockHarness harness;
    harness.make(320);
    harness.view->show();
    settle();
    // The minimum is applied before the height is stored, so 30 is remembered as 44, together with
    // the width it was measured at. Without that width, blockHeight() could not tell whether the
    // remembered height still fits.
    harness.view->contentHeightChanged(30);
    EXPECT_EQ(harness.block.lastTextHeight, 44);
    EXPECT_EQ(harness.block.lastTextWidth, 320);
    harness.view->contentHeightChanged(90);
    EXPECT_EQ(harness.block.lastTextHeight, 90);
    EXPECT_EQ(harness.view->height(), 90);
    const NoteBlock before = harness.block;
    // A measure of 0 means there is no usable height yet. It must not overwrite the remembered 90,
    // which the block needs when it is opened again.
    harness.view->contentHeightChanged(0);
    EXPECT_EQ(harness.block.lastTextHeight, before.lastTextHeight);
}

TEST(NoteTextBlockViewTest, NotEditableLetsPressesThrough)
{
    TextBlockHarness harness;
    harness.make();
    harness.view->show();
    settle();
    harness.view->setEditable(false);
    EXPECT_FALSE(harness.view->editor()->isEditable());
    // The widget ignores the mouse altogether, so a press reaches what lies behind it, such as the
    // page.
    EXPECT_TRUE(harness.view->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// --- Ink block

struct InkBlockHarness {
    // As in the text harness, the lambdas capture this and the view is declared last, so it goes
    // before the block and the counters it writes to.
    NoteBlock block = NoteBlock::make(NoteBlockKind::ink);
    QList<double> heights;
    int ready = 0;
    int taps = 0;
    std::unique_ptr<NoteInkBlockView> view;

    void make(bool active, double width = 390)
    {
        NoteInkBlockView::Callbacks callbacks;
        callbacks.onHeightChange = [this](double h) { heights << h; };
        callbacks.onControllerReady = [this](auto) { ++ready; };
        callbacks.onTap = [this] { ++taps; };
        view = std::make_unique<NoteInkBlockView>(BlockBinding{[this] { return block; }, [this](const NoteBlock& b) { block = b; }},
                                                  width, active, std::move(callbacks));
    }
};

TEST(NoteInkBlockViewTest, NewBlockStandsAtTheMinimum)
{
    InkBlockHarness harness;
    harness.make(false);
    harness.view->show();
    settle();
    EXPECT_EQ(harness.view->blockHeight(), 140);
    // value(0) yields 0 for an empty list, so a missing height report fails the check instead of
    // reading out of bounds.
    EXPECT_EQ(harness.heights.value(0), 140);
    // An inactive block reports no controller. It answers a click with onTap, and the owner
    // decides whether to activate it.
    EXPECT_EQ(harness.ready, 0);
    QTest::mouseClick(harness.view.get(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(harness.taps, 1);
}

TEST(NoteInkBlockViewTest, GrowsWhileActiveAndFitsWhenLeft)
{
    InkBlockHarness harness;
    harness.make(true);
    harness.view->show();
    settle();
    EXPECT_EQ(harness.ready, 1);
    InkCanvas* canvas = harness.view->controller()->canvasView();
    ASSERT_TRUE(canvas);
    // The drawing ends at y = 280 + 20 = 300 and the block keeps 28 below it, hence 328. The
    // second drawing ends at 70 and would need far less than the minimum, yet the height stays at
    // 328 while the block is active.
    canvas->commit(testing::FakeDrawing(1, QRectF(10, 280, 100, 20)), u"draw"_s);
    settle();
    EXPECT_NEAR(harness.block.inkHeight, 328, 0.01);
    EXPECT_TRUE(harness.block.inkData.has_value());
    // Drawing higher up does not shrink it while active.
    canvas->commit(testing::FakeDrawing(1, QRectF(10, 50, 100, 20)), u"draw"_s);
    settle();
    EXPECT_NEAR(harness.block.inkHeight, 328, 0.01);
    // Erasing everything removes the ink; the height stays until the block is left.
    canvas->commit(Drawing{}, u"erase"_s);
    settle();
    EXPECT_FALSE(harness.block.inkData.has_value());
    EXPECT_NEAR(harness.view->blockHeight(), 328, 0.01);
    // Leaving the block is the moment it is fitted to its content. No ink is left here, so it
    // falls back to the minimum of 140.
    harness.view->setActive(false);
    EXPECT_EQ(harness.view->blockHeight(), 140);
    // Activating again reloads and reports the controller.
    harness.view->setActive(true);
    EXPECT_EQ(harness.ready, 2);
}

TEST(NoteInkBlockViewTest, PreviewCacheByHashSizeAndScheme)
{
    // The cache is static and outlives single tests, so the counts below hold only if it starts
    // empty.
    NoteInkBlockView::clearPreviewCache();
    // section(u'|', 1) skips the first field and returns the rest, the size and the scale. The
    // width is cut and not rounded: 390.7 becomes 390. Widths 390.2 and 390.9 therefore share a
    // key and, below, one cached picture.
    EXPECT_EQ(NoteInkBlockView::previewKey(u"abc"_s, 390.7, 140, 2).section(u'|', 1), u"390x140|2"_s);
    EXPECT_EQ(NoteInkBlockView::previewKey(u"abc"_s, 390.2, 140, 1), NoteInkBlockView::previewKey(u"abc"_s, 390.9, 140, 1));
    const QString ink = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    EXPECT_FALSE(NoteInkBlockView::previewImage(ink, 390.2, 140, 1).isNull());
    EXPECT_FALSE(NoteInkBlockView::previewImage(ink, 390.9, 140, 1).isNull());
    EXPECT_EQ(NoteInkBlockView::previewCacheSize(), 1);
    // The same ink at the same size gets a second entry in the dark, since a picture made for one
    // scheme would be wrong in the other.
    ui::ColorScheme::shared().force(ui::Scheme::dark);
    EXPECT_FALSE(NoteInkBlockView::previewImage(ink, 390.9, 140, 1).isNull());
    ui::ColorScheme::shared().force(std::nullopt);
    EXPECT_EQ(NoteInkBlockView::previewCacheSize(), 2);
    // Nothing for no ink, unreadable ink, an empty drawing or no size; nothing is cached for them.
    EXPECT_TRUE(NoteInkBlockView::previewImage(std::nullopt, 390, 140, 1).isNull());
    EXPECT_TRUE(NoteInkBlockView::previewImage(u"%%%"_s, 390, 140, 1).isNull());
    EXPECT_TRUE(NoteInkBlockView::previewImage(Drawing{}.base64(), 390, 140, 1).isNull());
    EXPECT_TRUE(NoteInkBlockView::previewImage(ink, 1, 140, 1).isNull());
    EXPECT_EQ(NoteInkBlockView::previewCacheSize(), 2);
    // Full at 65: the next picture empties it first.
    for (int i = 0; NoteInkBlockView::previewCacheSize() < 65; ++i)
        NoteInkBlockView::previewImage(ink, 100 + i, 140, 1);
    // Each pass of the loop asks for a new width, starting at 100, so each adds an entry: from 2
    // up to 65 takes 63 passes, ending at width 162. Width 1000 is new as well, so it finds the
    // cache full, empties it and is left as the single entry.
    NoteInkBlockView::previewImage(ink, 1000, 140, 1);
    EXPECT_EQ(NoteInkBlockView::previewCacheSize(), 1);
}

TEST(NoteInkBlockViewTest, InactiveBlockPaintsItsDrawing)
{
    InkBlockHarness harness;
    harness.block.inkData = testing::fakeDrawingData(QRectF(10, 40, 200, 20));
    harness.make(false, 300);
    harness.view->show();
    settle();
    const QImage picture = harness.view->grab().toImage();
    // The point (100, 50) lies inside the drawing, which covers x 10 to 210 and y 40 to 60. A
    // block that painted no ink would fail here.
    EXPECT_EQ(picture.pixelColor(100, 50).blue(), 255);
    EXPECT_GT(picture.pixelColor(100, 50).alpha(), 200);
}

// --- Page

struct PageHarness {
    // The view reads and writes this page through the binding. A test that changes the page
    // directly must call setInputs() afterwards for the view to take it up.
    NotePage page;
    int crossed = 0;
    QList<std::optional<QUuid>> taps;
    QList<QUuid> activated;
    std::unique_ptr<NotePageView> view;

    explicit PageHarness(QList<NoteBlock> blocks)
    {
        page.blocks = std::move(blocks);
    }
    void make(NotePageView::Inputs inputs)
    {
        NotePageView::Callbacks callbacks;
        callbacks.onCrossedThreshold = [this] { ++crossed; };
        callbacks.onTapEmptyArea = [this](std::optional<QUuid> id) { taps << id; };
        callbacks.onActivateInk = [this](const NoteBlock& block) { activated << block.id; };
        view = std::make_unique<NotePageView>(PageBinding{[this] { return page; }, [this](const NotePage& p) { page = p; }},
                                              inputs, std::move(callbacks));
    }
};

TEST(NotePageViewTest, AsksOnceForTheNextPageAtSeventyPercent)
{
    const NoteBlock a = NoteBlock::make(NoteBlockKind::text);
    const NoteBlock b = NoteBlock::make(NoteBlockKind::text);
    PageHarness harness({a, b});
    harness.make({true, {320, 1000}, std::nullopt, std::nullopt});
    // Heights are fed in by hand, so the sums are exact. The threshold is 70 % of 1000 = 700: 300
    // + 350 = 650 stays below it, and 300 + 400 = 700 reaches it, so hitting the value exactly
    // counts.
    harness.view->recordHeight(a.id, 300);
    harness.view->recordHeight(b.id, 350);
    EXPECT_EQ(harness.crossed, 0);
    harness.view->recordHeight(b.id, 400);
    EXPECT_EQ(harness.crossed, 1);
    // The flag is stored in the page and not just in the view. That is what keeps the later sum of
    // 900 from asking again, and the "already asked" case below starts from a page that carries
    // it.
    EXPECT_TRUE(harness.page.hasTriggeredNextPage);
    harness.view->recordHeight(b.id, 600);
    EXPECT_EQ(harness.crossed, 1);
}

TEST(NotePageViewTest, DoesNotAskInTheseCases)
{
    struct Case {
        const char* name;
        bool last;
        double nominal;
        bool triggered;
        bool allReported;
    };
    // Each row breaks one condition and keeps the others met. The heights add up to 2700, or 1800
    // when the third block is silent, well past 700 in both cases, so a low sum can never be the
    // reason that nothing is asked. Nominal heights of 0 and 1 count as no real size; otherwise a
    // page not yet laid out would ask at once.
    const Case cases[] = {
        {"not the last page", false, 1000, false, true},
        {"already asked", true, 1000, true, true},
        {"nominal height 0", true, 0, false, true},
        {"nominal height 1", true, 1, false, true},
        {"a block has not reported", true, 1000, false, false},
    };
    for (const Case& c : cases) {
        const NoteBlock a = NoteBlock::make(NoteBlockKind::text);
        const NoteBlock b = NoteBlock::make(NoteBlockKind::text);
        const NoteBlock third = NoteBlock::make(NoteBlockKind::text);
        PageHarness harness({a, b, third});
        harness.page.hasTriggeredNextPage = c.triggered;
        harness.make({c.last, {320, c.nominal}, std::nullopt, std::nullopt});
        harness.view->recordHeight(a.id, 900);
        harness.view->recordHeight(b.id, 900);
        if (c.allReported)
            harness.view->recordHeight(third.id, 900);
        EXPECT_EQ(harness.crossed, 0) << c.name;
    }
}

TEST(NotePageViewTest, SheetGrowsWithItsBlocksAndShrinksWhenOneGoes)
{
    const NoteBlock a = NoteBlock::make(NoteBlockKind::text);
    const NoteBlock b = NoteBlock::make(NoteBlockKind::text);
    PageHarness harness({a, b});
    harness.make({false, {320, 1000}, std::nullopt, std::nullopt});
    harness.view->recordHeight(a.id, 600);
    harness.view->recordHeight(b.id, 700);
    // The sheet is as high as the larger of its nominal height and the sum of its blocks: 600 +
    // 700 = 1300 beats 1000. With one block left the sum is 600, so the nominal 1000 applies
    // again.
    EXPECT_EQ(harness.view->sheetHeight(), 1300);
    EXPECT_EQ(harness.view->height(), 1300);
    harness.page.blocks = QList<NoteBlock>{a};
    // The inputs are unchanged; the call is there to make the view read the page again. It then
    // forgets the height of the removed block, which would otherwise still count towards the
    // sheet.
    harness.view->setInputs(harness.view->inputs());
    EXPECT_EQ(harness.view->blockHeights().size(), 1);
    EXPECT_EQ(harness.view->sheetHeight(), 1000);
}

TEST(NotePageViewTest, TapsOnPaperAndOnInk)
{
    const NoteBlock text = NoteBlock::make(NoteBlockKind::text);
    const NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
    const NoteBlock other = NoteBlock::make(NoteBlockKind::ink);
    PageHarness harness({text, ink, other});
    harness.make({true, {320, 800}, std::nullopt, std::nullopt});
    harness.view->show();
    settle();
    // New blocks take 44 + 140 + 140 = 324 at their minimum heights, so y = 700 on a sheet of 800
    // is bare paper. Such a tap is reported without a block id.
    QTest::mouseClick(harness.view.get(), Qt::LeftButton, {}, QPoint(100, 700));
    ASSERT_EQ(harness.taps.size(), 1);
    EXPECT_FALSE(harness.taps[0].has_value());
    // With no ink block active, a tap on ink goes through the same callback as a tap on paper, but
    // carries the id of the block.
    harness.view->inkTapped(ink.id);
    EXPECT_EQ(harness.taps.value(1), std::optional<QUuid>(ink.id));
    // While an ink block is active, a tap on another activates it, and text cannot be edited.
    harness.view->setInputs({true, {320, 800}, other.id, std::nullopt});
    harness.view->inkTapped(ink.id);
    EXPECT_EQ(harness.activated, QList<QUuid>{ink.id});
    EXPECT_FALSE(harness.view->textBlockView(text.id)->editor()->isEditable());
    EXPECT_TRUE(harness.view->inkBlockView(other.id)->isActive());
}

// --- Draw toolbar

TEST(NoteDrawToolbarTest, ControlsEditTheBindingsAndReport)
{
    // The toolbar gets pointers to these variables and writes through them, so they must outlive
    // it. Declaring them before the bar ensures that.
    NoteDrawTool tool = NoteDrawTool::pen;
    QColor color = Qt::black;
    double pen = 5, eraser = 22;
    QStringList calls;
    const QList<QColor> swatches{Qt::black, Qt::red, Qt::blue};
    NoteDrawToolbar bar({&tool, &color, &pen, &eraser},
                        {[&] { calls << u"change"_s; }, [&] { calls << u"undo"_s; }, [&] { calls << u"redo"_s; },
                         [&] { calls << u"done"_s; }},
                        swatches);
    EXPECT_EQ(bar.widthRange(), std::make_pair(1.0, 20.0));
    EXPECT_EQ(bar.shownWidth(), 5);
    EXPECT_EQ(bar.swatchRow()->ringed(), QList<int>{0});

    bar.chooseTool(NoteDrawTool::pen); // the same tool still reports
    EXPECT_EQ(calls, QStringList{u"change"_s});
    bar.chooseTool(NoteDrawTool::eraser);
    // The range and the shown width follow the chosen tool: 1 to 20 for the pen, 8 to 50 for the
    // eraser. Each tool keeps its own width, so moving the slider to 30 changes the eraser and
    // leaves the pen at 5.
    EXPECT_EQ(bar.widthRange(), std::make_pair(8.0, 50.0));
    EXPECT_EQ(bar.shownWidth(), 22);
    // A slider holds whole numbers, so widths are multiplied by widthSliderScale on the way in and
    // divided by it on the way out.
    EXPECT_EQ(bar.slider()->value(), 22 * widthSliderScale);
    bar.slider()->setValue(30 * widthSliderScale);
    EXPECT_EQ(eraser, 30);
    EXPECT_EQ(pen, 5);
    bar.chooseTool(NoteDrawTool::pen);
    EXPECT_EQ(bar.slider()->value(), 5 * widthSliderScale);

    bar.chooseColor(Qt::red);
    EXPECT_EQ(color, QColor(Qt::red));
    EXPECT_EQ(bar.swatchRow()->ringed(), QList<int>{1});
    bar.chooseColor(QColor(1, 2, 3, 128)); // from the picker, matching no swatch
    // The ring marks swatches equal to the stored colour. A colour that matches none leaves the
    // row without a ring.
    EXPECT_TRUE(bar.swatchRow()->ringed().isEmpty());

    // The tool and colour choices above have logged "change"; without clearing, the exact
    // comparison below would fail.
    calls.clear();
    // The buttons are found by object name, so renaming one in the toolbar breaks this lookup:
    // findChild() returns null for an unknown name.
    for (const char* name : {"undoStrokeButton", "redoStrokeButton", "drawDoneButton"})
        bar.findChild<QAbstractButton*>(QString::fromLatin1(name))->click();
    EXPECT_EQ(calls, (QStringList{u"undo"_s, u"redo"_s, u"done"_s}));
}

TEST(NoteDrawToolbarTest, InTheDarkSwatchesShowHowTheInkReadsOnThePage)
{
    NoteDrawTool tool = NoteDrawTool::pen;
    QColor color = Qt::black;
    double pen = 5, eraser = 22;
    NoteDrawToolbar bar({&tool, &color, &pen, &eraser}, {}, {Qt::black, QColor(0xFF, 0x3B, 0x30)});
    ui::ColorScheme::shared().force(ui::Scheme::light);
    EXPECT_EQ(bar.swatchRow()->shownColor(0).rgba(), QColor(Qt::black).rgba());
    ui::ColorScheme::shared().force(ui::Scheme::dark);
    EXPECT_EQ(bar.swatchRow()->shownColor(0).rgba(), QColor(Qt::white).rgba()) << "black ink reads white on the dark page";
    // A coloured ink may change in lightness in the dark but keeps its hue, so red is still
    // recognised as red.
    EXPECT_EQ(bar.swatchRow()->shownColor(1).hslHue(), QColor(0xFF, 0x3B, 0x30).hslHue());
    EXPECT_EQ(bar.swatchRow()->ringed(), QList<int>{0}) << "the choice is still the stored colour";
    // The bar is never shown, so it needs a size of its own before the row is grabbed and
    // swatchRect() is used to pick a pixel.
    bar.resize(bar.sizeHint());
    const QImage picture = bar.swatchRow()->grab().toImage();
    EXPECT_GT(picture.pixelColor(bar.swatchRow()->swatchRect(0).center()).lightness(), 200);
    // The scheme is shared by all tests in the process; clearing the forced value keeps the dark
    // from reaching the next one.
    ui::ColorScheme::shared().force(std::nullopt);
}

TEST(NoteInkBlockViewTest, TheActiveCanvasIsOnDarkPaperInTheDark)
{
    // Forced before the view is built, so the canvas is created in the dark rather than switched
    // to it later.
    ui::ColorScheme::shared().force(ui::Scheme::dark);
    NoteBlock block = NoteBlock::make(NoteBlockKind::ink);
    block.inkData = testing::FakeDrawing(1, QRectF(20, 20, 200, 40)).base64();
    NoteInkBlockView view({[&] { return block; }, [&](const NoteBlock& changed) { block = changed; }}, 300, true, {});
    view.show();
    settle();
    ASSERT_TRUE(view.controller()->canvasView());
    EXPECT_TRUE(view.controller()->canvasView()->isOnDarkPaper());
    // No light sheet behind it: where nothing is drawn the dark page shows.
    const QColor empty = view.grab().toImage().pixelColor(290, 130);
    EXPECT_TRUE(empty.alpha() == 0 || empty.lightness() < 100) << empty.name().toStdString();
    ui::ColorScheme::shared().force(std::nullopt);
}

} // namespace
} // namespace wyvra
