/*
 * Converts strokes between the stored ink form and the drawable form, in both directions, and
 * checks the values that come out. Ink holds differences in tenths of a unit, pressures where 50
 * is neutral, and times in milliseconds; a drawing holds curve points with sizes, forces and
 * seconds. The scale is the number of drawing points per unit: drawing multiplies by it and
 * reading divides by it. Since ink rounds, the round trip is checked from the first ink onwards
 * and not against the original samples.
 */
#include "Wyvra/ink/InkCodec.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Coordinates are in stored form, tenths and differences, so {0, 10, 10} means 0, 1 and 2 units.
// Pressure and times are left unset, which makes drawing use its defaults.
InkStroke inkStroke(std::vector<qint64> x, std::vector<qint64> y, double width = 2)
{
    InkStroke out;
    out.tool = u"pen"_s;
    out.color = u"#000000FF"_s;
    out.width = width;
    out.x = std::move(x);
    out.y = std::move(y);
    return out;
}

InkPoint sample(double x, double y, double size, double time)
{
    InkPoint point;
    point.location = QPointF(x, y);
    point.size = QSizeF(size, size);
    point.timeOffset = time;
    // Drawing makes size equal to width times force, so half the size is the force that fits a
    // stroke of width 2.
    point.force = size / 2;
    return point;
}

// A stroke through the samples, as the canvas makes one.
Stroke through(const QList<InkPoint>& samples, InkType ink = InkType::pen, QColor color = Qt::black)
{
    Stroke stroke;
    stroke.ink = ink;
    stroke.color = color;
    // A stroke keeps the control points of its curve, not the samples, so the samples have to be
    // converted before they are stored.
    stroke.points = Stroke::controlPointsThrough(samples);
    return stroke;
}

TEST(InkStrokesDrawn, ADotGetsASecondPointJustToItsRight)
{
    const auto one = InkCodec::drawing({inkStroke({100}, {200})}, 1);
    ASSERT_TRUE(one);
    const QList<InkPoint>& points = one->strokes.front().points;
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].location, QPointF(10, 20));
    EXPECT_NEAR(points[1].location.x(), 10.01, 1e-12);
    // The added point must also be later than the first, by at least the 8 ms used as the default
    // step.
    EXPECT_GE(points[1].timeOffset, points[0].timeOffset + 0.008);

    // All three points lie on one spot. No fourth is added here; the last one is moved 0.01 to the
    // right instead.
    const auto three = InkCodec::drawing({inkStroke({100, 0, 0}, {200, 0, 0})}, 1);
    ASSERT_TRUE(three);
    const QList<InkPoint>& same = three->strokes.front().points;
    ASSERT_EQ(same.size(), 3);
    EXPECT_EQ(same[1].location, QPointF(10, 20));
    EXPECT_NEAR(same[2].location.x(), 10.01, 1e-12);
}

TEST(InkStrokesDrawn, MissingOrMismatchedPressureAndTimesFallBackToTheDefaults)
{
    InkStroke stroke = inkStroke({0, 10, 10}, {0, 0, 0}, 3);
    stroke.p = std::vector<qint64>{100, 100}; // one fewer than the points
    const auto drawn = InkCodec::drawing({stroke}, 2);
    ASSERT_TRUE(drawn);
    const QList<InkPoint>& points = drawn->strokes.front().points;
    for (qsizetype i = 0; i < points.size(); ++i) {
        EXPECT_DOUBLE_EQ(points[i].force, 1);
        EXPECT_DOUBLE_EQ(points[i].size.width(), 6); // width × 50/50 × scale
        // Without usable times the points are spaced 8 ms apart, starting from 0.
        EXPECT_DOUBLE_EQ(points[i].timeOffset, 0.008 * double(i));
        EXPECT_DOUBLE_EQ(points[i].opacity, 1);
        EXPECT_DOUBLE_EQ(points[i].altitude, std::numbers::pi / 2);
    }
    EXPECT_EQ(points.back().location, QPointF(4, 0)); // 2 units at scale 2

    // Now the list fits the points and is used: 25 of 50 is a force of 0.5 and a size of 3 × 0.5 =
    // 1.5. The times are steps in milliseconds, so the last point is at 5 + 10 + 20 = 35 ms.
    stroke.p = std::vector<qint64>{0, 25, 100};
    stroke.t = std::vector<qint64>{5, 10, 20};
    const auto timed = InkCodec::drawing({stroke}, 1);
    ASSERT_TRUE(timed);
    EXPECT_DOUBLE_EQ(timed->strokes.front().points[1].force, 0.5);
    EXPECT_DOUBLE_EQ(timed->strokes.front().points[1].size.width(), 1.5);
    EXPECT_DOUBLE_EQ(timed->strokes.front().points[2].timeOffset, 0.035);
}

TEST(InkStrokesDrawn, AStrokeWithoutPointsOrWithUnevenListsDrawsNothing)
{
    // One stroke without points makes the whole result empty, even though the first stroke is
    // fine.
    EXPECT_FALSE(InkCodec::drawing({inkStroke({1}, {1}), inkStroke({}, {})}, 1));
    EXPECT_FALSE(InkCodec::drawing({inkStroke({1, 2}, {1})}, 1));
}

