#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Python's string operations on UTF-8 text, as templates expect them (lengths and slices count
// characters, case mapping is Unicode's).
namespace wyvra::llm::jinja::text {

std::u32string toCodePoints(std::string_view text);
std::string fromCodePoints(std::u32string_view codePoints);
bool isSpace(char32_t c);
// The number of characters, as len() counts them.
std::size_t length(std::string_view text);
// Python's float() of a text: white space around, a sign, decimals or an exponent, "inf" and
// "nan"; past the doubles' range it is infinite or zero. Whatever the process's locale.
std::optional<double> toDouble(std::string_view text);
// Python's int() of a text in base 10: white space around, a sign, digits with single "_"
// between them. Nothing when it is not one; overflow is set when it is one past 64 bits.
std::optional<int64_t> toInteger(std::string_view text, bool& overflow);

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
