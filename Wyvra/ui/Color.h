#pragma once

#include <QColor>
#include <QStringView>

// Colours the code names as hexadecimal texts ("7B6BFF"), read by one rule everywhere. QColor's own
// parser differs (it wants "#", reads "#AARRGGBB" only with the sign, rejects "0x" and stray
// characters), so it is not used for these texts.
namespace wyvra::Color {

// The colour of a text with 3 (RGB, each digit doubled), 6 (RRGGBB) or 8 (AARRGGBB) characters after
// every non-alphanumeric character is trimmed from both ends; the digits are read as one hexadecimal
// number up to the first non-digit (an optional 0x first), so a text of the right length with stray
// characters gives the colour of its leading digits. Any other length gives the fallback A886FF.
// Never fails; opaque except for 8 characters.
QColor fromHex(QStringView text);

inline constexpr QRgb fallback = 0xFFA886FF;

} // namespace wyvra::Color
