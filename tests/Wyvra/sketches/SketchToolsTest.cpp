/*
 * Follows a sketch tool from its stored name to the stroke it leaves on a canvas. The toolbar
 * writes choices into a shared tool state, which builds the ink tool and hands it to the canvas
 * through the canvas controller. The mapping from kinds to tools is tested on the state alone; the
 * toolbar tests share a fixture that joins state, controller and canvas. The ruler test also sends
 * real mouse events, then deletes the canvas to show that the toolbar outlives it.
 */
#include "Wyvra/sketches/SketchTools.h"

#include "Wyvra/ink/InkCanvas.h"
#include "Wyvra/ink/InkToolControls.h"
#include "Wyvra/ui/BrandTheme.h"
#include "tests/support/FakeDrawing.h"

#include <QApplication>
#include <QSlider>

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(SketchToolKindTest, KindsInOrderWithTheirRawValuesLabelsAndCanvasTools)
{
    // The ink column counts for inking tools only; for erasers and the lasso its value is never
    // compared.
    struct Case {
        SketchToolKind kind;
        const char* raw;
        const char* label;
        const char* icon;
        InkTool::Kind canvas;
        InkType ink;
    };
    const Case cases[] = {
        {SketchToolKind::pen, "pen", "Pen", "pencil.tip", InkTool::Kind::inking, InkType::pen},
        {SketchToolKind::marker, "marker", "Marker", "highlighter", InkTool::Kind::inking, InkType::marker},
        {SketchToolKind::pencil, "pencil", "Pencil", "pencil", InkTool::Kind::inking, InkType::pencil},
        {SketchToolKind::eraserVector, "eraserVector", "Erase", "eraser", InkTool::Kind::vectorEraser, InkType::pen},
        {SketchToolKind::eraserBitmap, "eraserBitmap", "Erase Part", "eraser.line.dashed", InkTool::Kind::bitmapEraser, InkType::pen},
        {SketchToolKind::lasso, "lasso", "Select", "lasso", InkTool::Kind::lasso, InkType::pen},
    };
    // Both lists are walked with one index, so their lengths must agree first. A new kind without
    // a row here fails at this point.
    ASSERT_EQ(std::size(cases), allSketchToolKinds.size());
    SketchToolState state;
    state.color = Qt::red;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allSketchToolKinds[i], c.kind);
        EXPECT_EQ(rawValue(c.kind), QLatin1StringView(c.raw));
        EXPECT_EQ(sketchToolKindFromRawValue(QString::fromLatin1(c.raw)), c.kind);
        EXPECT_EQ(label(c.kind), QLatin1StringView(c.label));
        EXPECT_EQ(icon(c.kind), QLatin1StringView(c.icon));
        state.toolKind = c.kind;
        const InkTool tool = state.tool();
        EXPECT_EQ(tool.kind, c.canvas) << c.raw;
        if (c.canvas == InkTool::Kind::inking) {
            EXPECT_EQ(tool.ink, c.ink);
            EXPECT_EQ(tool.color, QColor(Qt::red));
            EXPECT_EQ(tool.width, 6);
        } else if (c.canvas != InkTool::Kind::lasso) {
            // Erasers have a width of their own, 20, apart from the stroke width of 6. The lasso's
            // width is not checked.
            EXPECT_EQ(tool.width, 20);
        }
    }
    EXPECT_FALSE(sketchToolKindFromRawValue(u"brush"_s));
}

class SketchToolbarTest : public ::testing::Test {
protected:
    SketchToolbarTest()
    {
        canvas = controller.makeCanvas({});
        canvas->resize(400, 400);
        state.canvasController = &controller;
    }
    // The fixture deletes the canvas itself. This body runs before the members are destroyed, so
    // the canvas goes while its controller still exists. After a test that set the pointer to
    // null, the delete does nothing.
    ~SketchToolbarTest() override { delete canvas; }

    PencilCanvasController controller;
    InkCanvas* canvas = nullptr;
    // Holds a plain pointer to the controller. Being declared after it, the state is destroyed
    // first.
    SketchToolState state;
};

TEST_F(SketchToolbarTest, NewEditorStartsWithTheBlackPenAtSix)
{
    SketchToolbar bar(&state, &controller);
    EXPECT_EQ(bar.widthRange(), std::make_pair(1.0, 24.0));
    EXPECT_EQ(bar.shownWidth(), 6);
    // Building the toolbar does not touch the canvas, which keeps its own pen of 5 for now.
    EXPECT_EQ(canvas->tool(), InkTool::pen(Qt::black, 5)); // until applyTool reaches it
    state.applyTool();
    EXPECT_EQ(canvas->tool(), InkTool::pen(Qt::black, 6));
    // Choosing a kind reaches the canvas by itself, with no further applyTool. The range and the
    // shown width switch to the eraser's own values.
    bar.chooseKind(SketchToolKind::eraserBitmap);
    EXPECT_EQ(bar.widthRange(), std::make_pair(8.0, 60.0));
    EXPECT_EQ(bar.shownWidth(), 20);
    EXPECT_EQ(canvas->tool().kind, InkTool::Kind::bitmapEraser);
}

