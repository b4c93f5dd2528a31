#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>

// Small drawn controls of the sticker screens.
namespace wyvra::stickers {

// A full-width button: a symbol and a title in white on a filled rounded rectangle.
class FilledButton final : public QAbstractButton {
    Q_OBJECT
public:
    FilledButton(const QString& symbol, const QString& title, std::function<QColor()> fill, QWidget* parent = nullptr);
    void setPadding(int vertical) { m_padding = vertical; updateGeometry(); }
    void setRadius(qreal radius) { m_radius = radius; update(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    std::function<QColor()> m_fill;
    int m_padding = 14;
    qreal m_radius = 14;
};

// A segmented picker: one segment per title, the chosen one raised.
class SegmentedPicker final : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(QStringList titles, std::function<void(int)> choose, QWidget* parent = nullptr);
    void setSelected(int index);
    int selected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList m_titles;
    std::function<void(int)> m_choose;
    int m_selected = 0;
};

// A rounded card behind its children, in the secondary grouped background.
class Card final : public QWidget {
    Q_OBJECT
public:
    explicit Card(qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

} // namespace wyvra::stickers
