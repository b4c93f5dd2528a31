/*
 * Maps symbol names to pictures and paints them in a given colour at a given size. One table links
 * a name either to a path drawn here or to an Adwaita SVG icon. Painting goes through
 * paintSymbol(): it looks the name up, has mask() render the shape in black at device size, then
 * replaces the black with the colour. Icons use an engine that calls paintSymbol() on request, so
 * they can follow the palette. Found theme files and SVG renderers are kept in static maps with no
 * lock, so calls belong on one thread.
 */
#include "Wyvra/ui/SymbolIcon.h"

#include "platform/log/Log.h"

#include <QDir>
#include <QFont>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>
#include <QSet>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <array>
#include <cmath>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Drawing = void (*)(QPainterPath&);

// Drawings of ours on a 16 × 16 grid, filled.
void sparkles(QPainterPath& path)
{
    // Draws a star with four points at distance r from the centre. The curves' control points lie
    // w * 0.4 from the centre on both axes, which is 0.67 for r = 6, so the sides bend inward and
    // the points come out thin.
    auto star = [&path](QPointF c, qreal r) {
        const qreal w = r * 0.28;
        path.moveTo(c.x(), c.y() - r);
        path.quadTo(c.x() + w * 0.4, c.y() - w * 0.4, c.x() + r, c.y());
        path.quadTo(c.x() + w * 0.4, c.y() + w * 0.4, c.x(), c.y() + r);
        path.quadTo(c.x() - w * 0.4, c.y() + w * 0.4, c.x() - r, c.y());
        path.quadTo(c.x() - w * 0.4, c.y() - w * 0.4, c.x(), c.y() - r);
        path.closeSubpath();
    };
    // wandAndStars() cuts this star away with an ellipse at the same centre and a radius of 6.2,
    // so moving or enlarging it here means changing the cut there.
    star({6.5, 9.0}, 6.0);
    star({12.6, 3.6}, 3.2);
    star({13.0, 12.8}, 2.2);
}

void bubbles(QPainterPath& path)
{
    QPainterPath back;
    back.addRoundedRect(QRectF(5.5, 1.5, 10, 7.5), 3, 3);
    back.moveTo(13, 8.5);
    back.lineTo(15, 11);
    back.lineTo(10.5, 8.5);
    QPainterPath front;
    front.addRoundedRect(QRectF(0.5, 5, 10, 7.5), 3, 3);
    front.moveTo(3, 12);
    front.lineTo(1.5, 15);
    front.lineTo(6, 12);
    // A gap around the front bubble keeps the two apart.
    QPainterPath gap;
    // The front bubble's rectangle grown by 1 on every side, so the gap is one grid unit wide, a
    // sixteenth of the icon.
    gap.addRoundedRect(QRectF(-0.5, 4, 12, 9.5), 4, 4);
    // The gap has to come out of the back bubble before the front one is united with it; cutting
    // afterwards would remove the front bubble as well.
    path.addPath(back.subtracted(gap).united(front));
}

void wandAndStars(QPainterPath& path)
{
    QPainterPath wand;
    wand.moveTo(1.2, 13.6);
    wand.lineTo(10.2, 4.6);
    wand.lineTo(11.6, 6.0);
    wand.lineTo(2.6, 15.0);
    wand.closeSubpath();
    path.addPath(wand);
    sparkles(path);
    // sparkles() puts its big star at the wand's foot; keep only the small ones clear of it.
    QPainterPath stars;
    sparkles(stars);
    QPainterPath big;
    // The radius of 6.2 covers the big star's reach of 6. It also trims the left tips of the small
    // stars a little: the one at (10.8, 12.8) lies 5.7 from this centre.
    big.addEllipse(QPointF(6.5, 9.0), 6.2, 6.2);
    // An assignment, not addPath(): it replaces whatever the path held until now with the wand and
    // what is left of the small stars.
    path = wand.united(stars.subtracted(big));
    QPainterPath tipStar;
    const QPointF c(5.0, 3.6);
    const qreal r = 2.6;
    tipStar.moveTo(c.x(), c.y() - r);
    // The fixed 0.3 is about what the star in sparkles() would use at this size: 2.6 * 0.28 * 0.4
    // = 0.29.
    tipStar.quadTo(c.x() + 0.3, c.y() - 0.3, c.x() + r, c.y());
    tipStar.quadTo(c.x() + 0.3, c.y() + 0.3, c.x(), c.y() + r);
    tipStar.quadTo(c.x() - 0.3, c.y() + 0.3, c.x() - r, c.y());
    tipStar.quadTo(c.x() - 0.3, c.y() - 0.3, c.x(), c.y() - r);
    // This star stays clear of the wand: x + y reaches 11.2 at its outermost, while the wand's
    // upper edge runs along x + y = 14.8.
    path.addPath(tipStar);
}

void waveform(QPainterPath& path)
{
    constexpr std::array<qreal, 7> heights{4, 8, 13, 9, 15, 7, 4};
    for (size_t i = 0; i < heights.size(); ++i) {
        // Bars are centred on y = 8, so the tallest runs from 0.5 to 15.5. A step of 2.2 with bars
        // 1.5 wide leaves gaps of 0.7, and the seventh bar ends at 15.3.
        const qreal h = heights[i];
        path.addRoundedRect(QRectF(0.6 + qreal(i) * 2.2, 8 - h / 2, 1.5, h), 0.75, 0.75);
    }
}

