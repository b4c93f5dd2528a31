#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

// Drawing steps the views share: soft glows and shadows (a blur drawn as gradients, so it costs
// the same at any size), rounded shapes and text that keeps to a box.
namespace wyvra::ui {

QPainterPath roundedRect(const QRectF& rect, qreal radius);

// Fill and outline of a tall shape in bands of a few rows, the same pixels as one fillPath or
// drawPath. Qt's raster engine hands a fill of more than about a hundred spans to the global
// thread pool and waits for it, so a tall bubble's fill waited on pool threads (and on whatever
// long task they ran) in every frame; a band's fill stays on the painting thread.
void fillPathInBands(QPainter& painter, const QPainterPath& path, const QBrush& brush);
void strokePathInBands(QPainter& painter, const QPainterPath& path, const QPen& pen);
void fillRectInBands(QPainter& painter, const QRectF& rect, const QBrush& brush);
// Any drawing within `bounds` (a style's scroll bar, say) done again for each band of rows; a
// round shape has more spans a row and takes narrower bands.
void paintInBands(QPainter& painter, const QRectF& bounds, const std::function<void()>& draw, int rows = 24);

// A filled circle of `diameter` blurred by `blurRadius`: full colour in the middle fading to
// nothing past the edge.
void paintGlow(QPainter& painter, QPointF center, qreal diameter, const QColor& color, qreal blurRadius);

// The soft shadow a rounded rectangle casts: `color` under the shape, spread by `blurRadius`,
// moved by `offset`.
void paintShadow(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal blurRadius,
                 QPointF offset);

// The soft shadow of a piece of text drawn at the same place.
void paintTextShadow(QPainter& painter, const QRectF& box, int flags, const QString& text, const QFont& font,
                     const QColor& color, qreal blurRadius, QPointF offset);

// An indeterminate spinner: twelve spokes fading round, the brightest at `phase` (0..11).
void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, int phase);

// The accent gradient of prominent buttons: the theme's accent at the leading edge to its deep
// accent at the trailing edge of `rect`.
QBrush accentGradient(const QRectF& rect);

// Text with letter spacing (tracking) in logical pixels.
QFont tracked(QFont font, qreal tracking);

} // namespace wyvra::ui
