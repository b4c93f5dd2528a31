#pragma once

#include <QString>

// Counting and cutting text by user-perceived characters (extended grapheme clusters), as people
// and our limits count them: "👨‍👩‍👧" is one character, though eight UTF-16 units.
namespace wyvra::platform {

qsizetype characterCount(const QString& text);
// The first `count` characters of the text (all of it when it is shorter).
QString leadingCharacters(const QString& text, qsizetype count);

} // namespace wyvra::platform
