/*
 * Paints a capsule, an optional symbol and then the label's own text, in that order, so the text
 * lies on top.
 */
#include "Wyvra/assistant/CapsuleLabel.h"

#include "Wyvra/ui/SymbolIcon.h"

#include <QPainter>

namespace wyvra {

CapsuleLabel::CapsuleLabel(std::function<QColor()> fill, QWidget* parent)
    : QLabel(parent)
    , m_fill(std::move(fill))
{
}

void CapsuleLabel::setSymbol(const QString& symbol, qreal size, qreal left, std::function<QColor()> color)
{
    m_symbol = symbol;
    m_symbolSize = size;
    m_symbolLeft = left;
    m_symbolColor = std::move(color);
    update();
}

void CapsuleLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill());
    // Half the height rounds the ends fully: 24 high gives a radius of 12.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    if (!m_symbol.isEmpty() && m_symbolColor)
        paintSymbol(painter, QRectF(m_symbolLeft, (height() - m_symbolSize) / 2.0, m_symbolSize, m_symbolSize), m_symbol,
                    m_symbolColor());
    // Ended by hand because QLabel opens its own painter on this widget next.
    painter.end();
    QLabel::paintEvent(event);
}

} // namespace wyvra
