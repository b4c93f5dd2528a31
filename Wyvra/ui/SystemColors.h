#pragma once

#include "Wyvra/ui/ColorScheme.h"

#include <QColor>

namespace wyvra::ui {

// The semantic colours every view draws with, one set per scheme: backgrounds, the label colours
// (primary, secondary, tertiary text and glyphs), separators and the standard signal colours.
struct SystemColors {
    QColor background;                   // a plain screen or field
    QColor groupedBackground;            // behind grouped cards
    QColor secondaryGroupedBackground;   // a card on a grouped background
    QColor label;
    QColor secondaryLabel;
    QColor tertiaryLabel;
    QColor separator;
    QColor red;
    QColor green;
    QColor orange;
    QColor blue;

    // `colour` as text that reads on each of this set's backgrounds (4.5:1), opaque: every text
    // colour a view draws goes through here or through legibleOn with its own background.
    QColor text(const QColor& colour) const;
    // `colour` as the outline of a control on each of the backgrounds (3:1), opaque.
    QColor outline(const QColor& colour) const;

    static const SystemColors& of(Scheme scheme);
    // The set of the scheme in force now.
    static const SystemColors& current();
};

} // namespace wyvra::ui
