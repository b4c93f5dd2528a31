/*
 * Painting helpers for shapes, glows, shadows, a spinner, a gradient and letter spacing, none of
 * which keep state between calls. The functions with bands in their names go through inBands(),
 * which repeats one drawing under a row of clips. Soft edges are imitated with gradient stops or
 * with faint overlapping copies instead of a real blur. Those helpers and the spinner save and
 * restore the painter, so the caller's pen, brush and font survive.
 */
#include "Wyvra/ui/Painting.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace wyvra::ui {

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    // Half the shorter side is the most a corner can take: a radius of 8 on a 40 x 10 rectangle
    // becomes 5, which gives a capsule.
    const qreal r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

namespace {

// Rows per band: three spans a row at most for a rounded shape's fill or outline stays under the
// raster engine's threshold for handing a fill to other threads.
constexpr int bandRows = 24;

// Runs draw once per band, each time with the full shape and a different clip, so draw must give
// the same result however often it is called.
template <class Draw>
void inBands(QPainter& painter, const QRectF& bounds, Draw draw, int rows = bandRows)
{
    // Bands on whole device rows, so that neighbouring bands never share or skip a pixel.
    const QTransform transform = painter.deviceTransform();
    // With a scale or a rotation the bands might not fall on whole device rows, so the shape is
    // drawn in one go.
    if (!transform.isAffine() || transform.type() > QTransform::TxTranslate) {
        draw();
        return;
    }
    QRectF area = transform.mapRect(bounds);
    // Skips bands that would not show. The painter's clip is in logical coordinates and has to be
    // mapped, while the engine's system clip is in device pixels already.
    if (painter.hasClipping())
        area = area.intersected(transform.mapRect(painter.clipBoundingRect()));
    if (painter.paintEngine() && !painter.paintEngine()->systemClip().isEmpty())
        area = area.intersected(painter.paintEngine()->systemClip().boundingRect());
    const int top = int(std::floor(area.top()));
    const int bottom = int(std::ceil(area.bottom()));
    if (bottom - top <= rows) {
        draw();
        return;
    }
    // Reaches at least a pixel past both sides, so that the clip cuts only between rows and never
    // trims a soft left or right edge.
    const QRectF columns(std::floor(area.left()) - 1, 0, std::ceil(area.width()) + 2, 0);
    // An area from 10.4 to 70.2 covers rows 10 to 71, and with 24 rows a band it is drawn as 10 to
    // 34, 34 to 58 and 58 to 71.
    for (int y = top; y < bottom; y += rows) {
        painter.save();
        const QRectF band(columns.left(), y, columns.width(), std::min(rows, bottom - y));
        // Mapped back because clips are set in logical coordinates, and intersected so that the
        // caller's own clip still holds.
        painter.setClipRect(transform.inverted().mapRect(band), Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

} // namespace

void fillPathInBands(QPainter& painter, const QPainterPath& path, const QBrush& brush)
{
    inBands(painter, path.boundingRect().adjusted(-1, -1, 1, 1), [&] { painter.fillPath(path, brush); });
}

void strokePathInBands(QPainter& painter, const QPainterPath& path, const QPen& pen)
{
    // A stroke reaches half its width outside the path; the rest leaves room for joins and
    // smoothed edges.
    const qreal grow = pen.widthF() + 1;
    inBands(painter, path.boundingRect().adjusted(-grow, -grow, grow, grow), [&] { painter.strokePath(path, pen); });
}

void fillRectInBands(QPainter& painter, const QRectF& rect, const QBrush& brush)
{
    inBands(painter, rect, [&] { painter.fillRect(rect, brush); });
}

void paintInBands(QPainter& painter, const QRectF& bounds, const std::function<void()>& draw, int rows)
{
    // At least one row, since a step of zero would keep the loop from ending.
    inBands(painter, bounds, draw, std::max(1, rows));
}

void paintGlow(QPainter& painter, QPointF center, qreal diameter, const QColor& color, qreal blurRadius)
{
    const qreal radius = diameter / 2;
    const qreal outer = radius + blurRadius;
    if (outer <= 0)
        return;
    QRadialGradient gradient(center, outer);
    // A disc convolved with a wide blur: flat while the blur does not reach the middle, then an
    // S-shaped fall centred on the disc's edge.
    const qreal edge = radius / outer;
    // For a diameter of 100 and a blur of 20 the outer radius is 70, the edge lies at 0.71 and the
    // spread is 0.29, so the colour falls from 0.43 out to 1.
    const qreal spread = std::min(blurRadius, radius + blurRadius) / outer;
    const qreal peak = blurRadius > radius ? radius / blurRadius : 1.0; // a small disc spreads thin
    constexpr int steps = 10;
    gradient.setColorAt(0, withOpacity(color, peak));
    for (int i = 0; i <= steps; ++i) {
        const qreal t = qreal(i) / steps;                        // 0..1 across the fall
        // With a wide blur the fall starts before the centre. Those stops are all clamped to 0 and
        // replace each other, so the last of them sets the middle colour.
        const qreal at = std::clamp(edge - spread + 2 * spread * t, 0.0, 1.0);
        const qreal fall = 1 - (t * t * (3 - 2 * t));            // smoothstep down
        gradient.setColorAt(at, withOpacity(color, peak * fall));
    }
    // Makes the rim fully clear even if rounding leaves the last stop just short of 1.
    gradient.setColorAt(1, withOpacity(color, 0));
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(center, outer, outer);
    painter.restore();
}

void paintShadow(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal blurRadius,
                 QPointF offset)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    const int layers = std::max(1, int(std::ceil(blurRadius / 2)));
    const QRectF base = rect.translated(offset);
    // Draws from the largest layer to the smallest, so they pile up towards the middle. A blur of
    // 12 gives six layers that grow the rectangle by 6, 4, 2, 0, -2 and -4.
    for (int i = layers; i >= 1; --i) {
        const qreal grow = blurRadius * qreal(i) / layers - blurRadius / 2;
        const QRectF layer = base.adjusted(-grow, -grow, grow, grow);
        // A negative grow can use up a small rectangle entirely.
        if (layer.width() <= 0 || layer.height() <= 0)
            continue;
        // The shares add up to more than 1 because see-through layers cover less than their sum:
        // six at 0.27 of an opaque colour reach about 0.84.
        painter.setBrush(withOpacity(color, 1.0 / layers * 1.6));
        painter.drawPath(roundedRect(layer, cornerRadius + std::max<qreal>(grow, 0)));
    }
    painter.restore();
}

void paintTextShadow(QPainter& painter, const QRectF& box, int flags, const QString& text, const QFont& font,
                     const QColor& color, qreal blurRadius, QPointF offset)
{
    painter.save();
    painter.setFont(font);
    // A ring of faint copies stands in for a blur.
    constexpr int copies = 12;
    // A blur of 6 puts the copies on a circle of radius 2. Only the shadow is drawn, so the text
    // itself has to be painted afterwards.
    const qreal reach = blurRadius / 3;
    painter.setPen(withOpacity(color, 1.6 / copies));
    for (int i = 0; i < copies; ++i) {
        const qreal angle = 2 * M_PI * i / copies;
        painter.drawText(box.translated(offset + QPointF(std::cos(angle) * reach, std::sin(angle) * reach)), flags, text);
    }
    painter.restore();
}

void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, int phase)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const qreal outer = side / 2;
    const qreal inner = outer * 0.5;
    const qreal width = std::max<qreal>(1.5, side * 0.09);
    for (int i = 0; i < 12; ++i) {
        // The age counts back from the brightest spoke: at phase 3, spoke 3 is at full strength,
        // spoke 2 at 0.93 and spoke 4, the oldest, at 0.23. Adding 12 keeps the remainder from
        // going negative for phases from 0 up.
        const int age = (phase - i + 12) % 12;
        QPen pen(withOpacity(color, 1.0 - age * 0.07), width, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at the top; a rising phase runs clockwise.
        const qreal angle = 2 * M_PI * i / 12 - M_PI / 2;
        // The outer end stops half a pen width short, so that the round cap stays inside the box.
        painter.drawLine(c + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         c + QPointF(std::cos(angle) * (outer - width / 2), std::sin(angle) * (outer - width / 2)));
    }
    painter.restore();
}

QBrush accentGradient(const QRectF& rect)
{
    // The gradient is tied to this rectangle's coordinates, so it has to be made for the very area
    // that is filled.
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    gradient.setColorAt(0, BrandTheme::accent());
    gradient.setColorAt(1, BrandTheme::deepAccent());
    return QBrush(gradient);
}

QFont tracked(QFont font, qreal tracking)
{
    // The spacing is an absolute distance and not a percentage, and it is set on a copy, so the
    // caller's font stays as it was.
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

} // namespace wyvra::ui
