/*
 * Lays out, paints and hit-tests a table whose columns all have the same width. The constructor
 * turns each Markdown cell into text and formats once; layout() then sets the column width and
 * works out the row tops and heights, which painting and link lookup read. Most of the cost is in
 * text layout, so a cell's QTextLayout is made only when it is needed, and a short plain cell is
 * measured by adding up character widths. Painting and hit-testing therefore need a layout() at
 * the width in use before them.
 */
#include "Wyvra/richtext/TableGrid.h"

#include "Wyvra/richtext/ColorEmoji.h"
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownText.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QFontMetricsF>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace wyvra {

using namespace Qt::StringLiterals;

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

// The characters whose width and height a font alone gives: printable ASCII.
constexpr char16_t firstPlain = 0x20;
constexpr char16_t lastPlain = 0x7E;
// A plain cell is taken as one line only with this much room to spare over the sum of its
// characters' advances (kerning and hinting never take that much).
constexpr qreal roomFactor = 1.1;
constexpr qreal roomExtra = 2;

// One table cell, measured in one of two ways: from plainWidth and lineHeight alone when the text
// surely fits on one line, else through its own QTextLayout. The layout and the two laid values
// are filled in by laidOut() and describe the last width it was given.
struct TableGrid::Cell {
    QString text; // as laid out: colour emoji stand in letters (positions are of this text)
    QList<QTextLayout::FormatRange> formats;
    std::vector<ColorEmoji::Placed> emoji; // drawn over their letters
    qreal rows = 0;                        // the least height of a line: the rows the emoji had
    Qt::Alignment alignment;
    qreal plainWidth = -1;  // the advances of a cell that is one line when they fit; -1: lay it out
    qreal lineHeight = 0;   // that line's height
    std::unique_ptr<QTextLayout> layout; // made when painted, hit or measured
    // Below any real text width, which is at least 1, so the first call of laidOut() finds a
    // difference and lays the text out.
    qreal laidWidth = -1;
    qreal laidHeight = 0;
};

// What a cell's font gives a line of plain characters, measured once per font and shared by every
// table: an answer's tables are made anew each time it is laid out.
struct TableGrid::Metrics {
    qreal ascent = 0;
    qreal descent = 0;
    qreal height = 0;
    // Indexed by the character less firstPlain: 95 entries, with 'A' (0x41) at 33. A character
    // outside the plain range must not be looked up here.
    std::array<qreal, lastPlain - firstPlain + 1> advances{};
};

namespace {

QTextOption cellOption(Qt::Alignment alignment)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(alignment);
    return option;
}

// The first line of a text laid out as a cell's, without a width to wrap at: ascent, descent and
// height (all 0 without a line).
std::array<qreal, 3> measuredLine(QTextLayout& layout)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
    if (!line.isValid())
        return {0, 0, 0};
    return {line.ascent(), line.descent(), line.height()};
}

} // namespace

// Looks first in this grid's short list, keyed by the font as the run names it, then in the
// process-wide table, keyed by the font resolved against m_base. The metrics live behind shared
// pointers, so a returned reference stays good when either container grows; the constructor relies
// on this when it keeps a pointer to its first run's metrics.
const TableGrid::Metrics& TableGrid::metricsOf(const std::optional<RichFont>& font)
{
    for (const auto& [known, metrics] : m_metrics)
        if (known == font)
            return *metrics;
    TextAttributes attributes;
    attributes.font = font;
    const QTextCharFormat format = AttributedText::charFormat(attributes, m_style.dark);
    const QFont resolved = format.font().resolve(m_base);
    static auto* measured = new QHash<QFont, std::shared_ptr<const Metrics>>; // never destroyed, as fonts are not
    std::shared_ptr<const Metrics>& shared = (*measured)[resolved];
    if (!shared) {
        auto metrics = std::make_shared<Metrics>();
        // The line a cell of this font would have, laid out as cells are.
        QTextLayout sample(u"Ag"_s, m_base);
        sample.setFormats({{0, 2, format}});
        const auto [ascent, descent, height] = measuredLine(sample);
        metrics->ascent = ascent;
        metrics->descent = descent;
        metrics->height = height;
        const QFontMetricsF fontMetrics(resolved);
        for (char16_t c = firstPlain; c <= lastPlain; ++c)
            metrics->advances[c - firstPlain] = fontMetrics.horizontalAdvance(QChar(c));
        shared = std::move(metrics);
    }
    m_metrics.emplace_back(font, shared);
    return *shared;
}