void curlyBraces(QPainterPath& path)
{
    // Two braces as strokes turned into outlines, since every drawing here is filled.
    QPainterPath lines;
    // x is the brace's upright and dir the side its arms point to: 1 for the left brace, -1 for
    // its mirror image. With x = 4.3 the arms end at 6.5 and the middle tip at 2.5; with x = 11.7
    // they end at 9.5 and 13.5.
    auto brace = [&lines](qreal x, qreal dir) {
        lines.moveTo(x + 2.2 * dir, 1.5);
        lines.cubicTo(x, 1.5, x, 2.5, x, 4.5);
        lines.lineTo(x, 6.2);
        lines.cubicTo(x, 7.4, x - 0.6 * dir, 8, x - 1.8 * dir, 8);
        lines.cubicTo(x - 0.6 * dir, 8, x, 8.6, x, 9.8);
        lines.lineTo(x, 11.5);
        lines.cubicTo(x, 13.5, x, 14.5, x + 2.2 * dir, 14.5);
    };
    brace(4.3, 1);
    brace(11.7, -1);
    QPainterPathStroker stroker;
    stroker.setWidth(1.6);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    path.addPath(stroker.createStroke(lines));
}

// The drawing tools: a pen nib, the nib in a ring or on a disc, a marker, a lasso, a ruler and an
// eraser over a dashed line.
QPainterPath outline(const QPainterPath& lines, qreal width = 1.4)
{
    // The outline reaches half the width beyond the lines, 0.7 at the default of 1.4. The callers
    // keep their points at least that far inside the 16-unit square, or the edge of the shape
    // would be cut off.
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(lines);
}

QPainterPath nib(QPointF top, qreal scale)
{
    QPainterPath shape;
    // Turns offsets from the nib's tip into grid positions. Unscaled, the nib is 7.2 wide and 12
    // high, so pencilTip() with a scale of 1.08 from y = 1.5 ends at about 14.5.
    const auto at = [&](qreal x, qreal y) { return QPointF(top.x() + x * scale, top.y() + y * scale); };
    shape.moveTo(at(0, 0));
    shape.lineTo(at(3.6, 6.5));
    shape.lineTo(at(3.6, 12));
    shape.lineTo(at(-3.6, 12));
    shape.lineTo(at(-3.6, 6.5));
    shape.closeSubpath();
    QPainterPath slit;
    slit.addRect(QRectF(at(-0.45, 1.5), at(0.45, 7)));
    QPainterPath hole;
    hole.addEllipse(at(0, 7.4), 1.1 * scale, 1.1 * scale);
    // The hole spans 6.3 to 8.5 and the slit ends at 7, so the two cuts meet and read as one
    // opening. Subtracting makes them real gaps through which the background shows.
    return shape.subtracted(slit).subtracted(hole);
}

void pencilTip(QPainterPath& path)
{
    path.addPath(nib({8, 1.5}, 1.08));
}

void pencilTipRing(QPainterPath& path)
{
    QPainterPath ring;
    ring.addEllipse(QPointF(8, 8), 7, 7);
    path.addPath(outline(ring, 1.3));
    path.addPath(nib({8, 3.2}, 0.72));
}

void pencilTipDisc(QPainterPath& path)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(8, 8), 7.6, 7.6);
    // Here the nib is the gap and the disc the ink. The nib's own slit and hole are not part of
    // its shape, so they stay filled.
    path.addPath(disc.subtracted(nib({8, 3.2}, 0.72)));
}

void highlighter(QPainterPath& path)
{
    QPainterPath body;
    body.moveTo(4, 9);
    body.lineTo(10.5, 2.5);
    body.lineTo(13.5, 5.5);
    body.lineTo(7, 12);
    body.closeSubpath();
    // The tip is a separate open line that starts and ends on the body's corners. Stroking draws
    // just its two new sides, since the body's outline already supplies the third.
    body.moveTo(4, 9);
    body.lineTo(2.5, 13.5);
    body.lineTo(7, 12);
    path.addPath(outline(body));
    // The marker's stroke reaches down to 13.5 + 0.7 = 14.2, just where this bar begins; a thicker
    // stroke would run into it.
    path.addRect(QRectF(1, 14.2, 8, 1.4));
}

void lasso(QPainterPath& path)
{
    QPainterPath loop;
    loop.addEllipse(QPointF(8.5, 6), 6, 4);
    // The loop's edge is at about y = 9.25 for x = 5, so the tail starts right below it and the
    // width of the two strokes joins them.
    loop.moveTo(5, 9.5);
    loop.cubicTo(4, 12, 6.5, 12.5, 5.5, 15);
    path.addPath(outline(loop));
}

void ruler(QPainterPath& path)
{
    QPainterPath lines;
    lines.addRect(QRectF(1.5, 5, 13, 6));
    for (int i = 0; i < 5; ++i) {
        // Ticks fall at 3.8, 6.2, 8.6, 11 and 13.4. Those with an even index go down to 8.2 and
        // the others to 7.2, giving the long and short marks of a scale.
        const qreal x = 3.8 + i * 2.4;
        lines.moveTo(x, 5);
        lines.lineTo(x, i % 2 == 0 ? 8.2 : 7.2);
    }
    path.addPath(outline(lines, 1.2));
}

void eraserDashed(QPainterPath& path)
{
    QPainterPath body;
    body.moveTo(2.5, 8.5);
    body.lineTo(8.5, 2.5);
    body.lineTo(13, 7);
    body.lineTo(7, 13);
    body.closeSubpath();
    // The dividing line ends on the body's long edges: 5.2 + 5.8 = 11 and 9.7 + 10.3 = 20 are the
    // sums x + y along those two edges.
    body.moveTo(5.2, 5.8);
    body.lineTo(9.7, 10.3);
    path.addPath(outline(body));
    // Four dashes at x = 1, 5, 9 and 13, each 2.4 long with gaps of 1.6, the last one ending at
    // 15.4.
    for (int i = 0; i < 4; ++i)
        path.addRect(QRectF(1 + i * 4, 14.6, 2.4, 1.2));
}

