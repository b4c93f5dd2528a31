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

    static const SystemColors& of(Scheme scheme);
    // The set of the scheme in force now.
    static const SystemColors& current();
};

} // namespace wyvra::ui
