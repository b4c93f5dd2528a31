/*
 * Lays out and paints a button from a look that a callback supplies anew for each size query and
 * each paint. The size hint and the painting compute glyph, gap, title and shadow room by the same
 * rules, so a change to one must be made in the other. Setters that alter the content's size ask
 * for a new layout as well as a repaint. The busy state and visibility together decide whether a
 * timer advances the spinner.
 */
#include "Wyvra/ui/ContentButton.h"

#include "Wyvra/ui/FocusRing.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/KeyboardNavigation.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace wyvra::ui {

ContentButton::ContentButton(QWidget* parent)
    : QAbstractButton(parent)
{
    pressFocusedButtonsWithReturn();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// The callback is run at once to choose the size policy, so whatever it captures must be ready by
// now. The policy is not updated later: a look that changes its expanding flag needs another call
// here.
void ContentButton::setLook(std::function<Look()> look)
{
    m_look = std::move(look);
    setSizePolicy(this->look().expanding ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

void ContentButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    m_glyph = nullptr;
    updateGeometry();
    update();
}

// Symbol and drawing exclude each other: setting either clears the other, so the last one set is
// shown.
void ContentButton::setGlyph(Glyph glyph)
{
    m_glyph = std::move(glyph);
    m_symbol.clear();
    updateGeometry();
    update();
}

void ContentButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    followSpinner();
    updateGeometry();
    update();
}

void ContentButton::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    update();
}

// Fills in missing colours. The foreground must be settled first, because the glyph colour falls
// back to it.
ContentButton::Look ContentButton::look() const
{
    Look result = m_look ? m_look() : Look{};
    if (!result.foreground.isValid())
        result.foreground = palette().color(QPalette::ButtonText);
    if (!result.glyphColor.isValid())
        result.glyphColor = result.foreground;
    return result;
}

QMarginsF ContentButton::shadowMargins(const Look& look) const
{
    if (!look.shadow.isValid())
        return {};
    // Room above and below only: the button keeps the width of the rows it lines up with, and its
    // shadow is drawn narrower to fit.
    const qreal r = look.shadowRadius;
    // With radius 8 and a downward offset of 2, this keeps 6 above and 10 below; an offset larger
    // than the radius is held at 0 rather than going negative.
    return QMarginsF(0, std::max<qreal>(0, r - look.shadowOffset.y()), 0, std::max<qreal>(0, r + look.shadowOffset.y()));
}

