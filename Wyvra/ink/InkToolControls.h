#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

namespace wyvra {

// A round tool button: a symbol white on the accent when it is the current tool, else accent on
// a faint accent.
class DrawToolButton final : public QAbstractButton {
    Q_OBJECT
public:
    DrawToolButton(const QString& symbol, int diameter, double faintOpacity, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    const QString& symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_diameter;
    double m_faint;
    bool m_selected = false;
};

// A row of colour swatches: circles of 26 points, the one equal to the current colour ringed in
// the accent.
class SwatchRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 26;
    static constexpr int spacing = 10;
    SwatchRow(QList<QColor> swatches, QWidget* parent = nullptr);
    const QList<QColor>& swatches() const { return m_swatches; }
    void setSwatches(QList<QColor> swatches);
    void setCurrent(const QColor& color);
    // Indices of the swatches drawn with the ring.
    QList<int> ringed() const;
    QRect swatchRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void chosen(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<QColor> m_swatches;
    QColor m_current;
};

} // namespace wyvra
