/*
 * Checks the geometry of ink drawings and the data format they are stored in. Strokes are built
 * from sample locations turned into control points, then measured, transformed, masked and
 * painted, with results compared to numbers that can be worked out by hand or to a plain union of
 * bounds. The storage tests pass drawings through stored(), which rounds and normalises them, and
 * through the encoded data. Only a drawing that has been through stored() is expected to survive
 * encoding unchanged, so those tests normalise first and compare afterwards.
 */
#include "Wyvra/ink/Drawing.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

InkPoint at(double x, double y, double size = 4, double time = 0)
{
    InkPoint point;
    point.location = QPointF(x, y);
    point.size = QSizeF(size, size);
    point.timeOffset = time;
    return point;
}

// Builds a stroke whose curve passes through the given locations, with samples 8 ms apart. The
// stroke keeps control points and not the samples, so its points may lie elsewhere than the
// locations; pointAt(i) gives sample i back.
Stroke strokeThrough(const QList<QPointF>& locations, double size = 4, QColor color = Qt::black)
{
    QList<InkPoint> samples;
    for (qsizetype i = 0; i < locations.size(); ++i)
        samples.append(at(locations[i].x(), locations[i].y(), size, 0.008 * double(i)));
    Stroke stroke;
    stroke.color = color;
    stroke.points = Stroke::controlPointsThrough(samples);
    return stroke;
}

// Compares each axis on its own, so the tolerance describes a square around the point and not a
// circle.
bool near(QPointF a, QPointF b, double tolerance = 1e-9)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

TEST(DrawingPaths, TheCurveMeetsItsSamplesAtWholeParameters)
{
    // One, two, three and six samples: a curve has too few neighbours to work with in the short
    // cases, so each length is tried.
    const QList<QList<QPointF>> cases{
        {{5, 5}},
        {{0, 0}, {10, 0}},
        {{0, 0}, {10, 5}, {20, 0}},
        {{0, 0}, {3, 9}, {7, -4}, {12, 12}, {30, 1}, {31, 2}},
    };
    for (const auto& locations : cases) {
        const Stroke stroke = strokeThrough(locations);
        ASSERT_EQ(stroke.points.size(), locations.size());
        for (qsizetype i = 0; i < locations.size(); ++i)
            EXPECT_TRUE(near(stroke.pointAt(double(i)).location, locations[i], 1e-9)) << locations.size() << " points, #" << i;
        // A step of one parameter visits each sample once, and a single dot still yields one
        // point.
        const QList<InkPoint> sampled = stroke.interpolatedPoints(1);
        ASSERT_EQ(sampled.size(), locations.size());
    }
    // Two points: a straight line, half way at the middle.
    const Stroke line = strokeThrough({{0, 0}, {10, 20}});
    EXPECT_TRUE(near(line.pointAt(0.5).location, QPointF(5, 10)));
}

TEST(DrawingPaths, BoundsTransformsAndMasks)
{
    Drawing drawing;
    EXPECT_TRUE(drawing.bounds().isNull());
    drawing.strokes.append(strokeThrough({{10, 10}, {50, 10}}, 4));
    // Half the width of 4 is added on each side: x runs from 10 - 2 to 50 + 2, which is 44 wide,
    // and y from 8 to 12.
    EXPECT_EQ(drawing.bounds(), QRectF(8, 8, 44, 4));

    const Drawing moved = drawing.translated(0, 100);
    EXPECT_EQ(moved.bounds(), QRectF(8, 108, 44, 4));
    EXPECT_NE(moved, drawing);
    EXPECT_EQ(moved.translated(0, -100).bounds(), drawing.bounds());

    const Drawing doubled = drawing.transformed(QTransform::fromScale(2, 2));
    EXPECT_EQ(doubled.bounds(), QRectF(16, 16, 88, 8)) << "widths grow with the transform";

    Drawing both = drawing;
    both.append(moved);
    EXPECT_EQ(both.strokeCount(), 2);
    // From the top of the upper stroke at 8 to the bottom of the moved one at 112 makes 104.
    EXPECT_EQ(both.bounds(), QRectF(8, 8, 44, 104));

    Drawing masked = drawing;
    // Parameter 0.5 of this two-point line is x = 30, so the visible part spans 8 to 32, a width
    // of 24.
    masked.strokes[0].mask = QList<ParametricRange>{{0, 0.5}};
    EXPECT_EQ(masked.bounds(), QRectF(8, 8, 24, 4)) << "only the part that shows counts";
}

