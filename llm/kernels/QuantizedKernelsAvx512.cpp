/*
 * Rounds one token's float inputs to int8 with AVX-512 and forwards row ranges of the 4-bit matrix
 * product to two builds of one kernel source. The .inc is included twice, each time under its own
 * target attribute and namespace, so both matmul templates can coexist in one binary. The rounding
 * needs no VNNI and so serves both variants.
 */
#include "llm/kernels/QuantizedKernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

// GCC 12 warns about its own AVX-512 intrinsics (their deliberately undefined temporaries).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace wyvra::llm::kernels {

#define WYVRA_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl")))
#define WYVRA_AVX512_NAMESPACE plain
#include "llm/kernels/QuantizedKernelsAvx512.inc"
#undef WYVRA_AVX512
#undef WYVRA_AVX512_NAMESPACE

// Only this second inclusion may emit avx512vnni instructions, so code in the vnni namespace must
// not run on CPUs that lack them.
#define WYVRA_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512vnni")))
#define WYVRA_AVX512_NAMESPACE vnni
#include "llm/kernels/QuantizedKernelsAvx512.inc"
#undef WYVRA_AVX512
#undef WYVRA_AVX512_NAMESPACE

__attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl"))) void quantizeTokenAvx512(
    const float* x, int cols, int8_t* values, float* lowScales, float* highScales, float* sums, float* residuals)
{
    const int groups = cols / kGroupSize;
    // _mm512_set_epi32 lists its highest lane first, so lane 0 gets index 0. Indices 16 to 31
    // select from the permute's second source: index 18 takes lane 2 of b, which is the half's
    // input 18.
    const __m512i evenLanes = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i oddLanes = _mm512_add_epi32(evenLanes, _mm512_set1_epi32(1));
    for (int g = 0; g < groups; ++g) {
        const float* in = x + g * kGroupSize;
        __m512 v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = _mm512_loadu_ps(in + 16 * i);
        // v[0] and v[1] hold the group's first 32 inputs, v[2] and v[3] its last 32.
        const float lowScale = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(v[0]), _mm512_abs_ps(v[1]))) / 127.f;
        const float highScale = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(v[2]), _mm512_abs_ps(v[3]))) / 127.f;
        // An all-zero half has scale 0, and the inverse of 0 gives zero codes without dividing by
        // zero. With a largest magnitude of 2.54 the scale is 0.02, and an input of -1.0 becomes
        // -50.
        const __m512 inverses[2] = {_mm512_set1_ps(lowScale > 0.f ? 1.f / lowScale : 0.f),
                                    _mm512_set1_ps(highScale > 0.f ? 1.f / highScale : 0.f)};
        int32_t halfRounded[2];
        int8_t* evens = values + evenInputsOffset(g, groups);
        int8_t* odds = values + oddInputsOffset(g, groups);
        for (int half = 0; half < 2; ++half) {
            const __m512 inverse = inverses[half];
            // Rounded to nearest, ties to even, as lrintf does.
            const __m512i a = _mm512_cvtps_epi32(_mm512_mul_ps(v[2 * half], inverse));
            const __m512i b = _mm512_cvtps_epi32(_mm512_mul_ps(v[2 * half + 1], inverse));
            halfRounded[half] = _mm512_reduce_add_epi32(_mm512_add_epi32(a, b));
            // Each half fills 16 of the group's 32 even slots and 16 of its odd ones: for group 1
            // of 2, half 1 writes evens at 48 to 63 and odds at 112 to 127.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(evens + 16 * half), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(a, evenLanes, b)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(odds + 16 * half), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(a, oddLanes, b)));
        }
        lowScales[g] = lowScale;
        highScales[g] = highScale;
        sums[g] = _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(v[0], v[1]), _mm512_add_ps(v[2], v[3])));
        residuals[g] = 8.f * (sums[g] - lowScale * float(halfRounded[0]) - highScale * float(halfRounded[1]));
    }
}

void matmulAvx512(const QuantizedMatrix& m, const QuantizedActivations& in, float* y, int64_t yStride, int rowBegin,
                  int rowEnd)
{
    plain::matmul<false>(m, in, y, yStride, rowBegin, rowEnd);
}

void matmulAvx512Vnni(const QuantizedMatrix& m, const QuantizedActivations& in, float* y, int64_t yStride,
                      int rowBegin, int rowEnd)
{
    vnni::matmul<true>(m, in, y, yStride, rowBegin, rowEnd);
}

} // namespace wyvra::llm::kernels
