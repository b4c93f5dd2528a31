/*
 * Draws a fixed-size capsule button that holds a bold "@ai" and a quieter caption after it. The
 * size hint and the painting measure the same strings with the same fonts and paddings, so a
 * change to a text, a font or the spacing has to be made in both, or the caption no longer fits.
 */
#include "Wyvra/assistant/MentionChip.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr qreal padH = 14;
constexpr qreal padV = 8;
constexpr qreal spacing = 6;

QFont mentionFont()
{
    return ui::font(ui::TextStyle::footnote, QFont::Bold);
}
QFont captionFont()
{
    return ui::font(ui::TextStyle::caption);
}

} // namespace

MentionChip::MentionChip(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(u"mentionChip"_s);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Ask Wyvra AI"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MentionChip::sizeHint() const
{
    const QFontMetricsF mention(mentionFont());
    const QFontMetricsF caption(captionFont());
    const qreal width = padH * 2 + mention.horizontalAdvance(u"@ai"_s) + spacing + caption.horizontalAdvance(tr("Ask Wyvra AI"));
    const qreal height = padV * 2 + std::max(mention.height(), caption.height());
    // Rounded up because the advances are fractional: a width of 120.3 becomes 121, where cutting
    // it to 120 could clip the caption's end.
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void MentionChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = BrandTheme::accent();
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(accent, isDown() ? 0.2 : 0.12));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QFontMetricsF mention(mentionFont());
    qreal x = padH;
    p.setFont(mentionFont());
    p.setPen(accent);
    // The extra 1 is slack against clipping by rounding. The step to the caption below leaves it
    // out, so the positions still add up to sizeHint's width.
    p.drawText(QRectF(x, 0, mention.horizontalAdvance(u"@ai"_s) + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, u"@ai"_s);
    x += mention.horizontalAdvance(u"@ai"_s) + spacing;
    p.setFont(captionFont());
    p.setPen(ui::SystemColors::current().secondaryLabel);
    p.drawText(QRectF(x, 0, box.width() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, tr("Ask Wyvra AI"));
    ui::paintFocusRing(p, *this, box, box.height() / 2);
}

} // namespace wyvra
