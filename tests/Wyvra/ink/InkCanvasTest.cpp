/*
 * Feeds mouse and tablet events to an ink canvas and checks the drawing, the undo history and the
 * painted pixels that result. A press, its moves and the release form one gesture, and the current
 * tool decides whether it draws, erases, selects or moves strokes. Further tests cover the
 * controller that creates canvases and keeps a copy of their drawing one event-loop turn behind,
 * and the colours shown on dark paper. Expected positions follow from the pen width, as ink
 * reaches half of it beyond the path.
 */
#include "Wyvra/ink/InkCanvas.h"
#include "Wyvra/ink/PencilCanvasController.h"
#include "Wyvra/ui/ColorScheme.h"

#include <QApplication>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <numbers>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class InkCanvasTest : public ::testing::Test {
protected:
    InkCanvasTest()
    {
        canvas.resize(300, 200);
        canvas.show();
    }

    // A mouse stroke through the points, a move every few points.
    static void drag(QWidget& target, const QList<QPoint>& points)
    {
        QTest::mousePress(&target, Qt::LeftButton, {}, points.front());
        for (qsizetype i = 1; i < points.size(); ++i) {
            const QPoint from = points[i - 1], to = points[i];
            // Moves are about 4 pixels apart: 100 pixels give 25 moves. At least one step is made,
            // which also avoids dividing by zero when two points coincide.
            const int steps = std::max(1, int(std::hypot(to.x() - from.x(), to.y() - from.y()) / 4));
            for (int k = 1; k <= steps; ++k)
                QTest::mouseMove(&target, from + (to - from) * k / steps, 5);
        }
        QTest::mouseRelease(&target, Qt::LeftButton, {}, points.back());
    }

    void tablet(QEvent::Type type, QPointF position, double pressure, float xTilt, float yTilt, ulong time)
    {
        // The global position is derived from the canvas so that both positions agree. A release
        // reports the left button as the cause but no button as still held.
        QTabletEvent event(type, &stylus, position, canvas.mapToGlobal(position), pressure, xTilt, yTilt, 0, 0, 0, {},
                           Qt::LeftButton, type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton);
        // Set by hand so that time offsets in the stroke are exact and do not depend on how fast
        // the test runs.
        event.setTimestamp(time);
        // Delivered synchronously, so the canvas has handled the event when this returns.
        QApplication::sendEvent(&canvas, &event);
    }

    // Declares pressure and tilt among its capabilities, since the tablet test relies on both
    // values.
    QPointingDevice stylus{u"stylus"_s, 7, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                           QInputDevice::Capability::Position | QInputDevice::Capability::Pressure
                               | QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
                           1, 3};
    InkCanvas canvas;
};

TEST_F(InkCanvasTest, TheMouseDrawsAStrokeThatUndoesAndRedoes)
{
    canvas.setTool(InkTool::pen(QColor(200, 0, 0), 6));
    drag(canvas, {{20, 40}, {120, 40}, {160, 90}});
    ASSERT_EQ(canvas.drawing().strokeCount(), 1);
    const Stroke& stroke = canvas.drawing().strokes[0];
    EXPECT_EQ(stroke.ink, InkType::pen);
    EXPECT_EQ(stroke.color, QColor(200, 0, 0));
    // A pen of width 6 reaches 3 beyond the path: 20 - 3 = 17 on the left and 90 + 3 = 93 at the
    // bottom.
    const QRectF bounds = canvas.drawing().bounds();
    EXPECT_NEAR(bounds.left(), 17, 0.2);
    EXPECT_NEAR(bounds.bottom(), 93, 0.2);
    EXPECT_EQ(canvas.drawing(), canvas.drawing().stored()) << "the canvas holds strokes as they are stored";
    EXPECT_EQ(canvas.grab().toImage().pixelColor(70, 40), QColor(200, 0, 0));

    drag(canvas, {{20, 150}, {200, 150}});
    EXPECT_EQ(canvas.drawing().strokeCount(), 2);
    // Each gesture makes one undo step, however many moves it contains.
    EXPECT_EQ(canvas.undoStack()->count(), 2);
    canvas.undoStack()->undo();
    EXPECT_EQ(canvas.drawing().strokeCount(), 1);
    canvas.undoStack()->undo();
    EXPECT_TRUE(canvas.drawing().isEmpty());
    // The canvas paints no background of its own here, so an empty spot is transparent in the
    // grab.
    EXPECT_EQ(canvas.grab().toImage().pixelColor(70, 40).alpha(), 0);
    canvas.undoStack()->redo();
    canvas.undoStack()->redo();
    EXPECT_EQ(canvas.drawing().strokeCount(), 2);
}

