#pragma once

#include "llm/chat/JinjaValue.h"

#include <optional>
#include <string_view>

// Python's arithmetic on template numbers, booleans counting as 0 and 1. Integers are 64 bits:
// where Python's would grow, a result past them is a ChatTemplateError, never a wrapped value,
// and integers never pass through double on the way.
namespace wyvra::llm::jinja::arithmetic {

// left op right for "+", "-", "*", "/", "//", "%" and "**"; nothing when either is not a number.
// Throws ChatTemplateError on overflow and division by zero.
std::optional<Value> binary(std::string_view op, const Value& left, const Value& right, int line);
// -value and +value; nothing when it is not a number.
std::optional<Value> unary(std::string_view op, const Value& value, int line);
// Python's int() of a double: towards zero; NaN gives nothing, a value past 64 bits fails.
std::optional<int64_t> truncate(double value, int line);
// a * b for a count of repetitions, or a size: nothing past 64 bits.
std::optional<int64_t> product(int64_t a, int64_t b);

}  // namespace wyvra::llm::jinja::arithmetic
