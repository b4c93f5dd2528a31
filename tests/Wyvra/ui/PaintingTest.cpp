// Tall shapes filled and outlined in bands: the same pixels as one fill, and no wait on the
// global thread pool, which Qt's raster engine otherwise hands a large fill to.
#include "Wyvra/ui/Painting.h"
#include "tests/support/BusyPool.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPainter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>

using namespace wyvra;

namespace {

QImage painted(QPointF offset, const QRectF& clip, bool banded)
{
    QImage image(420, 900, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!clip.isEmpty())
        painter.setClipRect(clip);
    painter.translate(offset);
    const QRectF rect(12, 8, 360, 820);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, QColor(10, 132, 255));
    gradient.setColorAt(1, QColor(94, 92, 230));
    const QPainterPath shape = ui::roundedRect(rect, 18);
    const QPainterPath outline = ui::roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 18);
    const QPen pen(QColor(10, 132, 255, 90), 1);
    const QRectF pane(0, 3.5, 420, 880); // a view's background under the shapes
    const QColor background(242, 242, 247);
    const QRectF circle(30.5, 60.25, 28, 28); // an avatar's round mark, in narrower bands
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(10, 132, 255, 30));
    // A card's and a table's outlines and column lines, with the brush and pen they are drawn with.
    const auto outlines = [&] {
        painter.save();
        QPainterPath card;
        card.addRoundedRect(rect.adjusted(60.5, 300.5, -60.5, -300.5), 10, 10);
        painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
        painter.drawPath(card);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(60, 60, 67, 90), 1));
        painter.drawRoundedRect(rect.adjusted(20.5, 20.5, -20.5, -20.5), 6, 6);
        for (const qreal x : {110.0, 207.33, 300.5})
            painter.drawLine(QPointF(x, rect.top() + 20), QPointF(x, rect.bottom() - 20));
        painter.restore();
    };
    if (banded) {
        ui::fillRectInBands(painter, pane, background);
        ui::fillPathInBands(painter, shape, gradient);
        ui::fillPathInBands(painter, ui::roundedRect(rect.adjusted(40, 40, -40, -40), 10), QColor(30, 30, 30, 120));
        ui::strokePathInBands(painter, outline, pen);
        ui::paintInBands(painter, circle.adjusted(-1, -1, 1, 1), [&] { painter.drawEllipse(circle); }, 12);
        ui::paintInBands(painter, rect.adjusted(-2, -2, 2, 2), outlines, 12);
    } else {
        painter.fillRect(pane, background);
        painter.fillPath(shape, gradient);
        painter.fillPath(ui::roundedRect(rect.adjusted(40, 40, -40, -40), 10), QColor(30, 30, 30, 120));
        painter.strokePath(outline, pen);
        painter.drawEllipse(circle);
        outlines();
    }
    return image;
}

TEST(PaintingInBands, GivesThePixelsOfOneFill)
{
    struct Case {
        const char* name;
        QPointF offset;
        QRectF clip;
    };
    const Case cases[] = {
        {"whole rows", {0, 0}, {}},
        {"half a row down", {0.5, 0.5}, {}},
        {"a third of a row down", {3.25, 17.33}, {}},
        {"clipped", {0, -40}, {0, 100, 420, 333}},
        {"scrolled out at the top", {0, -300}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(painted(c.offset, c.clip, true), painted(c.offset, c.clip, false)) << c.name;
}

TEST(PaintingInBands, ATallShapePaintsWhileEveryPoolThreadIsBusy)
{
    wyvra::testing::BusyPool busy; // freed after a while in any case, so a paint that waits on it ends too
    painted({0, 0}, {}, true);
    const bool paintedBeforeRelease = !busy.releasedByLimit();
    busy.release();
    EXPECT_TRUE(paintedBeforeRelease);
}

} // namespace