TEST_F(SketchToolbarTest, SwatchesKeepTheToolAndTheLassoSetsTheStrokeWidth)
{
    SketchToolbar bar(&state, &controller);
    const QList<QColor> swatches = bar.swatches();
    ASSERT_EQ(swatches.size(), 8);
    EXPECT_EQ(swatches[1], QColor(0x3C, 0x3C, 0x43));
    EXPECT_EQ(swatches[2], QColor(Qt::white));
    EXPECT_EQ(swatches.last(), BrandTheme::accent());

    bar.chooseKind(SketchToolKind::lasso);
    // Picking a colour with the lasso active must not switch to a pen; the colour waits for the
    // next inking tool.
    bar.chooseColor(Qt::white);
    EXPECT_EQ(state.toolKind, SketchToolKind::lasso);
    EXPECT_EQ(bar.swatchRow()->ringed(), QList<int>{2});
    // The lasso has no width to set, so the value goes to the stroke width, and the marker chosen
    // next draws at 12.
    bar.setWidth(12);
    EXPECT_EQ(state.strokeWidth, 12);
    bar.chooseKind(SketchToolKind::marker);
    EXPECT_EQ(canvas->tool(), (InkTool{InkTool::Kind::inking, InkType::marker, Qt::white, 12}));
    // This colour matches none of the swatches, so no ring is shown.
    bar.chooseColor(QColor(10, 20, 30, 100));
    EXPECT_TRUE(bar.swatchRow()->ringed().isEmpty());
}

TEST_F(SketchToolbarTest, RulerUndoAndRedoReachTheCanvasOnlyWhileItIsThere)
{
    SketchToolbar bar(&state, &controller);
    bar.toggleRuler();
    EXPECT_TRUE(state.rulerActive());
    SketchRuler* ruler = SketchToolState::rulerOf(canvas);
    ASSERT_TRUE(ruler);
    EXPECT_FALSE(ruler->isHidden());
    EXPECT_EQ(canvas->straightEdges(), ruler->edges()) << "strokes snap to its sides while it shows";
    // Turned upright, its sides are upright and strokes beside them follow them.
    ruler->setPlacement(QPointF(200, 200), 90);
    ASSERT_EQ(canvas->straightEdges().size(), 2);
    for (const StraightEdge& edge : canvas->straightEdges()) {
        // An upright side does not move across, and its outward direction points straight left or
        // right, hence an x of 1 or -1.
        EXPECT_NEAR(edge.line.dx(), 0, 1e-6);
        EXPECT_NEAR(std::abs(edge.outward.x()), 1, 1e-6);
    }
    canvas->show();
    state.applyTool();
    // The ruler is centred on x = 200, so half its thickness puts the right side at 232.
    const double side = 200 + 32; // the ruler is 64 points thick
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(int(side) + 10, 60));
    // The pointer wavers between 242 and 262, as y % 30 gives 10, 20 and 0 in turn. Drawn free
    // hand, the stroke would be more than 20 wide.
    for (int y = 70; y <= 300; y += 10)
        QTest::mouseMove(canvas, QPoint(int(side) + 10 + (y % 30), y));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(int(side) + 15, 300));
    ASSERT_EQ(canvas->drawing().strokeCount(), 1);
    // The stroke rests against the side instead of straddling it: its left edge is at 232 and its
    // width is the pen's 6, so its middle runs at 235.
    EXPECT_NEAR(canvas->drawing().bounds().left(), side, 0.6);
    EXPECT_NEAR(canvas->drawing().bounds().width(), 6, 0.6);
    canvas->setDrawing({});
    canvas->hide();
    bar.toggleRuler();
    EXPECT_TRUE(ruler->isHidden());
    EXPECT_TRUE(canvas->straightEdges().isEmpty()) << "free hand again";

    canvas->commit(testing::FakeDrawing(1, QRectF(10, 10, 50, 10)), u"draw"_s);
    bar.undo();
    EXPECT_TRUE(canvas->drawing().isEmpty());
    bar.redo();
    EXPECT_EQ(canvas->drawing().strokeCount(), 1);
    bar.undo();
    bar.undo(); // nothing more to undo: nothing happens

    delete canvas;
    // Cleared so that the fixture's destructor does not delete the canvas a second time.
    canvas = nullptr;
    bar.undo();
    bar.toggleRuler();
    EXPECT_TRUE(state.rulerActive()); // shown as selected, with no canvas to show it on
}

} // namespace
} // namespace wyvra
