#include "platform/keychain/OakleyGroup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace wyvra::platform::OakleyGroup {

namespace {

constexpr const char* primeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

constexpr int limbCount = 16;
using Limbs = std::array<uint64_t, limbCount>; // least significant first
using Wide = unsigned __int128;

Limbs limbsOf(const Number& number)
{
    Limbs limbs{};
    for (int i = 0; i < limbCount; ++i) {
        uint64_t value = 0;
        for (int b = 0; b < 8; ++b)
            value = (value << 8) | number[bytes - 8 * (i + 1) + b];
        limbs[i] = value;
    }
    return limbs;
}

Number numberOf(const Limbs& limbs)
{
    Number number{};
    for (int i = 0; i < limbCount; ++i)
        for (int b = 0; b < 8; ++b)
            number[bytes - 1 - (8 * i + b)] = static_cast<unsigned char>(limbs[i] >> (8 * b));
    return number;
}

void wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

// p, -p⁻¹ mod 2⁶⁴, and 2¹⁰²⁴ and 2²⁰⁴⁸ mod p (one, and the factor into Montgomery form).
struct Modulus {
    Limbs p{}, one{}, squared{};
    uint64_t inverse = 0;

    Modulus()
    {
        p = limbsOf(prime());
        uint64_t x = 1; // Newton's iteration doubles the correct low bits each step
        for (int i = 0; i < 6; ++i)
            x *= 2 - p[0] * x;
        inverse = 0 - x;
        // 2¹⁰²⁴ mod p is 2¹⁰²⁴ - p, as p lies above 2¹⁰²³; doubling it 1024 times more gives 2²⁰⁴⁸.
        const uint64_t zero[limbCount] = {};
        lessP(zero, one);
        squared = one;
        for (int step = 0; step < 1024; ++step) {
            uint64_t carry = 0;
            for (int j = 0; j < limbCount; ++j) {
                const uint64_t next = squared[j] >> 63;
                squared[j] = (squared[j] << 1) | carry;
                carry = next;
            }
            if (carry || !std::lexicographical_compare(squared.rbegin(), squared.rend(), p.rbegin(), p.rend()))
                lessP(squared.data(), squared);
        }
    }

    // out = value - p over the limbs (modulo 2¹⁰²⁴); the borrow out of the top, 0 or 1.
    uint64_t lessP(const uint64_t* value, Limbs& out) const
    {
        uint64_t borrow = 0;
        for (int j = 0; j < limbCount; ++j) {
            const Wide d = Wide(value[j]) - p[j] - borrow;
            out[j] = uint64_t(d);
            borrow = uint64_t(d >> 64) & 1;
        }
        return borrow;
    }

    // a · b · 2⁻¹⁰²⁴ mod p for a and b below p, without a branch on their values.
    Limbs multiply(const Limbs& a, const Limbs& b) const
    {
        uint64_t t[limbCount + 2] = {};
        for (int i = 0; i < limbCount; ++i) {
            Wide carry = 0;
            for (int j = 0; j < limbCount; ++j) {
                carry += Wide(a[j]) * b[i] + t[j];
                t[j] = uint64_t(carry);
                carry >>= 64;
            }
            carry += t[limbCount];
            t[limbCount] = uint64_t(carry);
            t[limbCount + 1] = uint64_t(carry >> 64);
            const uint64_t m = t[0] * inverse;
            carry = (Wide(m) * p[0] + t[0]) >> 64;
            for (int j = 1; j < limbCount; ++j) {
                carry += Wide(m) * p[j] + t[j];
                t[j - 1] = uint64_t(carry);
                carry >>= 64;
            }
            carry += t[limbCount];
            t[limbCount - 1] = uint64_t(carry);
            t[limbCount] = t[limbCount + 1] + uint64_t(carry >> 64);
        }
        // Below 2p here: p comes off unless taking it borrows beyond the top.
        Limbs reduced{};
        const uint64_t borrow = lessP(t, reduced);
        const uint64_t keep = 0 - uint64_t(t[limbCount] < borrow);
        Limbs result{};
        for (int j = 0; j < limbCount; ++j)
            result[j] = (t[j] & keep) | (reduced[j] & ~keep);
        wipe(t, sizeof t);
        return result;
    }
};

const Modulus& modulus()
{
    static const Modulus m;
    return m;
}

// All ones when a equals b, else zero, from arithmetic alone.
uint64_t equalMask(uint64_t a, uint64_t b)
{
    const uint64_t d = a ^ b;
    return ((d | (0 - d)) >> 63) - 1;
}

} // namespace

const Number& prime()
{
    static const Number p = [] {
        Number n{};
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        for (std::size_t i = 0; i < bytes; ++i)
            n[i] = static_cast<unsigned char>(digit(primeHex[2 * i]) << 4 | digit(primeHex[2 * i + 1]));
        return n;
    }();
    return p;
}

Number power(const Number& base, const Number& exponent)
{
    const Modulus& m = modulus();
    // Powers 0 to 15 of the base in Montgomery form; four bits of the exponent at a time, the
    // table read whole for each so that which entry is taken leaves no trace.
    Limbs table[16];
    table[0] = m.one;
    table[1] = m.multiply(limbsOf(base), m.squared);
    for (int i = 2; i < 16; ++i)
        table[i] = m.multiply(table[i - 1], table[1]);
    Limbs result = m.one;
    for (std::size_t byte = 0; byte < bytes; ++byte) {
        for (int shift = 4; shift >= 0; shift -= 4) {
            for (int s = 0; s < 4; ++s)
                result = m.multiply(result, result);
            const uint64_t nibble = (exponent[byte] >> shift) & 15u;
            Limbs chosen{};
            for (uint64_t i = 0; i < 16; ++i) {
                const uint64_t mask = equalMask(i, nibble);
                for (int j = 0; j < limbCount; ++j)
                    chosen[j] |= table[i][j] & mask;
            }
            result = m.multiply(result, chosen);
            wipe(chosen.data(), sizeof chosen);
        }
    }
    Limbs plainOne{};
    plainOne[0] = 1;
    const Number out = numberOf(m.multiply(result, plainOne));
    wipe(table, sizeof table);
    wipe(result.data(), sizeof result);
    return out;
}

bool isPublicValue(const Number& value)
{
    Number two{}, limit = prime();
    two[bytes - 1] = 2;
    limit[bytes - 1] -= 1; // p ends in 0xFF: p - 1
    const auto below = [](const Number& a, const Number& b) { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()); };
    return !below(value, two) && below(value, limit);
}

} // namespace wyvra::platform::OakleyGroup
