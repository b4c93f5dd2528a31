#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace wyvra::llm {

// Keys and values of every layer for the positions a model attends to. Past `limit` tokens it
// keeps the first `keep` positions and a window of the newest ones, like a rotating cache: the
// slots form a ring with room for one extra prefill step, so the keys a step writes never evict
// ones that its own earlier tokens still read.
// Cached keys and values are IEEE half floats: half the memory, and half the bytes a decoding step
// reads for attention, with three more bits of precision than the models' own bf16.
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
    // Oldest position past the kept ones that `position` still attends to.
    int windowStart(int position) const
    {
        const int start = position - (m_limit - kKeep) + 1;
        return start > kKeep ? start : kKeep;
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