TEST_F(InkCanvasTest, TheTabletGivesPressureAndTilt)
{
    canvas.setTool(InkTool::pen(Qt::black, 4));
    tablet(QEvent::TabletPress, {20, 20}, 0.25, 30, 0, 1000);
    // Pressure climbs by 0.05 per move to 0.75 at the tenth. A width of 4 is scaled by twice the
    // pressure: 0.25 gives 2 and 0.75 gives 6. The fifth move comes 40 ms after the press.
    for (int i = 1; i <= 10; ++i)
        tablet(QEvent::TabletMove, {20.0 + 10 * i, 20}, 0.25 + 0.05 * i, 30, 0, ulong(1000 + 8 * i));
    tablet(QEvent::TabletRelease, {130, 20}, 0.75, 30, 0, 1090);
    ASSERT_EQ(canvas.drawing().strokeCount(), 1);
    const QList<InkPoint>& points = canvas.drawing().strokes[0].points;
    ASSERT_GE(points.size(), 10);
    EXPECT_NEAR(points.front().size.width(), 2, 0.05) << "pressure 0.25 draws half the width";
    EXPECT_NEAR(points[10].size.width(), 6, 0.05);
    EXPECT_NEAR(points[5].timeOffset, 0.040, 1e-9);
    // A tilt of 30 degrees from upright leaves an altitude of 60 degrees, which is pi / 3; as the
    // pen leans along x alone, the azimuth is 0.
    EXPECT_NEAR(points.front().altitude, std::numbers::pi / 3, 1e-6);
    EXPECT_NEAR(points.front().azimuth, 0, 1e-6);
    // The mouse events Qt makes from ignored tablet events draw nothing more.
    EXPECT_EQ(canvas.undoStack()->count(), 1);
}

TEST_F(InkCanvasTest, TheBitmapEraserCutsAStrokeInTwo)
{
    // Drawn with the tool a new canvas starts with. The outer ends checked below, 17.5 and 282.5,
    // are 2.5 beyond the path, so its width is 5.
    drag(canvas, {{20, 100}, {280, 100}});
    ASSERT_EQ(canvas.drawing().strokeCount(), 1);
    canvas.setTool(InkTool::eraser(true, 20));
    drag(canvas, {{150, 60}, {150, 140}});
    ASSERT_EQ(canvas.drawing().strokeCount(), 2);
    const QRectF left = canvas.drawing().strokes[0].renderBounds();
    const QRectF right = canvas.drawing().strokes[1].renderBounds();
    // The eraser is 20 wide and passes at x = 150. The checks ask for a gap of at least 5 on
    // either side, leaving room for the rounded ends of the pieces.
    EXPECT_LT(left.right(), 150 - 5);
    EXPECT_GT(right.left(), 150 + 5);
    EXPECT_NEAR(left.left(), 17.5, 0.5);
    EXPECT_NEAR(right.right(), 282.5, 0.5);
    EXPECT_EQ(canvas.drawing(), canvas.drawing().stored());
    EXPECT_EQ(canvas.grab().toImage().pixelColor(150, 100).alpha(), 0);

    // The cut is a single step: one undo joins the two pieces into the original stroke again.
    canvas.undoStack()->undo();
    EXPECT_EQ(canvas.drawing().strokeCount(), 1);
    canvas.undoStack()->redo();
    EXPECT_EQ(canvas.drawing().strokeCount(), 2);

    // The stroke eraser takes whole strokes.
    canvas.setTool(InkTool::eraser(false, 10));
    drag(canvas, {{40, 90}, {40, 110}});
    ASSERT_EQ(canvas.drawing().strokeCount(), 1);
    // The piece on the left was touched and is gone completely; what remains is the one beyond the
    // earlier cut.
    EXPECT_GT(canvas.drawing().strokes[0].renderBounds().left(), 150);
    // Erasing where nothing is makes no undo step.
    const int steps = canvas.undoStack()->count();
    drag(canvas, {{40, 20}, {60, 20}});
    EXPECT_EQ(canvas.undoStack()->count(), steps);
}

