#pragma once

#include <array>
#include <cstddef>

// Powers modulo the 1024-bit prime of the Second Oakley Group (RFC 2409, section 6.2; generator
// 2), in which the Secret Service's encrypted sessions agree their key. A few dozen lines of
// Montgomery arithmetic instead of a general big-number library, which a signed-in start would
// otherwise load for two powers. Numbers are big-endian bytes. The exponent is a secret: a power
// takes the same steps and reads the same memory whatever its bits.
namespace wyvra::platform::OakleyGroup {

constexpr std::size_t bytes = 128;
using Number = std::array<unsigned char, bytes>;

const Number& prime();
// base^exponent mod p, for a base below p.
Number power(const Number& base, const Number& exponent);
// Whether a peer's public value lies in 2 .. p - 2.
bool isPublicValue(const Number& value);

} // namespace wyvra::platform::OakleyGroup
