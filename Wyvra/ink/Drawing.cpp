/*
 * Turns ink strokes, stored as control points of a uniform cubic B-spline, into samples, bounding
 * boxes and painted pixels. Stroke::pointAt evaluates the curve in the stroke's own coordinates;
 * sampled walks a visible range with it and applies the stroke's transform. Painting and
 * renderBounds both work from those samples, so the box follows the same points that are drawn.
 * Drawing runs this over its list of strokes, uses cheap hull boxes to avoid sampling every path
 * for its bounds, and gives changed copies rather than altering itself. Nothing is cached, so
 * bounds and samples are worked out again on every call.
 */
#include "Wyvra/ink/Drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <cmath>
#include <vector>

namespace wyvra {

namespace {

// The uniform cubic B-spline's four weights at u in [0, 1].
inline void weights(double u, double (&w)[4])
{
    // The four weights sum to 1. At u = 0 they are 1/6, 4/6, 1/6 and 0, so a curve generally
    // passes near its inner control points, not through them.
    const double u2 = u * u;
    const double u3 = u2 * u;
    w[0] = (1 - u) * (1 - u) * (1 - u) / 6;
    w[1] = (3 * u3 - 6 * u2 + 4) / 6;
    w[2] = (-3 * u3 + 3 * u2 + 3 * u + 1) / 6;
    w[3] = u3 / 6;
}

// A control point's location, with the ends mirrored so that the curve meets them.
inline QPointF controlAt(const QList<InkPoint>& points, qsizetype k)
{
    // Needs at least two points. With the mirrored neighbour 2·p0 − p1, the curve at its start is
    // ((2·p0 − p1) + 4·p0 + p1) / 6 = p0, and the far end works the same way.
    const qsizetype n = points.size();
    if (k < 0)
        return 2 * points[0].location - points[1].location;
    if (k >= n)
        return 2 * points[n - 1].location - points[n - 2].location;
    return points[k].location;
}

// The square root of the area scale, one factor for widths and heights alike: scaling by 2 across
// and 8 down gives 4, a rotation gives 1. The absolute value keeps it real for a transform that
// mirrors.
double sizeFactor(const QTransform& transform)
{
    return std::sqrt(std::abs(transform.m11() * transform.m22() - transform.m12() * transform.m21()));
}

// Samples of a range, a few per segment of the path depending on how far apart its control points
// lie, so that long segments stay round and dense input is not multiplied.
QList<InkPoint> sampled(const Stroke& stroke, const ParametricRange& range)
{
    QList<InkPoint> out;
    const auto& points = stroke.points;
    if (points.isEmpty())
        return out;
    const double s = sizeFactor(stroke.transform);
    auto push = [&](double t) {
        InkPoint p = stroke.pointAt(t);
        p.location = stroke.transform.map(p.location);
        p.size *= s;
        out.append(p);
    };
    // Parameters count control points: 2.25 is a quarter of the way from point 2 to point 3. The
    // range is cut to the path before walking it.
    const double end = std::min(range.upper, stroke.parameterEnd());
    double t = std::max(0.0, range.lower);
    // A single point, or a range that is empty or reversed after the cut, still gives one sample,
    // which paintRange draws as a dot.
    if (points.size() == 1 || end <= t) {
        push(t);
        return out;
    }
    out.reserve(qsizetype((end - t) * 2) + 2);
    // The tolerance stops rounding from leaving a sample almost on top of the end, which is added
    // on its own after the loop.
    while (t < end - 1e-12) {
        push(t);
        const qsizetype i = std::min<qsizetype>(qsizetype(std::floor(t)), points.size() - 2);
        const QPointF chord = points[i + 1].location - points[i].location;
        const double length = std::hypot(chord.x(), chord.y()) * s;
        // About one sample for every 4 units of transformed length, between 1 and 8 a segment: a
        // chord of 10 gives ceil(2.5) = 3 divisions.
        const double divisions = std::clamp(std::ceil(length / 4), 1.0, 8.0);
        // A step never crosses the next control point, so the spacing is measured afresh for each
        // segment.
        const double next = std::min({end, double(i + 1), t + 1 / divisions});
        // If rounding leaves the step without progress, jump to the end; otherwise the loop would
        // not finish.
        t = next > t ? next : end;
    }
    push(end);
    return out;
}

// The ink scales the alpha the colour already has: a marker of alpha 0.8 paints at 0.4. This
// happens at painting, so the stroke's stored colour stays as chosen.
QColor inkColor(const Stroke& stroke)
{
    QColor color = stroke.color;
    switch (stroke.ink) {
    case InkType::pen:
        break;
    case InkType::marker:
        color.setAlphaF(color.alphaF() * 0.5f);
        break;
    case InkType::pencil:
        color.setAlphaF(color.alphaF() * 0.85f);
        break;
    }
    return color;
}

void paintRange(QPainter& painter, const Stroke& stroke, const QList<InkPoint>& samples)
{
    const QColor color = inkColor(stroke);
    if (samples.isEmpty())
        return;
    // One pass chooses between three ways to paint: a dot, a pen line of constant width, or a
    // filled outline. Only widths are compared; a sample's height plays no part in painting.
    bool dot = true;
    bool uniform = true;
    const double width = samples.front().size.width();
    for (const InkPoint& p : samples) {
        dot = dot && p.location == samples.front().location;
        uniform = uniform && std::abs(p.size.width() - width) < 1e-6;
    }
    // Tested before the uniform case, because a single sample is uniform too and a path without a
    // line would draw nothing.
    if (dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(samples.front().location, width / 2, width / 2);
        return;
    }
    if (uniform) {
        // The whole range goes to the painter as one path. Drawing it segment by segment would
        // darken a translucent ink at every joint.
        QPainterPath path(samples.front().location);
        for (qsizetype i = 1; i < samples.size(); ++i)
            path.lineTo(samples[i].location);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        return;
    }
    // Widths that vary with pressure: the outline of the stroke, filled once, so that its own
    // overlaps do not darken a translucent ink.
    const qsizetype n = samples.size();
    QPolygonF left(n), right(n);
    for (qsizetype i = 0; i < n; ++i) {
        // The direction at a sample is taken from its two neighbours; at the ends the sample
        // itself stands in for the missing one.
        const QPointF a = samples[std::max<qsizetype>(0, i - 1)].location;
        const QPointF b = samples[std::min(n - 1, i + 1)].location;
        QPointF tangent = b - a;
        const double length = std::hypot(tangent.x(), tangent.y());
        // The tangent turned by a right angle, at unit length: (3, 4) gives (−0.8, 0.6), so a
        // width of 10 moves the edge by (−4, 3). Where the neighbours coincide there is no
        // direction, and the zero normal avoids dividing by zero.
        const QPointF normal = length > 0 ? QPointF(-tangent.y() / length, tangent.x() / length) : QPointF(0, 0);
        const double r = samples[i].size.width() / 2;
        left[i] = samples[i].location + normal * r;
        // Filled from the back, so that appending it to the left side continues round the stroke
        // as a single ring.
        right[n - 1 - i] = samples[i].location - normal * r;
    }
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    QPolygonF outline = left;
    outline.append(right);
    path.addPolygon(outline);
    path.closeSubpath();
    const double r0 = samples.front().size.width() / 2;
    const double r1 = samples.back().size.width() / 2;
    path.addEllipse(samples.front().location, r0, r0);
    path.addEllipse(samples.back().location, r1, r1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
}

} // namespace

// The result is in the stroke's own coordinates; callers apply the transform to location and size
// themselves. No points give a default point, and one point is returned whatever t is.
InkPoint Stroke::pointAt(double t) const
{
    const qsizetype n = points.size();
    if (n == 0)
        return {};
    if (n == 1)
        return points[0];
    t = std::clamp(t, 0.0, double(n - 1));
    // The last segment also serves its own end: with 4 points, t = 3 gives i = 2 and u = 1, so
    // points[i + 1] exists.
    const qsizetype i = std::min<qsizetype>(qsizetype(std::floor(t)), n - 2);
    const double u = t - double(i);
    double w[4];
    weights(u, w);
    InkPoint out;
    // Offsets from the segment's own control point, so a straight run of equal values stays exact.
    const QPointF base = points[i].location;
    // The second weight does not appear because the four sum to 1: its share is what base already
    // holds.
    out.location = base + w[0] * (controlAt(points, i - 1) - base) + w[2] * (controlAt(points, i + 1) - base)
        + w[3] * (controlAt(points, i + 2) - base);
    const InkPoint& a = points[i];
    const InkPoint& b = points[i + 1];
    // Sizes and the other values run straight between the two control points instead of along the
    // spline, so they never leave that interval. hullBounds relies on this for its widths.
    auto mix = [u](double x, double y) { return x + (y - x) * u; };
    out.timeOffset = mix(a.timeOffset, b.timeOffset);
    out.size = QSizeF(mix(a.size.width(), b.size.width()), mix(a.size.height(), b.size.height()));
    out.opacity = mix(a.opacity, b.opacity);
    out.force = mix(a.force, b.force);
    out.azimuth = mix(a.azimuth, b.azimuth);
    out.altitude = mix(a.altitude, b.altitude);
    return out;
}

QList<InkPoint> Stroke::interpolatedPoints(double step, double from, double to) const
{
    QList<InkPoint> out;
    // Written as a negation so that a NaN step is refused along with zero and negative ones.
    if (points.isEmpty() || !(step > 0))
        return out;
    const double s = sizeFactor(transform);
    auto push = [&](double t) {
        InkPoint p = pointAt(t);
        p.location = transform.map(p.location);
        p.size *= s;
        out.append(p);
    };
    from = std::max(0.0, from);
    to = std::min(to, parameterEnd());
    if (to < from)
        return out;
    // The small addition makes up for division rounding: 0.3 / 0.1 comes out just under 3 and
    // would otherwise lose a step.
    const qsizetype count = qsizetype(std::floor((to - from) / step + 1e-9));
    for (qsizetype k = 0; k <= count; ++k)
        push(from + double(k) * step);
    // A last partial step still ends on the upper limit: 0 to 1 by 0.4 gives 0, 0.4, 0.8 and 1.
    if (from + double(count) * step < to - 1e-9)
        push(to);
    return out;
}

QList<ParametricRange> Stroke::visibleRanges() const
{
    // A mask that is present but empty means that nothing of the stroke shows; no mask means the
    // whole path does.
    if (mask)
        return *mask;
    return {ParametricRange{0, parameterEnd()}};
}

QRectF Stroke::renderBounds() const
{
    double left = 0, top = 0, right = 0, bottom = 0;
    // The first sample sets the box. Growing it from the zeros above would pull the origin into
    // the bounds of a stroke far from it.
    bool any = false;
    for (const ParametricRange& range : visibleRanges()) {
        for (const InkPoint& p : sampled(*this, range)) {
            const double rx = p.size.width() / 2;
            const double ry = p.size.height() / 2;
            if (!any) {
                left = p.location.x() - rx, right = p.location.x() + rx;
                top = p.location.y() - ry, bottom = p.location.y() + ry;
                any = true;
                continue;
            }
            left = std::min(left, p.location.x() - rx);
            right = std::max(right, p.location.x() + rx);
            top = std::min(top, p.location.y() - ry);
            bottom = std::max(bottom, p.location.y() + ry);
        }
    }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}

QList<InkPoint> Stroke::renderedPoints(const ParametricRange& range) const
{
    return sampled(*this, range);
}

void Stroke::paint(QPainter& painter) const
{
    // Ranges are sampled and painted separately, so the gaps a mask leaves between them stay open.
    for (const ParametricRange& range : visibleRanges())
        paintRange(painter, *this, sampled(*this, range));
}

// The reverse of pointAt at whole parameters: the curve through the returned points meets sample i
// at t = i. Only locations change; sizes, times and the rest stay with their samples.
QList<InkPoint> Stroke::controlPointsThrough(QList<InkPoint> samples)
{
    const qsizetype n = samples.size();
    // With fewer than three samples there is no inner point to solve for, and the mirrored ends
    // already make the curve meet both.
    if (n < 3)
        return samples;
    // (c[i−1] + 4·c[i] + c[i+1]) / 6 = s[i] for the inner points, the ends fixed: a tridiagonal
    // system, solved by forward elimination and back substitution, for x and y at once.
    const qsizetype m = n - 2;
    std::vector<double> factor(static_cast<size_t>(m));
    std::vector<QPointF> rhs(static_cast<size_t>(m));
    for (qsizetype i = 0; i < m; ++i)
        rhs[size_t(i)] = 6 * samples[i + 1].location;
    // The known ends move to the right-hand side. With three samples both come off the same entry:
    // x of 0, 3, 0 gives 18 / 4 = 4.5, and (0 + 4·4.5 + 0) / 6 is 3 again.
    rhs[0] -= samples[0].location;
    rhs[size_t(m - 1)] -= samples[n - 1].location;
    factor[0] = 1.0 / 4;
    rhs[0] *= factor[0];
    for (qsizetype i = 1; i < m; ++i) {
        // The factors stay between 0.25 and about 0.27, so the divisor never comes near zero and
        // no pivoting is needed.
        factor[size_t(i)] = 1 / (4 - factor[size_t(i - 1)]);
        rhs[size_t(i)] = (rhs[size_t(i)] - rhs[size_t(i - 1)]) * factor[size_t(i)];
    }
    for (qsizetype i = m - 2; i >= 0; --i)
        rhs[size_t(i)] -= factor[size_t(i)] * rhs[size_t(i + 1)];
    for (qsizetype i = 0; i < m; ++i)
        samples[i + 1].location = rhs[size_t(i)];
    return samples;
}

namespace {

// A box around every point the stroke's path can be sampled at, widths included: the B-spline
// lies in the hull of its control points (the mirrored ends too) and a sample's size lies between
// two control points'. Nothing when that does not hold for sure (a perspective transform, negative
// or unreadable values). The margin covers the rounding of the samples' sums.
std::optional<QRectF> hullBounds(const Stroke& stroke)
{
    // The mask is not looked at, so the box can be larger than what is painted. It may rule a
    // stroke out in Drawing::bounds but must not be used as the bounds themselves.
    const QList<InkPoint>& points = stroke.points;
    if (points.isEmpty() || !stroke.transform.isAffine())
        return std::nullopt;
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    double rx = 0, ry = 0;
    auto take = [&](QPointF location) {
        const QPointF at = stroke.transform.map(location);
        left = std::min(left, at.x());
        right = std::max(right, at.x());
        top = std::min(top, at.y());
        bottom = std::max(bottom, at.y());
    };
    for (const InkPoint& point : points) {
        if (point.size.width() < 0 || point.size.height() < 0)
            return std::nullopt;
        take(point.location);
        rx = std::max(rx, point.size.width());
        ry = std::max(ry, point.size.height());
    }
    if (points.size() > 1) {
        take(controlAt(points, -1));
        take(controlAt(points, points.size()));
    }
    const double s = sizeFactor(stroke.transform);
    // The largest width and height anywhere on the stroke widen the whole box, halved because a
    // sample reaches half its size to either side.
    rx *= s / 2;
    ry *= s / 2;
    const double margin = 1e-9 * (1 + std::max({std::abs(left), std::abs(right), std::abs(top), std::abs(bottom), rx, ry}));
    // An infinite edge makes the sum infinite or NaN, so one test covers the four.
    if (!std::isfinite(margin) || !std::isfinite(left + right + top + bottom))
        return std::nullopt;
    return QRectF(QPointF(left - rx - margin, top - ry - margin), QPointF(right + rx + margin, bottom + ry + margin));
}

bool holds(const QRectF& outer, const QRectF& inner)
{
    // Touching edges count as held, since such a stroke cannot push the bounds outward.
    return inner.left() >= outer.left() && inner.right() <= outer.right() && inner.top() >= outer.top()
        && inner.bottom() <= outer.bottom();
}

} // namespace

QRectF Drawing::bounds() const
{
    // A null box, such as that of a fully masked stroke, leaves a non-null result as it is.
    auto unite = [](QRectF& out, const Stroke& stroke) {
        const QRectF b = stroke.renderBounds();
        out = out.isNull() ? b : out.united(b);
    };
    // Sampling every path is what costs: the strokes whose hull boxes reach farthest are sampled
    // first, and a stroke whose box lies inside what they cover cannot add to it.
    std::vector<std::optional<QRectF>> hulls;
    hulls.reserve(size_t(strokes.size()));
    // Stroke indexes for left, top, right and bottom; −1 means that no stroke has a hull box.
    std::array<qsizetype, 4> farthest{-1, -1, -1, -1};
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        hulls.push_back(strokes[i].points.isEmpty() ? std::nullopt : hullBounds(strokes[i]));
        const std::optional<QRectF>& hull = hulls.back();
        if (!hull)
            continue;
        auto better = [&](int side, auto edge, bool larger) {
            const qsizetype best = farthest[size_t(side)];
            if (best < 0 || (larger ? edge(*hull) > edge(*hulls[size_t(best)]) : edge(*hull) < edge(*hulls[size_t(best)])))
                farthest[size_t(side)] = i;
        };
        better(0, [](const QRectF& r) { return r.left(); }, false);
        better(1, [](const QRectF& r) { return r.top(); }, false);
        better(2, [](const QRectF& r) { return r.right(); }, true);
        better(3, [](const QRectF& r) { return r.bottom(); }, true);
    }
    QRectF out;
    std::vector<bool> done(size_t(strokes.size()), false);
    for (qsizetype i : farthest) {
        // One stroke can reach farthest on several sides; the flag keeps it from being sampled
        // again.
        if (i >= 0 && !done[size_t(i)]) {
            unite(out, strokes[i]);
            done[size_t(i)] = true;
        }
    }
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        if (done[size_t(i)] || strokes[i].points.isEmpty())
            continue;
        // A stroke without a hull box cannot be ruled out and is sampled. The result grows during
        // the loop, so later strokes are more easily skipped.
        if (hulls[size_t(i)] && !out.isNull() && holds(out, *hulls[size_t(i)]))
            continue;
        unite(out, strokes[i]);
    }
    if (!out.isNull())
        return out;
    // Nothing but empty boxes: the last one, as the strokes' order gives it.
    for (const Stroke& stroke : strokes)
        if (!stroke.points.isEmpty())
            unite(out, stroke);
    return out;
}

