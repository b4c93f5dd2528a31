/*
 * Shows a parsed markdown table as one painted grid that either stretches to the widget's width or
 * keeps fixed columns inside a horizontal scroll area. Each resize offers the new width, and the
 * content is rebuilt only when that width changes which of the two forms applies. The outer widget
 * paints the rounded frame, while the inner grid paints cells and text and finds links through a
 * shared layout object. That object must be laid out at the current column width before its row
 * positions or links are read.
 */
#include "Wyvra/richtext/MarkdownTableView.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/richtext/StyledTextView.h"
#include "Wyvra/richtext/TableGrid.h"
#include "Wyvra/ui/Opacity.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace wyvra {

namespace {

// A cell's background over the table's: opaque, so that the grid lines show only between cells.
QColor blended(const QColor& over, const QColor& under)
{
    // Plain source-over mixing for each channel: at alpha 0.25, a channel of 1 over 0 gives 0.25.
    // The result has full alpha, whatever the alpha of the lower colour.
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)), float(over.greenF() * a + under.greenF() * (1 - a)),
                            float(over.blueF() * a + under.blueF() * (1 - a)));
}

TableGrid::Style cellStyle(const QWidget* widget)
{
    TableGrid::Style style;
    style.font = MarkdownText::bodyFont();
    style.font.pointSize = 13;
    style.dark = widget->palette().color(QPalette::Window).lightness() < 128;
    style.paddingH = 13;
    style.paddingV = 11;
    style.rowGap = 1;
    return style;
}

} // namespace

// The painted grid: equal columns sharing the width, or fixed ones that scroll sideways.
class MarkdownTableView::GridView final : public QWidget {
public:
    GridView(const MarkdownParsing::MDTable& table, bool fixedColumns, QWidget* parent)
        : QWidget(parent)
        , m_grid(table, cellStyle(parent))
        , m_fixed(fixedColumns)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // Move events must arrive with no button held, or the cursor would not change over links.
        setMouseTracking(true);
        if (m_fixed) {
            // The fixed form never depends on the space offered: five columns are 660 wide, with
            // the height worked out for that width.
            const int width = int(m_grid.columns() * MarkdownTableView::columnWidth);
            setFixedSize(width, heightForWidth(width));
        }
    }

    const TableGrid& grid() const { return m_grid; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return int(std::ceil(m_grid.heightAt(columnFor(width))));
    }
    QSize sizeHint() const override
    {
        const int width = m_fixed ? int(m_grid.columns() * MarkdownTableView::columnWidth) : std::max(this->width(), 200);
        return {width, heightForWidth(width)};
    }
    // A minimum width of 0 lets the sharing form shrink; the fixed form holds its full width.
    QSize minimumSizeHint() const override { return {m_fixed ? sizeHint().width() : 0, heightForWidth(width())}; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        m_grid.layout(columnFor(width()));
        const QColor secondary = palette().color(QPalette::PlaceholderText);
        const QColor base = blended(withOpacity(palette().color(QPalette::Mid), 0.35), palette().color(QPalette::Base));
        const QColor line = blended(withOpacity(secondary, 0.22), base);
        const QColor header = blended(withOpacity(secondary, 0.16), base);
        const QColor alternate = blended(withOpacity(secondary, 0.05), base);
        const QRectF clip = event->rect();
        // The whole area takes the line colour first, and the cells then cover all but the gaps,
        // so no line is drawn on its own.
        painter.fillRect(rect(), line);
        const qreal column = m_grid.columnWidth();
        const auto& tops = m_grid.rowTops();
        const auto& heights = m_grid.rowHeights();
        // Rows run from top to bottom, so the first one below the clip ends the loop, while those
        // above it are only skipped.
        for (size_t row = 0; row < tops.size(); ++row) {
            if (tops[row] > clip.bottom())
                break;
            if (tops[row] + heights[row] < clip.top())
                continue;
            // Row 0 is the header; after it odd rows take the base colour and even rows the
            // alternate one.
            const QColor fill = row == 0 ? header : row % 2 == 0 ? alternate : base;
            // Each cell stops one unit short of the next to show the line between them, except the
            // last, which reaches the edge.
            for (int c = 0; c < m_grid.columns(); ++c)
                painter.fillRect(QRectF(c * column, tops[row], column - (c + 1 < m_grid.columns() ? 1 : 0), heights[row]), fill);
        }
        m_grid.paintText(painter, QPointF(0, 0), clip, palette().color(QPalette::Text));
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_grid.layout(columnFor(width()));
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        setCursor(linkAt(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            if (const auto link = linkAt(event->position()))
                openAllowedLink(*link);
    }

private:
    // Painting, height and link lookup all take their column width from here, so they agree: four
    // columns in 600 get 150 each. A table without columns falls back to the fixed width, which
    // avoids dividing by zero.
    qreal columnFor(int width) const
    {
        if (m_fixed || m_grid.columns() == 0)
            return MarkdownTableView::columnWidth;
        return qreal(std::max(width, 1)) / m_grid.columns();
    }

    std::optional<QString> linkAt(QPointF point) const
    {
        m_grid.layout(columnFor(width()));
        return m_grid.linkAt(point);
    }

    // Mutable because const link lookup lays the grid out again first.
    mutable TableGrid m_grid;
    bool m_fixed = false;
};

MarkdownTableView::MarkdownTableView(MarkdownParsing::MDTable table, QWidget* parent)
    : QWidget(parent)
    , m_table(std::move(table))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    rebuild();
}

bool MarkdownTableView::fits() const
{
    const int n = MarkdownParsing::columnCount(m_table.header, m_table.rows);
    // Four columns need 528: at 527 each would get 131.75, so the grid scrolls. Until a width has
    // been offered, only tables of fewer than three columns count as fitting.
    if (m_available > 0)
        return n == 0 || m_available / n >= columnWidth;
    return n < 3;
}

void MarkdownTableView::offerWidth(double width)
{
    // The comparison is with the last recorded width, so small steps add up: from 300, 300.4 is
    // ignored but 300.8 is taken.
    if (width <= 0 || std::abs(width - m_available) <= 0.5)
        return;
    m_available = width;
    if (fits() != m_builtFitting)
        rebuild();
}

void MarkdownTableView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    offerWidth(event->size().width());
}

void MarkdownTableView::rebuild()
{
    // This can run inside a resize event, so the old content leaves the layout and is hidden at
    // once but deleted later, from the event loop.
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    // Must be set before the grid is made, since makeGrid reads it to choose fixed or shared
    // columns.
    m_builtFitting = fits();
    QWidget* grid = makeGrid();
    if (m_builtFitting) {
        m_content = grid;
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(grid);
        scroll->setWidgetResizable(false);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With the vertical bar off, the area must be as tall as the grid, plus some room for the
        // horizontal bar. The grid already has its final height, because fixed columns set its
        // size on construction.
        scroll->setMinimumHeight(grid->height() + 12);
        m_content = scroll;
    }
    layout()->addWidget(m_content);
}

QWidget* MarkdownTableView::makeGrid()
{
    return new GridView(m_table, !m_builtFitting, this);
}

void MarkdownTableView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The half-pixel inset centres the one-unit pen inside the widget's edge, so the border is not
    // cut off.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(frame, withOpacity(palette().color(QPalette::Mid), 0.35));
    painter.setPen(QPen(withOpacity(palette().color(QPalette::PlaceholderText), 0.22), 1));
    painter.drawPath(frame);
}

} // namespace wyvra
