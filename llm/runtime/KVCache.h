#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace wyvra::llm {

// Keys and values of every layer for the positions a model attends to. Past `limit` tokens it
// behaves as a rotating cache that keeps the first `kKeep` positions: a single token sees those and
// the newest ones, `limit` in all; the tokens of a longer step see the `limit` newest entries of the
// cache as it stood before the step (the kept positions, then the newest ones, `limit` - 1 in all)
// followed by the step's own, so each of them sees a full window, and the step's first tokens still
// see some of the kept ones. The slots form a ring with room for one step past the limit, so the
// keys a step writes never evict ones that its own tokens still read.
using CacheValue = uint16_t;

// Rounded to the nearest half float (ties to even); beyond its range, the largest one of the same
// sign. Written out rather than through _Float16, which not every compiler offers on x86-64.
inline CacheValue toCacheValue(float value)
{
    value = std::clamp(value, -65504.f, 65504.f);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = bits & 0x80000000u;
    bits ^= sign;
    uint32_t half;
    if (bits > 0x7F800000u) {
        half = 0x7E00;  // NaN
    } else if (bits < (113u << 23)) {
        // Below the smallest normal half: adding 0.5 (scaled) lets the FPU round the subnormal.
        constexpr uint32_t magicBits = (127u - 15u + 23u - 10u + 1u) << 23;
        float magic, scaled;
        std::memcpy(&magic, &magicBits, 4);
        std::memcpy(&scaled, &bits, 4);
        scaled += magic;
        std::memcpy(&bits, &scaled, 4);
        half = bits - magicBits;
    } else {
        const uint32_t mantissaOdd = (bits >> 13) & 1;
        bits += (uint32_t(15 - 127) << 23) + 0xFFFu + mantissaOdd;
        half = bits >> 13;
    }
    return CacheValue(half | (sign >> 16));
}

inline float fromCacheValue(CacheValue half)
{
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent == 0) {
        const float subnormal = float(mantissa) * 0x1p-24f;
        std::memcpy(&bits, &subnormal, 4);
        bits |= sign;
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

class KVCache {
public:
    static constexpr int kKeep = 4;

    KVCache(int layers, int kvHeads, int headDim, int limit, int stepRoom);

    int limit() const { return m_limit; }
    int position() const { return m_position; }
    void setPosition(int position) { m_position = position; }
    void reset() { m_position = 0; }

    int slot(int position) const
    {
        return position < kKeep ? position : kKeep + (position - kKeep) % (m_slots - kKeep);
    }

    // What the token at `position` of a step that began at `stepStart` attends to: the kept positions
    // [keptLow, keptHigh] (empty when keptLow > keptHigh) and the positions [windowLow, position].
    struct Visible {
        int keptLow, keptHigh, windowLow;
    };
    Visible visible(int stepStart, int position) const
    {
        // Positions evicted from between the kept ones and the newest before the step began; the
        // entries before the step are the kept positions, then positions counted on from kKeep +
        // evicted. Each token sees the `limit` entries up to its own.
        const int evicted = std::max(0, stepStart - (m_limit - 1));
        const int lowest = std::max(0, position - evicted - m_limit + 1); // an entry's index, not a position
        return {lowest, std::min(kKeep, position + 1) - 1, std::max(lowest, kKeep) + evicted};
    }

    CacheValue* keys(int layer, int head, int position)
    {
        return m_keys.get() + ((int64_t(layer) * m_kvHeads + head) * m_slots + slot(position)) * m_headDim;
    }
    CacheValue* values(int layer, int head, int position)
    {
        return m_values.get() + ((int64_t(layer) * m_kvHeads + head) * m_slots + slot(position)) * m_headDim;
    }

    int64_t bytes() const { return 2 * int64_t(m_layers) * m_kvHeads * m_slots * m_headDim * sizeof(CacheValue); }

private:
    int m_layers, m_kvHeads, m_headDim, m_limit, m_slots;
    int m_position = 0;
    // Left uninitialised: pages become resident only as positions are written.
    std::unique_ptr<CacheValue[]> m_keys, m_values;
};

} // namespace wyvra::llm
