#pragma once

#include "Wyvra/ink/Drawing.h"
#include "Wyvra/notebooks/NotePage.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QSizeF>

class QPainter;
class QRectF;

namespace wyvra {

// The ruling of a paper style over a rectangle: lined paper in faint blue, a lattice of grey dots,
// or a grey grid; clean paper has none. The first line lies one step in from the edge and none lies
// on the far edge.
namespace PaperBackground {

struct Ruling {
    QList<QLineF> lines;
    QList<QPointF> dots; // centres of dots 2 points across
};

inline constexpr double linedStart = 44;
inline constexpr double linedStep = 28;
inline constexpr double linedInset = 18;
inline constexpr double latticeStep = 22;

Ruling ruling(PaperStyle style, QSizeF size);
// Draws the ruling at the rectangle's top left corner in the colours of the scheme in force.
void drawRuling(QPainter& painter, PaperStyle style, const QRectF& rect);

} // namespace PaperBackground

} // namespace wyvra
