#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 helpers for text that comes from models and downloaded files, so none of it is trusted:
// invalid bytes become U+FFFD the way the reference tokenizers replace them (one per maximal
// invalid subpart).
namespace wyvra::llm::utf8 {

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values past U+10FFFF).
void append(std::string& out, char32_t codePoint);

// Length of the well-formed sequence at pos, or 0 when the bytes there are not one (invalid,
// or cut short by the end of the text).
std::size_t validSequenceLength(std::string_view text, std::size_t pos);

// Decodes the code point at pos and moves pos past it; an invalid byte gives U+FFFD and moves one.
char32_t next(std::string_view text, std::size_t& pos);

// The bytes with every invalid part replaced by U+FFFD.
std::string sanitized(std::string_view bytes);

// Length of the prefix that ends on a character boundary: a trailing, still incomplete but so
// far valid sequence is left out (a stream waits for its other bytes).
std::size_t completePrefixLength(std::string_view bytes);

}  // namespace wyvra::llm::utf8
