#pragma once

#include <QString>

namespace wyvra::ui {

// The text with every line break (LF, VT, FF, CR, NEL, U+2028, U+2029; CR LF counts as one)
// turned into one space, nothing else changed; the same text, not a copy, when it has none. The
// editors' title fields keep their titles on one line through it.
QString singleLineText(const QString& text);

} // namespace wyvra::ui
