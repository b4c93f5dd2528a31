#include "llm/kernels/QuantizedKernels.h"

#include <immintrin.h>

namespace wyvra::llm::kernels {

namespace {

constexpr int kTokenBlock = 4;

__attribute__((target("avx2,fma,f16c"))) inline float scaleValue(uint16_t v, HalfFormat format)
{
    return format == HalfFormat::BF16 ? bf16ToFloat(v) : _cvtsh_ss(v);
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 halvesToFloats(const uint16_t* p, HalfFormat format)
{
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (format == HalfFormat::F16)
        return _mm256_cvtph_ps(h);
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
}

__attribute__((target("avx2,fma,f16c"))) inline float horizontalSum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Σ_g bias_g · sum_g: the affine offset's share of a row's dot product.
__attribute__((target("avx2,fma,f16c"))) float biasTerm(const uint16_t* biases, const float* sums, int groups,
                                                        HalfFormat format)
{
    __m256 acc = _mm256_setzero_ps();
    int g = 0;
    for (; g + 8 <= groups; g += 8)
        acc = _mm256_fmadd_ps(halvesToFloats(biases + g, format), _mm256_loadu_ps(sums + g), acc);
    float total = horizontalSum(acc);
    for (; g < groups; ++g)
        total += scaleValue(biases[g], format) * sums[g];
    return total;
}

template <int Tokens>
__attribute__((target("avx2,fma,f16c"))) void rowBlock(const QuantizedMatrix& m, const QuantizedActivations& in,
                                                       int t0, int r, float* y, int64_t yStride)
{
    const int groups = m.groups();
    const auto* w = reinterpret_cast<const uint8_t*>(m.packed + int64_t(r) * (m.cols / 8));
    const uint16_t* scales = m.scales + int64_t(r) * groups;
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[Tokens];
    for (int t = 0; t < Tokens; ++t)
        acc[t] = _mm256_setzero_ps();
    for (int g = 0; g < groups; ++g) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * 32));
        const __m256i lo = _mm256_and_si256(bytes, low);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low);
        const float scale = scaleValue(scales[g], m.format);
        for (int t = 0; t < Tokens; ++t) {
            const int8_t* x = in.values.data() + int64_t(t0 + t) * in.cols + g * kGroupSize;
            const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
            const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
            const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(lo, xe), _mm256_maddubs_epi16(hi, xo));
            const __m256 dot = _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, ones));
            const float combined = scale * in.scales[size_t(t0 + t) * groups + g];
            acc[t] = _mm256_fmadd_ps(dot, _mm256_set1_ps(combined), acc[t]);
        }
    }
    for (int t = 0; t < Tokens; ++t) {
        y[(t0 + t) * yStride + r] = horizontalSum(acc[t])
            + biasTerm(m.biases + int64_t(r) * groups, in.sums.data() + size_t(t0 + t) * groups, groups, m.format);
    }
}

} // namespace

void matmulAvx2(const QuantizedMatrix& m, const QuantizedActivations& in, float* y, int64_t yStride, int rowBegin,
                int rowEnd)
{
    int t0 = 0;
    for (; t0 + kTokenBlock <= in.tokens; t0 += kTokenBlock)
        for (int r = rowBegin; r < rowEnd; ++r)
            rowBlock<kTokenBlock>(m, in, t0, r, y, yStride);
    for (; t0 < in.tokens; ++t0)
        for (int r = rowBegin; r < rowEnd; ++r)
            rowBlock<1>(m, in, t0, r, y, yStride);
}

} // namespace wyvra::llm::kernels
