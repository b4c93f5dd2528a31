#pragma once

#include <QAbstractButton>
#include <QSize>
#include <QString>

namespace wyvra {

// A symbol in the accent, centred in a frame that takes presses (the toolbar's buttons, the input
// bar's attach and source buttons, the chips' close buttons). Dimmed, or disabled, it is drawn at
// 40 %.
class GlyphButton final : public QAbstractButton {
    Q_OBJECT
public:
    GlyphButton(const QString& symbol, QSize frame, qreal glyph, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setDimmed(bool dimmed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_glyph;
    bool m_dimmed = false;
};

} // namespace wyvra