// The drawing's bounds pass over strokes that cannot reach beyond the others: whatever is passed
// over, they are exactly the union of every stroke's bounds.
TEST(DrawingPaths, BoundsAreTheUnionOfEveryStrokesBounds)
{
    // A fixed seed repeats the same drawings on each run, so a failing round can be reproduced.
    QRandomGenerator random(11);
    const QList<QTransform> transforms{QTransform(), QTransform::fromTranslate(30, -12), QTransform().rotate(33).scale(1.5, 0.7),
                                       QTransform(1, 0, 0.001, 0, 1, 0.002, 0, 0, 1)}; // the last one is a perspective
    for (int round = 0; round < 60; ++round) {
        Drawing drawing;
        const int strokes = 1 + int(random.bounded(25));
        for (int s = 0; s < strokes; ++s) {
            QList<QPointF> path;
            QPointF point(random.bounded(400.0), random.bounded(300.0));
            // Every third round uses strokes of one to three points, the others up to 60, so both
            // dots and long paths are covered.
            const int points = 1 + int(random.bounded(round % 3 == 0 ? 3 : 60));
            for (int i = 0; i < points; ++i) {
                point += QPointF(random.bounded(40.0) - 20, random.bounded(40.0) - 20);
                path.append(point);
            }
            // Every fifth round has strokes of zero width, whose bounds can collapse to a line or
            // a single point.
            Stroke stroke = strokeThrough(path, round % 5 == 0 ? 0 : 1 + random.bounded(12.0));
            stroke.transform = transforms[int(random.bounded(transforms.size()))];
            // About one stroke in four is masked. The floor of 0.3 keeps the range running
            // forwards from 0.2 when half the stroke's parameter range would end before it.
            if (random.bounded(4) == 0)
                stroke.mask = QList<ParametricRange>{{0.2, std::max(0.3, stroke.parameterEnd() / 2)}};
            drawing.strokes.append(stroke);
        }
        if (round % 7 == 0)
            drawing.strokes.append(Stroke{}); // no points: left out
        QRectF expected;
        // This is the plain calculation the faster one must agree with. A null rectangle, such as
        // that of a zero-width dot, contributes nothing, which is also how QRectF::united treats
        // it.
        for (const Stroke& stroke : drawing.strokes)
            if (!stroke.points.isEmpty())
                expected = expected.isNull() ? stroke.renderBounds() : expected.united(stroke.renderBounds());
        EXPECT_EQ(drawing.bounds(), expected) << "round " << round;
    }
}

