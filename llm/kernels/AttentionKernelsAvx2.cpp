#include "llm/kernels/AttentionKernels.h"
#include "llm/kernels/TargetRegion.h"
#include "llm/runtime/KVCache.h"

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
WYVRA_TARGET_PUSH("avx2,fma,f16c")

namespace wyvra::llm::kernels {

namespace {

struct Vec {
    using Type = __m256;
    using Mask = __m256; // all ones in the lanes that count
    static constexpr int kLanes = 8;
    // Sixteen registers: two queries scored at once, and value rows shared four vectors at a time.
    static constexpr int kMaxQueries = 2;
    static constexpr int groupLimit(int queries) { return queries >= 4 ? 2 : 4; }

    static Type zero() { return _mm256_setzero_ps(); }
    static Type load(const float* p) { return _mm256_loadu_ps(p); }
    static Type loadHalf(const uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
    static void store(float* p, Type v) { _mm256_storeu_ps(p, v); }
    static Type set1(float v) { return _mm256_set1_ps(v); }
    static Type add(Type a, Type b) { return _mm256_add_ps(a, b); }
    static Type sub(Type a, Type b) { return _mm256_sub_ps(a, b); }
    static Type mul(Type a, Type b) { return _mm256_mul_ps(a, b); }
    static Type div(Type a, Type b) { return _mm256_div_ps(a, b); }
    static Type min(Type a, Type b) { return _mm256_min_ps(a, b); }
    static Type max(Type a, Type b) { return _mm256_max_ps(a, b); }
    static Type fmadd(Type a, Type b, Type c) { return _mm256_fmadd_ps(a, b, c); }
    static Type fnmadd(Type a, Type b, Type c) { return _mm256_fnmadd_ps(a, b, c); }
    static Type round(Type x) { return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // Through the exponent field: n stays within the normal range for the arguments exp() allows.
    static Type scale2(Type x, Type n)
    {
        const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
        return _mm256_mul_ps(x, _mm256_castsi256_ps(bits));
    }
    static Type abs(Type x) { return _mm256_andnot_ps(_mm256_set1_ps(-0.f), x); }
    static Type copySign(Type magnitude, Type sign)
    {
        return _mm256_or_ps(magnitude, _mm256_and_ps(sign, _mm256_set1_ps(-0.f)));
    }
    static float sum(Type v)
    {
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        return _mm_cvtss_f32(s);
    }

    // The lanes of a block starting at position `first` that lie in [low, high].
    static Mask valid(int first, int low, int high)
    {
        const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(low), positions);
        const __m256i above = _mm256_cmpgt_epi32(positions, _mm256_set1_epi32(high));
        return _mm256_castsi256_ps(_mm256_andnot_si256(_mm256_or_si256(below, above), _mm256_set1_epi32(-1)));
    }
    static float maskedMax(Mask m, Type v)
    {
        v = _mm256_blendv_ps(_mm256_set1_ps(-std::numeric_limits<float>::infinity()), v, m);
        __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        s = _mm_max_ps(s, _mm_movehl_ps(s, s));
        s = _mm_max_ss(s, _mm_movehdup_ps(s));
        return _mm_cvtss_f32(s);
    }
    static Type maskedZero(Mask m, Type v) { return _mm256_and_ps(m, v); }

    // The eight horizontal sums of a[0..7] in one vector. The halving steps leave lane L holding the
    // sum of a[kSlot[L]], so callers accumulate key k in a[kSlot[k]] (the order is its own inverse).
    static constexpr std::array<int, 8> kSlot = {0, 2, 1, 3, 4, 6, 5, 7};
    static Type sums(const Type* a)
    {
        __m256 b[4], c[2];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            b[i] = _mm256_add_ps(_mm256_permute2f128_ps(a[i], a[i + 4], 0x20), _mm256_permute2f128_ps(a[i], a[i + 4], 0x31));
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i)
            c[i] = _mm256_add_ps(_mm256_shuffle_ps(b[i], b[i + 2], 0x44), _mm256_shuffle_ps(b[i], b[i + 2], 0xEE));
        return _mm256_add_ps(_mm256_shuffle_ps(c[0], c[1], 0x88), _mm256_shuffle_ps(c[0], c[1], 0xDD));
    }

    // Query r's scores from half r of each v[j].
    template <int Queries>
    static void gather(const Type* v, Type* s)
    {
        if constexpr (Queries == 1) {
            s[0] = v[0];
        } else {
            static_assert(Queries == 2);
            s[0] = _mm256_permute2f128_ps(v[0], v[1], 0x20);
            s[1] = _mm256_permute2f128_ps(v[0], v[1], 0x31);
        }
    }
};

#include "llm/kernels/AttentionKernels.inc"

} // namespace

AttendRunFn* attendRunAvx2(int headDim)
{
    static constexpr auto kernels = table(std::make_index_sequence<32>());
    if (headDim % Vec::kLanes != 0 || headDim / Vec::kLanes < 1 || headDim / Vec::kLanes > int(kernels.size()))
        return nullptr;
    return kernels[headDim / Vec::kLanes - 1];
}

void storeCacheRowF16c(uint16_t* out, const float* in, int n)
{
    // Clamped first: past the half floats' range the conversion would give infinities. (The value
    // goes second to min and max, which then pass a NaN through as the scalar clamp does.)
    const __m256 low = _mm256_set1_ps(-65504.f), high = _mm256_set1_ps(65504.f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_min_ps(high, _mm256_max_ps(low, _mm256_loadu_ps(in + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    for (; i < n; ++i)
        out[i] = toCacheValue(in[i]);
}

} // namespace wyvra::llm::kernels

WYVRA_TARGET_POP()
