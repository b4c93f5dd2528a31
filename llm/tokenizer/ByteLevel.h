#pragma once

#include <array>
#include <string>
#include <string_view>

namespace wyvra::llm::byteLevel {

// Byte-level vocabularies spell every byte as a printable character: bytes that already are
// one stand for themselves, the others take code points from U+0100 on, in byte order.
const std::array<std::string, 256>& charOfByte();

// The byte a character stands for, or -1 for a character outside the table.
int byteOfChar(char32_t character);

// Text in the vocabulary's spelling.
std::string encode(std::string_view bytes);

}  // namespace wyvra::llm::byteLevel