// A letter drawn as outlines, for the text size symbols.
void letter(QPainterPath& path, const QString& text, QPointF baseline, qreal size)
{
    QFont font(u"DejaVu Sans"_s);
    // The size is in grid units, since mask() scales the finished path to the device. It is cut to
    // a whole number, so a fractional size loses its fraction. If the named font is not installed,
    // Qt substitutes another, whose letters may take up a different width.
    font.setPixelSize(int(size));
    font.setBold(true);
    path.addText(baseline, font, text);
}

void textSize(QPainterPath& path)
{
    letter(path, u"A"_s, {0.5, 14}, 14);
    letter(path, u"a"_s, {10, 14}, 9);
}

void plusMark(QPainterPath& path, QPointF c, bool plus)
{
    // The horizontal bar alone is the minus; the upright of the same size is added for a plus.
    // Around the centre (13, 3.5) used below, the mark spans 10.4 to 15.6 across.
    path.addRect(QRectF(c.x() - 2.6, c.y() - 0.7, 5.2, 1.4));
    if (plus)
        path.addRect(QRectF(c.x() - 0.7, c.y() - 2.6, 1.4, 5.2));
}

void textLarger(QPainterPath& path)
{
    letter(path, u"A"_s, {0, 15}, 14);
    QPainterPath mark;
    plusMark(mark, {13, 3.5}, true);
    path.addPath(mark.simplified());
}

void textSmaller(QPainterPath& path)
{
    // The same baseline as in textLarger() but 11 units instead of 14, so the two symbols differ
    // in the height of the letter as well as in the mark.
    letter(path, u"A"_s, {0, 15}, 11);
    plusMark(path, {13, 3.5}, false);
}

// The image shapes: outlined and filled frames of a portrait and a landscape rectangle.
void frameOf(QPainterPath& path, const QRectF& outer, bool filled)
{
    QPainterPath box;
    box.addRoundedRect(outer, 2, 2);
    if (filled) {
        path.addPath(box);
        return;
    }
    // The inner rectangle is inset by 1.5 on every side, which becomes the thickness of the frame.
    // Its corner radius is smaller than the outer one to keep the rounding even.
    QPainterPath inner;
    inner.addRoundedRect(outer.adjusted(1.5, 1.5, -1.5, -1.5), 1, 1);
    path.addPath(box.subtracted(inner));
}
// The rectangles are centred in the grid, 3.5 + 9 + 3.5 and 1 + 14 + 1 both making 16; the
// landscape pair swaps the two axes.
void portraitFrame(QPainterPath& path) { frameOf(path, QRectF(3.5, 1, 9, 14), false); }
void portraitFill(QPainterPath& path) { frameOf(path, QRectF(3.5, 1, 9, 14), true); }
void landscapeFrame(QPainterPath& path) { frameOf(path, QRectF(1, 3.5, 14, 9), false); }
void landscapeFill(QPainterPath& path) { frameOf(path, QRectF(1, 3.5, 14, 9), true); }

void openBox(QPainterPath& path)
{
    QPainterPath box;
    box.addRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(3, 3, 10, 10), 1.8, 1.8);
    path.addPath(box.subtracted(inner));
}

void checklist(QPainterPath& path)
{
    // Two ticked boxes, each beside a line of text.
    for (qreal y : {1.5, 9.5}) {
        QPainterPath box;
        box.addRoundedRect(QRectF(0.5, y, 5, 5), 1.2, 1.2);
        QPainterPath inner;
        inner.addRoundedRect(QRectF(1.7, y + 1.2, 2.6, 2.6), 0.5, 0.5);
        path.addPath(box.subtracted(inner));
        // The line is centred on its box: 1.6 plus half of 1.8 is 2.5, half of the box's height of
        // 5.
        path.addRoundedRect(QRectF(7.5, y + 1.6, 8, 1.8), 0.9, 0.9);
    }
}

// A chip: a rounded square with a die in it and three pins on every side.
void chip(QPainterPath& path)
{
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 3, 10, 10), 2, 2);
    QPainterPath die;
    die.addRoundedRect(QRectF(5.75, 5.75, 4.5, 4.5), 0.8, 0.8);
    path.addPath(body.subtracted(die));
    for (int i = 0; i < 3; ++i) {
        // One offset serves the four sides, as x for the top and bottom pins and as y for the left
        // and right ones: 4.9, 7.5 and 10.1.
        const qreal at = 4.9 + i * 2.6;
        path.addRoundedRect(QRectF(at, 0.6, 1.2, 2.6), 0.5, 0.5);
        path.addRoundedRect(QRectF(at, 12.8, 1.2, 2.6), 0.5, 0.5);
        path.addRoundedRect(QRectF(0.6, at, 2.6, 1.2), 0.5, 0.5);
        path.addRoundedRect(QRectF(12.8, at, 2.6, 1.2), 0.5, 0.5);
    }
}

void bolt(QPainterPath& path)
{
    path.moveTo(9.6, 0.8);
    path.lineTo(2.8, 9.2);
    path.lineTo(7.4, 9.2);
    path.lineTo(6.2, 15.2);
    path.lineTo(13.2, 6.4);
    path.lineTo(8.6, 6.4);
    path.closeSubpath();
}

// Three bars standing on an axis.
void chartBars(QPainterPath& path)
{
    // The three bars share a foot at y = 13.5 (8.5 + 5, 3 + 10.5, 6 + 7.5), which leaves a gap of
    // 0.7 above the axis. A bar of another height needs its top moved to match.
    path.addRoundedRect(QRectF(2.2, 8.5, 2.8, 5.0), 0.8, 0.8);
    path.addRoundedRect(QRectF(6.6, 3.0, 2.8, 10.5), 0.8, 0.8);
    path.addRoundedRect(QRectF(11.0, 6.0, 2.8, 7.5), 0.8, 0.8);
    path.addRoundedRect(QRectF(0.8, 14.2, 14.4, 1.2), 0.6, 0.6);
}

