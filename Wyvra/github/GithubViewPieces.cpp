/*
 * Shared helpers for building labels, wording errors and styling buttons. They keep no state;
 * colours are read at the time of the call, so a styled segment needs another `styleSegment()`
 * call to pick up a changed accent.
 */
#include "Wyvra/github/GithubViewPieces.h"

#include "Wyvra/core/UserFacingError.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Widgets.h"

#include <QAbstractButton>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra::github {

QLabel* textLabel(const QString& text, ui::TextStyle style, const QColor& colour, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    // Titles and names come from outside, so markup in them is shown as typed, not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::font(style, weight));
    label->setWordWrap(true);
    ui::setTextColor(label, colour);
    return label;
}

// Rethrows the stored exception to find its type, so `error` must not be null. A user-facing error
// with a missing or empty description also gives `fallback`.
QString errorText(const std::exception_ptr& error, const QString& fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& known) {
        const std::optional<QString> text = known.errorDescription();
        return text && !text->isEmpty() ? *text : fallback;
    } catch (...) {
        return fallback;
    }
}

namespace {

// `opacity` scales the colour's own alpha: an opaque accent at 0.18 gives 0.18, a half-transparent
// one 0.09.
QString css(const QColor& colour, qreal opacity = 1)
{
    return u"rgba(%1, %2, %3, %4)"_s.arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF() * opacity);
}

} // namespace

void styleSegment(QAbstractButton* segment)
{
    const ui::SystemColors& colours = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    // The selectors name `QPushButton`, so other kinds of button are left unstyled.
    segment->setStyleSheet(u"QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 5px 8px; }"
                           "QPushButton:checked { background: %4; color: %5; border-color: %5; font-weight: 600; }"
                           "QPushButton:disabled { color: %6; }"_s.arg(css(colours.secondaryGroupedBackground),
                                                                       css(colours.label), css(colours.separator),
                                                                       css(accent, 0.18), css(accent),
                                                                       css(colours.tertiaryLabel)));
}

QColor mergeGreen()
{
    return Color::fromHex(u"34C759");
}

QString shortSha(const QString& sha)
{
    return sha.left(7);
}

} // namespace wyvra::github
