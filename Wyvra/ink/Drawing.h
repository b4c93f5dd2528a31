#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <numbers>
#include <optional>
#include <utility>

class QPainter;
class QPainterPath;

namespace wyvra {

// How a stroke's ink is laid down.
enum class InkType { pen, marker, pencil };

// One control point of a stroke's path. Locations and sizes are points; the time is seconds from
// the stroke's first point; force 1 is the nominal pressure; angles are radians.
struct InkPoint {
    QPointF location;
    double timeOffset = 0;
    QSizeF size{5, 5};
    double opacity = 1;
    double force = 1;
    double azimuth = 0;
    double altitude = std::numbers::pi / 2;

    friend bool operator==(const InkPoint&, const InkPoint&) = default;
};

// A stretch of a path's parameter, from lower to upper (0 is the first control point, n − 1 the
// last).
struct ParametricRange {
    double lower = 0;
    double upper = 0;

    double length() const { return upper - lower; }
    friend bool operator==(const ParametricRange&, const ParametricRange&) = default;
};

// One stroke: an ink, the control points of a uniform cubic B-spline (the ends are clamped, so
// the curve starts at the first control point and ends at the last), a transform applied to the
// whole stroke, and an optional mask: the parts of the path that still show after erasing.
struct Stroke {
    InkType ink = InkType::pen;
    QColor color = Qt::black;
    QList<InkPoint> points;
    QTransform transform;
    std::optional<QList<ParametricRange>> mask;

    friend bool operator==(const Stroke&, const Stroke&) = default;

    // The largest parameter of the path (0 for a path of one point or none).
    double parameterEnd() const { return points.size() > 1 ? double(points.size() - 1) : 0.0; }
    // The path at parameter t, before the transform: the location on the B-spline, the other
    // values interpolated linearly between the neighbouring control points.
    InkPoint pointAt(double t) const;
    // Points of the path from `from` to `to` every `step` of the parameter, both ends included,
    // transformed by the stroke's transform (sizes scaled with it).
    QList<InkPoint> interpolatedPoints(double step, double from, double to) const;
    QList<InkPoint> interpolatedPoints(double step) const { return interpolatedPoints(step, 0, parameterEnd()); }
    // The parts of the path that show: the mask, or the whole path.
    QList<ParametricRange> visibleRanges() const;
    // The area the stroke covers, widths included, after its transform; empty for no points.
    QRectF renderBounds() const;
    // The points a range is drawn through, after the transform: a few per segment of the path.
    QList<InkPoint> renderedPoints(const ParametricRange& range) const;
    void paint(QPainter& painter) const;

    // Control points whose B-spline passes through the sampled locations at whole parameters; the
    // other values of each sample are kept as they are.
    static QList<InkPoint> controlPointsThrough(QList<InkPoint> samples);
};

// A drawing: strokes in the order they were made, the later ones on top. A plain value.
class Drawing {
public:
    QList<Stroke> strokes;

    friend bool operator==(const Drawing&, const Drawing&) = default;

    int strokeCount() const { return int(strokes.size()); }
    bool isEmpty() const { return strokes.isEmpty(); }
    // The union of the strokes' render bounds; an empty rectangle without strokes.
    QRectF bounds() const;
    // Every stroke's transform followed by `transform`.
    Drawing transformed(const QTransform& transform) const;
    Drawing translated(double dx, double dy) const { return transformed(QTransform::fromTranslate(dx, dy)); }
    // Adds the strokes of `other` on top.
    void append(const Drawing& other) { strokes.append(other.strokes); }

    void paint(QPainter& painter) const;
    // The drawing as it reads on dark paper: each stroke's lightness turned over, so black ink
    // shows white. Only for showing; what is stored keeps the colours drawn.
    Drawing onDarkPaper() const;
    static QColor onDarkPaper(const QColor& color);
    // The strokes inside `rect`, on a transparent background, at `scale` pixels per point.
    QImage image(const QRectF& rect, qreal scale) const;

    // The stored form of a drawing (Base64 of it is a block's inkData or a sketch's sketchInk),
    // and reading it back: nothing when the bytes are not a drawing.
    QByteArray dataRepresentation() const;
    static std::optional<Drawing> fromData(const QByteArray& data);
    // The stored form of several stored drawings, each moved down by its offset, one over the
    // other: the same as decoding, translating, appending and storing them, without building the
    // drawings. Data that is not a drawing, or has no strokes, adds nothing; nothing when nothing
    // was added.
    static std::optional<QByteArray> stackedData(const QList<std::pair<QByteArray, double>>& parts);
    // The same through Base64 text; nothing for absent, non-Base64 or unreadable data.
    static std::optional<Drawing> fromBase64(const std::optional<QString>& base64);
    QString base64() const { return QString::fromLatin1(dataRepresentation().toBase64()); }
    // The drawing as it reads back from its stored form (points in tenths, masks and transforms
    // laid into the points), so that what a canvas shows equals what is stored.
    Drawing stored() const { return fromData(dataRepresentation()).value_or(Drawing{}); }
};

} // namespace wyvra
