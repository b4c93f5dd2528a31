/*
 * Pairs widgets with functions that yield their text colour, so a change of appearance only needs
 * those functions run again. The colour factories return closures that read
 * SystemColors::current() when called, not when made, so a stored one stays right after the scheme
 * changes. label() takes the first colour from the function itself and then registers it.
 */
#include "Wyvra/ui/Tints.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Widgets.h"

#include <QLabel>

namespace wyvra::ui {

QLabel* Tints::label(const QString& text, const QFont& font, Colour colour, QWidget* parent)
{
    auto* made = makeLabel(text, font, colour(), parent);
    // The move comes after colour() has been called above; a moved-from function could no longer
    // be relied on to give a colour.
    add(made, std::move(colour));
    return made;
}

void Tints::restyle() const
{
    for (const auto& [widget, colour] : m_entries) {
        // The entries hold guarded pointers: a widget destroyed since it was added reads as null
        // here and is passed over.
        if (widget)
            setTextColor(widget, colour());
    }
}

Tints::Colour Tints::primary()
{
    return [] { return SystemColors::current().label; };
}

Tints::Colour Tints::secondary()
{
    return [] {
        const auto& colors = SystemColors::current();
        return colors.text(colors.secondaryLabel);
    };
}

Tints::Colour Tints::tertiary()
{
    // Tertiary text still carries figures; keep it legible.
    return [] {
        const auto& colors = SystemColors::current();
        return colors.text(colors.tertiaryLabel);
    };
}

Tints::Colour Tints::accent()
{
    return [] { return SystemColors::current().text(BrandTheme::accent()); };
}

Tints::Colour Tints::red()
{
    return [] {
        const auto& colors = SystemColors::current();
        return colors.text(colors.red);
    };
}

Tints::Colour Tints::green()
{
    return [] {
        const auto& colors = SystemColors::current();
        return colors.text(colors.green);
    };
}

Tints::Colour Tints::orange()
{
    return [] {
        const auto& colors = SystemColors::current();
        return colors.text(colors.orange);
    };
}

} // namespace wyvra::ui
