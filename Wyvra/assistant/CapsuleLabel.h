#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

namespace wyvra {

// A label on a filled capsule, with a symbol before the text where it has one: the assistant's
// toasts and badges. The colours are asked at each paint, so colours of the theme stay current.
class CapsuleLabel final : public QLabel {
public:
    explicit CapsuleLabel(std::function<QColor()> fill, QWidget* parent = nullptr);

    // A symbol `size` points high, `left` points from the leading edge, in `color`.
    void setSymbol(const QString& symbol, qreal size, qreal left, std::function<QColor()> color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor()> m_fill;
    QString m_symbol;
    qreal m_symbolSize = 0;
    qreal m_symbolLeft = 0;
    std::function<QColor()> m_symbolColor;
};

} // namespace wyvra
