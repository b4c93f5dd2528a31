#pragma once

#include <QString>

namespace wyvra::assistant {

// The text rules the checks, the suggestions and the writes share.
// Every run of white space becomes one space, then the ends are trimmed.
QString normalizedWhitespace(const QString& text);
// A request typed into the field ("write …", "ai: …") rather than prose to correct.
bool isAICommand(const QString& text);
// Not only links, addresses and paths, and not code.
bool isCheckableProse(const QString& text);
// Letters, marks and digits, counted by code point.
int letterCount(const QString& text);

} // namespace wyvra::assistant
