/*
 * Checks Attention::run against a slow computation in double, over shapes, cache limits and thread
 * counts chosen to reach different parts of the kernels. Each step writes random keys and values
 * into a KVCache, runs the attention on a block of queries, compares the output with
 * plainAttention and only then moves the cache position on. Both sides read the same stored
 * values, so rounding in the cache cannot explain a difference. The table runs again for each
 * instruction set the machine offers.
 */
#include "llm/kernels/KernelPath.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/model/Attention.h"
#include "llm/runtime/KVCache.h"
#include "llm/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace wyvra::llm {
namespace {

// The attention of one token and head the plain way, in double: the positions the cache shows it
// listed one by one, a softmax over their scores, the weighted values.
std::vector<double> plainAttention(KVCache& cache, const AttentionShape& shape, const float* q, int head, int start,
                                   int position)
{
    // Query heads share key heads in equal groups: with 6 heads and 2 key heads, heads 0 to 2 read
    // key head 0 and heads 3 to 5 read key head 1.
    const int hd = shape.headDim, kvHead = head / (shape.heads / shape.kvHeads);
    // The window counts the token itself: with window 20 at position 30 the lowest is 11, which
    // leaves the 20 positions 11 to 30. Zero means no window.
    const int lowest = shape.window > 0 ? std::max(0, position - shape.window + 1) : 0;
    const KVCache::Visible visible = cache.visible(start, position);
    std::vector<int> positions;
    // The window applies to the kept first positions too: once lowest has passed keptHigh, this
    // loop adds none.
    for (int j = std::max(lowest, visible.keptLow); j <= visible.keptHigh; ++j)
        positions.push_back(j);
    for (int j = std::max(lowest, visible.windowLow); j <= position; ++j)
        positions.push_back(j);
    std::vector<double> scores;
    for (int p : positions) {
        const CacheValue* k = cache.keys(0, kvHead, p);
        double dot = 0;
        for (int i = 0; i < hd; ++i)
            dot += double(q[i]) * fromCacheValue(k[i]);
        dot *= shape.scale;
        if (shape.softcap > 0)
            dot = std::tanh(dot / shape.softcap) * shape.softcap;
        scores.push_back(dot);
    }
    // Taking the top score off each one makes the largest weight exp(0) = 1, so nothing overflows
    // and total is at least 1. At least one position must be visible, as an empty list has no
    // maximum to read.
    const double top = *std::max_element(scores.begin(), scores.end());
    double total = 0;
    for (double& s : scores)
        total += s = std::exp(s - top);
    std::vector<double> out(hd, 0.0);
    for (size_t n = 0; n < positions.size(); ++n) {
        const CacheValue* v = cache.values(0, kvHead, positions[n]);
        for (int i = 0; i < hd; ++i)
            out[i] += scores[n] / total * fromCacheValue(v[i]);
    }
    return out;
}

struct AttentionCase {
    const char* what;
    AttentionShape shape;
    int limit;
    int threads;
    std::vector<int> steps; // tokens per step, run one after the other through the cache
};

// Every path against the plain computation, step after step, as the cache fills past its limit and
// the newest positions wrap around its ring: decode splits the positions among threads (so chunk
// boundaries meet the wrap at every offset), prefill takes tokens in blocks that straddle the kept
// first positions, the window and the wrap.
TEST(Attention, EveryPathMatchesThePlainComputation)
{
    auto repeat = [](std::vector<int> head, int count, int tokens) {
        head.insert(head.end(), size_t(count), tokens);
        return head;
    };
    // A shape reads heads, kvHeads, headDim, scale, softcap, window. The first case sends 10 * 50
    // + 200 = 700 tokens through a limit of 520, while the soft-capped case (100 of 200) and the
    // one with head size 20 (38 of 40) stay below theirs.
    const std::vector<AttentionCase> cases = {
        {"decode split among threads over the ring", {4, 1, 32, 0.5f, 0.f, 0}, 520, 8, repeat(repeat({}, 10, 50), 200, 1)},
        {"grouped prefill blocks past the limit", {6, 2, 128, 0.2f, 0.f, 0}, 100, 3, {64, 64, 7, 64, 1, 64}},
        {"sliding window with kept positions", {8, 2, 64, 0.3f, 0.f, 20}, 60, 8, repeat({7, 30, 3}, 40, 1)},
        {"window wider than the limit", {4, 4, 16, 0.5f, 0.f, 90}, 70, 2, repeat({33, 50}, 60, 1)},
        {"soft-capped scores", {2, 2, 48, 1.f, 5.f, 0}, 200, 4, repeat({70}, 30, 1)},
        {"head size no vector fits", {3, 1, 20, 0.4f, 0.f, 0}, 40, 2, {9, 9, 9, 1, 1, 9}},
        {"more query heads per key head than the kernels take at once", {40, 1, 16, 0.5f, 0.f, 0}, 30, 3, {20, 20, 1, 1}},
    };
    const Isa best = defaultIsa();
    for (const AttentionCase& c : cases) {
        for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
            if (!isaAvailable(isa))
                continue;
            SCOPED_TRACE(::testing::Message() << c.what << ", " << isaName(isa));
            setActiveIsa(isa);
            const AttentionShape& s = c.shape;
            const int hd = s.headDim, qDim = s.heads * hd;
            // A step stores the keys and values of all its tokens before the attention reads any,
            // so the cache is given room for the largest step.
            const int room = *std::max_element(c.steps.begin(), c.steps.end());
            KVCache cache(1, s.kvHeads, hd, c.limit, room);
            ThreadPool pool(c.threads);
            Attention attention;
            // The constant seed gives every instruction set the same numbers within a case, and a
            // failure comes back on the next run.
            std::mt19937 random(7);
            std::normal_distribution<float> normal(0.f, 1.f);
            for (int tokens : c.steps) {
                const int start = cache.position();
                // An output that run leaves unwritten stays NAN, and since no comparison with NAN
                // holds, the ASSERT_LT below fails on it.
                std::vector<float> queries(size_t(tokens) * qDim), out(size_t(tokens) * qDim, NAN);
                for (float& q : queries)
                    q = normal(random);
                for (int t = 0; t < tokens; ++t)
                    for (int h = 0; h < s.kvHeads; ++h)
                        for (int i = 0; i < hd; ++i) {
                            cache.keys(0, h, start + t)[i] = toCacheValue(normal(random));
                            cache.values(0, h, start + t)[i] = toCacheValue(normal(random));
                        }
                attention.run(pool, cache, 0, s, queries.data(), qDim, tokens, start, out.data(), qDim);
                for (int t = 0; t < tokens; ++t)
                    for (int h = 0; h < s.heads; ++h) {
                        const auto expected = plainAttention(cache, s, &queries[t * qDim + h * hd], h, start, start + t);
                        for (int i = 0; i < hd; ++i)
                            ASSERT_LT(std::fabs(out[t * qDim + h * hd + i] - expected[i]), 1e-4)
                                << "position " << start + t << ", head " << h << ", index " << i;
                    }
                // Moved on only after the comparison, because the next step starts here and its
                // writes may take the place of positions plainAttention still had to read.
                cache.setPosition(start + tokens);
            }
        }
    }
    setActiveIsa(best);
}

} // namespace
} // namespace wyvra::llm
