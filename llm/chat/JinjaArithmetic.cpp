/*
 * Computes template arithmetic with Python's results on 64-bit integers and doubles. The binary
 * entry sorts out the operand types first: two integers or booleans take checked integer
 * operations, and what those leave over (a float operand, "/", a negative exponent) goes on to the
 * double part below. An empty optional means the operands or the operator do not apply here, while
 * overflow and division by zero throw with the template line.
 */
#include "llm/chat/JinjaArithmetic.h"

#include "llm/chat/JinjaBudget.h"

#include <cmath>
#include <limits>

namespace wyvra::llm::jinja::arithmetic {

namespace {

[[noreturn]] void overflow(int line) { renderError("integer overflow: the result does not fit in 64 bits", line); }
[[noreturn]] void divisionByZero(int line) { renderError("division by zero", line); }

int64_t integerOf(const Value& value) { return value.isBool() ? int64_t(value.asBool()) : value.asInt(); }

// Square and multiply, for an exponent of at least 0: for 3 ** 5 the result goes 1, 3, 243 while
// the base goes 3, 9, 81. An exponent of 0 skips the loop and gives 1.
Value integerPower(int64_t base, int64_t exponent, int line)
{
    int64_t result = 1;
    while (exponent > 0) {
        if ((exponent & 1) && __builtin_mul_overflow(result, base, &result)) overflow(line);
        exponent >>= 1;
        // A square that overflows while bits remain means the result would too.
        if (exponent > 0 && __builtin_mul_overflow(base, base, &base)) overflow(line);
    }
    return Value(result);
}

// Python's float floor division and modulo (float_divmod): the remainder takes the divisor's sign.
std::pair<double, double> floatDivmod(double a, double b)
{
    double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0) {
        // For -7.5 and 2, fmod leaves -1.5 and div is -3; the shift makes them 0.5 and -4.
        if ((b < 0) != (mod < 0)) {
            mod += b;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, b);
    }
    double floorDiv;
    if (div != 0) {
        floorDiv = std::floor(div);
        // The division may round to just under a whole number, so the nearest one is taken.
        if (div - floorDiv > 0.5) floorDiv += 1.0;
    } else {
        floorDiv = std::copysign(0.0, a / b);
    }
    return {floorDiv, mod};
}

}  // namespace

std::optional<int64_t> product(int64_t a, int64_t b)
{
    int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

std::optional<int64_t> truncate(double value, int line)
{
    if (std::isnan(value)) return std::nullopt;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Both infinities fail here too. -2^63 fits and 2^63 does not, and converting a double outside
    // the range is undefined behaviour.
    if (!(value >= -kTwoTo63 && value < kTwoTo63)) overflow(line);
    return static_cast<int64_t>(value);
}

std::optional<Value> binary(std::string_view op, const Value& left, const Value& right, int line)
{
    const bool numbers = (left.isNumber() || left.isBool()) && (right.isNumber() || right.isBool());
    if (!numbers) return std::nullopt;
    const bool integers = !left.isFloat() && !right.isFloat();
    if (integers) {
        const int64_t a = integerOf(left);
        const int64_t b = integerOf(right);
        int64_t result = 0;
        if (op == "+") {
            if (__builtin_add_overflow(a, b, &result)) overflow(line);
            return Value(result);
        }
        if (op == "-") {
            if (__builtin_sub_overflow(a, b, &result)) overflow(line);
            return Value(result);
        }
        if (op == "*") {
            if (__builtin_mul_overflow(a, b, &result)) overflow(line);
            return Value(result);
        }
        if (op == "//" || op == "%") {
            if (b == 0) divisionByZero(line);
            // The one quotient past 64 bits; its remainder is 0.
            if (b == -1) {
                if (op == "%") return Value(int64_t(0));
                if (__builtin_sub_overflow(int64_t(0), a, &result)) overflow(line);
                return Value(result);
            }
            int64_t quotient = a / b;
            int64_t remainder = a % b;
            // C++ truncates -7 / 2 to -3 with remainder -1; Python gives -4 and 1.
            if (remainder != 0 && ((remainder < 0) != (b < 0))) {
                --quotient;  // Python floors, and the remainder takes the divisor's sign
                remainder += b;
            }
            return op == "//" ? Value(quotient) : Value(remainder);
        }
        // A negative exponent falls through to std::pow, so 2 ** -1 is 0.5.
        if (op == "**" && b >= 0) return integerPower(a, b, line);
    }
    // Reached by "/" on two integers as well: 7 / 2 is 3.5.
    const double a = left.asNumber();
    const double b = right.asNumber();
    if (op == "+") return Value(a + b);
    if (op == "-") return Value(a - b);
    if (op == "*") return Value(a * b);
    if (op == "/") {
        if (b == 0) divisionByZero(line);
        return Value(a / b);
    }
    if (op == "//" || op == "%") {
        if (b == 0) divisionByZero(line);
        const auto [quotient, remainder] = floatDivmod(a, b);
        return op == "//" ? Value(quotient) : Value(remainder);
    }
    if (op == "**") {
        if (a == 0 && b < 0) divisionByZero(line);
        return Value(std::pow(a, b));
    }
    return std::nullopt;
}

std::optional<Value> unary(std::string_view op, const Value& value, int line)
{
    if (value.isInt() || value.isBool()) {
        const int64_t number = integerOf(value);
        if (op == "+") return Value(number);
        int64_t negated = 0;
        // Subtracting from 0 with a check catches -2^63, which has no positive counterpart in 64
        // bits.
        if (__builtin_sub_overflow(int64_t(0), number, &negated)) overflow(line);
        return Value(negated);
    }
    if (value.isFloat()) return Value(op == "-" ? -value.asNumber() : value.asNumber());
    return std::nullopt;
}

}  // namespace wyvra::llm::jinja::arithmetic
