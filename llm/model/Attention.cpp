#include "llm/model/Attention.h"

#include "llm/kernels/AttentionKernels.h"
#include "llm/runtime/KVCache.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>

namespace wyvra::llm {

namespace {

// Query rows that go together in prefill: enough to reuse each block of keys many times while it is
// in the first-level cache, few enough to keep the blocks many.
constexpr int kRowsPerTask = 32;
// Positions below which splitting them among threads costs more than it saves.
constexpr int kMinPositionsPerTask = 64;
// Threads' shares of the positions start on whole blocks of the kernels' keys.
constexpr int kKeyBlock = 32;

// What a token at `position` of the step that began at `start` attends to: the kept first positions
// [keptLow, keptHigh] and the window [windowLow, position] of the newest ones, each also within the
// layer's own sliding window.
struct Bounds {
    int keptLow, keptHigh, windowLow, high;
};

Bounds boundsAt(const KVCache& cache, int window, int start, int position)
{
    const int lowest = window > 0 ? std::max(0, position - window + 1) : 0;
    const KVCache::Visible v = cache.visible(start, position);
    return {std::max(lowest, v.keptLow), v.keptHigh, std::max(lowest, v.windowLow), position};
}

// The positions attended by any of a block's tokens: the union of each token's (both ranges move up
// with the position), which the cache keeps intact for the whole step.
struct Span {
    int keptLow, keptHigh, windowLow, windowHigh;
    int keptCount() const { return std::max(0, keptHigh - keptLow + 1); }
    int windowCount() const { return std::max(0, windowHigh - windowLow + 1); }
    int count() const { return keptCount() + windowCount(); }
};

Span spanOf(const Bounds& first, const Bounds& last)
{
    return {first.keptLow, last.keptHigh, first.windowLow, last.high};
}

} // namespace

void Attention::run(ThreadPool& pool, KVCache& cache, int layer, const AttentionShape& shape, const float* queries,
                    int64_t queryStride, int tokens, int start, float* out, int64_t outStride)
{
    if (tokens <= 0)
        return;
    const int hd = shape.headDim, group = shape.heads / shape.kvHeads;
    // The kernels score queries four at a time: prefer blocks of a multiple of four rows.
    int blockTokens = std::max(1, kRowsPerTask / group);
    for (int t = blockTokens; t > 1; --t)
        if (t * group % 4 == 0) {
            blockTokens = t;
            break;
        }
    blockTokens = std::min(blockTokens, tokens);
    const int blocks = (tokens + blockTokens - 1) / blockTokens;
    const int maxRows = blockTokens * group;
    const int64_t stateFloats = int64_t(maxRows) * (hd + 2);

    // Split positions among threads when heads and token blocks alone leave some idle.
    const int base = shape.kvHeads * blocks;
    int splits = 1;
    if (pool.size() > 1 && base < pool.size()) {
        const Bounds last = boundsAt(cache, shape.window, start, start + tokens - 1);
        const int positions = spanOf(last, last).count();
        splits = std::clamp((pool.size() + base - 1) / base, 1, std::max(1, positions / kMinPositionsPerTask));
    }
    const int tasks = base * splits;
    if (splits > 1)
        m_partials.resize(size_t(tasks) * stateFloats);

    auto stateAt = [&](float* memory, int rows) {
        return AttentionState{memory, memory + rows, memory + 2 * rows};
    };

    pool.parallelFor(tasks, 1, [&](int64_t begin, int64_t end) {
        thread_local std::vector<float> scaled, own;
        thread_local std::vector<int> keptLow, keptHigh, windowLow, high;
        for (int64_t task = begin; task < end; ++task) {
            // Later blocks attend to more positions: hand them out first.
            const int split = int(task % splits), kvHead = int(task / splits % shape.kvHeads);
            const int block = blocks - 1 - int(task / splits / shape.kvHeads);
            const int t0 = block * blockTokens, count = std::min(blockTokens, tokens - t0);
            const int rows = count * group;

            scaled.resize(size_t(rows) * hd);
            keptLow.resize(rows);
            keptHigh.resize(rows);
            windowLow.resize(rows);
            high.resize(rows);
            for (int t = 0; t < count; ++t) {
                const Bounds b = boundsAt(cache, shape.window, start, start + t0 + t);
                for (int g = 0; g < group; ++g) {
                    const int row = t * group + g;
                    const float* q = queries + (t0 + t) * queryStride + int64_t(kvHead * group + g) * hd;
                    scaleInto(scaled.data() + int64_t(row) * hd, q, shape.scale, hd);
                    keptLow[row] = b.keptLow;
                    keptHigh[row] = b.keptHigh;
                    windowLow[row] = b.windowLow;
                    high[row] = b.high;
                }
            }

            float* memory = splits > 1 ? m_partials.data() + task * stateFloats : nullptr;
            if (!memory) {
                own.resize(stateFloats);
                memory = own.data();
            }
            const AttentionState state = stateAt(memory, rows);
            state.clear(rows, hd);

            // This task's share of the block's positions, kept ones first, in whole key blocks.
            const Span span = spanOf(boundsAt(cache, shape.window, start, start + t0),
                                     boundsAt(cache, shape.window, start, start + t0 + count - 1));
            const int share = (span.count() + splits - 1) / splits;
            const int stride = (share + kKeyBlock - 1) / kKeyBlock * kKeyBlock;
            const int from = split * stride, to = std::min(span.count(), from + stride);
            const CacheValue* keys = cache.keys(layer, kvHead, 0);
            const CacheValue* values = cache.values(layer, kvHead, 0);
            auto attend = [&](int first, int last, const std::vector<int>& low, const std::vector<int>& highs) {
                // Window positions lie on a ring: one range can wrap to its first slot once.
                while (first <= last) {
                    const int slot = cache.slot(first), lastSlot = cache.slot(last);
                    const int end = lastSlot - slot == last - first ? last : last - (lastSlot - KVCache::kKeep) - 1;
                    const AttentionRun run{keys + int64_t(slot) * hd, values + int64_t(slot) * hd, first, end - first + 1};
                    attendRun(scaled.data(), rows, hd, run, low.data(), highs.data(), shape.softcap, state);
                    first = end + 1;
                }
            };
            const int kept = span.keptCount();
            if (from < kept)
                attend(span.keptLow + from, span.keptLow + std::min(to, kept) - 1, keptLow, keptHigh);
            if (to > kept)
                attend(span.windowLow + std::max(from, kept) - kept, span.windowLow + to - kept - 1, windowLow, high);

            if (splits == 1)
                for (int t = 0; t < count; ++t)
                    finishAttention(state.offset(t * group, hd), group, hd,
                                    out + (t0 + t) * outStride + int64_t(kvHead * group) * hd, hd);
        }
    });
    if (splits == 1)
        return;

    for (int b = 0; b < blocks; ++b) {
        for (int kvHead = 0; kvHead < shape.kvHeads; ++kvHead) {
            const int t0 = b * blockTokens, count = std::min(blockTokens, tokens - t0), rows = count * group;
            const int first = ((blocks - 1 - b) * shape.kvHeads + kvHead) * splits;
            const AttentionState into = stateAt(m_partials.data() + first * stateFloats, rows);
            for (int split = 1; split < splits; ++split)
                mergeAttention(into, stateAt(m_partials.data() + (first + split) * stateFloats, rows), rows, hd);
            for (int t = 0; t < count; ++t)
                finishAttention(into.offset(t * group, hd), group, hd,
                                out + (t0 + t) * outStride + int64_t(kvHead * group) * hd, hd);
        }
    }
}

} // namespace wyvra::llm
