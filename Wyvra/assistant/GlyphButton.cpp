/*
 * Draws one symbol as a button of fixed size; the setters store a value and ask for a repaint only
 * when it changed, and paintEvent() reads colour and state afresh.
 */
#include "Wyvra/assistant/GlyphButton.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"

#include <QPainter>

namespace wyvra {

GlyphButton::GlyphButton(const QString& symbol, QSize frame, qreal glyph, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_glyph(glyph)
{
    setFixedSize(frame);
    setCursor(Qt::PointingHandCursor);
}

void GlyphButton::setSymbol(const QString& symbol)
{
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void GlyphButton::setDimmed(bool dimmed)
{
    if (dimmed != m_dimmed) {
        m_dimmed = dimmed;
        update();
    }
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = withOpacity(BrandTheme::accent(), m_dimmed || !isEnabled() ? 0.4 : 1.0);
    // Half of the space left on each axis: a glyph of 20 in a 32 by 40 frame starts at (6, 10).
    paintSymbol(painter, QRectF(QPointF(width() - m_glyph, height() - m_glyph) / 2, QSizeF(m_glyph, m_glyph)), m_symbol,
                color);
    ui::paintFocusRing(painter, *this, QRectF(rect()), 6);
}

} // namespace wyvra
