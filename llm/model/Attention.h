#pragma once

#include <cstdint>
#include <vector>

namespace wyvra::llm {

class KVCache;
class ThreadPool;

struct AttentionShape {
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    float scale = 1.f;   // multiplies q·k
    float softcap = 0.f; // > 0: scores bent to tanh(s / softcap) * softcap
    int window = 0;      // > 0: each token sees only the newest `window` positions up to its own
};

// Attention of a step's tokens over one layer of the key-value cache, which already holds the step's
// own keys and values. The query heads that share a key/value head are handled together, so each
// cached row is loaded once for all of them; a few tokens go together in prefill for the same reason,
// and when that leaves threads idle (decoding) the positions are split among them and the partial
// softmaxes merged.
class Attention {
public:
    // Token t's query heads are at queries + t * queryStride, its output heads at out + t * outStride;
    // its position is start + t.
    void run(ThreadPool& pool, KVCache& cache, int layer, const AttentionShape& shape, const float* queries,
             int64_t queryStride, int tokens, int start, float* out, int64_t outStride);

private:
    std::vector<float> m_partials;
};

} // namespace wyvra::llm
