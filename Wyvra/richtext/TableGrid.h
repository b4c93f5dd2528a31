#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/MarkdownParsing.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QTextLayout>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace wyvra {

// The cells of a markdown table as text layouts painted in a grid of equal columns: the header's
// cells, then each row's. One light text layout per cell, never a document or a widget, and made
// only for cells that are painted or that may wrap: a short cell of plain characters is one line
// whose height its look gives, so a long table costs little more than its text. Colour emoji are
// drawn as ColorEmoji's pictures over clear letters, as in a short text of MarkdownLayout.
class TableGrid final {
public:
    struct Style {
        RichFont font;           // the body cells' font; the header's is its bold
        bool dark = false;       // which colour of a pair the styled runs take
        qreal paddingH = 8;
        qreal paddingV = 6;
        qreal rowGap = 0;        // between rows (a grid line)
    };

    TableGrid(const MarkdownParsing::MDTable& table, const Style& style);
    ~TableGrid();
    TableGrid(TableGrid&&) noexcept;
    TableGrid& operator=(TableGrid&&) noexcept;

    int columns() const { return m_columns; }
    // Rows with the header's (0 without cells).
    int rows() const;

    // Lays the cells out for a column width (again only when it changes); the total height.
    qreal layout(qreal columnWidth);
    // The total height at a column width; widths asked before answer without a layout (layouts
    // ask for several widths in turn).
    qreal heightAt(qreal columnWidth);
    qreal columnWidth() const { return m_columnWidth; }
    const std::vector<qreal>& rowHeights() const { return m_rowHeights; }
    const std::vector<qreal>& rowTops() const { return m_rowTops; }
    qreal height() const { return m_height; }

    // Paints the cells' text with `origin` as the grid's top left; rows outside `clip` are skipped.
    void paintText(QPainter& painter, QPointF origin, const QRectF& clip, const QColor& textColor) const;
    // The link under a point of the grid's coordinates.
    std::optional<QString> linkAt(QPointF point) const;

private:
    struct Cell;
    struct Metrics;
    const Metrics& metricsOf(const std::optional<RichFont>& font);
    // The cell's height at a width of its text (laid out when it may wrap).
    qreal cellHeight(Cell& cell, qreal textWidth) const;
    // The cell's text laid out at the current width, made on first use.
    const QTextLayout& laidOut(Cell& cell) const;
    qreal textWidth() const;

    std::vector<std::unique_ptr<Cell>> m_cells;
    std::vector<std::pair<std::optional<RichFont>, std::shared_ptr<const Metrics>>> m_metrics;
    QFont m_base;
    qreal m_emptyHeight = 0;
    Style m_style;
    int m_columns = 0;
    qreal m_columnWidth = -1;
    std::vector<qreal> m_rowHeights;
    std::vector<qreal> m_rowTops;
    qreal m_height = 0;
    QList<std::pair<qreal, qreal>> m_heights; // recent widths and their heights
};

} // namespace wyvra
