/*
 * Measures, draws and hit-tests one chat message. height() styles the markdown and runs layout()
 * when a width or an input has changed; layout() stores rectangles relative to the row's top left
 * corner, and paint() and hitTest() read those same rectangles. So height() has to run before
 * either of them. setMessage() voids the cached state by emptying m_themeKey and setting
 * m_paneWidth to -1, and the next height() builds it again.
 */
#include "Wyvra/assistant/ChatBubble.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Counted.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The fixed context lets these free functions share one set of translations under the name
// "ChatBubble".
QString bubbleText(const char* text)
{
    return QCoreApplication::translate("ChatBubble", text);
}

constexpr qreal bubblePadH = 16;
constexpr qreal bubblePadV = 12;
constexpr qreal bubbleRadius = 18;
constexpr qreal columnSpacing = 8;
constexpr qreal imageMaxWidth = 260;
constexpr qreal actionIcon = 14;
constexpr qreal reviewCardWidth = 340;

bool isDarkScheme()
{
    return ui::ColorScheme::shared().isDark();
}

QFont caption(QFont::Weight weight = QFont::Normal)
{
    return ui::font(ui::TextStyle::caption, weight);
}

} // namespace

// The widest a message column may be. A pane of 400 gives 340 and one of 1000 gives 820; zero or
// less means the pane's width is not known, and then only the row limits the column.
qreal ChatBubble::columnLimit(qreal paneWidth)
{
    if (paneWidth <= 0)
        return std::numeric_limits<qreal>::max();
    return paneWidth < 500 ? paneWidth * 0.85 : paneWidth * 0.82;
}

void ChatBubble::paintAssistantAvatar(QPainter& painter, QPointF topLeft)
{
    // No avatar picture of its own: the sparkles on a faint accent circle.
    const QColor accent = BrandTheme::accent();
    const QRectF circle(topLeft, QSizeF(avatarSize, avatarSize));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent, 0.12));
    // In narrow bands: a round fill has spans enough for the raster engine to hand it to the pool.
    ui::paintInBands(painter, circle.adjusted(-1, -1, 1, 1), [&] { painter.drawEllipse(circle); }, 12);
    paintSymbol(painter, QRectF(circle.center() - QPointF(7, 7), QSizeF(14, 14)), u"sparkles", accent);
    painter.restore();
}

ChatBubble::ChatBubble(const AssistantMessage& message)
    : m_message(message)
{
}

// The order of the tests matters: a notice stays a notice even with a picture, and a picture wins
// over the role, so an image sent by a user is laid out on the leading side too. A user message
// with a sender name comes from another member; without one it is the user's own.
ChatBubble::Kind ChatBubble::kind() const
{
    if (m_message.isSystemNotice)
        return Kind::notice;
    if (m_message.image)
        return Kind::image;
    if (m_message.isUser())
        return m_message.senderName ? Kind::member : Kind::own;
    return Kind::reply;
}

// Pictures are compared by cache key, which is cheap: copies of one image share a key, while equal
// pixels loaded twice count as different. A new field of AssistantMessage has to be added here, or
// setMessage() will ignore a change in it.
bool ChatBubble::sameMessage(const AssistantMessage& a, const AssistantMessage& b)
{
    return a.id == b.id && a.role == b.role && a.content == b.content && a.image.has_value() == b.image.has_value()
        && (!a.image || a.image->cacheKey() == b.image->cacheKey()) && a.isStreaming == b.isStreaming
        && a.timestamp == b.timestamp && a.attachmentLabels == b.attachmentLabels && a.attachmentIds == b.attachmentIds
        && a.githubReviewRunId == b.githubReviewRunId && a.githubReviewStats == b.githubReviewStats
        && a.remoteId == b.remoteId && a.senderUserId == b.senderUserId && a.senderName == b.senderName
        && a.senderAvatarUrl == b.senderAvatarUrl && a.isSystemNotice == b.isSystemNotice
        && a.imageCaption == b.imageCaption && a.isFailedReply == b.isFailedReply && a.isIncomplete == b.isIncomplete
        && a.saveState == b.saveState;
}

