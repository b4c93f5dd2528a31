/*
 * Converts between code point counts and UTF-16 positions by walking the text from its start, two
 * units for a surrogate pair and one for anything else, a lone surrogate included.
 */
#include "platform/accessibility/Accessibility.h"

namespace wyvra::platform::accessibility {

qsizetype utf16Position(const QString& text, int characterOffset)
{
    qsizetype position = 0;
    for (int counted = 0; counted < characterOffset && position < text.size(); ++counted) {
        const bool pair = text[position].isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate();
        position += pair ? 2 : 1;
    }
    return position;
}

int characterOffset(const QString& text, qsizetype utf16Position)
{
    int counted = 0;
    // A position inside a pair counts the whole pair: 2 in "a😀b" gives 2.
    for (qsizetype position = 0; position < utf16Position && position < text.size(); ++counted) {
        const bool pair = text[position].isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate();
        position += pair ? 2 : 1;
    }
    return counted;
}

} // namespace wyvra::platform::accessibility