Drawing Drawing::transformed(const QTransform& transform) const
{
    Drawing out = *this;
    for (Stroke& stroke : out.strokes)
        stroke.transform = stroke.transform * transform;
    return out;
}

void Drawing::paint(QPainter& painter) const
{
    // Strokes paint in list order, later ones over earlier ones. Saving and restoring keeps the
    // antialiasing hint from reaching the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Stroke& stroke : strokes)
        stroke.paint(painter);
    painter.restore();
}

QImage Drawing::image(const QRectF& rect, qreal scale) const
{
    // Rounded up so that a partial pixel at the edge is kept, 10.2 at scale 2 giving 21, and at
    // least 1 so that an empty rect still gives a valid image.
    const QSize size(std::max(1, int(std::ceil(rect.width() * scale))), std::max(1, int(std::ceil(rect.height() * scale))));
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before strokes are blended
    // onto it.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // The painter applies the later call first: with rect at (100, 50) and scale 2, the point
    // (110, 55) moves to (10, 5) and lands on pixel (20, 10).
    painter.scale(scale, scale);
    painter.translate(-rect.topLeft());
    paint(painter);
    return out;
}

std::optional<Drawing> Drawing::fromBase64(const std::optional<QString>& base64)
{
    if (!base64)
        return std::nullopt;
    // A character outside the alphabet fails the whole decoding instead of being skipped, so
    // damaged text gives nothing rather than shifted bytes.
    const auto decoded = QByteArray::fromBase64Encoding(base64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return fromData(*decoded);
}

QColor Drawing::onDarkPaper(const QColor& color)
{
    // Only lightness is turned over: black becomes white, a dark blue at 0.25 becomes a light one
    // at 0.75, and 0.5 stays. Hue, saturation and alpha are kept.
    const QColor hsl = color.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), 1.0f - hsl.lightnessF(), hsl.alphaF());
}

Drawing Drawing::onDarkPaper() const
{
    Drawing out = *this;
    for (Stroke& stroke : out.strokes)
        stroke.color = onDarkPaper(stroke.color);
    return out;
}

} // namespace wyvra
