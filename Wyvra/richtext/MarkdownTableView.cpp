#include "Wyvra/richtext/MarkdownTableView.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/richtext/StyledTextView.h"
#include "Wyvra/ui/Opacity.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wyvra {

namespace {

// A cell's background over the table's: opaque, so that the grid lines show only between cells.
QColor blended(const QColor& over, const QColor& under)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)), float(over.greenF() * a + under.greenF() * (1 - a)),
                            float(over.blueF() * a + under.blueF() * (1 - a)));
}

Qt::Alignment alignmentOf(MarkdownParsing::MDAlignment alignment)
{
    switch (alignment) {
    case MarkdownParsing::MDAlignment::center: return Qt::AlignHCenter;
    case MarkdownParsing::MDAlignment::trailing: return Qt::AlignTrailing;
    case MarkdownParsing::MDAlignment::leading: break;
    }
    return Qt::AlignLeading;
}

} // namespace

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
    if (m_available > 0)
        return n == 0 || m_available / n >= columnWidth;
    return n < 3;
}

void MarkdownTableView::offerWidth(double width)
{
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
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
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
        grid->adjustSize();
        scroll->setMinimumHeight(grid->sizeHint().height() + 12);
        m_content = scroll;
    }
    layout()->addWidget(m_content);
}

QWidget* MarkdownTableView::makeGrid()
{
    const int n = MarkdownParsing::columnCount(m_table.header, m_table.rows);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QColor base = blended(withOpacity(palette().color(QPalette::Mid), 0.35), palette().color(QPalette::Base));
    const QColor line = blended(withOpacity(secondary, 0.22), base);

    auto* grid = new QWidget;
    grid->setAutoFillBackground(true);
    QPalette gridPalette = grid->palette();
    gridPalette.setColor(QPalette::Window, line);
    grid->setPalette(gridPalette);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);

    RichFont footnote = MarkdownText::bodyFont();
    footnote.pointSize = 13;
    auto addRow = [&](const QStringList& cells, int row, const QColor& background, bool header) {
        for (int j = 0; j < n; ++j) {
            auto* cell = new QWidget(grid);
            cell->setAutoFillBackground(true);
            QPalette cellPalette = cell->palette();
            cellPalette.setColor(QPalette::Window, background);
            cell->setPalette(cellPalette);
            auto* cellLayout = new QVBoxLayout(cell);
            cellLayout->setContentsMargins(13, 11, 13, 11);
            const RichFont font = header ? MarkdownParsing::boldFont(footnote) : footnote;
            auto* text = new StyledTextView(MarkdownText::styledText(j < cells.size() ? cells[j] : QString(), font), cell);
            text->setAlignment(alignmentOf(j < m_table.alignments.size() ? m_table.alignments[j]
                                                                         : MarkdownParsing::MDAlignment::leading));
            cellLayout->addWidget(text);
            if (!m_builtFitting)
                cell->setFixedWidth(int(columnWidth));
            layout->addWidget(cell, row, j);
        }
    };
    int row = 0;
    if (!m_table.header.isEmpty())
        addRow(m_table.header, row++, blended(withOpacity(secondary, 0.16), base), true);
    for (qsizetype i = 0; i < m_table.rows.size(); ++i)
        addRow(m_table.rows[i], row++, i % 2 ? blended(withOpacity(secondary, 0.05), base) : base, false);
    for (int j = 0; j < n; ++j)
        layout->setColumnStretch(j, m_builtFitting ? 1 : 0);
    return grid;
}

void MarkdownTableView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(frame, withOpacity(palette().color(QPalette::Mid), 0.35));
    painter.setPen(QPen(withOpacity(palette().color(QPalette::PlaceholderText), 0.22), 1));
    painter.drawPath(frame);
}

} // namespace wyvra
