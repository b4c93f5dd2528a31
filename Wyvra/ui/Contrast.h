#pragma once

#include <QColor>

// Contrast as WCAG 2 measures it, for text that carries meaning: the terms line, a divider's
// "OR", a field's placeholder. Such text should reach 4.5:1 against what it is drawn on.
namespace wyvra::ui {

inline constexpr double readableContrast = 4.5;
// What the outline of a control (a check box, a field's border) needs against its surroundings.
inline constexpr double outlineContrast = 3.0;

// The ratio (1 to 21) of `text`, its alpha blended over `background`, against `background`.
double contrastRatio(const QColor& text, const QColor& background);

// `top`, its alpha blended over the opaque `bottom`: what shows where one is drawn on the other.
QColor blendedOver(const QColor& top, const QColor& bottom);

// `text` made just opaque enough to reach `minimum` against `background`, its hue kept: the
// colour as it is when it already does. An opaque colour that falls short is made darker (on a
// light background) or lighter (on a dark one) until it reaches it.
QColor legibleOn(const QColor& text, const QColor& background, double minimum = readableContrast);

} // namespace wyvra::ui