TEST(DrawingPaths, ImagesShowTheStrokesOfTheirRegion)
{
    Drawing drawing;
    drawing.strokes.append(strokeThrough({{10, 10}, {50, 10}}, 6, QColor(255, 0, 0)));
    const QImage image = drawing.image(QRectF(0, 0, 60, 20), 2);
    // Two pixels per unit turn the 60 by 20 region into 120 by 40. Pixel (60, 20) is then the
    // point (30, 10) on the line, and pixel (2, 2) is (1, 1), outside the ink.
    EXPECT_EQ(image.size(), QSize(120, 40));
    EXPECT_EQ(image.pixelColor(60, 20), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
    // The region starts at x = 30, so pixel 5 is x = 35, inside the stroke, and pixel 28 is x =
    // 58, past its end at 53.
    const QImage shifted = drawing.image(QRectF(30, 0, 30, 20), 1);
    EXPECT_EQ(shifted.pixelColor(5, 10), QColor(255, 0, 0));
    EXPECT_EQ(shifted.pixelColor(28, 10).alpha(), 0);
}

TEST(DrawingData, StoredDrawingsReadBackAsTheyWereStored)
{
    Drawing drawing;
    drawing.strokes.append(strokeThrough({{10.04, 20}, {30.5, 22.26}, {41, 60}, {80, 61}}, 3, QColor(20, 40, 60, 200)));
    Stroke pressured = strokeThrough({{5, 5}, {6, 9}, {12, 14}}, 5);
    // One control point is widened so that this stroke's width varies, unlike the others, which
    // keep a single width.
    pressured.points[1].size = QSizeF(7.5, 7.5);
    pressured.ink = InkType::marker;
    drawing.strokes.append(pressured);
    drawing.strokes.append(strokeThrough({{70, 70}}, 8));

    const Drawing stored = drawing.stored();
    ASSERT_EQ(stored.strokeCount(), 3);
    // Rounding a second time must change nothing. This also means the point added to a dot is not
    // added again.
    EXPECT_EQ(stored.stored(), stored) << "storing is stable once stored";
    EXPECT_EQ(Drawing::fromData(stored.dataRepresentation()), stored);
    EXPECT_EQ(stored.strokes[1].ink, InkType::marker);
    EXPECT_EQ(stored.strokes[0].color, QColor(20, 40, 60, 200));
    EXPECT_TRUE(near(stored.strokes[0].pointAt(1).location, QPointF(30.5, 22.3), 1e-9)) << "tenths of a point";
    EXPECT_EQ(stored.strokes[2].points.size(), 2) << "a dot gets a second point";
    EXPECT_TRUE(near(stored.strokes[2].points[1].location, QPointF(70.01, 70)));
    EXPECT_EQ(Drawing().stored(), Drawing());
    EXPECT_EQ(Drawing::fromBase64(Drawing().base64()), Drawing());
}

TEST(DrawingData, ErasedPartsAndMovedStrokesAreStoredAsTheyShow)
{
    Drawing drawing;
    Stroke stroke = strokeThrough({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 0}});
    // Parameter i lies at x = 10i. The first range shows x 0 to 20, which the move by (5, 7) turns
    // into 5 to 25; the second starts at 30, so at 35. The third covers half a step and is
    // dropped.
    stroke.mask = QList<ParametricRange>{{0, 2}, {3, 5}, {4.5, 5}};
    drawing.strokes.append(stroke);
    const Drawing stored = drawing.translated(5, 7).stored();
    ASSERT_EQ(stored.strokeCount(), 2) << "parts shorter than one step of the path are dropped";
    EXPECT_TRUE(near(stored.strokes[0].points.front().location, QPointF(5, 7)));
    EXPECT_TRUE(near(stored.strokes[0].points.back().location, QPointF(25, 7)));
    EXPECT_TRUE(near(stored.strokes[1].points.front().location, QPointF(35, 7)));
    // The move is worked into the stored points, so the transform is back to identity; keeping
    // both would move the stroke twice.
    EXPECT_EQ(stored.strokes[0].transform, QTransform());
}

TEST(DrawingData, StackingStoredDrawingsMovesEachBelowTheOnesAbove)
{
    Drawing first;
    first.strokes.append(strokeThrough({{10, 10}, {30, 12}, {50, 40}}, 3));
    Drawing second;
    Stroke pressured = strokeThrough({{5, 5}, {6, 9}, {12, 14}, {20, 20}}, 5);
    pressured.points[1].size = QSizeF(7.5, 7.5);
    second.strokes.append(pressured);
    second.strokes.append(strokeThrough({{70, 70}}, 8));
    // Normalised before stacking, so that both ways of combining them start from the same rounded
    // numbers.
    first = first.stored();
    second = second.stored();

    // Each entry pairs encoded data with its offset downwards. The unreadable and the empty entry
    // add no strokes and do not make the call fail.
    const auto stacked = Drawing::stackedData({{first.dataRepresentation(), 0},
                                               {"not a drawing", 10},
                                               {Drawing().dataRepresentation(), 20},
                                               {second.dataRepresentation(), 184.5}});
    ASSERT_TRUE(stacked);
    const auto read = Drawing::fromData(*stacked);
    ASSERT_TRUE(read);
    // The same stack built from drawings instead of data: move the second down by 184.5, append
    // it, then store the result.
    Drawing expected = first;
    expected.append(second.translated(0, 184.5));
    expected = expected.stored();
    ASSERT_EQ(read->strokeCount(), expected.strokeCount());
    for (int s = 0; s < read->strokeCount(); ++s) {
        ASSERT_EQ(read->strokes[s].points.size(), expected.strokes[s].points.size());
        for (qsizetype i = 0; i < read->strokes[s].points.size(); ++i) {
            EXPECT_TRUE(near(read->strokes[s].points[i].location, expected.strokes[s].points[i].location, 1e-9));
            // Widths may differ by a small rounding step between the two ways, while locations
            // have to match.
            EXPECT_NEAR(read->strokes[s].points[i].size.width(), expected.strokes[s].points[i].size.width(), 0.05);
        }
    }
    // With no stroke in any entry there is no result at all, not an empty drawing.
    EXPECT_FALSE(Drawing::stackedData({{Drawing().dataRepresentation(), 0}, {"%%", 5}}));
}