TEST(InkStrokesDrawn, ToolsAndColoursMapToInks)
{
    struct Case {
        QString tool, color;
        InkType ink;
        QColor expected;
    };
    // A colour needs eight hex digits, in either case and with or without the #; other forms, such
    // as six digits or a name, become opaque black. Unknown tools, including "Pen" with a capital,
    // draw as a pen. Neither makes the drawing fail.
    const std::vector<Case> cases{
        {u"pen"_s, u"#FF000080"_s, InkType::pen, QColor(255, 0, 0, 128)},
        {u"marker"_s, u"#00ff00ff"_s, InkType::marker, QColor(0, 255, 0)},
        {u"pencil"_s, u"0000FFFF"_s, InkType::pencil, QColor(0, 0, 255)},
        {u"brush"_s, u"#FF0000"_s, InkType::pen, QColor(0, 0, 0)},
        {u"Pen"_s, u"red"_s, InkType::pen, QColor(0, 0, 0)},
        {u"pen"_s, u""_s, InkType::pen, QColor(0, 0, 0)},
        {u"pen"_s, u"#FF00008G"_s, InkType::pen, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        InkStroke stroke = inkStroke({1}, {1});
        stroke.tool = c.tool;
        stroke.color = c.color;
        const auto drawn = InkCodec::drawing({stroke}, 1);
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->strokes.front().ink, c.ink) << c.tool.toStdString();
        EXPECT_EQ(drawn->strokes.front().color, c.expected) << c.color.toStdString();
    }
    EXPECT_EQ(InkCodec::hexColor(QColor(255, 0, 0, 128)), u"#FF000080"_s);
    // Channels are rounded to the nearest step: 0.5 × 255 = 127.5 gives 80 and 0.25 × 255 = 63.75
    // gives 40 in hex. An invalid colour, as in the next check, is written as opaque black.
    EXPECT_EQ(InkCodec::hexColor(QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.0f)), u"#8040FF00"_s);
    EXPECT_EQ(InkCodec::hexColor(QColor()), u"#000000FF"_s);
}

TEST(InkStrokesRead, WidthIsTheUpperMedianSizeAndPressureIsRelativeToIt)
{
    // With four sizes the upper of the two middle ones, 3, becomes the width. Pressure is 50 ×
    // size / width, so size 1 gives 16.7, rounded to 17, and size 4 gives 67.
    const InkStroke median = InkCodec::makeStroke(u"pen"_s, u"#000000FF"_s, {0, 1, 2, 3}, {0, 0, 0, 0}, {1, 2, 3, 4}, {0, 8, 16, 24});
    EXPECT_DOUBLE_EQ(median.width, 3);
    EXPECT_EQ(median.p, (std::vector<qint64>{17, 33, 50, 67}));
    EXPECT_EQ(median.t, (std::vector<qint64>{0, 8, 8, 8}));

    // The width is kept at 0.01 or more, which also avoids dividing by zero when pressures are
    // worked out.
    const InkStroke zero = InkCodec::makeStroke(u"pen"_s, u"#000000FF"_s, {0, 1}, {0, 0}, {0, 0}, {});
    EXPECT_DOUBLE_EQ(zero.width, 0.01);
    EXPECT_EQ(zero.p, (std::vector<qint64>{0, 0}));
    EXPECT_FALSE(zero.t); // no times for these points

    // The width stops at 500 and the pressure at 100, though 50 × 2000 / 500 would be 200. The
    // sizes are equal, yet the list is written: it is left out when the pressures are neutral, not
    // when they are merely the same.
    const InkStroke wide = InkCodec::makeStroke(u"pen"_s, u"#000000FF"_s, {0, 1}, {0, 0}, {2000, 2000}, {0, 8});
    EXPECT_DOUBLE_EQ(wide.width, 500);
    EXPECT_EQ(wide.p, (std::vector<qint64>{100, 100}));

    const InkStroke even = InkCodec::makeStroke(u"pen"_s, u"#000000FF"_s, {0}, {0}, {2.345}, {0});
    EXPECT_DOUBLE_EQ(even.width, 2.35);
    EXPECT_FALSE(even.p);

    // Times may not run backwards. -4 becomes 0, 10.4 becomes 10, and both NaN and the earlier 7
    // repeat 10, so their steps are 0.
    const InkStroke backwards = InkCodec::makeStroke(u"pen"_s, u"#000000FF"_s, {0, 1, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1},
                                                     {-4, 10.4, NAN, 7});
    EXPECT_EQ(backwards.t, (std::vector<qint64>{0, 10, 0, 0}));
}