// Takes over the new message and returns true when the row has to be measured again. A change of
// content, such as a reply growing from "Hel" to "Hello", gives true; a change of only the save
// state is stored but gives false. An empty m_themeKey means nothing has been styled yet, so the
// answer is then true in any case.
bool ChatBubble::setMessage(const AssistantMessage& message)
{
    if (!m_themeKey.isEmpty() && sameMessage(message, m_message))
        return false;
    const bool sameLook = message.content == m_message.content && message.image.has_value() == m_message.image.has_value()
        && message.attachmentLabels == m_message.attachmentLabels && message.senderName == m_message.senderName
        && message.imageCaption == m_message.imageCaption && message.isSystemNotice == m_message.isSystemNotice
        && message.role == m_message.role && message.isFailedReply == m_message.isFailedReply
        && message.githubReviewRunId == m_message.githubReviewRunId && message.githubReviewStats == m_message.githubReviewStats
        && !m_themeKey.isEmpty();
    // Stored even when the look is the same, since fields such as the id may have changed.
    m_message = message;
    if (sameLook)
        return false;
    // The markdown is laid out when the row is first measured or drawn, not before.
    m_paneWidth = -1;
    m_themeKey.clear();
    return true;
}

// Lays out the markdown again only when the key differs from the current scheme. The key holds
// nothing about the message; setMessage() empties it when the content changes.
void ChatBubble::restyleMarkdown()
{
    const auto& colors = ui::SystemColors::current();
    const bool dark = isDarkScheme();
    const QString key = (dark ? u"d"_s : u"l"_s);
    if (key == m_themeKey)
        return;
    m_themeKey = key;
    MarkdownLayout::Style style;
    style.text = kind() == Kind::own ? QColor(Qt::white) : (m_message.isFailedReply ? colors.red : colors.label);
    style.secondary = kind() == Kind::own ? withOpacity(QColor(Qt::white), 0.8) : colors.secondaryLabel;
    // The user's own bubble has a coloured fill in both schemes, so its markdown is styled as on a
    // dark ground even in the light one.
    style.dark = dark || kind() == Kind::own;
    m_markdown.setMarkdown(m_message.content, style);
    m_paneWidth = -1;
}

qreal ChatBubble::height(qreal paneWidth, qreal rowWidth, const Inputs& inputs)
{
    // Has to come before the comparison, because a new style resets m_paneWidth and so forces the
    // layout below.
    restyleMarkdown();
    if (paneWidth != m_paneWidth || rowWidth != m_rowWidth || !(inputs == m_inputs)) {
        m_inputs = inputs;
        layout(paneWidth, rowWidth);
    }
    return m_height;
}

