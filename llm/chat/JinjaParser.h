#pragma once

#include "llm/chat/JinjaSyntax.h"

#include <string_view>

namespace wyvra::llm::jinja {

// Parses template text with the settings chat templates are written for: trim_blocks and
// lstrip_blocks on, one trailing newline dropped. Throws ChatTemplateError on a syntax error
// or on nesting deeper than maxDepth.
Body parseTemplate(std::string_view source, int maxDepth);

}  // namespace wyvra::llm::jinja