QSize ContentButton::sizeHint() const
{
    const Look l = look();
    const QFontMetricsF metrics(l.font);
    const bool hasGlyph = m_busy || !m_symbol.isEmpty() || m_glyph;
    const qreal glyphWidth = hasGlyph ? std::max(l.glyphSize, l.glyphFrame) : 0;
    const qreal textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    // Spacing counts only between a glyph and a title. Padding 12, glyph 16, spacing 8 and a title
    // of 60 give 24 + 16 + 8 + 60 = 108.
    qreal width = l.paddingH * 2 + glyphWidth + textWidth + (hasGlyph && textWidth > 0 ? l.spacing : 0);
    qreal textHeight = metrics.height();
    if (l.wraps && l.maxWidth && width > *l.maxWidth) {
        // What is left for the title after padding, glyph and gap: with a maximum of 100 and the
        // 108 above, 100 - 48 = 52. The huge height below lets the text grow by as many lines as
        // it needs.
        const qreal available = *l.maxWidth - (width - textWidth);
        textHeight = metrics.boundingRect(QRectF(0, 0, std::max<qreal>(1, available), 1e6), Qt::TextWordWrap, text()).height();
    }
    // A fixed height replaces padding and content, but the shadow's room is still added on top.
    qreal height = l.fixedHeight.value_or(l.paddingV * 2 + std::max(textHeight, hasGlyph ? l.glyphSize : 0.0));
    const QMarginsF margins = shadowMargins(l);
    width += margins.left() + margins.right();
    height += margins.top() + margins.bottom();
    if (l.maxWidth)
        width = std::min(width, *l.maxWidth + margins.left() + margins.right());
    // Rounded up, since a fraction lost here would make the painting elide a title that should
    // just fit.
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// An expanding button may be squeezed down to its padding, where the painting elides its title;
// others keep their full hint as the minimum.
QSize ContentButton::minimumSizeHint() const
{
    const Look l = look();
    QSize hint = sizeHint();
    if (l.expanding)
        hint.setWidth(int(std::ceil(l.paddingH * 2)));
    return hint;
}

void ContentButton::paintEvent(QPaintEvent*)
{
    const Look l = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The two factors multiply: a button dimmed to 0.5 is drawn at 0.35 while pressed.
    p.setOpacity(m_opacity * (isDown() ? 0.7 : 1.0));

    QRectF shape = QRectF(rect()).marginsRemoved(shadowMargins(l));
    // A widget stretched past the maximum keeps its shape centred: 300 wide with a maximum of 200
    // loses 50 on each side.
    if (l.maxWidth && shape.width() > *l.maxWidth) {
        const qreal extra = shape.width() - *l.maxWidth;
        shape.adjust(extra / 2, 0, -extra / 2, 0);
    }
    if (l.shadow.isValid())
        paintShadow(p, shape.adjusted(l.shadowRadius / 2, 0, -l.shadowRadius / 2, 0), l.radius, l.shadow,
                    l.shadowRadius, l.shadowOffset);
    const QPainterPath outline = roundedRect(shape, l.radius);
    if (l.fill)
        p.fillPath(outline, l.fill(shape));
    if (l.stroke.isValid() && l.strokeWidth > 0) {
        // A pen straddles its path, so the path moves in by half the width to keep the outline
        // inside the shape; the radius shrinks equally to keep the corners concentric. The focus
        // ring's inset of 1 does the same for its pen of 2.
        const qreal inset = l.strokeWidth / 2;
        p.setPen(QPen(l.stroke, l.strokeWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(shape.adjusted(inset, inset, -inset, -inset), l.radius - inset));
    }
    if (ui::showsFocusRing(*this)) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(shape.adjusted(1, 1, -1, -1), std::max<qreal>(0, l.radius - 1)));
    }

    // The content row: glyph, then title.
    const QRectF content = shape.adjusted(l.paddingH, l.paddingV, -l.paddingH, -l.paddingV);
    const QFontMetricsF metrics(l.font);
    const bool hasGlyph = m_busy || !m_symbol.isEmpty() || m_glyph;
    const qreal glyphWidth = hasGlyph ? std::max(l.glyphSize, l.glyphFrame) : 0;
    const qreal gap = hasGlyph && !text().isEmpty() ? l.spacing : 0;
    // Held at 0 when the button is narrower than its padding and glyph.
    const qreal available = std::max<qreal>(0, content.width() - glyphWidth - gap);
    // Wrapping goes by the width really given, so it can happen even when the look sets no
    // maximum.
    const bool wrapped = l.wraps && metrics.horizontalAdvance(text()) > available;
    const QString title = wrapped ? text() : metrics.elidedText(text(), Qt::ElideRight, available);
    const qreal textWidth = title.isEmpty() ? 0
        : wrapped ? metrics.boundingRect(QRectF(0, 0, available, 1e6), Qt::TextWordWrap, title).width()
                  : metrics.horizontalAdvance(title);
    const qreal rowWidth = glyphWidth + gap + textWidth;
    // Starts at the leading edge, which stands unless the look asks for centre or right.
    qreal x = content.left();
    if (l.alignment & Qt::AlignHCenter)
        x = content.center().x() - rowWidth / 2;
    else if (l.alignment & Qt::AlignRight)
        x = content.right() - rowWidth;
    if (hasGlyph) {
        const QRectF frame(x, content.center().y() - l.glyphSize / 2, glyphWidth, l.glyphSize);
        // The glyph sits in the middle of its frame: size 16 in a frame of 24 leaves 4 on each
        // side, and the title starts after the whole frame.
        const QRectF box(frame.center().x() - l.glyphSize / 2, frame.top(), l.glyphSize, l.glyphSize);
        if (m_busy)
            paintSpinner(p, box.adjusted(1, 1, -1, -1), l.foreground, m_spinnerPhase);
        else if (m_glyph)
            m_glyph(p, box);
        else
            paintSymbol(p, box, m_symbol, l.glyphColor);
        x += glyphWidth + gap;
    }
    if (!title.isEmpty()) {
        p.setFont(l.font);
        // Needed here because the painter may still hold the outline's or the focus ring's pen.
        p.setPen(l.foreground);
        const int flags = wrapped ? Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap : Qt::AlignLeft | Qt::AlignVCenter;
        p.drawText(QRectF(x, content.top(), textWidth + 1, content.height()), flags, title);
    }
}

void ContentButton::followSpinner()
{
    // The spinner turns only while it can be seen: a hidden or minimised busy button costs nothing.
    if (m_busy && m_onScreen)
        m_spinnerTimer.start(80, this);
    else
        m_spinnerTimer.stop();
}

void ContentButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    m_onScreen = true;
    followSpinner();
}

void ContentButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    m_onScreen = false; // also on minimising, which leaves isVisible() true
    followSpinner();
}

// The base class runs timers of its own, such as auto-repeat, so foreign ids must be passed on.
// The phase cycles through 0 to 11, one round in 12 × 80 = 960 ms.
void ContentButton::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_spinnerTimer.timerId())
        return QAbstractButton::timerEvent(event);
    m_spinnerPhase = (m_spinnerPhase + 1) % 12;
    update();
}

// The palette's fallback foreground depends on the enabled state, so the look has to be asked
// again and redrawn.
void ContentButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace wyvra::ui
