#pragma once

#include <QAbstractButton>
#include <QScrollArea>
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
// the accent. A row for a canvas on dark paper shows each colour as the ink reads there (black as
// white); in the dark scheme the swatches' edge is stronger, so a dark swatch stands off the bar.
class SwatchRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 26;
    static constexpr int spacing = 10;
    SwatchRow(QList<QColor> swatches, QWidget* parent = nullptr);
    const QList<QColor>& swatches() const { return m_swatches; }
    void setSwatches(QList<QColor> swatches);
    void setCurrent(const QColor& color);
    // Whether the canvas the colours are for follows the scheme onto dark paper.
    void setFollowsDarkPaper(bool follows);
    // The fill of a swatch as shown now.
    QColor shownColor(int index) const;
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
    bool m_followsDarkPaper = false;
};

class InkCanvas;

// Ctrl+Z and Ctrl+Shift+Z on a canvas that has the keyboard undo and redo its own strokes, ahead
// of any window shortcut for the same keys (the Edit menu's act on text fields).
void takeUndoKeys(InkCanvas* canvas);

// A row of tools for a bar that may be narrow: it first closes the gaps between the tools (down to
// 4 points), and only then scrolls sideways, showing its scroll bar beneath the row (and growing
// by it), so every tool stays in reach; the wheel scrolls it.
class ToolStrip final : public QScrollArea {
    Q_OBJECT
public:
    explicit ToolStrip(QWidget* row, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    int m_spacing = -1;
    bool m_fitting = false;
};

} // namespace wyvra