void ring(QPainterPath& path)
{
    // The wall is 7.2 - 5.8 = 1.4 thick. plusCircle() draws this ring first and puts its plus, 4.9
    // to 11.1, inside the opening of 2.2 to 13.8.
    QPainterPath outer;
    outer.addEllipse(QPointF(8, 8), 7.2, 7.2);
    QPainterPath inner;
    inner.addEllipse(QPointF(8, 8), 5.8, 5.8);
    path.addPath(outer.subtracted(inner));
}

// A filled circle with a minus cut out of it.
void minusCircleFill(QPainterPath& path)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(8, 8), 7.5, 7.5);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(4.2, 7.1, 7.6, 1.8), 0.9, 0.9);
    // The minus is a gap in the disc, so it shows the background rather than a second colour;
    // mask() and the tint deal in one colour.
    path.addPath(disc.subtracted(bar));
}

// A ring with a plus inside.
void plusCircle(QPainterPath& path)
{
    ring(path);
    QPainterPath plus;
    plus.addRoundedRect(QRectF(4.9, 7.3, 6.2, 1.4), 0.7, 0.7);
    plus.addRoundedRect(QRectF(7.3, 4.9, 1.4, 6.2), 0.7, 0.7);
    path.addPath(plus.simplified());
}

// A filled circle with a downward arrow cut out of it.
void arrowDownCircle(QPainterPath& path)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(8, 8), 7.4, 7.4);
    QPainterPath arrow;
    arrow.addRoundedRect(QRectF(7.1, 3.6, 1.8, 6.4), 0.9, 0.9);
    arrow.moveTo(4.4, 8.2);
    arrow.lineTo(8, 11.9);
    arrow.lineTo(11.6, 8.2);
    arrow.lineTo(10.4, 7.1);
    arrow.lineTo(8, 9.6);
    arrow.lineTo(5.6, 7.1);
    arrow.closeSubpath();
    path.addPath(disc.subtracted(arrow));
}

// Three sliders: a track each with its knob at another place.
void sliders(QPainterPath& path)
{
    const qreal knobs[] = {10.5, 4.5, 8.5};
    for (int i = 0; i < 3; ++i) {
        // The tracks lie at y = 3, 8 and 13. Knobs of radius 2.3 leave 0.4 between neighbouring
        // rows, so they cannot grow much before rows touch.
        const qreal y = 3 + i * 5;
        QPainterPath track;
        track.addRoundedRect(QRectF(0.5, y - 0.75, 15, 1.5), 0.75, 0.75);
        QPainterPath knob;
        knob.addEllipse(QPointF(knobs[i], y), 2.3, 2.3);
        // The knob is united with its track because a path's default odd-even rule would leave
        // their overlap empty if both were simply added.
        path.addPath(track.united(knob));
    }
}

// </>: two chevrons around a slash.
void codeChevrons(QPainterPath& path)
{
    QPainterPathStroker stroker;
    stroker.setWidth(1.6);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath lines;
    lines.moveTo(4.6, 4.2);
    // The chevrons' tips at x = 1 and x = 15 leave room for half the stroke width of 1.6, so the
    // ink runs from 0.2 to 15.8.
    lines.lineTo(1.0, 8);
    lines.lineTo(4.6, 11.8);
    lines.moveTo(11.4, 4.2);
    lines.lineTo(15.0, 8);
    lines.lineTo(11.4, 11.8);
    lines.moveTo(9.4, 2.8);
    lines.lineTo(6.6, 13.2);
    path.addPath(stroker.createStroke(lines));
}

// A ladybird seen from above: head, shell split down the middle, spots left out.
void ladybug(QPainterPath& path)
{
    QPainterPath body;
    body.addEllipse(QRectF(2.5, 4.5, 11, 11));
    body.addEllipse(QRectF(5.2, 1.2, 5.6, 4.6));
    // Head and shell overlap between y = 4.5 and 5.8. The winding rule counts that strip as
    // inside, while the default odd-even rule would make it a hole.
    body.setFillRule(Qt::WindingFill);
    QPainterPath cuts;
    // The split runs to 15.6, just past the shell's lower edge at 15.5, so it is open at the
    // bottom with no thin bridge left.
    cuts.addRect(QRectF(7.4, 5.4, 1.2, 10.2));
    for (const QPointF spot : {QPointF(5.3, 8.3), QPointF(10.7, 8.3), QPointF(5.6, 12.2), QPointF(10.4, 12.2)})
        cuts.addEllipse(spot, 1.2, 1.2);
    path.addPath(body.simplified().subtracted(cuts));
}

// A ring with a square in it.
void stopCircle(QPainterPath& path)
{
    QPainterPath outer;
    outer.addEllipse(QPointF(8, 8), 7.2, 7.2);
    QPainterPath inner;
    inner.addEllipse(QPointF(8, 8), 5.8, 5.8);
    path.addPath(outer.subtracted(inner));
    // The square's corners lie about 3.4 from the centre, well inside the opening's radius of 5.8,
    // so it does not touch the ring.
    path.addRoundedRect(QRectF(5.6, 5.6, 4.8, 4.8), 0.8, 0.8);
}

// A bulb over its screw base.
void lightbulb(QPainterPath& path)
{
    QPainterPath bulb;
    bulb.addEllipse(QPointF(8, 6), 5, 5);
    bulb.moveTo(5.2, 9.5);
    bulb.lineTo(10.8, 9.5);
    bulb.lineTo(10.2, 12);
    bulb.lineTo(5.8, 12);
    bulb.closeSubpath();
    path.addPath(bulb.simplified());
    path.addRoundedRect(QRectF(5.8, 12.8, 4.4, 1.2), 0.6, 0.6);
    path.addRoundedRect(QRectF(6.4, 14.4, 3.2, 1.2), 0.6, 0.6);
}

