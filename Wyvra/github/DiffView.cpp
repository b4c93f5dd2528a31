/*
 * Draws a parsed diff as rows of fixed-pitch text, with finding bubbles under the rows they belong
 * to and the unplaced ones in a list at the bottom. The constructor parses the patch, places the
 * findings and measures the rows once; after that everything depends on the width. Size queries,
 * hit rectangles, resizing and painting all go through layoutFor, which keeps one layout for the
 * last width asked for, so they agree on the positions. From top to bottom come the rows with
 * their bubbles, the horizontal scroll bar if a row is too wide, then the other findings. Only the
 * rows and the bubbles among them scroll sideways.
 */
#include "Wyvra/github/DiffView.h"

#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using github::DiffLine;

constexpr qreal rowInsetH = 8;
constexpr qreal rowInsetV = 2;
// The bubble metrics are read both when heights are computed and when bubbles are painted, so a
// change here moves both together.
constexpr qreal bubbleOuterH = 8;
constexpr qreal bubbleOuterV = 6;
constexpr qreal bubblePad = 10;
constexpr qreal bubbleSpacing = 8;
constexpr qreal iconSize = 14;
constexpr int tabWidth = 8;

// The constructor makes this the widget's own font, and measuring and painting read it back
// through font(), so a later font change is followed.
QFont lineFont()
{
    // The caption's size (the text styles give sizes in pixels) in the desktop's fixed-pitch face.
    QFont font = ui::font(ui::TextStyle::caption);
    font.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont labelFont()
{
    return ui::font(ui::TextStyle::caption2, QFont::DemiBold);
}

QFont messageFont()
{
    return ui::font(ui::TextStyle::caption);
}

// iOS's secondarySystemBackground: a light grey on white, a dark grey on black.
QColor diffBackground()
{
    const auto& colours = ui::SystemColors::current();
    return ui::ColorScheme::shared().isDark() ? colours.secondaryGroupedBackground : colours.groupedBackground;
}

QColor yellow()
{
    return Color::fromHex(ui::ColorScheme::shared().isDark() ? u"FFD60A" : u"FFCC00");
}

// A message wrapped at word boundaries (anywhere in a word longer than the width).
QTextLayout* wrapped(QTextLayout& layout, qreal width)
{
    // Breaking inside a long word keeps a path or identifier from running out of a narrow bubble.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Qt needs a positive width to make progress; the floor of 1 covers a bubble narrower than
        // its padding and icon.
        line.setLineWidth(std::max<qreal>(width, 1));
        // Lines are stacked by hand, because QTextLayout leaves the position of each line to its
        // caller.
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return &layout;
}

// Wraps exactly as paintBubble does, so the height reserved here fits the text drawn later.
// Rounding up keeps the last line from being cut by a fraction of a pixel.
qreal wrappedHeight(const QString& text, const QFont& font, qreal width)
{
    QTextLayout layout(text, font);
    wrapped(layout, width);
    return std::ceil(layout.boundingRect().height());
}

bool isAscii(QStringView text)
{
    // A tab is ASCII too, but it is refused because its width depends on the column where it
    // stands, from 1 to 8 cells.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128 && c.unicode() != u'\t'; });
}

} // namespace

