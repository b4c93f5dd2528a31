/*
 * Computes attention over cached keys and values as an online softmax with one state per query
 * row. A state is cleared, runs are folded into it, states over separate positions may be merged,
 * and finishing divides by the summed weights. Weights are kept relative to the largest score so
 * far, so no exponential exceeds 1 however large the scores grow.
 */
#include "llm/kernels/AttentionKernels.h"

#include "llm/kernels/QuantizedMatmul.h"
#include "llm/runtime/KVCache.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wyvra::llm {

void AttentionState::clear(int rows, int headDim) const
{
    // Any finite first score then becomes the maximum, and its rescale factor exp(-infinity) = 0
    // meets only zeros.
    std::fill(max, max + rows, -std::numeric_limits<float>::infinity());
    std::fill(sum, sum + rows, 0.f);
    std::fill(acc, acc + int64_t(rows) * headDim, 0.f);
}

void attendRun(const float* queries, int rows, int headDim, const AttentionRun& run, const int* low,
               const int* high, float softcap, const AttentionState& state)
{
    kernels::AttendRunFn* fn = nullptr;
    switch (activeIsa()) {
    case Isa::Avx512Vnni:
    case Isa::Avx512: fn = kernels::attendRunAvx512(headDim); break;
    case Isa::Avx2: fn = kernels::attendRunAvx2(headDim); break;
    case Isa::Scalar: break;
    }
    // A head size the AVX-512 kernels decline may still suit AVX2: 40 is no multiple of 16 but is
    // five vectors of 8. A size both decline, such as 36, goes to the scalar loop.
    if (!fn && activeIsa() != Isa::Scalar)
        fn = kernels::attendRunAvx2(headDim);
    (fn ? fn : kernels::attendRunScalar)(queries, rows, headDim, run, low, high, softcap, state);
}

void mergeAttention(const AttentionState& into, const AttentionState& from, int rows, int headDim)
{
    for (int r = 0; r < rows; ++r) {
        // Nothing was attended in this row. Going on with both sides empty would subtract infinity
        // from infinity and leave NaN in the state.
        if (from.sum[r] == 0.f)
            continue;
        // Both sides are brought to the larger maximum before adding. Max 2 with sum 1.5 merged
        // with max 3 and sum 1 gives 1.5 * 0.368 + 1 = 1.552 at max 3.
        const float top = std::max(into.max[r], from.max[r]);
        const float keep = into.sum[r] == 0.f ? 0.f : std::exp(into.max[r] - top);
        const float add = std::exp(from.max[r] - top);
        float* a = into.acc + int64_t(r) * headDim;
        const float* b = from.acc + int64_t(r) * headDim;
        for (int i = 0; i < headDim; ++i)
            a[i] = a[i] * keep + b[i] * add;
        into.sum[r] = into.sum[r] * keep + from.sum[r] * add;
        into.max[r] = top;
    }
}

void storeCacheRow(uint16_t* out, const float* in, int n)
{
    if (activeIsa() != Isa::Scalar) {
        kernels::storeCacheRowF16c(out, in, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = toCacheValue(in[i]);
}

void scaleInto(float* __restrict out, const float* __restrict in, float factor, int n)
{
    // Whole runs of sixteen: GCC vectorises fixed-length loops even where it would not risk a
    // loop of unknown length.
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; ++j)
            out[i + j] = in[i + j] * factor;
    for (; i < n; ++i)
        out[i] = in[i] * factor;
}

void finishAttention(const AttentionState& state, int rows, int headDim, float* out, int64_t outStride)
{
    // A zero sum gets factor 0, since dividing by it would turn the row's zeros into NaN.
    for (int r = 0; r < rows; ++r)
        scaleInto(out + r * outStride, state.acc + int64_t(r) * headDim, state.sum[r] > 0.f ? 1.f / state.sum[r] : 0.f,
                  headDim);
}

namespace kernels {

void attendRunScalar(const float* queries, int rows, int headDim, const AttentionRun& run, const int* low,
                     const int* high, float softcap, const AttentionState& state)
{
    for (int r = 0; r < rows; ++r) {
        // Cuts the row's allowed range to the run: positions 100 to 149 with low 0 and high 120
        // leave 100 to 120. Without overlap the loop does not start and the state stays as it was.
        const int from = std::max(low[r], run.first), to = std::min(high[r], run.first + run.count - 1);
        const float* q = queries + int64_t(r) * headDim;
        float* acc = state.acc + int64_t(r) * headDim;
        for (int position = from; position <= to; ++position) {
            const int64_t row = int64_t(position - run.first) * headDim;
            const uint16_t* k = run.keys + row;
            float score = 0.f;
            for (int i = 0; i < headDim; ++i)
                score += q[i] * fromCacheValue(k[i]);
            if (softcap > 0.f)
                score = std::tanh(score / softcap) * softcap;
            if (score > state.max[r]) {
                // Earlier weights were relative to the old maximum, so they shrink before it is
                // replaced. Going from 1 to 3 scales a sum of 1 to 0.135, and the new score then
                // adds exactly 1.
                const float rescale = std::exp(state.max[r] - score);
                for (int i = 0; i < headDim; ++i)
                    acc[i] *= rescale;
                state.sum[r] *= rescale;
                state.max[r] = score;
            }
            const float weight = std::exp(score - state.max[r]);
            state.sum[r] += weight;
            const uint16_t* v = run.values + row;
            for (int i = 0; i < headDim; ++i)
                acc[i] += weight * fromCacheValue(v[i]);
        }
    }
}

} // namespace kernels
} // namespace wyvra::llm
