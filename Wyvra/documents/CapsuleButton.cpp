/*
 * Draws a pill-shaped push button with a text and an optional symbol, and builds the ready-made
 * variants. A click runs the given action and leaves the selected and dimmed flags alone; the
 * owner sets those. The setters only ask for a repaint, and paintEvent works out its colours from
 * the two flags each time. sizeHint and paintEvent lay out the same paddings, symbol and spacing,
 * so they must change together.
 */
#include "Wyvra/documents/CapsuleButton.h"

#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QPainter>

namespace wyvra {

CapsuleButton::CapsuleButton(const QString& title, const QString& symbol, Look look, std::function<void()> action,
                             QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_look(std::move(look))
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a capsule made without an action ignores the
        // click.
        if (action)
            action();
    });
}

void CapsuleButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void CapsuleButton::setDimmed(bool dimmed)
{
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    update();
}

QSize CapsuleButton::sizeHint() const
{
    const QFontMetricsF metrics(m_look.font);
    double width = metrics.horizontalAdvance(text()) + 2 * m_look.paddingH;
    if (!m_symbol.isEmpty())
        width += m_look.symbolSize + m_look.spacing;
    // A type chip whose text is 40 px wide needs 40 + 2 * 12 + 13 + 5 = 82 px. Rounding up keeps a
    // fractional width from cutting the text.
    return QSize(int(std::ceil(width)), int(std::ceil(metrics.height() + 2 * m_look.paddingV)));
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colors = ui::SystemColors::current();
    const QColor tint = m_dimmed ? colors.secondaryLabel : BrandTheme::accent();
    // Selected and dimmed together give white on the secondary colour.
    const QColor foreground = m_selected ? QColor(Qt::white) : tint;
    QColor fill = m_selected ? tint : withOpacity(tint, 0.1);
    if (isDown())
        fill = withOpacity(fill, 0.7);
    const QRectF box = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A box 30 px high gets radius 15, a half circle at each end; above 40 px the radius stays at
    // 20.
    painter.drawPath(ui::roundedRect(box, std::min(20.0, box.height() / 2)));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(BrandTheme::accent(), 0.6), 2));
        // Inset by 1 so that the 2 px pen stays inside the widget; the radius shrinks by the same
        // 1.
        painter.drawPath(ui::roundedRect(box.adjusted(1, 1, -1, -1), std::min(19.0, box.height() / 2 - 1)));
    }
    double x = m_look.paddingH;
    if (!m_symbol.isEmpty()) {
        const double size = m_look.symbolSize;
        paintSymbol(painter, QRectF(x, (box.height() - size) / 2, size, size), m_symbol, foreground);
        x += size + m_look.spacing;
    }
    painter.setFont(m_look.font);
    painter.setPen(foreground);
    painter.drawText(QRectF(x, 0, box.width() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

CapsuleButton* CapsuleButton::filterChip(const QString& title, std::function<void()> action, QWidget* parent)
{
    return new CapsuleButton(title, {}, {ui::font(ui::TextStyle::subheadline, QFont::Bold), 14, 7}, std::move(action), parent);
}

// The capsule keeps the display name and icon but not the type key, so the action has to carry the
// key itself.
CapsuleButton* CapsuleButton::typeChip(const QString& type, std::function<void()> action, QWidget* parent)
{
    Look look{ui::font(ui::TextStyle::subheadline), 12, 7, 5, 13};
    return new CapsuleButton(DocumentEntry::typeDisplayName(type), DocumentEntry::typeIcon(type), look, std::move(action), parent);
}

CapsuleButton* CapsuleButton::aiPill(const QString& title, const QString& symbol, std::function<void()> action, QWidget* parent)
{
    Look look{ui::font(ui::TextStyle::caption, QFont::Bold), 12, 7, 5, 12};
    return new CapsuleButton(title, symbol, look, std::move(action), parent);
}

} // namespace wyvra
