/*
 * Turns a paper style and a size into plain geometry, then paints it. The geometry starts at 0,0
 * and knows nothing of painter or colours; drawing shifts it to the rectangle's corner.
 */
#include "Wyvra/notebooks/PaperBackground.h"

#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SystemColors.h"

#include <QPainter>
#include <QRectF>

namespace wyvra::PaperBackground {

namespace {

// The standard grey, the same in light and dark.
const QColor systemGray(0x8E, 0x8E, 0x93);

} // namespace

Ruling ruling(PaperStyle style, QSizeF size)
{
    // Sizes too small for a first line or dot leave both lists empty, which drawRuling takes as
    // nothing to paint.
    Ruling out;
    const double w = size.width();
    const double h = size.height();
    switch (style) {
    case PaperStyle::clean:
        break;
    case PaperStyle::lined:
        // A height of 100 gives lines at 44 and 72; one at 100 would lie on the edge and is left
        // out.
        if (h > linedStart)
            for (double y = linedStart; y < h; y += linedStep)
                out.lines.append(QLineF(linedInset, y, w - linedInset, y));
        break;
    case PaperStyle::dotted:
        // A 50 by 50 area gets four dots, at 22 and 44 each way.
        if (h > latticeStep && w > latticeStep)
            for (double y = latticeStep; y < h; y += latticeStep)
                for (double x = latticeStep; x < w; x += latticeStep)
                    out.dots.append(QPointF(x, y));
        break;
    case PaperStyle::grid:
        if (w > latticeStep)
            for (double x = latticeStep; x < w; x += latticeStep)
                out.lines.append(QLineF(x, 0, x, h));
        if (h > latticeStep)
            for (double y = latticeStep; y < h; y += latticeStep)
                out.lines.append(QLineF(0, y, w, y));
        break;
    }
    return out;
}

void drawRuling(QPainter& painter, PaperStyle style, const QRectF& rect)
{
    const Ruling lines = ruling(style, rect.size());
    if (lines.lines.isEmpty() && lines.dots.isEmpty())
        return;
    // The caller gets its own transform, pen, brush and render hint back at restore.
    painter.save();
    painter.translate(rect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing, style == PaperStyle::dotted);
    if (!lines.lines.isEmpty()) {
        const QColor colour = style == PaperStyle::lined ? withOpacity(ui::SystemColors::current().blue, 0.16)
                                                         : withOpacity(systemGray, 0.14);
        painter.setPen(QPen(colour, 1));
        painter.drawLines(lines.lines);
    }
    if (!lines.dots.isEmpty()) {
        // An outline would make the dots wider than 2 points.
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(systemGray, 0.32));
        for (const QPointF& dot : lines.dots)
            painter.drawEllipse(QRectF(dot.x() - 1, dot.y() - 1, 2, 2));
    }
    painter.restore();
}

} // namespace wyvra::PaperBackground
