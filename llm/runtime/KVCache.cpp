/*
 * Allocates the key and value arrays, with `limit` + `stepRoom` slots per head.
 */
#include "llm/runtime/KVCache.h"

#include <stdexcept>

namespace wyvra::llm {

KVCache::KVCache(int layers, int kvHeads, int headDim, int limit, int stepRoom)
    : m_layers(layers), m_kvHeads(kvHeads), m_headDim(headDim), m_limit(limit), m_slots(limit + stepRoom)
{
    // A limit above kKeep keeps slot()'s modulus, m_slots - kKeep, positive.
    if (limit <= kKeep || stepRoom < 0)
        throw std::invalid_argument("key-value cache limit too small");
    const int64_t count = int64_t(layers) * kvHeads * m_slots * headDim;
    m_keys.reset(new CacheValue[count]);
    m_values.reset(new CacheValue[count]);
}

} // namespace wyvra::llm
