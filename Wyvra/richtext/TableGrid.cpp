#include "Wyvra/richtext/TableGrid.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownText.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace wyvra {

namespace MP = MarkdownParsing;

namespace {

Qt::Alignment cellAlignment(MP::MDAlignment alignment)
{
    switch (alignment) {
    case MP::MDAlignment::center: return Qt::AlignHCenter;
    case MP::MDAlignment::trailing: return Qt::AlignTrailing;
    case MP::MDAlignment::leading: break;
    }
    return Qt::AlignLeading;
}

} // namespace

struct TableGrid::Cell {
    QTextLayout layout;
    QList<QTextLayout::FormatRange> formats;
};

TableGrid::TableGrid(const MP::MDTable& table, const Style& style)
    : m_style(style)
    , m_columns(MP::columnCount(table.header, table.rows))
{
    QFont base = QGuiApplication::font();
    base.setPointSizeF(style.font.pointSize * 0.75);
    const RichFont bold = MP::boldFont(style.font);
    // Cells share a few looks: each look's format is made once.
    QList<std::pair<TextAttributes, QTextCharFormat>> looks;
    auto formatOf = [&looks, &style](const TextAttributes& attributes) -> const QTextCharFormat& {
        for (const auto& [known, format] : std::as_const(looks))
            if (known == attributes)
                return format;
        if (looks.size() == 16)
            looks.removeFirst();
        looks.append({attributes, AttributedText::charFormat(attributes, style.dark)});
        return looks.last().second;
    };
    auto addRow = [&](const QStringList& cells, bool header) {
        for (int c = 0; c < m_columns; ++c) {
            const AttributedText text = MarkdownText::styledText(c < cells.size() ? cells[c] : QString(),
                                                                 header ? bold : style.font);
            auto cell = std::make_unique<Cell>();
            cell->layout.setText(text.text());
            cell->layout.setFont(base);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            option.setAlignment(cellAlignment(c < table.alignments.size() ? table.alignments[c] : MP::MDAlignment::leading));
            cell->layout.setTextOption(option);
            cell->formats.reserve(text.runs().size());
            for (const AttributedText::Run& run : text.runs())
                cell->formats.append({run.start, run.length, formatOf(run.attributes)});
            cell->layout.setFormats(cell->formats);
            m_cells.push_back(std::move(cell));
        }
    };
    if (m_columns > 0) {
        addRow(table.header, true);
        for (const QStringList& row : table.rows)
            addRow(row, false);
    }
}

TableGrid::~TableGrid() = default;
TableGrid::TableGrid(TableGrid&&) noexcept = default;
TableGrid& TableGrid::operator=(TableGrid&&) noexcept = default;

int TableGrid::rows() const
{
    return m_columns > 0 ? int(m_cells.size() / size_t(m_columns)) : 0;
}

qreal TableGrid::heightAt(qreal columnWidth)
{
    for (const auto& [width, height] : std::as_const(m_heights))
        if (width == columnWidth)
            return height;
    const qreal height = layout(columnWidth);
    if (m_heights.size() == 8)
        m_heights.removeFirst();
    m_heights.append({columnWidth, height});
    return height;
}

qreal TableGrid::layout(qreal columnWidth)
{
    if (columnWidth == m_columnWidth)
        return m_height;
    m_columnWidth = columnWidth;
    const qreal textWidth = std::max<qreal>(1, columnWidth - 2 * m_style.paddingH);
    m_rowHeights.assign(size_t(rows()), 0);
    m_rowTops.assign(size_t(rows()), 0);
    m_height = 0;
    for (int row = 0; row < rows(); ++row) {
        qreal tallest = 0;
        for (int c = 0; c < m_columns; ++c) {
            QTextLayout& layout = m_cells[size_t(row) * size_t(m_columns) + size_t(c)]->layout;
            layout.beginLayout();
            qreal y = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(textWidth);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout.endLayout();
            tallest = std::max(tallest, std::ceil(y));
        }
        if (row > 0)
            m_height += m_style.rowGap;
        m_rowTops[size_t(row)] = m_height;
        m_rowHeights[size_t(row)] = tallest + 2 * m_style.paddingV;
        m_height += m_rowHeights[size_t(row)];
    }
    return m_height;
}

void TableGrid::paintText(QPainter& painter, QPointF origin, const QRectF& clip, const QColor& textColor) const
{
    if (m_rowHeights.empty())
        return;
    painter.save();
    painter.setPen(textColor);
    // Rows are sorted by their tops: start at the first one the clip reaches.
    const qreal top = clip.top() - origin.y();
    const auto first = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), top);
    for (size_t row = first == m_rowTops.cbegin() ? 0 : size_t(first - m_rowTops.cbegin() - 1); row < m_rowTops.size(); ++row) {
        const qreal y = origin.y() + m_rowTops[row];
        if (y > clip.bottom())
            break;
        for (int c = 0; c < m_columns; ++c) {
            const QPointF at(origin.x() + c * m_columnWidth + m_style.paddingH, y + m_style.paddingV);
            if (at.x() > clip.right() || at.x() + m_columnWidth < clip.left())
                continue;
            m_cells[row * size_t(m_columns) + size_t(c)]->layout.draw(&painter, at);
        }
    }
    painter.restore();
}

std::optional<QString> TableGrid::linkAt(QPointF point) const
{
    if (m_rowHeights.empty() || m_columnWidth <= 0 || point.x() < 0 || point.y() < 0)
        return std::nullopt;
    const int column = int(point.x() / m_columnWidth);
    const auto after = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), point.y());
    const size_t row = size_t(after - m_rowTops.cbegin()) - 1;
    if (column >= m_columns || row >= m_rowTops.size() || point.y() > m_rowTops[row] + m_rowHeights[row])
        return std::nullopt;
    const Cell& cell = *m_cells[row * size_t(m_columns) + size_t(column)];
    const QPointF inside = point - QPointF(column * m_columnWidth + m_style.paddingH, m_rowTops[row] + m_style.paddingV);
    for (int i = 0; i < cell.layout.lineCount(); ++i) {
        const QTextLine line = cell.layout.lineAt(i);
        if (!line.rect().contains(inside))
            continue;
        const int position = line.xToCursor(inside.x(), QTextLine::CursorOnCharacter);
        for (const QTextLayout::FormatRange& range : cell.formats)
            if (position >= range.start && position < range.start + range.length && range.format.isAnchor())
                return range.format.anchorHref();
    }
    return std::nullopt;
}

} // namespace wyvra