// One four-pointed star.
void sparkle(QPainterPath& path)
{
    const QPointF c(8, 8);
    const qreal r = 7.2;
    // How far the curves' control points lie from the centre on both axes: a larger value gives a
    // fatter star, a smaller one thinner points.
    const qreal w = 1.0;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
    path.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
    path.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
    path.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
    path.closeSubpath();
}

// One row of the table. A row fills either themeIcon or drawing; mask() looks at drawing first and
// reads themeIcon when there is none, so a row needs one of the two.
struct Entry {
    const char* symbol;
    const char* themeIcon; // freedesktop icon name (Adwaita symbolic); null for a drawing of ours
    Drawing drawing = nullptr;
};

// The one table. names() gives it in this order.
constexpr std::array table{
    Entry{"sparkles", nullptr, sparkles},
    Entry{"bubble.left.and.bubble.right.fill", nullptr, bubbles},
    Entry{"wand.and.stars", nullptr, wandAndStars},
    Entry{"waveform", nullptr, waveform},
    Entry{"doc.on.doc", "edit-copy-symbolic"},
    Entry{"checkmark", "object-select-symbolic"},
    Entry{"note.text", "text-x-generic-symbolic"},
    Entry{"doc.text", "x-office-document-symbolic"},
    Entry{"list.bullet.rectangle", "view-list-symbolic"},
    Entry{"curlybraces", nullptr, curlyBraces},
    Entry{"square.and.pencil", "document-edit-symbolic"},
    Entry{"book.pages", "accessories-dictionary-symbolic"},
    Entry{"scribble.variable", "applications-graphics-symbolic"},
    Entry{"person.badge.key.fill", "dialog-password-symbolic"},
    Entry{"exclamationmark.circle.fill", "dialog-error-symbolic"},
    Entry{"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    Entry{"chevron.down", "pan-down-symbolic"},
    Entry{"chevron.right", "pan-end-symbolic"},
    Entry{"phone.fill", "call-start-symbolic"},
    Entry{"paperplane.fill", "document-send-symbolic"},
    Entry{"lock.fill", "changes-prevent-symbolic"},
    Entry{"checkmark.shield.fill", "security-high-symbolic"},
    Entry{"checkmark.circle.fill", "object-select-symbolic"},
    Entry{"arrow.uturn.backward", "edit-undo-symbolic"},
    Entry{"gear", "emblem-system-symbolic"},
    Entry{"gearshape", "emblem-system-symbolic"},
    Entry{"questionmark.circle", "help-about-symbolic"},
    Entry{"envelope", "mail-unread-symbolic"},
    Entry{"doc.text.fill", "x-office-document-symbolic"},
    Entry{"lock.shield.fill", "channel-secure-symbolic"},
    Entry{"text.badge.checkmark", "tools-check-spelling-symbolic"},
    Entry{"magnifyingglass", "edit-find-symbolic"},
    Entry{"xmark.circle.fill", "edit-clear-symbolic"},
    Entry{"mic.fill", "audio-input-microphone-symbolic"},
    Entry{"mic.badge.plus", "audio-input-microphone-symbolic"},
    Entry{"sidebar.left", "sidebar-show-symbolic"},
    Entry{"gearshape.fill", "emblem-system-symbolic"},
    Entry{"sparkles.rectangle.stack.fill", "image-x-generic-symbolic"},
    Entry{"star.square.on.square.fill", "starred-symbolic"},
    Entry{"star.square.on.square", "starred-symbolic"},
    Entry{"trash", "user-trash-symbolic"},
    Entry{"camera.fill", "camera-photo-symbolic"},
    Entry{"person.badge.key", "dialog-password-symbolic"},
    Entry{"rectangle.portrait.and.arrow.right", "system-log-out-symbolic"},
    Entry{"message", "mail-message-new-symbolic"},
    Entry{"square.and.arrow.up", "send-to-symbolic"},
    Entry{"square.and.arrow.up.circle.fill", "send-to-symbolic"},
    Entry{"exclamationmark.bubble", "dialog-warning-symbolic"},
    Entry{"textformat", "format-text-plaintext-symbolic"},
    Entry{"tag.fill", "bookmark-new-symbolic"},
    Entry{"hourglass.circle.fill", "content-loading-symbolic"},
    Entry{"square.on.square", "edit-copy-symbolic"},
    Entry{"laptopcomputer.and.iphone", "computer-symbolic"},
    Entry{"person.text.rectangle", "user-info-symbolic"},
    Entry{"doc.badge.plus", "document-new-symbolic"},
    Entry{"doc.richtext", "x-office-document-symbolic"},
    Entry{"photo", "image-x-generic-symbolic"},
    Entry{"iphone", "phone-apple-iphone-symbolic"},
    Entry{"ipad", "computer-apple-ipad-symbolic"},
    Entry{"laptopcomputer", "computer-symbolic"},
    Entry{"candybarphone", "phone-symbolic"},
    Entry{"globe", "web-browser-symbolic"},
    Entry{"puzzlepiece.extension", "application-x-addon-symbolic"},
    Entry{"desktopcomputer", "video-display-symbolic"},
    Entry{"ellipsis.circle", "view-more-horizontal-symbolic"},
    Entry{"pencil", "document-edit-symbolic"},
    Entry{"g.circle", "avatar-default-symbolic"},
    Entry{"person.2.fill", "system-users-symbolic"},
    Entry{"person.2.slash", "system-users-symbolic"},
    Entry{"person.badge.minus", "user-trash-symbolic"},
    Entry{"arrow.triangle.2.circlepath", "view-refresh-symbolic"},
    Entry{"checkmark.circle", "emblem-ok-symbolic"},
    Entry{"exclamationmark.arrow.triangle.2.circlepath", "software-update-urgent-symbolic"},
    Entry{"textformat.size", nullptr, textSize},
    Entry{"textformat.size.larger", nullptr, textLarger},
    Entry{"textformat.size.smaller", nullptr, textSmaller},
    Entry{"bold", "format-text-bold-symbolic"},
    Entry{"italic", "format-text-italic-symbolic"},
    Entry{"underline", "format-text-underline-symbolic"},
    Entry{"strikethrough", "format-text-strikethrough-symbolic"},
    Entry{"text.justify.left", "format-justify-left-symbolic"},
    Entry{"list.bullet", "view-list-bullet-symbolic"},
    Entry{"list.number", "view-list-ordered-symbolic"},
    Entry{"checklist", nullptr, checklist},
    Entry{"checkmark.square", "checkbox-checked-symbolic"},
    Entry{"square", nullptr, openBox},
    Entry{"decrease.indent", "format-indent-less-symbolic"},
    Entry{"increase.indent", "format-indent-more-symbolic"},
    Entry{"link", "insert-link-symbolic"},
    Entry{"arrow.uturn.forward", "edit-redo-symbolic"},
    Entry{"eraser", "edit-clear-all-symbolic"},
    Entry{"paintbrush.fill", "color-select-symbolic"},
    Entry{"cpu", nullptr, chip},
    Entry{"cpu.fill", nullptr, chip},
    Entry{"puzzlepiece.extension.fill", "application-x-addon-symbolic"},
    Entry{"chart.bar.xaxis", nullptr, chartBars},
    Entry{"key.fill", "dialog-password-symbolic"},
    Entry{"bolt.fill", nullptr, bolt},
    Entry{"brain", "applications-science-symbolic"},
    Entry{"x.circle.fill", "window-close-symbolic"},
    Entry{"checkmark.seal.fill", "emblem-default-symbolic"},
    Entry{"eye", "view-reveal-symbolic"},
    Entry{"eye.slash", "view-conceal-symbolic"},
    Entry{"calendar", "x-office-calendar-symbolic"},
    Entry{"wifi.exclamationmark", "network-wireless-no-route-symbolic"},
    Entry{"arrow.clockwise", "view-refresh-symbolic"},
    Entry{"clock.arrow.circlepath", "document-open-recent-symbolic"},
    Entry{"icloud.and.arrow.up", "send-to-symbolic"},
    Entry{"photo.stack.fill", "image-x-generic-symbolic"},
    Entry{"photo.on.rectangle.angled", "emblem-photos-symbolic"},
    Entry{"photo.artframe", "insert-image-symbolic"},
    Entry{"chevron.left.forwardslash.chevron.right", nullptr, codeChevrons},
    Entry{"ladybug.fill", nullptr, ladybug},
    Entry{"lock.trianglebadge.exclamationmark.fill", "security-low-symbolic"},
    Entry{"doc.text.magnifyingglass", "edit-find-symbolic"},
    Entry{"folder.fill", "folder-symbolic"},
    Entry{"exclamationmark.triangle", "dialog-warning-symbolic"},
    Entry{"bubble.left.and.bubble.right", nullptr, bubbles},
    Entry{"doc", "text-x-generic-symbolic"},
    Entry{"music.note", "audio-x-generic-symbolic"},
    Entry{"xmark", "window-close-symbolic"},
    Entry{"photo.badge.plus", "insert-image-symbolic"},
    Entry{"person.2", "system-users-symbolic"},
    Entry{"person.badge.plus", "contact-new-symbolic"},
    Entry{"xmark.circle", "process-stop-symbolic"},
    Entry{"camera", "camera-photo-symbolic"},
    Entry{"camera.rotate", "camera-switch-symbolic"},
    Entry{"paperclip", "mail-attachment-symbolic"},
    Entry{"list.bullet.rectangle.portrait", "view-list-symbolic"},
    Entry{"sparkle", nullptr, sparkle},
    Entry{"a.circle.fill", "font-x-generic-symbolic"},
    Entry{"circle.hexagongrid.fill", "view-app-grid-symbolic"},
    Entry{"circle", nullptr, ring},
    Entry{"arrow.down.circle.fill", nullptr, arrowDownCircle},
    Entry{"info.circle.fill", "dialog-information-symbolic"},
    Entry{"arrow.up", "go-up-symbolic"},
    Entry{"arrow.down", "go-down-symbolic"},
    Entry{"stop.fill", "media-playback-stop-symbolic"},
    Entry{"play.fill", "media-playback-start-symbolic"},
    Entry{"plus", "list-add-symbolic"},
    Entry{"slider.horizontal.3", nullptr, sliders},
    Entry{"speaker.wave.2", "audio-volume-high-symbolic"},
    Entry{"speaker.wave.2.fill", "audio-volume-high-symbolic"},
    Entry{"stop.circle", nullptr, stopCircle},
    Entry{"stop.circle.fill", nullptr, stopCircle},
    Entry{"arrow.up.circle.fill", "go-up-symbolic"},
    Entry{"aspectratio", "zoom-fit-best-symbolic"},
    Entry{"rectangle.portrait", nullptr, portraitFrame},
    Entry{"rectangle.portrait.fill", nullptr, portraitFill},
    Entry{"rectangle", nullptr, landscapeFrame},
    Entry{"rectangle.fill", nullptr, landscapeFill},
    Entry{"arrow.uturn.left", "edit-undo-symbolic"},
    Entry{"paperclip.badge.ellipsis", "mail-attachment-symbolic"},
    Entry{"photo.on.rectangle", "folder-pictures-symbolic"},
    Entry{"folder", "folder-symbolic"},
    Entry{"chevron.up", "pan-up-symbolic"},
    Entry{"square.and.arrow.down", "document-save-symbolic"},
    Entry{"arrowshape.turn.up.left.fill", "mail-reply-sender-symbolic"},
    Entry{"lightbulb.fill", nullptr, lightbulb},
    Entry{"character.bubble", "preferences-desktop-locale-symbolic"},
    Entry{"ellipsis", "view-more-horizontal-symbolic"},
    Entry{"info.circle", "dialog-information-symbolic"},
    Entry{"plus.circle.fill", "list-add-symbolic"},
    Entry{"chevron.left", "go-previous-symbolic"},
    Entry{"arrow.down.app", "software-update-available-symbolic"},
    Entry{"minus.circle.fill", nullptr, minusCircleFill},
    Entry{"plus.circle", nullptr, plusCircle},
    Entry{"character.bubble.fill", "preferences-desktop-locale-symbolic"},
    Entry{"arrow.up.forward.app", "window-new-symbolic"},
    Entry{"pencil.tip", nullptr, pencilTip},
    Entry{"pencil.tip.crop.circle", nullptr, pencilTipRing},
    Entry{"pencil.tip.crop.circle.fill", nullptr, pencilTipDisc},
    Entry{"highlighter", nullptr, highlighter},
    Entry{"lasso", nullptr, lasso},
    Entry{"ruler", nullptr, ruler},
    Entry{"eraser.line.dashed", nullptr, eraserDashed},
    Entry{"arrow.uturn.backward.circle", "edit-undo-symbolic"},
    Entry{"arrow.uturn.forward.circle", "edit-redo-symbolic"},
    Entry{"doc.plaintext", "text-x-generic-symbolic"},
    Entry{"text.aligncenter", "format-justify-center-symbolic"},
    Entry{"paintpalette", "color-select-symbolic"},
};

// Finds a symbol's row by an exact, case-sensitive comparison from the top, so the first of two
// equal names would win. The pointer refers to the constant table and stays valid for the whole
// run; null means the name is unknown.
const Entry* entry(QStringView symbol)
{
    for (const auto& candidate : table) {
        if (symbol == QLatin1StringView(candidate.symbol))
            return &candidate;
    }
    return nullptr;
}

// Searches the Adwaita folders for an icon's SVG file and remembers the answer, an empty path
// included. A missing icon is therefore searched for and logged once, and one installed later is
// not noticed until the program restarts.
QString findThemeFile(const QString& iconName)
{
    static QHash<QString, QString> found;
    if (auto it = found.constFind(iconName); it != found.cend())
        return *it;
    QString path;
    const QStringList roots = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, u"icons/Adwaita/scalable"_s,
                                                        QStandardPaths::LocateDirectory);
    for (const auto& root : roots) {
        // Icons are sorted into one folder per context and the table does not say which, so the
        // folders are tried by name and the first one holding the file wins.
        const QStringList contexts = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const auto& context : contexts) {
            const QString candidate = root + u'/' + context + u'/' + iconName + u".svg"_s;
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
        // The inner break leaves just the folder loop; this one stops at the first root with a
        // match, so a later root cannot override it.
        if (!path.isEmpty())
            break;
    }
    if (path.isEmpty())
        log::error(log::core(), u"[Symbols] icon %1 not found in the Adwaita theme"_s.arg(iconName));
    found.insert(iconName, path);
    return path;
}

