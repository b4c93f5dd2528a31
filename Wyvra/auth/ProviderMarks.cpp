/*
 * Draws the Google and Facebook sign-in marks with QPainter shapes and text instead of image
 * files. Each static paint() works on whatever painter and frame it is given, and the widget's
 * paintEvent passes its own rectangle. Both widgets let mouse events through to what lies beneath
 * them.
 */
#include "Wyvra/auth/ProviderMarks.h"

#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/TextStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra {

GoogleGIcon::GoogleGIcon(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName({});
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

GoogleGIcon::Geometry GoogleGIcon::geometry(QSizeF frame)
{
    const qreal w = frame.width();
    const qreal h = frame.height();
    const qreal t = 0.26 * w;
    // The pen reaches t / 2 to either side of the radius, so this keeps the stroke's outer edge at
    // w / 2. For w = 100, t is 26 and r is 37, and 37 + 13 = 50.
    const qreal r = (w - t) * 0.5;
    const QPointF center(w * 0.5, h * 0.5);
    const qreal barHeight = 0.95 * t;
    // Since t / 2 + r equals w / 2, the bar runs from one unit left of the centre to one unit
    // short of the right edge: 49 to 99 for w = 100.
    const QRectF bar(w * 0.5 - 1, h * 0.5 - barHeight / 2, t * 0.5 + r, barHeight);
    return {t, r, center, bar};
}

void GoogleGIcon::paint(QPainter& painter, const QRectF& frame)
{
    const Geometry g = geometry(frame.size());
    struct Arc {
        const char16_t* color;
        qreal from;
        qreal to;
    };
    // Degrees clockwise on screen from the positive x axis.
    constexpr std::array arcs{Arc{u"4285F4", -14, 66}, Arc{u"34A853", 66, 156}, Arc{u"FBBC05", 156, 246},
                              Arc{u"EA4335", 246, 336}};
    painter.save();
    painter.translate(frame.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(g.center.x() - g.radius, g.center.y() - g.radius, 2 * g.radius, 2 * g.radius);
    for (const auto& arc : arcs) {
        // Flat caps end each arc exactly at its angle, so neighbouring colours meet without
        // overlapping and the gap between 336 and 346 degrees stays open.
        QPen pen(Color::fromHex(arc.color), g.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        // Qt counts angles counter-clockwise in 1/16 degree.
        painter.drawArc(circle, int(-arc.from * 16), int(-(arc.to - arc.from) * 16));
    }
    painter.setPen(Qt::NoPen);
    painter.fillRect(g.bar, Color::fromHex(u"4285F4"));
    painter.restore();
}

void GoogleGIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(rect()));
}

FacebookFIcon::FacebookFIcon(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FacebookFIcon::paint(QPainter& painter, const QRectF& frame)
{
    // Centred by hand from the fixed side: a 40 × 30 frame at the origin puts the disc's corner at
    // (9, 4).
    const QRectF disc(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::fromHex(u"1877F2"));
    painter.drawEllipse(disc);
    // Text is drawn with the pen, which was switched off for the disc's outline.
    painter.setPen(Qt::white);
    painter.setFont(ui::systemFont(16, QFont::Bold, true));
    painter.drawText(disc.translated(1, 1), Qt::AlignCenter, QObject::tr("f"));
    painter.restore();
}

void FacebookFIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(rect()));
}

} // namespace wyvra