// Computes each rectangle from top to bottom, with `y` as the running lower edge. An empty
// rectangle means that the part is absent, which is how paint() and hitTest() know what to skip;
// that is why all of them are cleared first.
void ChatBubble::layout(qreal paneWidth, qreal rowWidth)
{
    m_paneWidth = paneWidth;
    m_rowWidth = rowWidth;
    m_chips.clear();
    m_buttons.clear();
    m_senderRect = m_bubbleRect = m_textRect = m_imageRect = m_captionRect = m_toastRect = m_checkRect = m_avatarRect =
        m_cardRect = {};
    const Kind k = kind();

    if (k == Kind::notice) {
        const QFontMetricsF metrics(caption());
        // The box is made very tall so that only the width limits the text; just the height of the
        // result is used, plus 2 above and 2 below.
        const QRectF text = metrics.boundingRect(QRectF(0, 0, rowWidth, 10000), Qt::AlignHCenter | Qt::TextWordWrap,
                                                 m_message.content);
        m_textRect = QRectF(0, 2, rowWidth, text.height());
        m_height = text.height() + 4;
        return;
    }

    // The user's own messages sit at the right edge without an avatar; all other kinds start to
    // the right of one.
    const bool leading = k != Kind::own;
    const qreal columnLeft = leading ? avatarSize + rowSpacing : 0;
    // The narrower of the pane's limit and the rest of the row wins, but never less than 40. For
    // an own message with a pane of 1000 and a row of 700, the limit is 820 and the column gets
    // 700.
    const qreal columnWidth = std::max<qreal>(40, std::min(columnLimit(paneWidth), rowWidth - columnLeft));
    if (leading)
        m_avatarRect = QRectF(0, 0, avatarSize, avatarSize);
    // x of an item of width w inside the column.
    auto place = [&](qreal w) { return leading ? columnLeft : rowWidth - w; };
    qreal y = 0;
    auto advance = [&](qreal h) {
        y += h + columnSpacing;
    };

    if (k == Kind::image) {
        const QSizeF source = m_message.image->size();
        // A picture is shrunk but never enlarged: 1040 by 520 in a wide column becomes 260 by 130.
        // A source without width gets a square, which also avoids a division by zero.
        const qreal w = std::min({imageMaxWidth, columnWidth, source.width() > 0 ? source.width() : imageMaxWidth});
        const qreal h = source.width() > 0 ? w * source.height() / source.width() : w;
        m_imageRect = QRectF(place(w), y, w, h);
        y += h + 6;
        if (m_message.imageCaption) {
            const QFontMetricsF metrics(ui::font(ui::TextStyle::caption2));
            const QRectF text = metrics.boundingRect(QRectF(0, 0, columnWidth, 10000), Qt::TextWordWrap, *m_message.imageCaption);
            m_captionRect = QRectF(columnLeft, y, columnWidth, text.height());
            y += text.height() + 6;
        }
        // Copy, Save, Share and, where offered, Regenerate: a title beside its symbol.
        const QFontMetricsF metrics(caption());
        qreal x = columnLeft;
        const qreal rowHeight = std::max<qreal>(metrics.height(), actionIcon) + 8;
        auto addButton = [&](Action action, const QString& symbol, const QString& title) {
            // The width covers symbol, gap and title: a title of 30 gives 14 + 4 + 30 = 48, and
            // the next button starts 14 after that.
            const qreal w = actionIcon + 4 + metrics.horizontalAdvance(title);
            m_buttons.push_back({QRectF(x, y, w, rowHeight), action, symbol, title});
            x += w + 14;
        };
        addButton(Action::copyImage, u"doc.on.doc"_s, bubbleText("Copy"));
        addButton(Action::saveImage, u"square.and.arrow.down"_s, bubbleText("Save"));
        addButton(Action::shareImage, u"square.and.arrow.up"_s, bubbleText("Share"));
        if (m_inputs.canRegenerate)
            addButton(Action::regenerate, u"arrow.clockwise"_s, bubbleText("Regenerate"));
        y += rowHeight;
        // The toast adds to the row's height, so it is part of the inputs that height() compares.
        if (!m_inputs.imageToast.isEmpty()) {
            const QFontMetricsF toast(ui::font(ui::TextStyle::caption2));
            m_toastRect = QRectF(columnLeft, y + 6, columnWidth, toast.height());
            y += 6 + toast.height();
        }
        m_height = std::max(y, avatarSize);
    } else {
        if (m_message.senderName) {
            const QFontMetricsF metrics(caption(QFont::DemiBold));
            m_senderRect = QRectF(columnLeft + 4, y, columnWidth - 4, metrics.height());
            advance(metrics.height());
        }
        if (!m_message.attachmentLabels.isEmpty()) {
            // At most three chips; each label on one line within 120 points.
            const QFontMetricsF metrics(caption());
            std::vector<std::pair<qreal, QString>> chips;
            // The total is needed before the first chip is placed, because own chips end at the
            // right edge. In a row of 700, chips of 100 and 80 total 186 with their gap, so they
            // start at 514 and 620 and end at 700.
            qreal total = 0;
            for (const QString& label : m_message.attachmentLabels.mid(0, 3)) {
                const QString shown = metrics.elidedText(label, Qt::ElideRight, 120);
                // Padding, paperclip, gap, text and padding; a label of 60 gives a chip of 92.
                // paint() uses the same numbers, so both must change together.
                const qreal w = 8 + 12 + 4 + metrics.horizontalAdvance(shown) + 8;
                chips.emplace_back(w, shown);
                total += w + (chips.size() > 1 ? 6 : 0);
            }
            qreal x = leading ? columnLeft : rowWidth - total;
            const qreal h = metrics.height() + 8;
            for (const auto& [w, label] : chips) {
                m_chips.emplace_back(QRectF(x, y, w, h), label);
                x += w + 6;
            }
            advance(h);
        }
        const qreal textMax = columnWidth - 2 * bubblePadH;
        // The bubble hugs short text: in a column of 400 the text may take 368, but text 100 wide
        // makes a bubble of 132. The minimum column of 40 still leaves 8 for text.
        const qreal textWidth = m_markdown.naturalWidth(textMax);
        const qreal textHeight = m_markdown.heightForWidth(textWidth);
        const qreal bubbleWidth = textWidth + 2 * bubblePadH;
        m_bubbleRect = QRectF(place(bubbleWidth), y, bubbleWidth, textHeight + 2 * bubblePadV);
        m_textRect = m_bubbleRect.adjusted(bubblePadH, bubblePadV, -bubblePadH, -bubblePadV);
        y += m_bubbleRect.height();
        // Needs both the run id and the figures, so paint() and hitTest() may read both optionals
        // without a test whenever m_cardRect is not empty.
        if (k == Kind::reply && m_message.githubReviewRunId && m_message.githubReviewStats) {
            // The review card: 10 inside, a two-line column beside the icon.
            const qreal lines = QFontMetricsF(caption(QFont::DemiBold)).height() + 2
                                + QFontMetricsF(ui::font(ui::TextStyle::caption2)).height();
            y += columnSpacing;
            // With text lines of 30 in total the card is 50 high; the symbol's 18 is the least its
            // content can take.
            m_cardRect = QRectF(columnLeft, y, std::min<qreal>(columnWidth, reviewCardWidth), std::max(lines, 18.0) + 20);
            y += m_cardRect.height();
        }
        const QFontMetricsF metrics(caption());
        const qreal buttonHeight = std::max<qreal>(metrics.height(), actionIcon) + 8;
        if (k == Kind::own) {
            // In selection mode a click anywhere selects the row, so the buttons are left out.
            if (m_inputs.canEdit && !m_inputs.selectionMode) {
                y += columnSpacing;
                // The rectangle is 22 wide and ends 6 before the row's right edge.
                m_buttons.push_back(
                    {QRectF(rowWidth - 6 - actionIcon - 8, y, actionIcon + 8, buttonHeight), Action::edit, u"pencil"_s, {}});
                y += buttonHeight;
            }
        } else if (!m_inputs.selectionMode) {
            y += columnSpacing + 4;
            qreal x = columnLeft + 6;
            auto addButton = [&](Action action, const QString& symbol) {
                // The clickable area reaches 4 past the symbol on either side, 22 in all; a step
                // of 34 leaves 12 between neighbours.
                m_buttons.push_back({QRectF(x - 4, y, actionIcon + 8, buttonHeight), action, symbol, {}});
                x += actionIcon + 20;
            };
            addButton(Action::copy, u"doc.on.doc"_s);
            addButton(Action::save, u"doc.badge.plus"_s);
            if (m_inputs.canSpeak)
                addButton(Action::speak, m_inputs.isSpeaking ? u"stop.circle"_s : u"speaker.wave.2"_s);
            if (m_inputs.canRegenerate)
                addButton(Action::regenerate, u"arrow.clockwise"_s);
            y += buttonHeight;
        }
        // Short text still leaves room for the avatar; own messages have none and need no minimum.
        m_height = std::max(y, leading ? avatarSize : 0.0);
    }
    if (m_inputs.selectionMode) {
        // A mark of 20 with a margin of 6 around it, on the side away from the bubble: left for
        // own messages, right for the others. The row grows to 32 if it was lower.
        const qreal size = 20 + 12;
        m_checkRect = k == Kind::own ? QRectF(0, 0, size, size) : QRectF(rowWidth - size, 0, size, size);
        m_height = std::max(m_height, size);
    }
}

