#pragma once

#include "Wyvra/richtext/AttributedText.h"

#include <QUrl>

// Inline markdown inside one block: code, links, bold, italic and strikethrough become attributes
// and their markers disappear; markers that no pass matches stay as typed.
namespace wyvra::MarkdownParsing {

AttributedText inlineStyled(const QString& text, const RichFont& baseFont);
RichFont boldFont(RichFont font);
RichFont italicFont(RichFont font);
// Links open only with these schemes: http, https, mailto, tel.
bool isAllowedLink(const QUrl& url);
// The background of inline code: the system's secondary fill.
RichColor secondaryFill();

} // namespace wyvra::MarkdownParsing
