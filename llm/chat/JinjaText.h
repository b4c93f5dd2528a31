#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Python's string operations on UTF-8 text, as templates expect them (lengths and slices count
// characters, case mapping is Unicode's).
namespace wyvra::llm::jinja::text {

std::u32string toCodePoints(std::string_view text);
std::string fromCodePoints(std::u32string_view codePoints);
bool isSpace(char32_t c);

std::string upper(std::string_view text);
std::string lower(std::string_view text);
std::string capitalize(std::string_view text);
// Jinja's title filter: each word starts upper case, the rest is lower case.
std::string title(std::string_view text);

// str.strip / lstrip / rstrip: white space, or the given characters.
std::string strip(std::string_view text, bool left, bool right, const std::u32string* characters = nullptr);
// str.split: on runs of white space without a separator; maxSplit < 0 means no limit.
std::vector<std::string> split(std::string_view text, const std::string* separator, int64_t maxSplit);
std::string replace(std::string_view text, std::string_view from, std::string_view to, int64_t count);

}  // namespace wyvra::llm::jinja::text