// Gives the parsed SVG for a file, or null when it cannot be used. The map owns the renderer, so
// callers must not delete it.
QSvgRenderer* renderer(const QString& file)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    // operator[] adds an empty slot for a new file. A renderer that failed to load is kept too, so
    // a bad or empty path is not parsed again on every paint.
    auto& slot = renderers[file];
    if (!slot)
        slot = std::make_shared<QSvgRenderer>(file);
    return slot->isValid() ? slot.get() : nullptr;
}

// The symbol's shape in black on a transparent image of the given device size.
QImage mask(const Entry* found, QSize deviceSize)
{
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(deviceSize));
    // Unknown symbols get an empty rounded frame, so the place does not look blank. At 20 pixels
    // the inset is 3 and the pen 1.6 wide; the pen does not go below one pixel.
    if (!found) {
        const qreal inset = area.width() * 0.15;
        p.setPen(QPen(Qt::black, std::max(1.0, area.width() * 0.08)));
        p.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), area.width() * 0.15, area.width() * 0.15);
        return image;
    }
    if (found->drawing) {
        QPainterPath path;
        found->drawing(path);
        // Drawings use the 16-unit grid, so at 32 pixels one unit covers two. Scaling the painter
        // instead of a finished picture keeps edges sharp at any size.
        p.scale(area.width() / 16.0, area.height() / 16.0);
        p.fillPath(path, Qt::black);
        return image;
    }
    // When the theme file is missing the image stays transparent, so a known symbol without its
    // file shows nothing rather than the frame used for unknown ones.
    if (auto* svg = renderer(findThemeFile(QString::fromLatin1(found->themeIcon))))
        svg->render(&p, area);
    return image;
}

} // namespace