// Draws from the rectangles of the last layout(). `origin` is the row's top left corner in the
// caller's coordinates, and `clip` is given in those coordinates too.
void ChatBubble::paint(QPainter& painter, QPointF origin, const QRectF& clip,
                       const std::optional<MarkdownLayout::Selection>& selection)
{
    restyleMarkdown();
    const auto& colors = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    const Kind k = kind();
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter has been moved to the row's origin, so the clip has to be moved the other way to
    // match the stored rectangles.
    const QRectF area = clip.translated(-origin);

    if (k == Kind::notice) {
        painter.setFont(caption());
        painter.setPen(colors.text(colors.tertiaryLabel));
        painter.drawText(m_textRect, Qt::AlignHCenter | Qt::TextWordWrap, m_message.content);
        painter.restore();
        return;
    }
    if (!m_avatarRect.isEmpty()) {
        if (k == Kind::member) {
            // The member's initial on a grey circle (their picture is not fetched here).
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(colors.secondaryLabel, 0.25));
            painter.drawEllipse(m_avatarRect);
            painter.setPen(colors.label);
            painter.setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
            // kind() gives `member` only when a sender name is set, so it can be read here without
            // a test.
            painter.drawText(m_avatarRect, Qt::AlignCenter, m_message.senderName->left(1).toUpper());
        } else {
            paintAssistantAvatar(painter, m_avatarRect.topLeft());
        }
    }
    if (!m_senderRect.isEmpty()) {
        painter.setFont(caption(QFont::DemiBold));
        painter.setPen(m_message.isUser() ? colors.secondaryLabel : accent);
        painter.drawText(m_senderRect, Qt::AlignLeft | Qt::AlignVCenter, *m_message.senderName);
    }
    for (const auto& [rect, label] : m_chips) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.10));
        painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
        paintSymbol(painter, QRectF(rect.left() + 8, rect.center().y() - 6, 12, 12), u"paperclip", accent);
        painter.setPen(accent);
        painter.setFont(caption());
        painter.drawText(rect.adjusted(8 + 12 + 4, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
    }
    if (!m_bubbleRect.isEmpty()) {
        // One path serves both fills, so own and other bubbles keep the same outline.
        const QPainterPath shape = ui::roundedRect(m_bubbleRect, bubbleRadius);
        if (k == Kind::own) {
            QLinearGradient gradient(m_bubbleRect.topLeft(), m_bubbleRect.bottomRight());
            gradient.setColorAt(0, accent);
            gradient.setColorAt(1, BrandTheme::deepAccent());
            ui::fillPathInBands(painter, shape, gradient);
        } else {
            ui::fillPathInBands(painter, shape, colors.secondaryGroupedBackground);
        }
        m_markdown.paint(painter, m_textRect.topLeft(), area, selection);
    }
    if (!m_imageRect.isEmpty()) {
        const QPainterPath shape = ui::roundedRect(m_imageRect, 14);
        // The inner save and restore limit the rounded clip to the picture. The border is drawn
        // afterwards, because the clip would cut away the outer half of its line.
        painter.save();
        painter.setClipPath(shape);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(m_imageRect, *m_message.image);
        painter.restore();
        painter.setPen(QPen(withOpacity(accent, 0.2), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
        if (!m_captionRect.isEmpty()) {
            painter.setFont(ui::font(ui::TextStyle::caption2));
            painter.setPen(colors.secondaryLabel);
            painter.drawText(m_captionRect, Qt::AlignLeft | Qt::TextWordWrap, *m_message.imageCaption);
        }
        if (!m_toastRect.isEmpty()) {
            painter.setFont(ui::font(ui::TextStyle::caption2));
            painter.setPen(colors.secondaryLabel);
            painter.drawText(m_toastRect, Qt::AlignLeft | Qt::AlignVCenter, m_inputs.imageToast);
        }
    }
    if (!m_cardRect.isEmpty()) {
        // The review card: the code symbol, the figures, a chevron; the accent faintly behind.
        const GithubReviewStats& stats = *m_message.githubReviewStats;
        painter.fillPath(ui::roundedRect(m_cardRect, 10), withOpacity(accent, 0.08));
        const QRectF inner = m_cardRect.adjusted(10, 10, -10, -10);
        paintSymbol(painter, QRectF(inner.left(), inner.center().y() - 9, 18, 18), u"chevron.left.forwardslash.chevron.right",
                    accent);
        const QFont second = ui::font(ui::TextStyle::caption2);
        paintSymbol(painter, QRectF(inner.right() - 10, inner.center().y() - 5, 10, 10), u"chevron.right",
                    colors.tertiaryLabel);
        const qreal textLeft = inner.left() + 18 + 10;
        // Leaves out the chevron and a gap of 10 before it: a card 340 wide has 320 inside and 272
        // for the text, as the code symbol and its gap take 28 and the right side 20.
        const qreal textWidth = inner.right() - 10 - 10 - textLeft;
        const QFont first = caption(QFont::DemiBold);
        const qreal firstHeight = QFontMetricsF(first).height();
        const qreal secondHeight = QFontMetricsF(second).height();
        // The two lines and the 2 between them are centred as one block.
        const qreal top = inner.center().y() - (firstHeight + 2 + secondHeight) / 2;
        painter.setFont(first);
        painter.setPen(colors.label);
        painter.drawText(QRectF(textLeft, top, textWidth, firstHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(first).elidedText(ui::counted(stats.filesReviewed, bubbleText("%1 file reviewed"), bubbleText("%1 files reviewed")),
                                                         Qt::ElideRight, textWidth));
        painter.setFont(second);
        painter.setPen(colors.secondaryLabel);
        painter.drawText(QRectF(textLeft, top + firstHeight + 2, textWidth, secondHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(second).elidedText(reviewCardDetail(stats), Qt::ElideRight, textWidth));
    }
    for (const Button& button : m_buttons) {
        // Buttons without a title have a rectangle that starts 4 before the symbol, so that margin
        // is added back here; titled ones start at the symbol itself.
        const QRectF icon(button.rect.left() + (button.title.isEmpty() ? 4 : 0),
                          button.rect.center().y() - actionIcon / 2, actionIcon, actionIcon);
        paintSymbol(painter, icon, button.symbol, colors.secondaryLabel);
        if (!button.title.isEmpty()) {
            painter.setFont(caption());
            painter.setPen(colors.secondaryLabel);
            painter.drawText(button.rect.adjusted(actionIcon + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, button.title);
        }
    }
    if (!m_checkRect.isEmpty()) {
        // Takes off the margin that layout() added for easier clicking, which leaves the mark at
        // 20.
        const QRectF mark = m_checkRect.adjusted(6, 6, -6, -6);
        paintSymbol(painter, mark, m_inputs.isSelected ? u"checkmark.circle.fill" : u"circle",
                    m_inputs.isSelected ? accent : colors.secondaryLabel);
    }
    painter.restore();
}

// Gives the action buttons of the last layout() in the order they were placed. The picture, the
// review card and the copy buttons inside code are found only through hitTest().
std::vector<std::pair<ChatBubble::Action, QRectF>> ChatBubble::buttons() const
{
    std::vector<std::pair<Action, QRectF>> list;
    for (const Button& button : m_buttons)
        list.emplace_back(button.action, button.rect);
    return list;
}

QString ChatBubble::reviewCardDetail(const GithubReviewStats& stats)
{
    // Tested first, so a review without findings says just that, even when it was posted.
    if (stats.findingsCount == 0)
        return bubbleText("No issues found");
    if (stats.postedToGithub)
        return ui::counted(stats.findingsCount, bubbleText("%1 finding · Posted to GitHub"), bubbleText("%1 findings · Posted to GitHub"));
    return ui::counted(stats.findingsCount, bubbleText("%1 finding"), bubbleText("%1 findings"));
}

// Finds what lies under a point given relative to the row's top left corner. The result carries
// the action, then the run id, code or link that belongs to it, then the position within the text.
// The first match wins, and a point that meets nothing, such as one on the bubble's padding, gives
// an empty hit.
ChatBubble::Hit ChatBubble::hitTest(QPointF point) const
{
    if (kind() == Kind::notice)
        return {};
    // The whole row acts as one target here, whatever lies under the point.
    if (m_inputs.selectionMode)
        return {Action::toggleSelect, {}, {}};
    for (const Button& button : m_buttons)
        if (button.rect.contains(point))
            return {button.action, {}, {}};
    if (m_imageRect.contains(point))
        return {Action::openImage, {}, {}};
    if (m_cardRect.contains(point))
        return {Action::openReview, *m_message.githubReviewRunId, {}};
    if (m_textRect.contains(point)) {
        // The markdown works in coordinates of its own, from the top left of the text.
        const QPointF inside = point - m_textRect.topLeft();
        // The copy button of a code block goes before links, and plain text is what remains, with
        // the position for the caller.
        if (auto code = m_markdown.copyButtonAt(inside))
            return {Action::copyCode, *code, inside};
        if (auto link = m_markdown.linkAt(inside))
            return {Action::link, *link, inside};
        return {Action::text, {}, inside};
    }
    return {};
}

} // namespace wyvra
