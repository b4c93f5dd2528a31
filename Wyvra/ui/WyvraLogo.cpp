/*
 * Paints the logo from shapes alone, so it stays sharp at any size. The tile is drawn in the
 * caller's coordinates; the painter is then moved and scaled so that the marks can use a fixed
 * grid. The painter's state is saved first and restored last.
 */
#include "Wyvra/ui/WyvraLogo.h"

#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace wyvra::ui {

void paintWyvraLogo(QPainter& painter, const QRectF& box)
{
    // A box of 200 × 120 gives a tile of 120, set 40 in from the left.
    const qreal side = std::min(box.width(), box.height());
    const QRectF tile(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // A violet tile, lighter at the top.
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0, Color::fromHex(u"8E7FFF"));
    fill.setColorAt(1, Color::fromHex(u"4B3CC9"));
    painter.fillPath(roundedRect(tile, side * 0.23), fill);
    QLinearGradient sheen(tile.topLeft(), tile.bottomLeft());
    sheen.setColorAt(0, QColor(255, 255, 255, 70));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    painter.fillPath(roundedRect(tile, side * 0.23), sheen);

    // The W: two wing strokes meeting in the middle, drawn on a 100 × 100 grid.
    painter.translate(tile.topLeft());
    // The scale applies to the pen too: on a tile of 50, the stroke of 10 comes out 5 wide.
    painter.scale(side / 100.0, side / 100.0);
    QPainterPath w;
    w.moveTo(22, 32);
    w.lineTo(36, 72);
    w.lineTo(50, 46);
    w.lineTo(64, 72);
    w.lineTo(78, 32);
    painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(w);

    // A small spark above the right wing.
    QPainterPath spark;
    const QPointF c(80, 19);
    const qreal r = 8;
    spark.moveTo(c.x(), c.y() - r);
    // The control points lie close to the centre, which bends the four sides inwards and leaves
    // sharp tips 8 away from it.
    spark.quadTo(c.x() + 1.5, c.y() - 1.5, c.x() + r, c.y());
    spark.quadTo(c.x() + 1.5, c.y() + 1.5, c.x(), c.y() + r);
    spark.quadTo(c.x() - 1.5, c.y() + 1.5, c.x() - r, c.y());
    spark.quadTo(c.x() - 1.5, c.y() - 1.5, c.x(), c.y() - r);
    painter.setPen(Qt::NoPen);
    painter.fillPath(spark, QColor(255, 255, 255, 235));
    painter.restore();
}

} // namespace wyvra::ui