TEST_F(InkCanvasTest, TheLassoSelectsMovesAndDeletes)
{
    drag(canvas, {{20, 30}, {60, 30}});
    drag(canvas, {{150, 150}, {200, 160}});
    canvas.setTool(InkTool::lasso());
    // The loop ends at (10, 12), just short of its start, and still counts as closed. It surrounds
    // the first stroke and leaves out the second.
    drag(canvas, {{10, 10}, {80, 10}, {80, 50}, {10, 50}, {10, 12}});
    EXPECT_EQ(canvas.selection(), QList<int>{0});
    // With the same tool, a drag that starts on the selection moves it instead of drawing a new
    // loop: 50 down, from y = 30 to 80.
    drag(canvas, {{40, 30}, {40, 80}});
    EXPECT_NEAR(canvas.drawing().strokes[0].renderBounds().center().y(), 80, 0.5);
    EXPECT_EQ(canvas.selection(), QList<int>{0}) << "the moved strokes stay selected";
    QTest::keyClick(&canvas, Qt::Key_Delete);
    ASSERT_EQ(canvas.drawing().strokeCount(), 1);
    EXPECT_GT(canvas.drawing().strokes[0].renderBounds().left(), 140);
    // The first undo brings the deleted stroke back at index 0, the second takes back the move.
    // Selecting made no step of its own, or two would not be enough.
    canvas.undoStack()->undo();
    canvas.undoStack()->undo();
    EXPECT_NEAR(canvas.drawing().strokes[0].renderBounds().center().y(), 30, 0.5);
}

TEST(InkCanvasHistory, EachCanvasUndoesOnlyItsOwnStrokes)
{
    InkCanvas first, second;
    for (InkCanvas* canvas : {&first, &second}) {
        canvas->resize(200, 100);
        canvas->show();
    }
    QTest::mousePress(&first, Qt::LeftButton, {}, {10, 10});
    QTest::mouseMove(&first, {90, 10});
    QTest::mouseRelease(&first, Qt::LeftButton, {}, {90, 10});
    // The second canvas has drawn nothing, so this must do nothing and above all not reach the
    // first canvas's stroke.
    second.undoStack()->undo();
    EXPECT_EQ(first.drawing().strokeCount(), 1);
    EXPECT_FALSE(second.undoStack()->canUndo());
}

TEST(PencilCanvasControllers, TheDrawingTrailsTheCanvasByOneTurn)
{
    PencilCanvasController controller;
    EXPECT_TRUE(controller.drawing().isEmpty());
    EXPECT_EQ(controller.canvasView(), nullptr);
    // The caller owns the new canvas. The controller only keeps track of it, and canvasView
    // becomes null once it is destroyed, as checked further down.
    std::unique_ptr<InkCanvas> canvas(controller.makeCanvas({}));
    EXPECT_EQ(controller.canvasView(), canvas.get());
    EXPECT_EQ(canvas->tool(), InkTool::pen(Qt::black, 5));
    canvas->resize(200, 100);
    canvas->show();

    QTest::mousePress(canvas.get(), Qt::LeftButton, {}, {10, 10});
    QTest::mouseMove(canvas.get(), {90, 40});
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, {}, {90, 40});
    EXPECT_TRUE(controller.drawing().isEmpty()) << "stored one turn later";
    // Lets the delayed copy happen; without it the controller would still hold the empty drawing.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.drawing(), canvas->drawing());

    // Writing the controller's drawing leaves the live canvas; the next canvas starts from it.
    controller.setDrawing(Drawing{});
    EXPECT_EQ(canvas->drawing().strokeCount(), 1);
    canvas.reset();
    EXPECT_EQ(controller.canvasView(), nullptr);
    std::unique_ptr<InkCanvas> later(controller.makeCanvas({}));
    // The destroyed canvas had a stroke, so an empty start shows that the controller's own drawing
    // is what counts.
    EXPECT_TRUE(later->drawing().isEmpty());

    // Not interactive: input draws nothing, and the canvas is the same one.
    controller.updateCanvas(later.get(), {.interactive = false});
    later->resize(200, 100);
    later->show();
    QTest::mousePress(later.get(), Qt::LeftButton, {}, {10, 10});
    QTest::mouseMove(later.get(), {90, 40});
    QTest::mouseRelease(later.get(), Qt::LeftButton, {}, {90, 40});
    EXPECT_TRUE(later->drawing().isEmpty());
    EXPECT_EQ(controller.canvasView(), later.get());
}