DiffView::DiffView(QString patch, QList<Finding> findings, QWidget* parent)
    : QWidget(parent), m_patch(std::move(patch)), m_findings(std::move(findings)), m_bar(new QScrollBar(Qt::Horizontal, this))
{
    setObjectName(u"diffView"_s);
    // Set before measureRows, which takes its metrics from font(). The row measuring below is
    // still needed after this, since the lines are parsed only later.
    setFont(lineFont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The lines give their text by reading it out of m_patch, so m_patch must stay as it was when
    // parsed.
    m_lines = github::parseDiff(m_patch);
    m_placement = github::placeFindings(m_lines, m_findings);
    measureRows();
    m_bar->hide();
    // Scrolling changes no geometry; paintEvent reads the bar's value, so a repaint is enough.
    connect(m_bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
}

// Gives the text as it is painted, and measureRows measures the same string for lines that are not
// plain ASCII. An empty line becomes one space, matching the single advance it is given as width.
QString DiffView::shownText(const DiffLine& line) const
{
    const QStringView text = line.text(m_patch);
    if (text.isEmpty())
        return u" "_s;
    if (!text.contains(u'\t'))
        return text.toString();
    QString expanded;
    expanded.reserve(text.size() + tabWidth);
    for (const QChar c : text) {
        // Fills up to the next multiple of 8 in the expanded text: after "ab" a tab adds 8 - 2 = 6
        // spaces, and at column 8 it adds a full 8. Columns are counted in UTF-16 units.
        if (c == u'\t')
            expanded.append(QString(tabWidth - expanded.size() % tabWidth, u' '));
        else
            expanded.append(c);
    }
    return expanded;
}

// Must run again whenever the font changes, as row height, row widths and the widest row all come
// from it. None of them depends on the widget's width, so resizing does not need it.
void DiffView::measureRows()
{
    const QFontMetricsF metrics(font());
    m_lineHeight = std::ceil(metrics.height()) + 2 * rowInsetV;
    // A fixed-pitch font: a line of plain ASCII is as wide as its characters; only the others
    // (tabs, wide or combining characters) are measured.
    const qreal advance = metrics.horizontalAdvance(u'0');
    m_rowWidth.resize(m_lines.size());
    m_widest = 0;
    for (size_t row = 0; row < m_lines.size(); ++row) {
        const QStringView text = m_lines[row].text(m_patch);
        const qreal textWidth = text.isEmpty() ? advance
                                : isAscii(text) ? advance * qreal(text.size())
                                                : metrics.horizontalAdvance(shownText(m_lines[row]));
        m_rowWidth[row] = std::ceil(textWidth) + 2 * rowInsetH;
        m_widest = std::max(m_widest, m_rowWidth[row]);
    }
}

// The floor of 60 applies below a widget width of 76: at 300 the result is 284, at 50 it is 60.
qreal DiffView::bubbleWidth(int width) const
{
    return std::max<qreal>(width - 2 * bubbleOuterH, 60);
}

// Takes the width without the outer margins but returns a height that includes them. For a width
// of 284 the text gets 284 - 20 - 14 - 8 = 242. The gap of 2 between label and message is repeated
// in paintBubble.
qreal DiffView::bubbleHeightAt(const Finding& finding, qreal width) const
{
    const qreal textWidth = width - 2 * bubblePad - iconSize - bubbleSpacing;
    const qreal label = QFontMetricsF(labelFont()).height();
    const qreal message = wrappedHeight(finding.message, messageFont(), textWidth);
    return std::max(iconSize, label + 2 + message) + 2 * bubblePad + 2 * bubbleOuterV;
}

// Computes every vertical position for one width and stores the result in m_layout. Wrapping text
// is the costly part, so bubble heights are also kept per bubble width for up to four widths,
// which helps when a parent tries several widths in turn.
void DiffView::layOut(int width) const
{
    Layout layout;
    layout.width = width;
    const qreal bubbles = bubbleWidth(width);
    const int key = int(std::lround(bubbles));
    const auto cached = std::find_if(m_bubbleHeights.begin(), m_bubbleHeights.end(),
                                     [key](const auto& entry) { return entry.first == key; });
    if (cached != m_bubbleHeights.end()) {
        layout.bubbleHeight = cached->second;
    } else {
        // -1 marks a height not yet computed; heightOf fills it on first use, so a finding shown
        // in several places is wrapped only once.
        layout.bubbleHeight.assign(m_findings.size(), -1);
    }
    const auto heightOf = [&](qsizetype index) {
        if (layout.bubbleHeight[index] < 0)
            layout.bubbleHeight[index] = bubbleHeightAt(m_findings[index], bubbles);
        return layout.bubbleHeight[index];
    };
    // One entry more than there are rows: the last holds the bottom of the rows. A row's bubbles
    // lie between its own top and the next one, so with a line height of 20 and a 50 high bubble
    // under row 0, row 1 starts at 70.
    layout.rowTop.resize(m_lines.size() + 1);
    qreal y = 0;
    for (size_t row = 0; row < m_lines.size(); ++row) {
        layout.rowTop[row] = y;
        y += m_lineHeight;
        for (const qsizetype index : m_placement.underRow[row])
            y += heightOf(index);
    }
    layout.rowTop[m_lines.size()] = y;
    layout.rowsHeight = y;
    // The same test as in resizeEvent, so space is reserved exactly when the bar is shown.
    layout.barHeight = m_widest > width ? m_bar->sizeHint().height() : 0;
    if (!m_placement.others.empty()) {
        // The caption (8 above it), then each bubble, 4 apart, and 4 below the lot.
        qreal others = 8 + QFontMetricsF(labelFont()).height();
        for (const qsizetype index : m_placement.others)
            others += 4 + heightOf(index);
        // With a caption 15 high and two bubbles of 50 this gives 8 + 15 + 54 + 54 + 4 = 135.
        // paintEvent and bubbleRects step through the same gaps and must change along with it.
        layout.othersHeight = others + 4;
    }
    layout.total = layout.rowsHeight + layout.barHeight + layout.othersHeight;
    if (cached != m_bubbleHeights.end()) {
        cached->second = layout.bubbleHeight;
    } else {
        // The entry added first is dropped, regardless of which was used last.
        if (m_bubbleHeights.size() >= 4)
            m_bubbleHeights.erase(m_bubbleHeights.begin());
        m_bubbleHeights.emplace_back(key, layout.bubbleHeight);
    }
    m_layout = std::move(layout);
}

// The reference is to the shared m_layout, so a later call with another width overwrites what it
// shows. Finish with one width before asking for the next.
const DiffView::Layout& DiffView::layoutFor(int width) const
{
    if (m_layout.width != width)
        layOut(width);
    return m_layout;
}

int DiffView::heightForWidth(int width) const
{
    return int(std::ceil(layoutFor(width).total));
}

QSize DiffView::sizeHint() const
{
    const int width = std::max(320, this->width());
    return {width, heightForWidth(width)};
}

QSize DiffView::minimumSizeHint() const
{
    return {120, int(m_lineHeight)};
}

// In unscrolled coordinates: the bar's value is not subtracted, and bubbles under the row are left
// out. A row outside the diff gives an empty rectangle.
QRectF DiffView::rowRect(qsizetype row) const
{
    if (row < 0 || row >= qsizetype(m_lines.size()))
        return {};
    const Layout& layout = layoutFor(width());
    return {0, layout.rowTop[row], m_rowWidth[row], m_lineHeight};
}

// Returns one rectangle for each place the finding appears, outer margins included and without the
// sideways scroll. An index out of range gives an empty list.
QList<QRectF> DiffView::bubbleRects(qsizetype index) const
{
    QList<QRectF> rects;
    const Layout& layout = layoutFor(width());
    if (index < 0 || index >= m_findings.size())
        return rects;
    const qreal w = bubbleWidth(width()) + 2 * bubbleOuterH;
    for (size_t row = 0; row < m_lines.size(); ++row) {
        qreal y = layout.rowTop[row] + m_lineHeight;
        for (const qsizetype under : m_placement.underRow[row]) {
            // Bubbles of other findings are still added to y, since those under the same row are
            // stacked in order.
            if (under == index)
                rects.append(QRectF(0, y, w, layout.bubbleHeight[under]));
            y += layout.bubbleHeight[under];
        }
    }
    qreal y = layout.rowsHeight + layout.barHeight + 8 + QFontMetricsF(labelFont()).height();
    for (const qsizetype other : m_placement.others) {
        y += 4;
        if (other == index)
            rects.append(QRectF(0, y, w, layout.bubbleHeight[other]));
        y += layout.bubbleHeight[other];
    }
    return rects;
}

// Capitalises each word and lowers the rest: "CODE-SMELL" becomes "Code-Smell". A digit also
// starts a word, so "2fa" stays "2fa".
QString DiffView::severityLabel(const QString& severity)
{
    QString label = severity.toLower();
    bool wordStart = true;
    for (QChar& c : label) {
        if (wordStart && c.isLetter())
            c = c.toUpper();
        wordStart = !c.isLetterOrNumber();
    }
    return label;
}

// The match is exact and case-sensitive, and an unknown severity falls back to the info symbol.
// severityColor tests the same names and falls back to blue.
QString DiffView::severitySymbol(const QString& severity)
{
    if (severity == u"security"_s)
        return u"lock.trianglebadge.exclamationmark.fill"_s;
    if (severity == u"bug"_s)
        return u"ladybug.fill"_s;
    if (severity == u"warning"_s)
        return u"exclamationmark.triangle.fill"_s;
    return u"info.circle.fill"_s;
}

QColor DiffView::severityColor(const QString& severity)
{
    const auto& colours = ui::SystemColors::current();
    if (severity == u"security"_s)
        return colours.red;
    if (severity == u"bug"_s)
        return colours.orange;
    if (severity == u"warning"_s)
        return yellow();
    return colours.blue;
}

// Expects the outer rectangle, margins included, with the height from bubbleHeightAt; it takes off
// the same margins, padding and icon space before wrapping the message again.
void DiffView::paintBubble(QPainter& painter, const Finding& finding, const QRectF& outer) const
{
    const QRectF box = outer.adjusted(bubbleOuterH, bubbleOuterV, -bubbleOuterH, -bubbleOuterV);
    const QColor colour = severityColor(finding.severity);
    painter.fillPath(ui::roundedRect(box, 8), withOpacity(colour, 0.12));
    const QRectF inner = box.adjusted(bubblePad, bubblePad, -bubblePad, -bubblePad);
    paintSymbol(painter, QRectF(inner.topLeft(), QSizeF(iconSize, iconSize)), severitySymbol(finding.severity), colour);
    const qreal textLeft = inner.left() + iconSize + bubbleSpacing;
    const qreal textWidth = inner.right() - textLeft;
    const QFont label = labelFont();
    painter.setFont(label);
    painter.setPen(colour);
    const qreal labelHeight = QFontMetricsF(label).height();
    painter.drawText(QRectF(textLeft, inner.top(), textWidth, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     severityLabel(finding.severity));
    QTextLayout message(finding.message, messageFont());
    wrapped(message, textWidth);
    painter.setPen(ui::SystemColors::current().label);
    message.draw(&painter, QPointF(textLeft, inner.top() + labelHeight + 2));
}

void DiffView::paintEvent(QPaintEvent* event)
{
    const Layout& layout = layoutFor(width());
    const auto& colours = ui::SystemColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = ui::roundedRect(QRectF(rect()), 10);
    painter.setClipPath(shape);
    painter.fillRect(event->rect(), diffBackground());

    // A hidden bar can still hold an old value, so it counts only while visible.
    const qreal shift = m_bar->isVisible() ? m_bar->value() : 0;
    // Cutting the exposed area at rowsHeight keeps rows from being painted over the bar or the
    // other findings.
    const QRectF exposed = QRectF(event->rect()).intersected(QRectF(0, 0, width(), layout.rowsHeight));
    if (!exposed.isEmpty() && !m_lines.empty()) {
        painter.save();
        painter.setClipRect(exposed, Qt::IntersectClip);
        // Indexed by the numeric value of DiffLine::Kind, so the order must follow that
        // enumeration and a new kind needs an entry here.
        const QColor tints[] = {withOpacity(colours.green, 0.15), withOpacity(colours.red, 0.12), QColor(Qt::transparent),
                                withOpacity(colours.blue, 0.08)};
        const QFont mono = font();
        const QFontMetricsF metrics(mono);
        const qreal bubbles = bubbleWidth(width());
        // Finds the first row starting below the exposed top, then steps back one, since the row
        // before it or its bubbles may reach into view. With tops 0, 20 and 40 and an exposed top
        // of 25, the search stops at 40 and painting starts with row 1. The closing entry of
        // rowTop is no row and is left out of the search.
        auto first = std::upper_bound(layout.rowTop.begin(), layout.rowTop.end() - 1, exposed.top());
        size_t row = first == layout.rowTop.begin() ? 0 : size_t(first - layout.rowTop.begin() - 1);
        for (; row < m_lines.size() && layout.rowTop[row] < exposed.bottom(); ++row) {
            const DiffLine& line = m_lines[row];
            const QRectF box(-shift, layout.rowTop[row], m_rowWidth[row], m_lineHeight);
            const QColor tint = tints[int(line.kind)];
            if (tint.alpha() > 0)
                painter.fillRect(box, tint);
            painter.setFont(mono);
            painter.setPen(line.kind == DiffLine::Kind::hunk ? colours.secondaryLabel : colours.label);
            // drawText with a point places the baseline there, hence the ascent added to the row's
            // top.
            painter.drawText(QPointF(box.left() + rowInsetH, box.top() + rowInsetV + metrics.ascent()), shownText(line));
            qreal y = box.bottom();
            for (const qsizetype index : m_placement.underRow[row]) {
                const qreal h = layout.bubbleHeight[index];
                // Tested for each bubble, because a tall stack under one row may be only partly
                // exposed and laying out messages is costly.
                if (y < exposed.bottom() && y + h > exposed.top())
                    paintBubble(painter, m_findings[index], QRectF(-shift, y, bubbles + 2 * bubbleOuterH, h));
                y += h;
            }
        }
        painter.restore();
    }
    if (!m_placement.others.empty()) {
        qreal y = layout.rowsHeight + layout.barHeight + 8;
        const QFont caption = labelFont();
        const qreal captionHeight = QFontMetricsF(caption).height();
        painter.setFont(caption);
        painter.setPen(colours.secondaryLabel);
        painter.drawText(QRectF(rowInsetH, y, width() - 2 * rowInsetH, captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         tr("Other findings"));
        y += captionHeight;
        for (const qsizetype index : m_placement.others) {
            y += 4;
            const qreal h = layout.bubbleHeight[index];
            // QRect::bottom() is the last pixel inside the rectangle, so 1 is added to get its
            // edge.
            if (y < event->rect().bottom() + 1 && y + h > event->rect().top())
                paintBubble(painter, m_findings[index], QRectF(0, y, width(), h));
            y += h;
        }
    }
}

void DiffView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const Layout& layout = layoutFor(width());
    // The bar sits right under the rows and its range is the overhang: a widest row of 1000 in a
    // width of 600 scrolls from 0 to 400. A single step is four characters.
    const bool sideways = m_widest > width();
    m_bar->setVisible(sideways);
    if (sideways) {
        m_bar->setGeometry(0, int(layout.rowsHeight), width(), int(layout.barHeight));
        m_bar->setRange(0, int(std::ceil(m_widest - width())));
        m_bar->setPageStep(width());
        m_bar->setSingleStep(int(QFontMetricsF(font()).horizontalAdvance(u'0') * 4));
    }
}

// A wheel event with any horizontal part goes whole to the bar; the others take QWidget's default
// path, which ignores them so that they reach the parent.
bool DiffView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        // Sideways wheels move the rows; up and down belongs to the page around.
        if (m_bar->isVisible() && static_cast<QWheelEvent*>(event)->angleDelta().x() != 0)
            return QApplication::sendEvent(m_bar, event);
        break;
    case QEvent::FontChange:
        measureRows();
        // No real width equals -1, so the next layoutFor computes afresh. The row widths, this
        // layout and the bubble heights are all renewed before the parent is told to ask for the
        // size again.
        m_layout.width = -1;
        m_bubbleHeights.clear();
        updateGeometry();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace wyvra
