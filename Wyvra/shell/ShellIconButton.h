#pragma once

#include "Wyvra/ui/ContentButton.h"

namespace wyvra {

// The sidebar shell's small symbol button: a symbol in a 30 × 24 frame, secondary colour, and
// primary on a faint rounded background while the pointer is over it.
class ShellIconButton final : public ui::ContentButton {
    Q_OBJECT
public:
    ShellIconButton(const QString& symbol, qreal symbolSize, QWidget* parent = nullptr);

    QString symbol() const { return m_symbolName; }
    void setSymbolName(const QString& symbol);
    // The pointer is over the button.
    bool isHovered() const { return m_hovered; }

Q_SIGNALS:
    void hoveredChanged();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setHovered(bool hovered);

    QString m_symbolName;
    bool m_hovered = false;
};

} // namespace wyvra
