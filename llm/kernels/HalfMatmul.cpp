#include "llm/kernels/HalfMatmul.h"

#include "llm/model/SafeTensors.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

namespace wyvra::llm {

namespace {

inline float halfValue(const HalfMatrix& m, int64_t index)
{
    switch (m.format) {
    case HalfMatrix::Format::BF16:
        return bf16ToFloat(static_cast<const uint16_t*>(m.data)[index]);
    case HalfMatrix::Format::F16:
        return f16ToFloat(static_cast<const uint16_t*>(m.data)[index]);
    case HalfMatrix::Format::F32:
        return static_cast<const float*>(m.data)[index];
    }
    return 0.f;
}

void scalarMatmul(const HalfMatrix& m, const float* x, int64_t xStride, int tokens, const float* bias, float* y,
                  int64_t yStride, int rowBegin, int rowEnd)
{
    std::vector<float> row(m.cols);
    for (int r = rowBegin; r < rowEnd; ++r) {
        for (int c = 0; c < m.cols; ++c)
            row[c] = halfValue(m, int64_t(r) * m.stride() + c);
        for (int t = 0; t < tokens; ++t) {
            const float* xt = x + t * xStride;
            float sum = 0.f;
            for (int c = 0; c < m.cols; ++c)
                sum += row[c] * xt[c];
            y[t * yStride + r] = sum + (bias ? bias[r] : 0.f);
        }
    }
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const HalfMatrix& m, int64_t index)
{
    if (m.format == HalfMatrix::Format::F32)
        return _mm256_loadu_ps(static_cast<const float*>(m.data) + index);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(m.data) + index));
    if (m.format == HalfMatrix::Format::F16)
        return _mm256_cvtph_ps(h);
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
}

__attribute__((target("avx2,fma,f16c"))) inline float hsum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Rows in threes against tokens in fours: twelve sums in registers, seven loads per twelve
// multiply-adds, so the multiply-adds and not the loads set the pace once the inputs sit in cache.
template<int R, int T>
__attribute__((target("avx2,fma,f16c"))) void block(const HalfMatrix& m, const float* x, int64_t xStride, int r,
                                                    int t, const float* bias, float* y, int64_t yStride)
{
    __m256 acc[R][T];
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < T; ++j)
            acc[i][j] = _mm256_setzero_ps();
    const int cols = m.cols;
    const int64_t stride = m.stride();
    const int whole = cols & ~7;
    for (int c = 0; c < whole; c += 8) {
        __m256 w[R];
        for (int i = 0; i < R; ++i)
            w[i] = load8(m, int64_t(r + i) * stride + c);
        for (int j = 0; j < T; ++j) {
            const __m256 xv = _mm256_loadu_ps(x + (t + j) * xStride + c);
            for (int i = 0; i < R; ++i)
                acc[i][j] = _mm256_fmadd_ps(w[i], xv, acc[i][j]);
        }
    }
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < T; ++j) {
            float sum = hsum(acc[i][j]);
            for (int c = whole; c < cols; ++c)
                sum += halfValue(m, int64_t(r + i) * stride + c) * x[(t + j) * xStride + c];
            y[(t + j) * yStride + r + i] = sum + (bias ? bias[r + i] : 0.f);
        }
}

template<int R>
__attribute__((target("avx2,fma,f16c"))) void rowsBlock(const HalfMatrix& m, const float* x, int64_t xStride,
                                                        int tokens, int r, const float* bias, float* y, int64_t yStride)
{
    int t = 0;
    for (; t + 4 <= tokens; t += 4)
        block<R, 4>(m, x, xStride, r, t, bias, y, yStride);
    for (; t < tokens; ++t)
        block<R, 1>(m, x, xStride, r, t, bias, y, yStride);
}

__attribute__((target("avx2,fma,f16c"))) void avx2Matmul(const HalfMatrix& m, const float* x, int64_t xStride,
                                                         int tokens, const float* bias, float* y, int64_t yStride,
                                                         int rowBegin, int rowEnd)
{
    // A block of tokens small enough that its inputs stay in the second-level cache while the rows stream.
    constexpr int kTokenChunk = 64;
    for (int t0 = 0; t0 < tokens; t0 += kTokenChunk) {
        const int n = std::min(kTokenChunk, tokens - t0);
        const float* xc = x + t0 * xStride;
        float* yc = y + t0 * yStride;
        int r = rowBegin;
        for (; r + 3 <= rowEnd; r += 3)
            rowsBlock<3>(m, xc, xStride, n, r, bias, yc, yStride);
        for (; r < rowEnd; ++r)
            rowsBlock<1>(m, xc, xStride, n, r, bias, yc, yStride);
    }
}

uint16_t scalarToF16(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffff;
    if (((bits >> 23) & 0xff) == 0xff)
        return uint16_t(sign | 0x7c00 | (mantissa ? 0x200 : 0));
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00);
    if (exponent <= 0) {
        if (exponent < -10)
            return uint16_t(sign);
        mantissa |= 0x800000;
        const int shift = 14 - exponent;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = uint32_t(exponent) << 10 | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half; // may carry into the exponent, which is the right rounding
    return uint16_t(sign | half);
}

__attribute__((target("avx2,fma,f16c"))) void avx2ToF16(const float* in, uint16_t* out, int64_t count)
{
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < count; ++i)
        out[i] = scalarToF16(in[i]);
}

} // namespace

void floatsToF16(const float* in, uint16_t* out, int64_t count)
{
    if (activeIsa() != Isa::Scalar)
        avx2ToF16(in, out, count);
    else
        for (int64_t i = 0; i < count; ++i)
            out[i] = scalarToF16(in[i]);
}

float HalfMatrix::at(int row, int col) const
{
    return halfValue(*this, int64_t(row) * stride() + col);
}

void halfMatmul(const HalfMatrix& matrix, const float* x, int64_t xStride, int tokens, const float* bias, float* y,
                int64_t yStride, int rowBegin, int rowEnd)
{
    if (activeIsa() != Isa::Scalar)
        avx2Matmul(matrix, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    else
        scalarMatmul(matrix, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
}

} // namespace wyvra::llm
