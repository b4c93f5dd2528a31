#include "llm/kernels/GatedActivation.h"

#include "llm/kernels/QuantizedMatmul.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace wyvra::llm {

namespace {

#define WYVRA_AVX512_ACTIVATION __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl")))

// e^x as 2^n · 2^f with f in [-0.5, 0.5] and a degree-6 polynomial for 2^f: a few ulp, which the
// gate's product does not notice. Out-of-range inputs give 0 or infinity, as expf does.
WYVRA_AVX512_ACTIVATION inline __m512 exp512(__m512 x)
{
    const __m512 t = _mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f));
    const __m512 n = _mm512_roundscale_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 f = _mm512_mul_ps(_mm512_sub_ps(t, n), _mm512_set1_ps(0.693147180559945309f));
    __m512 p = _mm512_set1_ps(1.f / 720);
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.f / 120));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.f / 24));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.f / 6));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.f));
    return _mm512_scalef_ps(p, n);
}

// x · Φ(x) = x/2 · (1 + erf(x/√2)), erf by Abramowitz and Stegun 7.1.26 (within 1.5e-7 of it):
// 1 - erf(|y|) = P(t) · e^(-y²) with t = 1/(1 + p|y|), taken as it is for y < 0 so that the tail
// is not a difference of nearly equal numbers.
WYVRA_AVX512_ACTIVATION inline __m512 geluErf512(__m512 x)
{
    const __m512 y = _mm512_mul_ps(x, _mm512_set1_ps(0.70710678118654752f));
    // Past |y| = 10, 1 - erf is below the smallest float: clamped so that e^(-y²) stays a number.
    const __m512 a = _mm512_min_ps(_mm512_abs_ps(y), _mm512_set1_ps(10.f));
    const __m512 t = _mm512_div_ps(_mm512_set1_ps(1.f), _mm512_fmadd_ps(a, _mm512_set1_ps(0.3275911f), _mm512_set1_ps(1.f)));
    __m512 p = _mm512_set1_ps(1.061405429f);
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-1.453152027f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
    p = _mm512_mul_ps(p, t);
    const __m512 q = _mm512_mul_ps(p, exp512(_mm512_mul_ps(_mm512_sub_ps(_mm512_setzero_ps(), a), a)));
    const __mmask16 negative = _mm512_cmp_ps_mask(y, _mm512_setzero_ps(), _CMP_LT_OQ);
    const __m512 onePlusErf = _mm512_mask_blend_ps(negative, _mm512_sub_ps(_mm512_set1_ps(2.f), q), q);
    return _mm512_mul_ps(_mm512_mul_ps(x, _mm512_set1_ps(0.5f)), onePlusErf);
}

WYVRA_AVX512_ACTIVATION void gatedAvx512(const float* gate, const float* up, float* out, int n, GateFunction function)
{
    const __m512 one = _mm512_set1_ps(1.f);
    for (int i = 0; i < n; i += 16) {
        const __mmask16 mask = __mmask16(n - i >= 16 ? 0xffff : (1u << (n - i)) - 1);
        const __m512 x = _mm512_maskz_loadu_ps(mask, gate + i);
        if (function == GateFunction::GeluErf) {
            _mm512_mask_storeu_ps(out + i, mask, _mm512_mul_ps(geluErf512(x), _mm512_maskz_loadu_ps(mask, up + i)));
            continue;
        }
        // Both are x · σ(z): SiLU with z = x, gelu-tanh with z = 2·√(2/π)·(x + 0.044715·x³).
        __m512 z = x;
        if (function == GateFunction::GeluTanh) {
            const __m512 inner = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_mul_ps(x, x), x), _mm512_set1_ps(0.044715f), x);
            z = _mm512_mul_ps(inner, _mm512_set1_ps(2.f * 0.7978845608028654f));
        }
        const __m512 sigmoid = _mm512_div_ps(one, _mm512_add_ps(one, exp512(_mm512_sub_ps(_mm512_setzero_ps(), z))));
        _mm512_mask_storeu_ps(out + i, mask, _mm512_mul_ps(_mm512_mul_ps(x, sigmoid), _mm512_maskz_loadu_ps(mask, up + i)));
    }
}

