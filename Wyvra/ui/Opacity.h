#pragma once

#include <QColor>

namespace wyvra {

// The colour with its alpha set to the given fraction, as the views' tints are written.
inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace wyvra
