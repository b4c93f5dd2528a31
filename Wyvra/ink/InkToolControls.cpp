#include "Wyvra/ink/InkToolControls.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"

#include <QMouseEvent>
#include <QPainter>

namespace wyvra {

DrawToolButton::DrawToolButton(const QString& symbol, int diameter, double faintOpacity, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_diameter(diameter)
    , m_faint(faintOpacity)
{
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void DrawToolButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void DrawToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = BrandTheme::accent();
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_selected ? accent : withOpacity(accent, m_faint));
    painter.drawEllipse(QRectF(rect()));
    const QRectF glyph(QPointF(0, 0), QSizeF(16, 16));
    paintSymbol(painter, glyph.translated(QRectF(rect()).center() - glyph.center()), m_symbol,
                m_selected ? QColor(Qt::white) : accent);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accent, 1.5));
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

SwatchRow::SwatchRow(QList<QColor> swatches, QWidget* parent)
    : QWidget(parent)
    , m_swatches(std::move(swatches))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwatchRow::setSwatches(QList<QColor> swatches)
{
    m_swatches = std::move(swatches);
    updateGeometry();
    update();
}

void SwatchRow::setCurrent(const QColor& color)
{
    m_current = color;
    update();
}

QList<int> SwatchRow::ringed() const
{
    QList<int> out;
    for (int i = 0; i < m_swatches.size(); ++i)
        if (m_swatches[i].rgba() == m_current.rgba())
            out.append(i);
    return out;
}

QRect SwatchRow::swatchRect(int index) const
{
    // Room for the ring around the first and last swatch.
    return {4 + index * (diameter + spacing), 4, diameter, diameter};
}

QSize SwatchRow::sizeHint() const
{
    const int count = int(m_swatches.size());
    return {8 + count * diameter + std::max(0, count - 1) * spacing, diameter + 8};
}

void SwatchRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colours = ui::SystemColors::current();
    const QList<int> rings = ringed();
    for (int i = 0; i < m_swatches.size(); ++i) {
        const QRectF box = swatchRect(i);
        painter.setPen(QPen(withOpacity(colours.label, 0.15), 1));
        painter.setBrush(m_swatches[i]);
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        if (rings.contains(i)) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(BrandTheme::accent(), 2));
            painter.drawEllipse(box.adjusted(-3, -3, 3, 3).adjusted(1, 1, -1, -1));
        }
    }
}

void SwatchRow::mouseReleaseEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_swatches.size(); ++i)
        if (swatchRect(i).adjusted(-4, -4, 4, 4).contains(event->position().toPoint())) {
            Q_EMIT chosen(m_swatches[i]);
            return;
        }
}

} // namespace wyvra
