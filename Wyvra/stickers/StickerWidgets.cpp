/*
 * Draws three controls by hand with QPainter and turns mouse and key input on the segmented one
 * into a callback. Owners pass functions at construction: the button asks its function for the
 * fill on each paint, the picker calls its function after the user has picked. Colours are chosen
 * while painting, so a repaint is enough to follow a change of appearance. Both functions are
 * called without a test for emptiness, so a real one has to be given.
 */
#include "Wyvra/stickers/StickerWidgets.h"

#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace wyvra::stickers {

FilledButton::FilledButton(const QString& symbol, const QString& title, std::function<QColor()> fill, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_fill(std::move(fill))
{
    setText(title);
    setAccessibleName(title);
    setFont(ui::font(ui::TextStyle::headline));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The 28 is side room for the content; paintEvent keeps back only 20, so at this width the title
// has 8 to spare and is not elided. A line height of 20 with the default padding of 14 gives a
// height of 48.
QSize FilledButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + (m_symbol.isEmpty() ? 0 : metrics.height() + 8) + 28,
            metrics.height() + 2 * m_padding};
}

// Lets a layout squeeze the button below the width of its title, down to three line heights;
// paintEvent then elides the title.
QSize FilledButton::minimumSizeHint() const
{
    return {QFontMetrics(font()).height() * 3, sizeHint().height()};
}

void FilledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_fill();
    if (isDown())
        fill = fill.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 2));
        painter.setBrush(Qt::NoBrush);
        // The outline is 2 wide and centred on its path, so an inset of 1 keeps it inside the
        // widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
    }
    const QFontMetrics metrics(font());
    const int symbolSize = m_symbol.isEmpty() ? 0 : metrics.height();
    const int gap = m_symbol.isEmpty() ? 0 : 8;
    // In a button 200 wide with a line height of 20, 200 - 20 - 8 - 20 leaves 152 for the title. A
    // title of 100 then makes total 128 and left 36, and the text starts at 64. The max keeps a
    // very narrow button from getting a negative width.
    const int available = std::max(0, width() - symbolSize - gap - 20);
    const int textWidth = std::min(metrics.horizontalAdvance(text()), available);
    const int total = symbolSize + gap + textWidth;
    const int left = (width() - total) / 2;
    if (!m_symbol.isEmpty())
        paintSymbol(painter, QRectF(left, (height() - symbolSize) / 2.0, symbolSize, symbolSize), m_symbol, Qt::white);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(left + symbolSize + gap, 0, available, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(text(), Qt::ElideRight, available));
}

SegmentedPicker::SegmentedPicker(QStringList titles, std::function<void(int)> choose, QWidget* parent)
    : QWidget(parent)
    , m_titles(std::move(titles))
    , m_choose(std::move(choose))
{
    setFocusPolicy(Qt::StrongFocus);
    setFont(ui::font(ui::TextStyle::subheadline));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_titles.join(u", "));
}

// Does not call m_choose, so an owner can set the segment without being called back. The index is
// not checked; one outside the titles leaves no segment raised.
void SegmentedPicker::setSelected(int index)
{
    m_selected = index;
    update();
}

QSize SegmentedPicker::sizeHint() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& title : m_titles)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    // At this size paintEvent elides at widest + 16, which leaves room for the wider semi-bold
    // face of the selected title.
    return {int(m_titles.size()) * (widest + 24), metrics.height() + 12};
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colors = ui::SystemColors::current();
    const bool dark = ui::ColorScheme::shared().isDark();
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? QColor(118, 118, 128, 61) : QColor(118, 118, 128, 31));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    // Fractional, so that the segments fill the width without a rest; the max avoids a division by
    // zero when there are no titles.
    const double part = double(width()) / std::max<qsizetype>(1, m_titles.size());
    for (int i = 0; i < m_titles.size(); ++i) {
        const QRectF segment(i * part, 0, part, height());
        if (i == m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(dark ? QColor(99, 99, 102) : QColor(Qt::white));
            painter.drawRoundedRect(segment.adjusted(2, 2, -2, -2), 7, 7);
        }
        QFont face = font();
        face.setWeight(i == m_selected ? QFont::DemiBold : QFont::Normal);
        painter.setFont(face);
        painter.setPen(colors.label);
        painter.drawText(segment, Qt::AlignCenter, QFontMetrics(face).elidedText(m_titles[i], Qt::ElideRight, int(part) - 8));
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    }
}

void SegmentedPicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_titles.isEmpty() || !rect().contains(event->position().toPoint()))
        return;
    // With three titles over a width of 300, x = 150 gives 1.5 and so segment 1. The clamp keeps
    // the index inside the list at the edges.
    const int index = std::clamp(int(event->position().x() * m_titles.size() / std::max(1, width())), 0, int(m_titles.size()) - 1);
    setSelected(index);
    // Called after setSelected, so selected() already gives the new index inside the callback.
    // Clicking the current segment calls it again.
    m_choose(index);
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    const int next = m_selected + step;
    // The arrows stop at the first and last title instead of wrapping; a key that moves nothing
    // goes to the base class, which lets the parent have it.
    if (step == 0 || next < 0 || next >= m_titles.size()) {
        QWidget::keyPressEvent(event);
        return;
    }
    setSelected(next);
    m_choose(next);
}

Card::Card(qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::SystemColors::current().secondaryGroupedBackground);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

} // namespace wyvra::stickers
