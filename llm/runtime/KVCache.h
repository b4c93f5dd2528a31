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

// Rounded to the nearest half float; beyond its range, the largest one of the same sign.
inline CacheValue toCacheValue(float value)
{
    const _Float16 half = static_cast<_Float16>(std::clamp(value, -65504.f, 65504.f));
    CacheValue bits;
    std::memcpy(&bits, &half, 2);
    return bits;
}

inline float fromCacheValue(CacheValue bits)
{
    _Float16 half;
    std::memcpy(&half, &bits, 2);
    return static_cast<float>(half);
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
