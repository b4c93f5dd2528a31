#include "llm/kernels/AttentionKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

// GCC 12 warns about its own AVX-512 intrinsics (their deliberately undefined temporaries).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

// Everything below, templates included, is compiled for AVX-512 only: the headers above keep their
// plain definitions, so no AVX-512 copy of a shared inline function can reach other callers.
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512dq")

namespace wyvra::llm::kernels {

namespace {

constexpr int kLanes = 16;
constexpr int kBlock = 16; // keys scored together: one vector of scores

// exp(x) for x <= 88: Cephes' polynomial on the reduced argument, relative error about 2e-7.
inline __m512 exp16(__m512 x)
{
    x = _mm512_max_ps(x, _mm512_set1_ps(-103.f));
    x = _mm512_min_ps(x, _mm512_set1_ps(88.f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, _mm512_add_ps(r, _mm512_set1_ps(1.f)));
    return _mm512_scalef_ps(p, n);
}

// tanh(x / cap) * cap, through tanh(y) = 1 - 2 / (exp(2y) + 1) on |y|.
inline __m512 softcap16(__m512 x, float cap)
{
    const __m512 y = _mm512_mul_ps(x, _mm512_set1_ps(2.f / cap));
    const __m512 e = exp16(_mm512_abs_ps(y));
    const __m512 t = _mm512_sub_ps(_mm512_set1_ps(1.f), _mm512_div_ps(_mm512_set1_ps(2.f), _mm512_add_ps(e, _mm512_set1_ps(1.f))));
    const __m512 sign = _mm512_and_ps(y, _mm512_set1_ps(-0.f));
    return _mm512_mul_ps(_mm512_or_ps(t, sign), _mm512_set1_ps(cap));
}

// The sixteen horizontal sums of a[0..15] in one vector. The halving steps leave lane L holding the
// sum of a[kSlot[L]], so callers accumulate key k in a[kSlot[k]] (the order is its own inverse).
constexpr std::array<int, 16> kSlot = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};

inline __m512 sums16(const __m512* a)
{
    __m512 b[8], c[4], e[2];
#pragma GCC unroll 32
    for (int i = 0; i < 8; ++i)
        b[i] = _mm512_add_ps(_mm512_shuffle_f32x4(a[i], a[i + 8], 0x44), _mm512_shuffle_f32x4(a[i], a[i + 8], 0xEE));
#pragma GCC unroll 32
    for (int i = 0; i < 4; ++i)
        c[i] = _mm512_add_ps(_mm512_shuffle_f32x4(b[i], b[i + 4], 0x88), _mm512_shuffle_f32x4(b[i], b[i + 4], 0xDD));
#pragma GCC unroll 32
    for (int i = 0; i < 2; ++i)
        e[i] = _mm512_add_ps(_mm512_shuffle_ps(c[i], c[i + 2], 0x44), _mm512_shuffle_ps(c[i], c[i + 2], 0xEE));
    return _mm512_add_ps(_mm512_shuffle_ps(e[0], e[1], 0x88), _mm512_shuffle_ps(e[0], e[1], 0xDD));
}

// The largest group of vectors up to `limit` that divides a row: the accumulators held in registers.
constexpr int registerGroup(int chunks, int limit)
{
    for (int group = limit; group > 1; --group)
        if (chunks % group == 0)
            return group;
    return 1;
}

// The scores of one, two or four queries (rows `Chunks` vectors apart) against kBlock keys, one
// vector per query. Each load of a query or key part serves every product it takes part in: the keys
// go 16 / Queries at a time, so that one vector of sums holds them for every query.
template <int Chunks, int Queries>
inline void scoreTile(const float* q, const float* keys, __m512* s)
{
    constexpr int hd = Chunks * kLanes, keysPerStep = kBlock / Queries;
    __m512 v[Queries];
    for (int j = 0; j < Queries; ++j) {
        __m512 a[16];
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k)
            a[k] = _mm512_setzero_ps();
#pragma GCC unroll 16
        for (int c = 0; c < Chunks; ++c) {
            __m512 qv[Queries];
#pragma GCC unroll 4
            for (int r = 0; r < Queries; ++r)
                qv[r] = _mm512_loadu_ps(q + r * hd + c * kLanes);
#pragma GCC unroll 16
            for (int k = 0; k < keysPerStep; ++k) {
                const __m512 kv = _mm512_loadu_ps(keys + (keysPerStep * j + k) * hd + c * kLanes);
#pragma GCC unroll 4
                for (int r = 0; r < Queries; ++r)
                    a[kSlot[r * keysPerStep + k]] = _mm512_fmadd_ps(qv[r], kv, a[kSlot[r * keysPerStep + k]]);
            }
        }
        v[j] = sums16(a);
    }
    // Part r of v[j] holds query r's scores of step j's keys: gather each query's parts.
    if constexpr (Queries == 1) {
        s[0] = v[0];
    } else if constexpr (Queries == 2) {
        s[0] = _mm512_shuffle_f32x4(v[0], v[1], 0x44);
        s[1] = _mm512_shuffle_f32x4(v[0], v[1], 0xEE);
    } else {
        static_assert(Queries == 4);
        const __m512 t0 = _mm512_shuffle_f32x4(v[0], v[1], 0x44), t1 = _mm512_shuffle_f32x4(v[0], v[1], 0xEE);
        const __m512 t2 = _mm512_shuffle_f32x4(v[2], v[3], 0x44), t3 = _mm512_shuffle_f32x4(v[2], v[3], 0xEE);
        s[0] = _mm512_shuffle_f32x4(t0, t2, 0x88);
        s[1] = _mm512_shuffle_f32x4(t0, t2, 0xDD);
        s[2] = _mm512_shuffle_f32x4(t1, t3, 0x88);
        s[3] = _mm512_shuffle_f32x4(t1, t3, 0xDD);
    }
}

// Scores `Queries` rows from `i` on into `scores`, when any of them attends to the block.
template <int Chunks, int Queries>
inline void scoreRows(const float* q, const float* keys, const bool* attends, float (*scores)[kBlock], int i)
{
    bool any = false;
    for (int j = 0; j < Queries; ++j)
        any |= attends[i + j];
    if (!any)
        return;
    __m512 s[Queries];
    scoreTile<Chunks, Queries>(q + int64_t(i) * Chunks * kLanes, keys, s);
#pragma GCC unroll 4
    for (int j = 0; j < Queries; ++j)
        _mm512_store_ps(scores[i + j], s[j]);
}

// acc += Σ weights[k] · values[k] over `count` rows for a few queries at once, each value load
// serving all of them.
template <int Chunks, int Queries, int Count>
inline void addWeightedFixed(float* const* acc, const float* const* weights, const float* values, int count)
{
    constexpr int hd = Chunks * kLanes, group = registerGroup(Chunks, Queries >= 4 ? 4 : 8);
    if constexpr (Count > 0)
        count = Count;
    for (int g = 0; g < Chunks; g += group) {
        __m512 o[Queries][group];
#pragma GCC unroll 4
        for (int i = 0; i < Queries; ++i)
#pragma GCC unroll 8
            for (int c = 0; c < group; ++c)
                o[i][c] = _mm512_loadu_ps(acc[i] + (g + c) * kLanes);
        // Unrolled further, GCC copies the rows through the stack.
#pragma GCC unroll 2
        for (int k = 0; k < count; ++k) {
            __m512 w[Queries];
#pragma GCC unroll 4
            for (int i = 0; i < Queries; ++i)
                w[i] = _mm512_set1_ps(weights[i][k]);
#pragma GCC unroll 8
            for (int c = 0; c < group; ++c) {
                const __m512 v = _mm512_loadu_ps(values + k * hd + (g + c) * kLanes);
#pragma GCC unroll 4
                for (int i = 0; i < Queries; ++i)
                    o[i][c] = _mm512_fmadd_ps(w[i], v, o[i][c]);
            }
        }
#pragma GCC unroll 4
        for (int i = 0; i < Queries; ++i)
#pragma GCC unroll 8
            for (int c = 0; c < group; ++c)
                _mm512_storeu_ps(acc[i] + (g + c) * kLanes, o[i][c]);
    }
}

template <int Chunks, int Queries>
inline void addWeighted(float* const* acc, const float* const* weights, const float* values, int count)
{
    if (count == kBlock)
        addWeightedFixed<Chunks, Queries, kBlock>(acc, weights, values, count);
    else
        addWeightedFixed<Chunks, Queries, 0>(acc, weights, values, count);
}

// Folds a block's scores into one query's running softmax and gives the block's weights (zero where
// `valid` is not set, and everywhere when it is empty).
template <int Chunks>
inline __m512 fold(__m512 s, __mmask16 valid, float& max, float& sum, float* acc)
{
    const float top = _mm512_mask_reduce_max_ps(valid, s);
    if (top > max) {
        const float rescale = std::exp(max - top);
        const __m512 f = _mm512_set1_ps(rescale);
#pragma GCC unroll 16
        for (int c = 0; c < Chunks; ++c)
            _mm512_storeu_ps(acc + c * kLanes, _mm512_mul_ps(f, _mm512_loadu_ps(acc + c * kLanes)));
        sum *= rescale;
        max = top;
    }
    const __m512 w = _mm512_maskz_mov_ps(valid, exp16(_mm512_sub_ps(s, _mm512_set1_ps(max))));
    sum += _mm512_reduce_add_ps(w);
    return w;
}

template <int Chunks>
void attendRunOf(const float* queries, int rows, int headDim, const AttentionRun& run, const int* low, const int* high,
                 float softcap, const AttentionState& state)
{
    constexpr int hd = Chunks * kLanes;
    constexpr int kRowGroup = 32;
    (void)headDim;
    alignas(64) float tail[kBlock * hd];
    // Each row's scores of the block, then its weights. The three passes over a block (scores, softmax,
    // weighted values) each hold many independent rows, which keeps the long chain from a score to its
    // weight out of the way of the multiplications.
    alignas(64) float scores[kRowGroup][kBlock];
    bool attends[kRowGroup];
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int begin = 0; begin < run.count; begin += kBlock) {
        const int count = std::min(kBlock, run.count - begin);
        const int first = run.first + begin, last = first + count - 1;
        const float* keys = run.keys + int64_t(begin) * hd;
        const float* values = run.values + int64_t(begin) * hd;
        if (count < kBlock) {
            // The rows past the run may not exist: score a zero-padded copy.
            std::memcpy(tail, keys, sizeof(float) * count * hd);
            std::memset(tail + count * hd, 0, sizeof(float) * (kBlock - count) * hd);
            keys = tail;
        }
        const __m512i positions = _mm512_add_epi32(_mm512_set1_epi32(first), lanes);
        for (int base = 0; base < rows; base += kRowGroup) {
            const int n = std::min(kRowGroup, rows - base);
            const float* q = queries + int64_t(base) * hd;
            int any = 0;
            for (int i = 0; i < n; ++i)
                any += attends[i] = high[base + i] >= first && low[base + i] <= last;
            if (!any)
                continue;

            int i = 0;
            for (; i + 4 <= n; i += 4)
                scoreRows<Chunks, 4>(q, keys, attends, scores, i);
            for (; i + 2 <= n; i += 2)
                scoreRows<Chunks, 2>(q, keys, attends, scores, i);
            for (; i < n; ++i)
                scoreRows<Chunks, 1>(q, keys, attends, scores, i);

            for (i = 0; i < n; ++i) {
                if (!attends[i]) {
                    _mm512_store_ps(scores[i], _mm512_setzero_ps()); // weights that change nothing
                    continue;
                }
                const int r = base + i;
                __m512 s = _mm512_load_ps(scores[i]);
                if (softcap > 0.f)
                    s = softcap16(s, softcap);
                const __mmask16 valid = _mm512_cmpge_epi32_mask(positions, _mm512_set1_epi32(std::max(low[r], first)))
                                        & _mm512_cmple_epi32_mask(positions, _mm512_set1_epi32(std::min(high[r], last)));
                _mm512_store_ps(scores[i], fold<Chunks>(s, valid, state.max[r], state.sum[r], state.acc + int64_t(r) * hd));
            }

            float* acc[kRowGroup];
            const float* w[kRowGroup];
            for (i = 0; i < n; ++i) {
                acc[i] = state.acc + int64_t(base + i) * hd;
                w[i] = scores[i];
            }
            for (i = 0; i + 4 <= n; i += 4)
                if (attends[i] || attends[i + 1] || attends[i + 2] || attends[i + 3])
                    addWeighted<Chunks, 4>(acc + i, w + i, values, count);
            for (; i + 2 <= n; i += 2)
                if (attends[i] || attends[i + 1])
                    addWeighted<Chunks, 2>(acc + i, w + i, values, count);
            for (; i < n; ++i)
                if (attends[i])
                    addWeighted<Chunks, 1>(acc + i, w + i, values, count);
        }
    }
}

template <size_t... Chunks>
constexpr std::array<AttendRunFn*, sizeof...(Chunks)> table(std::index_sequence<Chunks...>)
{
    return {&attendRunOf<int(Chunks) + 1>...};
}

} // namespace

AttendRunFn* attendRunAvx512(int headDim)
{
    static constexpr auto kernels = table(std::make_index_sequence<16>());
    if (headDim % kLanes != 0 || headDim / kLanes < 1 || headDim / kLanes > int(kernels.size()))
        return nullptr;
    return kernels[headDim / kLanes - 1];
}

} // namespace wyvra::llm::kernels

#pragma GCC pop_options