TableGrid::TableGrid(const MP::MDTable& table, const Style& style)
    : m_style(style)
    , m_columns(MP::columnCount(table.header, table.rows))
{
    // m_base has to be ready before any cell is made: metricsOf() resolves fonts against it, and
    // the emoji swap and the empty line's height use it too.
    m_base = QGuiApplication::font();
    m_base.setPointSizeF(style.font.pointSize * 0.75);
    {
        QTextLayout empty(QString(), m_base);
        m_emptyHeight = measuredLine(empty)[2];
    }
    const RichFont bold = MP::boldFont(style.font);
    // Cells share a few looks: each look's format is made once.
    QList<std::pair<TextAttributes, QTextCharFormat>> looks;
    // The result points into the list, and a later call may drop or move that entry, so copy it
    // before calling again. At 16 looks the oldest one makes room.
    auto formatOf = [&looks, &style](const TextAttributes& attributes) -> const QTextCharFormat& {
        for (const auto& [known, format] : std::as_const(looks))
            if (known == attributes)
                return format;
        if (looks.size() == 16)
            looks.removeFirst();
        looks.append({attributes, AttributedText::charFormat(attributes, style.dark)});
        return looks.last().second;
    };
    // Adds exactly m_columns cells whatever the row holds, so that row * m_columns + column finds
    // a cell. With 3 columns, a row of one cell gets two empty ones after it.
    auto addRow = [&](const QStringList& cells, bool header) {
        for (int c = 0; c < m_columns; ++c) {
            const AttributedText text = MarkdownText::styledText(c < cells.size() ? cells[c] : QString(),
                                                                 header ? bold : style.font);
            auto cell = std::make_unique<Cell>();
            cell->text = text.text();
            cell->alignment = cellAlignment(c < table.alignments.size() ? table.alignments[c] : MP::MDAlignment::leading);
            cell->formats.reserve(text.runs().size());
            for (const AttributedText::Run& run : text.runs())
                cell->formats.append({run.start, run.length, formatOf(run.attributes)});
            if (ColorEmoji::mayHold(cell->text)) {
                ColorEmoji::Swapped swapped = ColorEmoji::shared().swap(cell->text, cell->formats, m_base);
                cell->text = std::move(swapped.text);
                cell->formats = std::move(swapped.formats);
                cell->emoji = std::move(swapped.placed);
                cell->rows = swapped.rows;
            }
            // A cell of plain characters in fonts of one line height: its width says whether it is
            // one line.
            const bool plain = std::all_of(cell->text.cbegin(), cell->text.cend(), [](QChar ch) {
                return ch.unicode() >= firstPlain && ch.unicode() <= lastPlain;
            });
            // A text without runs has no font of its own to measure; it takes the height of an
            // empty line in the base font.
            if (plain && text.runs().isEmpty()) {
                cell->plainWidth = 0;
                cell->lineHeight = m_emptyHeight;
            } else if (plain) {
                qreal width = 0;
                const Metrics* first = nullptr;
                for (const AttributedText::Run& run : text.runs()) {
                    const Metrics& metrics = metricsOf(run.attributes.font);
                    if (!first)
                        first = &metrics;
                    // Runs that differ in ascent or descent share a line whose height neither font
                    // gives alone. The width of -1 sends such a cell to a real layout.
                    if (metrics.ascent != first->ascent || metrics.descent != first->descent) {
                        width = -1;
                        break;
                    }
                    for (const QChar ch : QStringView(cell->text).mid(run.start, run.length))
                        width += metrics.advances[ch.unicode() - firstPlain];
                }
                cell->plainWidth = width;
                cell->lineHeight = first ? first->height : 0;
            }
            m_cells.push_back(std::move(cell));
        }
    };
    if (m_columns > 0) {
        addRow(table.header, true);
        for (const QStringList& row : table.rows)
            addRow(row, false);
    }
}

qreal TableGrid::textWidth() const
{
    // Never less than 1, so the text has a positive width to wrap at: a column of 100 with padding
    // 8 leaves 84, and one of 10 leaves 1, not -6.
    return std::max<qreal>(1, m_columnWidth - 2 * m_style.paddingH);
}

// Makes the layout on first use and breaks the lines again only when the column's text width has
// changed. The grid is const here, but the cell is not: its layout, width and height are brought
// up to date together.
const QTextLayout& TableGrid::laidOut(Cell& cell) const
{
    if (!cell.layout) {
        cell.layout = std::make_unique<QTextLayout>(cell.text, m_base);
        cell.layout->setTextOption(cellOption(cell.alignment));
        cell.layout->setFormats(cell.formats);
    }
    const qreal width = textWidth();
    if (cell.laidWidth != width) {
        cell.laidWidth = width;
        QTextLayout& layout = *cell.layout;
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            // Lines that held emoji keep at least the height those had: with lines of 18 and rows
            // of 22, the second line starts at 22 and a cell of two lines is 44 tall.
            y += std::max(line.height(), cell.rows);
        }
        layout.endLayout();
        cell.laidHeight = y;
    }
    return *cell.layout;
}

qreal TableGrid::cellHeight(Cell& cell, qreal width) const
{
    // Advances of 100 ask for 112 with the spare room, so a width of 120 takes the cell as one
    // line, while 110 goes to a real layout even if the text would just fit.
    if (cell.plainWidth >= 0 && cell.plainWidth * roomFactor + roomExtra <= width)
        return cell.lineHeight;
    laidOut(cell);
    return cell.laidHeight;
}

