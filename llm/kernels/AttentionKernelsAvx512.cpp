#include "llm/kernels/AttentionKernels.h"
#include "llm/kernels/TargetRegion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

// GCC 12 warns about its own AVX-512 intrinsics (their deliberately undefined temporaries).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

// Everything below, templates included, is compiled for AVX-512 only: the headers above keep their
// plain definitions, so no AVX-512 copy of a shared inline function can reach other callers.
WYVRA_TARGET_PUSH("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512dq")

namespace wyvra::llm::kernels {

namespace {

struct Vec {
    using Type = __m512;
    using Mask = __mmask16;
    static constexpr int kLanes = 16;
    static constexpr int kMaxQueries = 4;
    // Four queries' value rows share each load four vectors at a time; fewer take eight.
    static constexpr int groupLimit(int queries) { return queries >= 4 ? 4 : 8; }

    static Type zero() { return _mm512_setzero_ps(); }
    static Type load(const float* p) { return _mm512_loadu_ps(p); }
    static Type loadHalf(const uint16_t* p) { return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
    static void store(float* p, Type v) { _mm512_storeu_ps(p, v); }
    static Type set1(float v) { return _mm512_set1_ps(v); }
    static Type add(Type a, Type b) { return _mm512_add_ps(a, b); }
    static Type sub(Type a, Type b) { return _mm512_sub_ps(a, b); }
    static Type mul(Type a, Type b) { return _mm512_mul_ps(a, b); }
    static Type div(Type a, Type b) { return _mm512_div_ps(a, b); }
    static Type min(Type a, Type b) { return _mm512_min_ps(a, b); }
    static Type max(Type a, Type b) { return _mm512_max_ps(a, b); }
    static Type fmadd(Type a, Type b, Type c) { return _mm512_fmadd_ps(a, b, c); }
    static Type fnmadd(Type a, Type b, Type c) { return _mm512_fnmadd_ps(a, b, c); }
    static Type round(Type x) { return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static Type scale2(Type x, Type n) { return _mm512_scalef_ps(x, n); }
    static Type abs(Type x) { return _mm512_abs_ps(x); }
    static Type copySign(Type magnitude, Type sign)
    {
        return _mm512_or_ps(magnitude, _mm512_and_ps(sign, _mm512_set1_ps(-0.f)));
    }
    static float sum(Type v) { return _mm512_reduce_add_ps(v); }

    // The lanes of a block starting at position `first` that lie in [low, high].
    static Mask valid(int first, int low, int high)
    {
        const __m512i positions = _mm512_add_epi32(_mm512_set1_epi32(first),
                                                   _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        return _mm512_cmpge_epi32_mask(positions, _mm512_set1_epi32(low))
               & _mm512_cmple_epi32_mask(positions, _mm512_set1_epi32(high));
    }
    static float maskedMax(Mask m, Type v) { return _mm512_mask_reduce_max_ps(m, v); }
    static Type maskedZero(Mask m, Type v) { return _mm512_maskz_mov_ps(m, v); }

    // The sixteen horizontal sums of a[0..15] in one vector. The halving steps leave lane L holding
    // the sum of a[kSlot[L]], so callers accumulate key k in a[kSlot[k]] (the order is its own inverse).
    static constexpr std::array<int, 16> kSlot = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};
    static Type sums(const Type* a)
    {
        __m512 b[8], c[4], e[2];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            b[i] = _mm512_add_ps(_mm512_shuffle_f32x4(a[i], a[i + 8], 0x44), _mm512_shuffle_f32x4(a[i], a[i + 8], 0xEE));
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            c[i] = _mm512_add_ps(_mm512_shuffle_f32x4(b[i], b[i + 4], 0x88), _mm512_shuffle_f32x4(b[i], b[i + 4], 0xDD));
#pragma GCC unroll 2
        for (int i = 0; i < 2; ++i)
            e[i] = _mm512_add_ps(_mm512_shuffle_ps(c[i], c[i + 2], 0x44), _mm512_shuffle_ps(c[i], c[i + 2], 0xEE));
        return _mm512_add_ps(_mm512_shuffle_ps(e[0], e[1], 0x88), _mm512_shuffle_ps(e[0], e[1], 0xDD));
    }

    // Query r's scores from part r of each v[j] (a quarter for four queries, a half for two).
    template <int Queries>
    static void gather(const Type* v, Type* s)
    {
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
};

#include "llm/kernels/AttentionKernels.inc"

} // namespace

AttendRunFn* attendRunAvx512(int headDim)
{
    static constexpr auto kernels = table(std::make_index_sequence<16>());
    if (headDim % Vec::kLanes != 0 || headDim / Vec::kLanes < 1 || headDim / Vec::kLanes > int(kernels.size()))
        return nullptr;
    return kernels[headDim / Vec::kLanes - 1];
}

} // namespace wyvra::llm::kernels

WYVRA_TARGET_POP()