TEST_F(InkCanvasTest, DarkPaperShowsInkTurnedOverAndStoresItAsDrawn)
{
    canvas.setTool(InkTool::pen(Qt::black, 6));
    canvas.setOnDarkPaper(true);
    drag(canvas, {{20, 40}, {160, 40}});
    ASSERT_EQ(canvas.drawing().strokeCount(), 1);
    EXPECT_EQ(canvas.drawing().strokes[0].color, QColor(Qt::black)) << "stored in the colour drawn";
    EXPECT_EQ(canvas.grab().toImage().pixelColor(90, 40), QColor(Qt::white)) << "shown white on dark paper";
    canvas.setOnDarkPaper(false);
    EXPECT_EQ(canvas.grab().toImage().pixelColor(90, 40), QColor(Qt::black));

    // Mid grey stays grey; a colour keeps its hue.
    EXPECT_EQ(Drawing::onDarkPaper(QColor(Qt::white)).rgba(), QColor(Qt::black).rgba());
    const QColor blue = Drawing::onDarkPaper(QColor(0, 0, 139));
    EXPECT_EQ(blue.hslHue(), QColor(0, 0, 139).hslHue());
    // This blue has an HSL lightness of about 0.27. Turned over, that becomes 1 - 0.27 = 0.73.
    EXPECT_GT(blue.lightnessF(), 0.7);
}

TEST(PencilCanvasControllers, ACanvasFollowsTheSchemeUnlessItPinsTheLightLook)
{
    // The scheme is shared by the whole process, so it is forced before the canvases are made and
    // released at the end.
    ui::ColorScheme::shared().force(ui::Scheme::dark);
    PencilCanvasController controller;
    std::unique_ptr<InkCanvas> following(controller.makeCanvas({}));
    std::unique_ptr<InkCanvas> pinned(controller.makeCanvas({.pinsLightAppearance = true}));
    EXPECT_TRUE(following->isOnDarkPaper());
    EXPECT_FALSE(pinned->isOnDarkPaper());
    ui::ColorScheme::shared().force(ui::Scheme::light);
    // The canvas follows a change made after its creation, not just the scheme it was created
    // under.
    EXPECT_FALSE(following->isOnDarkPaper());
    // Removes the override so that later tests are unaffected. The checks above are EXPECTs, so
    // this line runs even when one of them fails.
    ui::ColorScheme::shared().force(std::nullopt);
}

TEST_F(InkCanvasTest, AStrokeBegunBesideAStraightEdgeFollowsIt)
{
    // A horizontal edge at y = 100 whose outer side is below it.
    canvas.setStraightEdges({{QLineF(10, 100, 290, 100), QPointF(0, 1)}});
    canvas.setTool(InkTool::pen(Qt::black, 6));
    // Where the stroke begins decides whether it follows the edge. The first path later strays 30
    // below it and is still held, as it started 15 away.
    struct Case {
        QList<QPoint> path;
        bool snaps;
    } cases[] = {
        {{{30, 115}, {120, 130}, {250, 108}}, true},  // begun 15 below the edge
        {{{30, 150}, {120, 170}}, false},              // too far below
        {{{30, 90}, {120, 80}}, false},                // on the ruler's side
    };
    for (const Case& each : cases) {
        // Clears the previous case's stroke, so that the count and the bounds belong to this path
        // alone.
        canvas.setDrawing({});
        drag(canvas, each.path);
        ASSERT_EQ(canvas.drawing().strokeCount(), 1);
        const QRectF bounds = canvas.drawing().bounds();
        if (each.snaps) {
            // Its ink touches the edge and runs along it.
            EXPECT_NEAR(bounds.top(), 100, 0.6);
            // The path is held half a pen width from the edge, at y = 103, so the ink covers 100
            // to 106. Only the x of the drag is kept: 30 - 3 = 27 and 250 + 3 = 253.
            EXPECT_NEAR(bounds.bottom(), 106, 0.6);
            EXPECT_NEAR(bounds.left(), 27, 0.6);
            EXPECT_NEAR(bounds.right(), 253, 0.6);
        } else {
            // Free strokes keep their height plus the pen width: 20 + 6 = 26 for the second path
            // and 10 + 6 = 16 for the third.
            EXPECT_GT(bounds.height(), 15);
        }
    }
    // The same starting point that snapped above is used again, so only the removed edge can
    // explain the difference.
    canvas.setStraightEdges({});
    canvas.setDrawing({});
    drag(canvas, {{30, 115}, {120, 140}});
    EXPECT_GT(canvas.drawing().bounds().height(), 20) << "without edges, free hand";
}

} // namespace
} // namespace wyvra