// These are defaulted here, not in the class, because destroying or moving the cells needs the
// full Cell type, which is defined above.
TableGrid::~TableGrid() = default;
TableGrid::TableGrid(TableGrid&&) noexcept = default;
TableGrid& TableGrid::operator=(TableGrid&&) noexcept = default;

// Counts the header as row 0. Without columns there are no cells, and the check also avoids
// dividing by zero.
int TableGrid::rows() const
{
    return m_columns > 0 ? int(m_cells.size() / size_t(m_columns)) : 0;
}

// Remembers the last 8 widths measured. A remembered height returns without touching the grid,
// while a new width goes through layout() and changes the row tops, so call layout() with the
// width to be drawn before painting.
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
    // Set before the loop, because textWidth() and, through it, laidOut() read the width from
    // here.
    m_columnWidth = columnWidth;
    const qreal width = textWidth();
    m_rowHeights.assign(size_t(rows()), 0);
    m_rowTops.assign(size_t(rows()), 0);
    m_height = 0;
    for (int row = 0; row < rows(); ++row) {
        qreal tallest = 0;
        for (int c = 0; c < m_columns; ++c)
            tallest = std::max(tallest, std::ceil(cellHeight(*m_cells[size_t(row) * size_t(m_columns) + size_t(c)], width)));
        // The gap stands between rows only. Two rows with text 20 tall, vertical padding 4 and a
        // gap of 1 get tops 0 and 29, heights of 28 and a total of 57.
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
    // Empty until layout() has run, and also for a table without columns.
    if (m_rowHeights.empty())
        return;
    painter.save();
    painter.setPen(textColor);
    // Rows are sorted by their tops: start at the first one the clip reaches.
    const qreal top = clip.top() - origin.y();
    // Finds the first row that starts below the clip's top; the row before it may still reach into
    // the clip. With tops 0, 29 and 58 and a clip from 40, the search stops at row 2 and painting
    // starts at row 1. A clip that begins above the table starts at row 0.
    const auto first = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), top);
    for (size_t row = first == m_rowTops.cbegin() ? 0 : size_t(first - m_rowTops.cbegin() - 1); row < m_rowTops.size(); ++row) {
        const qreal y = origin.y() + m_rowTops[row];
        if (y > clip.bottom())
            break;
        for (int c = 0; c < m_columns; ++c) {
            const QPointF at(origin.x() + c * m_columnWidth + m_style.paddingH, y + m_style.paddingV);
            if (at.x() > clip.right() || at.x() + m_columnWidth < clip.left())
                continue;
            Cell& cell = *m_cells[row * size_t(m_columns) + size_t(c)];
            // A cell measured from its character widths has no layout until here, so scrolling a
            // long table pays only for the cells that come into view.
            const QTextLayout& layout = laidOut(cell);
            layout.draw(&painter, at);
            ColorEmoji::shared().draw(painter, layout, at, cell.emoji);
        }
    }
    painter.restore();
}

std::optional<QString> TableGrid::linkAt(QPointF point) const
{
    // Turning away negative points matters below: the first top is 0, so for y of 0 or more the
    // search passes at least one row, and taking 1 off cannot wrap the unsigned index.
    if (m_rowHeights.empty() || m_columnWidth <= 0 || point.x() < 0 || point.y() < 0)
        return std::nullopt;
    const int column = int(point.x() / m_columnWidth);
    const auto after = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), point.y());
    const size_t row = size_t(after - m_rowTops.cbegin()) - 1;
    // The row found is the last one starting at or above the point, which may lie past its end, in
    // the gap or below the table. With a row from 0 to 28 and the next at 29, 28.5 gives nothing.
    if (column >= m_columns || row >= m_rowTops.size() || point.y() > m_rowTops[row] + m_rowHeights[row])
        return std::nullopt;
    Cell& cell = *m_cells[row * size_t(m_columns) + size_t(column)];
    // Measured from the corner where paintText() draws the cell's text, so the line rectangles can
    // be compared directly. The padding belongs to no line and gives no link.
    const QPointF inside = point - QPointF(column * m_columnWidth + m_style.paddingH, m_rowTops[row] + m_style.paddingV);
    const QTextLayout& layout = laidOut(cell);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (!line.rect().contains(inside))
            continue;
        // Asks for the character under the point, not the nearest gap between two. The right half
        // of a link's last letter thus still falls inside its range, whose end is exclusive.
        const int position = line.xToCursor(inside.x(), QTextLine::CursorOnCharacter);
        for (const QTextLayout::FormatRange& range : cell.formats)
            if (position >= range.start && position < range.start + range.length && range.format.isAnchor())
                return range.format.anchorHref();
    }
    return std::nullopt;
}

} // namespace wyvra
