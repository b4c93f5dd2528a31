#pragma once

#include "Wyvra/ink/Drawing.h"

#include <QString>

#include <algorithm>

namespace wyvra::testing {

// A drawing of `strokes` equal blue strokes that cover exactly `bounds`: one straight stroke along
// the rectangle's longer side, as wide as its shorter side.
inline Drawing FakeDrawing(int strokes, QRectF bounds)
{
    const double width = std::min(bounds.width(), bounds.height());
    const QPointF center = bounds.center();
    InkPoint from, to;
    from.size = to.size = QSizeF(width, width);
    if (bounds.width() >= bounds.height()) {
        from.location = QPointF(bounds.left() + width / 2, center.y());
        to.location = QPointF(bounds.right() - width / 2, center.y());
    } else {
        from.location = QPointF(center.x(), bounds.top() + width / 2);
        to.location = QPointF(center.x(), bounds.bottom() - width / 2);
    }
    to.timeOffset = 0.008;
    Stroke stroke;
    stroke.color = QColor(0, 0, 255);
    stroke.points = {from, to};
    Drawing drawing;
    for (int i = 0; i < strokes; ++i)
        drawing.strokes.append(stroke);
    return drawing;
}

// Stored drawing data (Base64) of one such stroke, and of a drawing without strokes.
inline QString fakeDrawingData(QRectF bounds)
{
    return FakeDrawing(1, bounds).base64();
}
inline QString emptyDrawingData()
{
    return Drawing().base64();
}

} // namespace wyvra::testing
