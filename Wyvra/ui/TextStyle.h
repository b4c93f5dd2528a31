#pragma once

#include <QFont>

namespace wyvra::ui {

// The text styles of the views, in points (logical pixels), each with its standard weight.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
// The system font at a size; `rounded` asks for the rounded design where the desktop has one.
QFont systemFont(qreal pointSize, QFont::Weight weight = QFont::Normal, bool rounded = false);

} // namespace wyvra::ui
