#pragma once

#include <QColor>

namespace wyvra {

// The colour at the given opacity (0 to 1), multiplied into its own alpha as a view's opacity is:
// a colour already at 20 % drawn at 50 % ends at 10 %.
inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace wyvra