// The result is empty both for an unknown symbol and for one drawn here; isKnownSymbol() tells the
// two apart.
QString symbolIconName(const QString& symbol)
{
    const Entry* found = entry(symbol);
    return found && found->themeIcon ? QString::fromLatin1(found->themeIcon) : QString();
}

namespace {

// Draws the symbol at the asked size each time it is shown, in the palette's colour of the moment
// or a fixed one: theme files are single-coloured in the theme's own ink, which would stay dark
// on a dark menu.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, std::optional<QColor> color)
        : m_symbol(std::move(symbol))
        , m_color(std::move(color))
    {
    }

    // The colour is worked out at this moment, so a palette change shows at the next repaint
    // without a new icon. The on or off state makes no difference.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        paintSymbol(*painter, rect, m_symbol, colorFor(mode));
    }
    // `size` is in device pixels: QIcon asks for the scaled size and sets the ratio itself.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // The symbol is a square centred in the pixmap: for 30 × 20 the side is 20 and it starts
        // at x = 5.
        const int side = std::min(size.width(), size.height());
        // This pixmap keeps a ratio of 1, so paintSymbol() treats the rectangle below as device
        // pixels; a ratio set here would enlarge the symbol a second time.
        QPixmap result(size);
        result.fill(Qt::transparent);
        if (side > 0) {
            QPainter p(&result);
            paintSymbol(p, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side), m_symbol,
                        colorFor(mode));
        }
        return result;
    }
    // The shape is rendered anew for the size asked, so no size has to be turned down or rounded
    // to a stored one.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // The optional colour is copied as it is, so a copy without one goes on following the palette.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_color); }
    QString key() const override { return u"wyvra.symbol"_s; }
    // This is the symbol's own name, not the freedesktop name that symbolIconName() returns.
    QString iconName() override { return m_symbol; }
    // symbolIcon() creates an engine just for names found in the table, so there is a symbol to
    // draw.
    bool isNull() override { return false; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        const QPalette palette = QGuiApplication::palette();
        switch (mode) {
        case QIcon::Disabled:
            // A fixed colour is dimmed relative to its own alpha, so one at 0.5 becomes 0.2;
            // without one the palette's disabled text colour applies.
            return m_color ? withAlpha(*m_color, 0.4) : palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            // A fixed colour gives way here, so a selected item's symbol matches the highlighted
            // text beside it.
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        case QIcon::Normal:
        case QIcon::Active:
            break;
        }
        return m_color ? *m_color : palette.color(QPalette::Active, QPalette::WindowText);
    }
    static QColor withAlpha(QColor color, qreal factor)
    {
        color.setAlphaF(color.alphaF() * float(factor));
        return color;
    }

    QString m_symbol;
    std::optional<QColor> m_color;
};

} // namespace