TEST(DrawingData, ReadsTheInkDocumentAndRefusesEverythingElse)
{
    // Coordinates are tenths, each after the first given as a difference: x is 100, 105, 123, so
    // the last point is at 12.3, and y is 200, 200, 210, so 21. Times add up the same way in
    // milliseconds: 0 + 8 + 8 gives 0.016 s.
    const QByteArray golden = R"({"format":"wyvra-ink","h":1024,"kind":"sketch","strokes":[{"color":"#000000FF","t":[0,8,8],"tool":"pen","width":2.5,"x":[100,5,18],"y":[200,0,10]}],"v":1,"w":768})";
    const auto read = Drawing::fromData(golden);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->strokeCount(), 1);
    const Stroke& stroke = read->strokes[0];
    EXPECT_TRUE(near(stroke.pointAt(2).location, QPointF(12.3, 21), 1e-9));
    EXPECT_DOUBLE_EQ(stroke.points[2].timeOffset, 0.016);
    EXPECT_EQ(stroke.points[0].size, QSizeF(2.5, 2.5));
    // Writing the drawing out again must give the same text for the strokes; the header fields are
    // not compared.
    EXPECT_TRUE(read->dataRepresentation().contains(
        R"("strokes":[{"color":"#000000FF","t":[0,8,8],"tool":"pen","width":2.5,"x":[100,5,18],"y":[200,0,10]}])"));

    // Covers empty and malformed input, then a wrong format, kind, version and page width, and
    // finally strokes with no points, with x and y of unequal length, or with a width given as
    // text. One bad stroke refuses the whole document.
    const QByteArray refused[] = {
        "",
        "{}",
        "[]",
        "not json",
        R"({"format":"other","kind":"sketch","v":1,"w":10,"strokes":[]})",
        R"({"format":"wyvra-ink","kind":"notebook","v":1,"w":10,"pages":[]})",
        R"({"format":"wyvra-ink","kind":"sketch","v":2,"w":10,"strokes":[]})",
        R"({"format":"wyvra-ink","kind":"sketch","v":1,"w":0,"strokes":[]})",
        R"({"format":"wyvra-ink","kind":"sketch","v":1,"w":10,"strokes":[{"color":"#000000FF","tool":"pen","width":1,"x":[],"y":[]}]})",
        R"({"format":"wyvra-ink","kind":"sketch","v":1,"w":10,"strokes":[{"color":"#000000FF","tool":"pen","width":1,"x":[1,2],"y":[1]}]})",
        R"({"format":"wyvra-ink","kind":"sketch","v":1,"w":10,"strokes":[{"color":"#000000FF","tool":"pen","width":"1","x":[1],"y":[1]}]})",
    };
    for (const QByteArray& data : refused)
        EXPECT_FALSE(Drawing::fromData(data)) << data.toStdString();
    EXPECT_FALSE(Drawing::fromBase64(u"%%%"_s));
    EXPECT_FALSE(Drawing::fromBase64(std::nullopt));
}

} // namespace
} // namespace wyvra
