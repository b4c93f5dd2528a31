#pragma once

#include "Wyvra/richtext/RtfCodec.h"

#include <QString>

namespace wyvra::testing {

// Bold at the weight the editor's Bold gives.
inline TextAttributes boldAttributes()
{
    TextAttributes bold;
    bold.font = RichFont{};
    bold.font->weight = 700;
    bold.font->bold = true;
    return bold;
}

// A stored RTF (Base64) of `text`, all of it bold.
inline QString boldRtf(const QString& text)
{
    return RtfCodec::toBase64(AttributedText(text, boldAttributes()));
}

} // namespace wyvra::testing