#define WYVRA_AVX2_ACTIVATION __attribute__((target("avx2,fma,f16c")))

// exp512's polynomial with the power of two through the exponent field; the input is clamped to
// where 2^n stays a normal number, which gives 1.6e38 for what overflows and 1e-38 for what
// vanishes: the gates below divide by 1 + e^x or multiply by e^x, so these act as infinity and 0.
WYVRA_AVX2_ACTIVATION inline __m256 exp256(__m256 x)
{
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(88.f)), _mm256_set1_ps(-87.f));
    const __m256 t = _mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f));
    const __m256 n = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 f = _mm256_mul_ps(_mm256_sub_ps(t, n), _mm256_set1_ps(0.693147180559945309f));
    __m256 p = _mm256_set1_ps(1.f / 720);
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.f / 120));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.f / 24));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.f / 6));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.f));
    p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.f));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// geluErf512 in eight lanes.
WYVRA_AVX2_ACTIVATION inline __m256 geluErf256(__m256 x)
{
    const __m256 y = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f));
    const __m256 a = _mm256_min_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.f), y), _mm256_set1_ps(10.f));
    const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.f), _mm256_fmadd_ps(a, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.f)));
    __m256 p = _mm256_set1_ps(1.061405429f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    p = _mm256_mul_ps(p, t);
    const __m256 q = _mm256_mul_ps(p, exp256(_mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), a), a)));
    const __m256 negative = _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 onePlusErf = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(2.f), q), q, negative);
    return _mm256_mul_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.5f)), onePlusErf);
}

WYVRA_AVX2_ACTIVATION void gatedAvx2(const float* gate, const float* up, float* out, int n, GateFunction function)
{
    static const int32_t ramp[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    const __m256 one = _mm256_set1_ps(1.f);
    for (int i = 0; i < n; i += 8) {
        const int lanes = std::min(8, n - i);
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ramp + 8 - lanes));
        const __m256 x = _mm256_maskload_ps(gate + i, mask);
        __m256 result;
        if (function == GateFunction::GeluErf) {
            result = geluErf256(x);
        } else {
            __m256 z = x;
            if (function == GateFunction::GeluTanh) {
                const __m256 inner = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_mul_ps(x, x), x), _mm256_set1_ps(0.044715f), x);
                z = _mm256_mul_ps(inner, _mm256_set1_ps(2.f * 0.7978845608028654f));
            }
            const __m256 sigmoid = _mm256_div_ps(one, _mm256_add_ps(one, exp256(_mm256_sub_ps(_mm256_setzero_ps(), z))));
            result = _mm256_mul_ps(x, sigmoid);
        }
        _mm256_maskstore_ps(out + i, mask, _mm256_mul_ps(result, _mm256_maskload_ps(up + i, mask)));
    }
}

float geluTanh(float x)
{
    return 0.5f * x * (1.f + std::tanh(0.7978845608028654f * (x + 0.044715f * x * x * x)));
}

float silu(float x)
{
    return x / (1.f + std::exp(-x));
}

} // namespace

void gatedActivation(const float* gate, const float* up, float* out, int n, GateFunction function)
{
    if (avx512Active()) {
        gatedAvx512(gate, up, out, n, function);
        return;
    }
    if (activeIsa() != Isa::Scalar) {
        gatedAvx2(gate, up, out, n, function);
        return;
    }
    if (function == GateFunction::GeluTanh)
        for (int i = 0; i < n; ++i)
            out[i] = geluTanh(gate[i]) * up[i];
    else if (function == GateFunction::GeluErf)
        for (int i = 0; i < n; ++i)
            out[i] = 0.5f * gate[i] * (1.f + std::erf(gate[i] * 0.70710678118654752f)) * up[i];
    else
        for (int i = 0; i < n; ++i)
            out[i] = silu(gate[i]) * up[i];
}

} // namespace wyvra::llm