// An unknown name gives a null icon without a log entry, unlike paintSymbol(), which draws a frame
// and reports it. QIcon takes ownership of the engine.
QIcon symbolIcon(const QString& symbol)
{
    if (!entry(symbol))
        return {};
    return QIcon(new SymbolIconEngine(symbol, std::nullopt));
}

QIcon symbolIcon(const QString& symbol, const QColor& color)
{
    if (!entry(symbol))
        return {};
    return QIcon(new SymbolIconEngine(symbol, color));
}

QStringList symbolNames()
{
    QStringList all;
    for (const auto& candidate : table)
        all << QString::fromLatin1(candidate.symbol);
    return all;
}

bool isKnownSymbol(QStringView symbol)
{
    return entry(symbol) != nullptr;
}

// Returns an empty path in three cases: the name is unknown, the symbol is drawn here, or the
// theme file was not found. The last of these is logged by findThemeFile().
QString symbolIconFile(QStringView symbol)
{
    const Entry* found = entry(symbol);
    if (!found || !found->themeIcon)
        return {};
    return findThemeFile(QString::fromLatin1(found->themeIcon));
}

// Renders the symbol's mask, tints it and draws it centred in the box as a square of the shorter
// side. The mask is made again on each call; what is reused is the theme path and the parsed SVG.
void paintSymbol(QPainter& painter, const QRectF& box, QStringView symbol, const QColor& color)
{
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0)
        return;
    // The mask is made in the target's device pixels, so it stays sharp on a high-density screen.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRectF target(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // Rounded up so the mask has at least the pixels it needs: a side of 15 at a ratio of 1.25 is
    // 18.75 and gives 19, which drawImage() fits back into the target.
    const int deviceSide = int(std::ceil(side * ratio));
    const Entry* found = entry(symbol);
    if (!found) {
        // Painting repeats with every refresh, so a name is logged the first time and then
        // skipped.
        static QSet<QString> reported;
        if (!reported.contains(symbol.toString())) {
            reported.insert(symbol.toString());
            log::error(log::core(), u"[Symbols] no icon for symbol %1"_s.arg(symbol));
        }
    }
    QImage image = mask(found, QSize(deviceSide, deviceSide));
    {
        // The block ends this painter before the image is changed and drawn below.
        QPainter tint(&image);
        // SourceIn keeps the mask's coverage and takes the colour from the fill. The surroundings
        // stay transparent, a half-covered edge pixel stays at half, and a colour with an alpha of
        // 0.4 makes that pixel 0.2.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), color);
    }
    // Set after the mask and the tint, both of which count in device pixels at a ratio of 1.
    image.setDevicePixelRatio(ratio);
    painter.drawImage(target, image);
}

QPixmap symbolPixmap(QStringView symbol, qreal size, const QColor& color, qreal devicePixelRatio)
{
    // Rounded up to whole pixels: a size of 17 at a ratio of 1.5 is 25.5 and gives 26.
    const int deviceSide = int(std::ceil(size * devicePixelRatio));
    QPixmap result(deviceSide, deviceSide);
    // The ratio has to be set before the painter starts: it makes the painter work in logical
    // units, so the box is size × size, and paintSymbol() reads it from the device to choose its
    // mask's resolution.
    result.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared before the symbol is blended onto
    // it.
    result.fill(Qt::transparent);
    QPainter p(&result);
    paintSymbol(p, QRectF(0, 0, size, size), symbol, color);
    return result;
}

} // namespace wyvra
