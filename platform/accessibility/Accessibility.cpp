#include "platform/accessibility/Accessibility.h"

#include <algorithm>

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
    for (qsizetype position = 0; position < utf16Position && position < text.size(); ++counted) {
        const bool pair = text[position].isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate();
        position += pair ? 2 : 1;
    }
    return counted;
}

qsizetype utf16Position(const QString& text, int offset, OffsetUnit unit)
{
    if (unit == OffsetUnit::utf16)
        return std::clamp<qsizetype>(offset, 0, text.size());
    return utf16Position(text, offset);
}

int offsetOf(const QString& text, qsizetype utf16Position, OffsetUnit unit)
{
    if (unit == OffsetUnit::utf16)
        return int(std::clamp<qsizetype>(utf16Position, 0, text.size()));
    return characterOffset(text, utf16Position);
}

} // namespace wyvra::platform::accessibility
