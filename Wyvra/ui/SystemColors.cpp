/*
 * Holds the light and dark palettes and derives from them colours that stay readable on the
 * palette's own backgrounds. A view takes the set in force through the shared colour scheme, then
 * passes a colour through text or outline, which share one helper and differ only in the contrast
 * they demand.
 */
#include "Wyvra/ui/SystemColors.h"

#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/Opacity.h"

using namespace Qt::StringLiterals;

namespace wyvra::ui {

const SystemColors& SystemColors::of(Scheme scheme)
{
    // Both sets are built on the first call, whichever scheme is asked for, and live until the
    // program ends, so callers may keep the reference.
    static const SystemColors light{
        .background = Color::fromHex(u"FFFFFF"),
        .groupedBackground = Color::fromHex(u"F2F2F7"),
        .secondaryGroupedBackground = Color::fromHex(u"FFFFFF"),
        .label = Color::fromHex(u"000000"),
        .secondaryLabel = Color::fromHex(u"993C3C43"),
        .tertiaryLabel = Color::fromHex(u"4D3C3C43"),
        .separator = Color::fromHex(u"4A3C3C43"),
        .red = Color::fromHex(u"FF3B30"),
        .green = Color::fromHex(u"34C759"),
        .orange = Color::fromHex(u"FF9500"),
        .blue = Color::fromHex(u"007AFF"),
    };
    static const SystemColors dark{
        .background = Color::fromHex(u"000000"),
        .groupedBackground = Color::fromHex(u"000000"),
        .secondaryGroupedBackground = Color::fromHex(u"1C1C1E"),
        .label = Color::fromHex(u"FFFFFF"),
        .secondaryLabel = Color::fromHex(u"99EBEBF5"),
        .tertiaryLabel = Color::fromHex(u"4DEBEBF5"),
        .separator = Color::fromHex(u"99545458"),
        .red = Color::fromHex(u"FF453A"),
        .green = Color::fromHex(u"30D158"),
        .orange = Color::fromHex(u"FF9F0A"),
        .blue = Color::fromHex(u"0A84FF"),
    };
    return scheme == Scheme::dark ? dark : light;
}

namespace {

// Relies on a set's backgrounds being all light or all dark, so corrections push the same way. In
// the light set F2F2F7 may darken a colour that passed on FFFFFF; with mixed backgrounds a later
// step could undo an earlier one.
QColor legibleOnEach(const SystemColors& colors, QColor colour, double minimum)
{
    // Made opaque over the first background, then darkened (or lightened) further only where
    // another one needs it, which keeps it legible on those already passed.
    for (const QColor& background : {colors.background, colors.groupedBackground, colors.secondaryGroupedBackground})
        colour = blendedOver(legibleOn(colour, background, minimum), background);
    return colour;
}

} // namespace

QColor SystemColors::text(const QColor& colour) const
{
    return legibleOnEach(*this, colour, readableContrast);
}

QColor SystemColors::outline(const QColor& colour) const
{
    return legibleOnEach(*this, colour, outlineContrast);
}

const SystemColors& SystemColors::current()
{
    // A reference held across a scheme change still points at the old set, so ask again when
    // drawing.
    return of(ColorScheme::shared().scheme());
}

} // namespace wyvra::ui
