/*
 * Lays out and paints the row of the reply in progress. height() chooses between the image bubble,
 * the typing dots and the markdown text, and stores the bubble, text and dirty rectangles; paint()
 * draws from those stored rectangles and measures nothing. So height() has to run after a change
 * of text, mode or width and before the next paint().
 */
#include "Wyvra/assistant/StreamingBubble.h"

#include "Wyvra/assistant/ChatBubble.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace wyvra {

namespace {

constexpr qreal liveRadius = 18;

QString generatingText()
{
    return QCoreApplication::translate("StreamingBubble", "Generating image…");
}

} // namespace

void StreamingBubble::setText(const QString& text)
{
    const bool dark = ui::ColorScheme::shared().isDark();
    // m_styled lets the first call through even when its text is empty and the scheme light, which
    // would otherwise match the initial members and leave the layout unstyled.
    if (text == m_text && m_styled && dark == m_dark)
        return;
    m_text = text;
    m_dark = dark;
    m_styled = true;
    const auto& colors = ui::SystemColors::current();
    m_markdown.setMarkdown(text, {RichFont{}, colors.label, colors.secondaryLabel, dark});
}

qreal StreamingBubble::height(qreal paneWidth, qreal rowWidth)
{
    if (m_image) {
        const QFontMetricsF metrics(ui::font(ui::TextStyle::subheadline));
        // From the left: 14 of padding, the 16 wide spinner, a gap of 8, the text, 14 of padding.
        // paint() repeats these numbers, so change both together.
        m_bubbleRect = QRectF(0, 0, 14 + 16 + 8 + metrics.horizontalAdvance(generatingText()) + 14,
                              std::max<qreal>(metrics.height(), 16) + 24);
        m_dirty = m_bubbleRect;
        return m_bubbleRect.height();
    }
    const QRectF before = m_bubbleRect;
    const qreal height = layoutRows(paneWidth, rowWidth);
    if (before.width() != m_bubbleRect.width() || m_text.isEmpty() || before.isEmpty())
        m_dirty = QRectF(0, 0, rowWidth, height);
    else
        m_dirty = QRectF(0, m_textRect.top() + m_markdown.changedTop() - 2, rowWidth, height);
    return height;
}

qreal StreamingBubble::layoutRows(qreal paneWidth, qreal rowWidth)
{
    const qreal left = ChatBubble::avatarSize + ChatBubble::rowSpacing;
    // The floor of 40 still leaves 8 for text in a very narrow row, once the bubble's 32 of side
    // padding is taken off.
    const qreal column = std::max<qreal>(40, std::min(ChatBubble::columnLimit(paneWidth), rowWidth - left));
    if (m_text.isEmpty()) {
        // Three dots of 6 with gaps of 4 between paddings of 16 make 58; the step of 10 in paint()
        // is one dot plus one gap.
        m_bubbleRect = QRectF(left, 0, 16 + 3 * 6 + 2 * 4 + 16, 6 + 28);
        m_textRect = {};
    } else {
        setText(m_text); // the scheme may have changed
        const qreal textWidth = m_markdown.naturalWidth(column - 32);
        const qreal textHeight = m_markdown.heightForWidth(textWidth);
        m_bubbleRect = QRectF(left, 0, textWidth + 32, textHeight + 24);
        m_textRect = m_bubbleRect.adjusted(16, 12, -16, -12);
    }
    return std::max(m_bubbleRect.height(), ChatBubble::avatarSize);
}

void StreamingBubble::paint(QPainter& painter, QPointF origin, const QRectF& clip, int phase)
{
    const auto& colors = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = ui::roundedRect(m_bubbleRect, liveRadius);
    ui::fillPathInBands(painter, shape, colors.secondaryGroupedBackground);
    if (m_image) {
        const QRectF spinner(m_bubbleRect.left() + 14, m_bubbleRect.center().y() - 8, 16, 16);
        ui::paintSpinner(painter, spinner, accent, phase % 12);
        painter.setPen(accent);
        painter.setFont(ui::font(ui::TextStyle::subheadline));
        painter.drawText(m_bubbleRect.adjusted(14 + 16 + 8, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, generatingText());
        painter.restore();
        return;
    }
    ChatBubble::paintAssistantAvatar(painter, {0, 0});
    if (m_text.isEmpty()) {
        painter.setPen(Qt::NoPen);
        for (int dot = 0; dot < 3; ++dot) {
            painter.setBrush(withOpacity(accent, dot == phase % 3 ? 1.0 : 0.3));
            painter.drawEllipse(QRectF(m_bubbleRect.left() + 16 + dot * 10, m_bubbleRect.center().y() - 3, 6, 6));
        }
    } else {
        // A pen 1 wide is centred on its path, so the inset of 0.5 keeps the outline within the
        // bubble's rectangle.
        ui::strokePathInBands(painter, ui::roundedRect(m_bubbleRect.adjusted(0.5, 0.5, -0.5, -0.5), liveRadius),
                              QPen(withOpacity(accent, 0.35), 1));
        // The painter is already moved to `origin`, so the clip is shifted back to the row's own
        // coordinates.
        m_markdown.paint(painter, m_textRect.topLeft(), clip.translated(-origin));
    }
    painter.restore();
}

} // namespace wyvra
