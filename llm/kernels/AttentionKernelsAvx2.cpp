#include "llm/kernels/AttentionKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include <immintrin.h>

// Everything below, templates included, is compiled for AVX2 only: the headers above keep their
// plain definitions, so no AVX2 copy of a shared inline function can reach other callers.
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace wyvra::llm::kernels {

namespace {

constexpr int kLanes = 8;
constexpr int kBlock = 8; // keys scored together: one vector of scores

// exp(x) for x <= 88: Cephes' polynomial on the reduced argument, relative error about 2e-7.
inline __m256 exp8(__m256 x)
{
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.f));
    x = _mm256_min_ps(x, _mm256_set1_ps(88.f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.f)));
    // 2^n through the exponent field; n >= -126 after the clamp above.
    const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

// tanh(x / cap) * cap, through tanh(y) = 1 - 2 / (exp(2y) + 1) on |y|.
inline __m256 softcap8(__m256 x, float cap)
{
    const __m256 y = _mm256_mul_ps(x, _mm256_set1_ps(2.f / cap));
    const __m256 sign = _mm256_and_ps(y, _mm256_set1_ps(-0.f));
    const __m256 e = exp8(_mm256_andnot_ps(_mm256_set1_ps(-0.f), y));
    const __m256 t = _mm256_sub_ps(_mm256_set1_ps(1.f), _mm256_div_ps(_mm256_set1_ps(2.f), _mm256_add_ps(e, _mm256_set1_ps(1.f))));
    return _mm256_mul_ps(_mm256_or_ps(t, sign), _mm256_set1_ps(cap));
}

inline float horizontalSum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

inline float horizontalMax(__m256 v)
{
    __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_max_ps(s, _mm_movehl_ps(s, s));
    s = _mm_max_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// The eight horizontal sums of a[0..7] in one vector. The halving steps leave lane L holding the sum
// of a[kSlot[L]], so callers accumulate key k in a[kSlot[k]] (the order is its own inverse).
constexpr std::array<int, 8> kSlot = {0, 2, 1, 3, 4, 6, 5, 7};

inline __m256 sums8(const __m256* a)
{
    __m256 b[4], c[2];
    #pragma GCC unroll 32
    for (int i = 0; i < 4; ++i)
        b[i] = _mm256_add_ps(_mm256_permute2f128_ps(a[i], a[i + 4], 0x20), _mm256_permute2f128_ps(a[i], a[i + 4], 0x31));
    #pragma GCC unroll 32
    for (int i = 0; i < 2; ++i)
        c[i] = _mm256_add_ps(_mm256_shuffle_ps(b[i], b[i + 2], 0x44), _mm256_shuffle_ps(b[i], b[i + 2], 0xEE));
    return _mm256_add_ps(_mm256_shuffle_ps(c[0], c[1], 0x88), _mm256_shuffle_ps(c[0], c[1], 0xDD));
}

template <int Chunks>
inline __m256 scoreBlock(const float* q, const float* keys)
{
    constexpr int hd = Chunks * kLanes;
    __m256 a[kBlock];
    #pragma GCC unroll 32
    for (int k = 0; k < kBlock; ++k)
        a[k] = _mm256_setzero_ps();
    #pragma GCC unroll 32
    for (int c = 0; c < Chunks; ++c) {
        const __m256 qv = _mm256_loadu_ps(q + c * kLanes);
        #pragma GCC unroll 32
        for (int k = 0; k < kBlock; ++k)
            a[kSlot[k]] = _mm256_fmadd_ps(qv, _mm256_loadu_ps(keys + k * hd + c * kLanes), a[kSlot[k]]);
    }
    return sums8(a);
}

template <int Chunks>
inline void addWeighted(float* acc, const float* weights, const float* values, int count)
{
    constexpr int hd = Chunks * kLanes;
    constexpr int group = Chunks <= 8 ? Chunks : (Chunks % 8 == 0 ? 8 : (Chunks % 4 == 0 ? 4 : (Chunks % 2 == 0 ? 2 : 1)));
    for (int g = 0; g < Chunks; g += group) {
        __m256 o[group];
        #pragma GCC unroll 32
        for (int c = 0; c < group; ++c)
            o[c] = _mm256_loadu_ps(acc + (g + c) * kLanes);
        for (int k = 0; k < count; ++k) {
            const __m256 w = _mm256_broadcast_ss(weights + k);
            #pragma GCC unroll 32
            for (int c = 0; c < group; ++c)
                o[c] = _mm256_fmadd_ps(w, _mm256_loadu_ps(values + k * hd + (g + c) * kLanes), o[c]);
        }
        #pragma GCC unroll 32
        for (int c = 0; c < group; ++c)
            _mm256_storeu_ps(acc + (g + c) * kLanes, o[c]);
    }
}

template <int Chunks>
void attendRunOf(const float* queries, int rows, int headDim, const AttentionRun& run, const int* low,
                 const int* high, float softcap, const AttentionState& state)
{
    constexpr int hd = Chunks * kLanes;
    (void)headDim;
    alignas(32) float tail[kBlock * hd];
    alignas(32) float weights[kBlock];
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 minusInfinity = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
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
        const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(first), lanes);
        for (int r = 0; r < rows; ++r) {
            if (high[r] < first || low[r] > last)
                continue;
            __m256 s = scoreBlock<Chunks>(queries + int64_t(r) * hd, keys);
            if (softcap > 0.f)
                s = softcap8(s, softcap);
            const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(std::max(low[r], first)), positions);
            const __m256i above = _mm256_cmpgt_epi32(positions, _mm256_set1_epi32(std::min(high[r], last)));
            const __m256 invalid = _mm256_castsi256_ps(_mm256_or_si256(below, above));
            s = _mm256_blendv_ps(s, minusInfinity, invalid);
            const float top = horizontalMax(s);
            float* acc = state.acc + int64_t(r) * hd;
            if (top > state.max[r]) {
                const float rescale = std::exp(state.max[r] - top);
                const __m256 f = _mm256_set1_ps(rescale);
                #pragma GCC unroll 32
                for (int c = 0; c < Chunks; ++c)
                    _mm256_storeu_ps(acc + c * kLanes, _mm256_mul_ps(f, _mm256_loadu_ps(acc + c * kLanes)));
                state.sum[r] *= rescale;
                state.max[r] = top;
            }
            const __m256 w = _mm256_andnot_ps(invalid, exp8(_mm256_sub_ps(s, _mm256_set1_ps(state.max[r]))));
            state.sum[r] += horizontalSum(w);
            _mm256_store_ps(weights, w);
            addWeighted<Chunks>(acc, weights, values, count);
        }
    }
}

template <size_t... Chunks>
constexpr std::array<AttendRunFn*, sizeof...(Chunks)> table(std::index_sequence<Chunks...>)
{
    return {&attendRunOf<int(Chunks) + 1>...};
}

} // namespace

AttendRunFn* attendRunAvx2(int headDim)
{
    static constexpr auto kernels = table(std::make_index_sequence<32>());
    if (headDim % kLanes != 0 || headDim / kLanes < 1 || headDim / kLanes > int(kernels.size()))
        return nullptr;
    return kernels[headDim / kLanes - 1];
}

} // namespace wyvra::llm::kernels

#pragma GCC pop_options
