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
    add(made, std::move(colour));
    return made;
}

void Tints::restyle() const
{
    for (const auto& [widget, colour] : m_entries) {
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
    return [] { return SystemColors::current().secondaryLabel; };
}

Tints::Colour Tints::tertiary()
{
    // Tertiary text still carries figures; keep it legible on the card.
    return [] {
        const auto& colors = SystemColors::current();
        return legibleOn(colors.tertiaryLabel, colors.secondaryGroupedBackground);
    };
}

Tints::Colour Tints::accent()
{
    return [] { return BrandTheme::accent(); };
}

Tints::Colour Tints::red()
{
    return [] { return SystemColors::current().red; };
}

Tints::Colour Tints::green()
{
    return [] { return SystemColors::current().green; };
}

Tints::Colour Tints::orange()
{
    return [] { return SystemColors::current().orange; };
}

} // namespace wyvra::ui
