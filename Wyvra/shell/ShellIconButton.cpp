/*
 * A symbol button whose look is a function of m_hovered. Enter, leave and hide events all go
 * through setHovered, which repaints and signals.
 */
#include "Wyvra/shell/ShellIconButton.h"

#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

namespace wyvra {

ShellIconButton::ShellIconButton(const QString& symbol, qreal symbolSize, QWidget* parent)
    : ui::ContentButton(parent)
{
    // Tab reaches the button, but a click does not take the focus from where it was.
    setFocusPolicy(Qt::TabFocus);
    unsetCursor(); // a plain button: no hand
    setLook([this, symbolSize] {
        // Colours are fetched on each call, so the look follows the current system colours.
        const auto& colors = ui::SystemColors::current();
        Look look;
        if (m_hovered)
            look.fill = [color = withOpacity(colors.label, 0.12)](const QRectF&) { return QBrush(color); };
        look.radius = 6;
        look.foreground = m_hovered ? colors.label : colors.secondaryLabel;
        look.font = ui::systemFont(symbolSize, QFont::Medium);
        look.glyphSize = symbolSize;
        look.glyphFrame = 30;
        look.fixedHeight = 24;
        return look;
    });
    setSymbolName(symbol);
}

void ShellIconButton::setSymbolName(const QString& symbol)
{
    m_symbolName = symbol;
    setSymbol(symbol);
}

void ShellIconButton::setHovered(bool hovered)
{
    // Only real changes pass, so a hide after a leave emits no second hoveredChanged.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
    Q_EMIT hoveredChanged();
}

void ShellIconButton::enterEvent(QEnterEvent* event)
{
    ui::ContentButton::enterEvent(event);
    setHovered(true);
}

void ShellIconButton::leaveEvent(QEvent* event)
{
    ui::ContentButton::leaveEvent(event);
    setHovered(false);
}

void ShellIconButton::hideEvent(QHideEvent* event)
{
    ui::ContentButton::hideEvent(event);
    setHovered(false); // a hidden button gets no leave
}

} // namespace wyvra