TEST(InkStrokesRead, AnErasedThroughStrokeGivesOneStrokePerVisiblePart)
{
    QList<InkPoint> samples;
    for (int i = 0; i < 9; ++i)
        samples.append(sample(i * 10, 5, 2, i * 0.008));
    Drawing drawing;
    drawing.strokes = {through(samples)};
    // Mask ranges name the parts still visible, counted in samples, so 4 is the sample at x = 40.
    // The second part covers just half a step and gives no stroke.
    drawing.strokes.front().mask = QList<ParametricRange>{{0, 3}, {4, 4.5}};
    EXPECT_EQ(InkCodec::strokes(drawing, 1).size(), 1u);
    drawing.strokes.front().mask = QList<ParametricRange>{{0, 3}, {4, 7}};
    const auto parts = InkCodec::strokes(drawing, 1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(InkCodec::values(parts[1].x).front(), 40);
    // When the one visible part is that short, the stroke disappears altogether.
    drawing.strokes.front().mask = QList<ParametricRange>{{1, 1.5}};
    EXPECT_TRUE(InkCodec::strokes(drawing, 1).empty());
}

TEST(InkStrokesRead, ScaleAndTransformAreTakenIntoTheUnits)
{
    Drawing drawing;
    drawing.strokes = {through({sample(10, 20, 4, 0), sample(30, 20, 4, 0.008)}, InkType::marker, QColor(255, 0, 0, 128))};
    // The transform doubles the stroke and the scale of 2 halves it again, so 10 and 30 come out
    // unchanged, and so does the width of 4.
    drawing.strokes.front().transform = QTransform::fromScale(2, 2);
    const auto strokes = InkCodec::strokes(drawing, 2); // twice as large, at two points per unit
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].tool, u"marker"_s);
    EXPECT_EQ(strokes[0].color, u"#FF000080"_s);
    EXPECT_EQ(InkCodec::values(strokes[0].x), (std::vector<double>{10, 30}));
    EXPECT_DOUBLE_EQ(strokes[0].width, 4);
    EXPECT_EQ(strokes[0].t, (std::vector<qint64>{0, 8}));
}

TEST(InkStrokesRead, ADrawingRoundTripsThroughInk)
{
    QList<InkPoint> samples;
    // The middle size is 4, so these sizes correspond to pressures of 20, 50, 50, 80 and 50, and
    // the pressure list takes part in the round trip.
    const double sizes[] = {1.6, 4, 4, 6.4, 4};
    for (int i = 0; i < 5; ++i)
        samples.append(sample(10 + i * 7.5, 20 + (i % 2) * 3.3, sizes[i], i * 0.011));
    Drawing original;
    original.strokes = {through(samples, InkType::pencil, QColor(10, 20, 30, 40)),
                        through({sample(5, 5, 2, 0), sample(5, 9, 2, 0.004)})};
    for (const double scale : {1.0, 2.0, 0.5}) {
        // The first conversion rounds to tenths and may lose detail. From then on nothing may
        // change, or a stroke would drift a little with every load and save.
        const std::vector<InkStroke> ink = InkCodec::strokes(original, scale);
        const auto drawn = InkCodec::drawing(ink, scale);
        ASSERT_TRUE(drawn);
        // What was drawn from ink reads back as the same ink, and draws the same again.
        EXPECT_EQ(InkCodec::strokes(*drawn, scale), ink) << scale;
        EXPECT_EQ(InkCodec::drawing(InkCodec::strokes(*drawn, scale), scale), drawn) << scale;
    }
}

TEST(InkStrokesRead, TheStoredFormOfADrawingIsTheInkFormat)
{
    Drawing drawing;
    drawing.strokes = {through({sample(10, 20, 3, 0), sample(40, 80, 5, 0.02), sample(70, 60, 4, 0.03)})};
    const QByteArray stored = drawing.dataRepresentation();
    const auto read = InkCodec::decode(QByteArrayView(stored), false);
    ASSERT_TRUE(read.document);
    // The stored form uses scale 1, so one unit is one drawing point; reading it at another scale
    // would change the size.
    EXPECT_EQ(*read.document->strokes, InkCodec::strokes(drawing, 1));
    EXPECT_EQ(InkCodec::encode(*read.document), stored);
    EXPECT_EQ(Drawing::fromData(stored), InkCodec::drawing(*read.document->strokes, 1));
}

TEST(InkStrokesRead, FittedWidthCoversTheStrokesWithinItsBounds)
{
    EXPECT_DOUBLE_EQ(InkCodec::fittedWidth(std::vector<InkStroke>{}, 0), 1);
    EXPECT_DOUBLE_EQ(InkCodec::fittedWidth(std::vector<InkStroke>{}, 768), 768);
    // The stroke reaches 1000 + 23.4 = 1023.4 units. Rounding up alone would give 1024, so the
    // result also leaves room beyond the last point.
    EXPECT_DOUBLE_EQ(InkCodec::fittedWidth(std::vector<InkStroke>{inkStroke({10000, 234}, {0, 0})}, 768), 1025);
    // The result stays between 1 and 20000, whatever width is passed in; the next check shows the
    // lower end with a stroke left of zero.
    EXPECT_DOUBLE_EQ(InkCodec::fittedWidth(std::vector<InkStroke>{inkStroke({10}, {0})}, 50000), 20000);
    EXPECT_DOUBLE_EQ(InkCodec::fittedWidth(std::vector<InkStroke>{inkStroke({-50}, {0})}, 0.5), 1);
}

} // namespace
} // namespace wyvra
