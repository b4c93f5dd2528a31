/*
 * Multiplies a weight matrix stored as bf16, f16 or f32 by one or more float vectors, and supplies
 * the float product, softmax and half-precision rounding that go with it. halfMatmul picks an
 * instruction set from the CPU and the token count, a switch on the format then selects a template
 * instance so that the inner loops carry no format test, and small fixed-size blocks of rows and
 * tokens do the arithmetic. Columns that do not fill a vector are finished one by one through
 * halfValue. Results go to y at the absolute row number, so calls on disjoint row ranges can fill
 * the same output. The functions compiled for AVX2 or AVX-512 must be reached only after the
 * instruction set has been checked, which the public functions at the end do.
 */
#include "llm/kernels/HalfMatmul.h"

#include "llm/kernels/HalfLoads.h"
#include "llm/kernels/PackedConv.h"
#include "llm/model/SafeTensors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// GCC 12's AVX-512 reductions start from an "undefined" register and warn about it.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace wyvra::llm {

namespace {

// The index counts elements, not bytes, and is 64-bit because row times stride can pass the range
// of int in a large matrix. The format is tested on each call, so the vector paths use this only
// for leftover columns and rows.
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
    // Reached only if format holds a value outside the enum.
    return 0.f;
}

// Reference path for CPUs without AVX2. Each row is widened to floats once and then used for every
// token, so the conversion cost does not grow with the token count. A null bias counts as zero.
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

// Adds the eight lanes by halving: the upper four onto the lower four, then the upper pair onto
// the lower pair, then the last two. Lanes 0 to 7 thus add up as ((0+4)+(2+6)) + ((1+5)+(3+7)),
// and this fixed order is part of how a result rounds.
__attribute__((target("avx2,fma,f16c"))) inline float hsum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Rows in threes against tokens in fours: twelve sums in registers, seven loads per twelve
// multiply-adds, so the multiply-adds and not the loads set the pace once the inputs sit in cache.
template<HalfMatrix::Format F, int R, int T>
__attribute__((target("avx2,fma,f16c"))) void block(const HalfMatrix& m, const float* x, int64_t xStride, int r,
                                                    int t, const float* bias, float* y, int64_t yStride)
{
    // With R = 3 and T = 4 the twelve sums, three weight vectors and one input vector take exactly
    // the sixteen AVX2 registers; a larger block would spill sums to memory inside the loop.
    __m256 acc[R][T];
    #pragma GCC unroll 16
    for (int i = 0; i < R; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < T; ++j)
            acc[i][j] = _mm256_setzero_ps();
    const int cols = m.cols;
    const int64_t stride = m.stride();
    // Columns rounded down to a multiple of eight: for 20 columns the vector loop covers 0 to 15
    // and the scalar loop below adds 16 to 19. Loading a full vector there would read past the
    // row.
    const int whole = cols & ~7;
    for (int c = 0; c < whole; c += 8) {
        // The weights of the R rows are loaded and widened once per step and shared by all T
        // tokens, which is where batching saves work over matvecOf.
        __m256 w[R];
        #pragma GCC unroll 16
        for (int i = 0; i < R; ++i)
            w[i] = load8As<F>(m.data, int64_t(r + i) * stride + c);
        #pragma GCC unroll 16
        for (int j = 0; j < T; ++j) {
            const __m256 xv = _mm256_loadu_ps(x + (t + j) * xStride + c);
            #pragma GCC unroll 16
            for (int i = 0; i < R; ++i)
                acc[i][j] = _mm256_fmadd_ps(w[i], xv, acc[i][j]);
        }
    }
    #pragma GCC unroll 16
    for (int i = 0; i < R; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < T; ++j) {
            float sum = hsum(acc[i][j]);
            for (int c = whole; c < cols; ++c)
                sum += halfValue(m, int64_t(r + i) * stride + c) * x[(t + j) * xStride + c];
            // Writes rather than accumulates, so y needs no clearing beforehand. The bias goes in
            // last, after the whole sum.
            y[(t + j) * yStride + r + i] = sum + (bias ? bias[r + i] : 0.f);
        }
}

// One token: the weights stream from memory once, so the loop keeps eight sums in flight (four
// rows, two halves of sixteen columns) to cover the multiply-add latency, written out so that
// they stay in registers, and asks for the rows' bytes a little ahead across page boundaries.
template<HalfMatrix::Format F>
__attribute__((target("avx2,fma,f16c"))) void matvecOf(const HalfMatrix& m, const float* x, const float* bias, float* y,
                                                       int rowBegin, int rowEnd)
{
    const int cols = m.cols;
    const int64_t stride = m.stride();
    const int whole = cols & ~15;
    // Needed only for the prefetch addresses, which are in bytes; load8As takes its offsets in
    // elements.
    constexpr int64_t elementBytes = F == HalfMatrix::Format::F32 ? 4 : 2;
    const void* data = m.data;
    const char* bytes = static_cast<const char*>(data);
    int r = rowBegin;
    for (; r + 4 <= rowEnd; r += 4) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
        // Element offsets of the four rows' starts, built from stride and not cols so that a slice
        // of a wider matrix steps over the columns it does not own.
        const int64_t r0 = int64_t(r) * stride, r1 = r0 + stride, r2 = r1 + stride, r3 = r2 + stride;
        // Once per group, touches one cache line in each of the next four rows, 2048 bytes in. A
        // prefetch is only a hint and does not fault, so the last groups may name addresses past
        // the matrix.
        for (int i = 0; i < 4; ++i)
            _mm_prefetch(bytes + (r0 + (4 + i) * stride) * elementBytes + 2048, _MM_HINT_T0);
        for (int c = 0; c < whole; c += 16) {
            const __m256 x0 = _mm256_loadu_ps(x + c), x1 = _mm256_loadu_ps(x + c + 8);
            a0 = _mm256_fmadd_ps(load8As<F>(data, r0 + c), x0, a0);
            a1 = _mm256_fmadd_ps(load8As<F>(data, r0 + c + 8), x1, a1);
            b0 = _mm256_fmadd_ps(load8As<F>(data, r1 + c), x0, b0);
            b1 = _mm256_fmadd_ps(load8As<F>(data, r1 + c + 8), x1, b1);
            c0 = _mm256_fmadd_ps(load8As<F>(data, r2 + c), x0, c0);
            c1 = _mm256_fmadd_ps(load8As<F>(data, r2 + c + 8), x1, c1);
            d0 = _mm256_fmadd_ps(load8As<F>(data, r3 + c), x0, d0);
            d1 = _mm256_fmadd_ps(load8As<F>(data, r3 + c + 8), x1, d1);
        }
        // The two halves of each row are joined only here; adding them inside the loop would chain
        // the multiply-adds and lose the overlap.
        const float sums[4] = {hsum(_mm256_add_ps(a0, a1)), hsum(_mm256_add_ps(b0, b1)), hsum(_mm256_add_ps(c0, c1)),
                               hsum(_mm256_add_ps(d0, d1))};
        for (int i = 0; i < 4; ++i) {
            float sum = sums[i];
            for (int c = whole; c < cols; ++c)
                sum += halfValue(m, int64_t(r + i) * stride + c) * x[c];
            y[r + i] = sum + (bias ? bias[r + i] : 0.f);
        }
    }
    // The up to three rows left over are summed column by column instead of in lanes. The last
    // bits of a row can therefore depend on whether it falls in a group of four, that is, on where
    // rowBegin and rowEnd cut the matrix.
    for (; r < rowEnd; ++r) {
        float sum = 0.f;
        for (int c = 0; c < cols; ++c)
            sum += halfValue(m, int64_t(r) * stride + c) * x[c];
        y[r] = sum + (bias ? bias[r] : 0.f);
    }
}

// Turns the run-time format into a template argument once per token, outside the loops over rows
// and columns.
void matvec(const HalfMatrix& m, const float* x, const float* bias, float* y, int rowBegin, int rowEnd)
{
    switch (m.format) {
    case HalfMatrix::Format::F16: return matvecOf<HalfMatrix::Format::F16>(m, x, bias, y, rowBegin, rowEnd);
    case HalfMatrix::Format::BF16: return matvecOf<HalfMatrix::Format::BF16>(m, x, bias, y, rowBegin, rowEnd);
    case HalfMatrix::Format::F32: return matvecOf<HalfMatrix::Format::F32>(m, x, bias, y, rowBegin, rowEnd);
    }
}

// Takes the tokens in fours and the rest singly: 10 tokens go as 4, 4, 1, 1. Each sum in block has
// its own accumulator and adds the columns in the same order for any R and T, so a token's result
// does not depend on which block size it lands in.
template<HalfMatrix::Format F, int R>
__attribute__((target("avx2,fma,f16c"))) void rowsBlock(const HalfMatrix& m, const float* x, int64_t xStride,
                                                        int tokens, int r, const float* bias, float* y, int64_t yStride)
{
    int t = 0;
    for (; t + 4 <= tokens; t += 4)
        block<F, R, 4>(m, x, xStride, r, t, bias, y, yStride);
    for (; t < tokens; ++t)
        block<F, R, 1>(m, x, xStride, r, t, bias, y, yStride);
}

template<HalfMatrix::Format F>
__attribute__((target("avx2,fma,f16c"))) void avx2MatmulOf(const HalfMatrix& m, const float* x, int64_t xStride,
                                                         int tokens, const float* bias, float* y, int64_t yStride,
                                                         int rowBegin, int rowEnd)
{
    // Too few tokens to share the widened weights among, so each one makes its own pass over the
    // rows. These sums are split over sixteen columns rather than eight and so may round
    // differently from the batched ones.
    if (tokens < kHalfMatmulBatchTokens) {
        for (int t = 0; t < tokens; ++t)
            matvec(m, x + t * xStride, bias, y + t * yStride, rowBegin, rowEnd);
        return;
    }
    // A block of tokens small enough that its inputs stay in the second-level cache while the rows stream.
    constexpr int kTokenChunk = 64;
    // 100 tokens go as 64 and 36. Within a chunk all rows are run before the next chunk starts, so
    // the matrix is read once per chunk while the chunk's inputs are used again for each group of
    // rows.
    for (int t0 = 0; t0 < tokens; t0 += kTokenChunk) {
        const int n = std::min(kTokenChunk, tokens - t0);
        const float* xc = x + t0 * xStride;
        float* yc = y + t0 * yStride;
        int r = rowBegin;
        for (; r + 3 <= rowEnd; r += 3)
            rowsBlock<F, 3>(m, xc, xStride, n, r, bias, yc, yStride);
        for (; r < rowEnd; ++r)
            rowsBlock<F, 1>(m, xc, xStride, n, r, bias, yc, yStride);
    }
}

// AVX-512: rows in fours against tokens in sixes, 24 sums of 16 lanes in registers (of 32), over
// slices of the columns so that a slice of six tokens' inputs stays in the first-level cache and
// the four rows' slice is read once per 64 tokens; the slices' sums add up in y, the first slice
// starting from the bias. Ten loads feed 24 multiply-adds, so the multiply-adds set the pace.
template<HalfMatrix::Format F, int R, int T>
__attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) void block512(const HalfMatrix& m, const float* x,
                                                                          int64_t xStride, int r, int t, int c0, int c1,
                                                                          bool first, const float* bias, float* y,
                                                                          int64_t yStride)
{
    // For R = 4 and T = 6 these 24 sums, four weight vectors and one input vector use 29 of the 32
    // registers.
    __m512 acc[R][T];
    #pragma GCC unroll 16
    for (int i = 0; i < R; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < T; ++j)
            acc[i][j] = _mm512_setzero_ps();
    const int64_t stride = m.stride();
    // The vector part of the slice [c0, c1). Full slices are 1024 columns, a multiple of 16, so
    // only the last one can leave a tail: with 2500 columns it runs from 2048 to 2500, whole is
    // 2496 and four columns are added singly.
    const int whole = c0 + ((c1 - c0) & ~15);
    for (int c = c0; c < whole; c += 16) {
        __m512 w[R];
        #pragma GCC unroll 16
        for (int i = 0; i < R; ++i)
            w[i] = load16As<F>(m.data, int64_t(r + i) * stride + c);
        #pragma GCC unroll 16
        for (int j = 0; j < T; ++j) {
            const __m512 xv = _mm512_loadu_ps(x + (t + j) * xStride + c);
            #pragma GCC unroll 16
            for (int i = 0; i < R; ++i)
                acc[i][j] = _mm512_fmadd_ps(w[i], xv, acc[i][j]);
        }
    }
    #pragma GCC unroll 16
    for (int i = 0; i < R; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < T; ++j) {
            float sum = _mm512_reduce_add_ps(acc[i][j]);
            for (int c = whole; c < c1; ++c)
                sum += halfValue(m, int64_t(r + i) * stride + c) * x[(t + j) * xStride + c];
            float& out = y[(t + j) * yStride + r + i];
            // The first slice overwrites y and adds the bias, and later slices add to what is
            // there. So slice 0 has to come first and exactly one slice may be marked first;
            // otherwise stale output would leak in or the bias would count twice.
            out = first ? sum + (bias ? bias[r + i] : 0.f) : out + sum;
        }
}

// Tokens go in sixes, then pairs, then singly: a full chunk of 64 is ten sixes and two pairs, with
// no single left. As in rowsBlock, the block size does not change a token's sum.
template<HalfMatrix::Format F, int R>
__attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) void rows512(const HalfMatrix& m, const float* x, int64_t xStride,
                                                                         int tokens, int r, int c0, int c1, bool first,
                                                                         const float* bias, float* y, int64_t yStride)
{
    int t = 0;
    for (; t + 6 <= tokens; t += 6)
        block512<F, R, 6>(m, x, xStride, r, t, c0, c1, first, bias, y, yStride);
    for (; t + 2 <= tokens; t += 2)
        block512<F, R, 2>(m, x, xStride, r, t, c0, c1, first, bias, y, yStride);
    for (; t < tokens; ++t)
        block512<F, R, 1>(m, x, xStride, r, t, c0, c1, first, bias, y, yStride);
}

template<HalfMatrix::Format F>
__attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) void avx512MatmulOf(const HalfMatrix& m, const float* x,
                                                                                int64_t xStride, int tokens, const float* bias,
                                                                                float* y, int64_t yStride, int rowBegin,
                                                                                int rowEnd)
{
    constexpr int kTokenChunk = 64, kColumnSlice = 1024;
    for (int t0 = 0; t0 < tokens; t0 += kTokenChunk) {
        const int n = std::min(kTokenChunk, tokens - t0);
        const float* xc = x + t0 * xStride;
        float* yc = y + t0 * yStride;
        // The slice loop sits outside the row loop, so all rows of the range finish one slice
        // before the next begins, and y holds partial sums until the last slice is done. The slice
        // width also fixes where sums are split, so changing it changes the rounding.
        for (int c0 = 0; c0 < m.cols; c0 += kColumnSlice) {
            const int c1 = std::min(m.cols, c0 + kColumnSlice);
            const bool first = c0 == 0;
            int r = rowBegin;
            for (; r + 4 <= rowEnd; r += 4)
                rows512<F, 4>(m, xc, xStride, n, r, c0, c1, first, bias, yc, yStride);
            for (; r < rowEnd; ++r)
                rows512<F, 1>(m, xc, xStride, n, r, c0, c1, first, bias, yc, yStride);
        }
    }
}

void avx512Matmul(const HalfMatrix& m, const float* x, int64_t xStride, int tokens, const float* bias, float* y,
                  int64_t yStride, int rowBegin, int rowEnd)
{
    switch (m.format) {
    case HalfMatrix::Format::F16:
        return avx512MatmulOf<HalfMatrix::Format::F16>(m, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    case HalfMatrix::Format::BF16:
        return avx512MatmulOf<HalfMatrix::Format::BF16>(m, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    case HalfMatrix::Format::F32:
        return avx512MatmulOf<HalfMatrix::Format::F32>(m, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    }
}

// Also serves AVX-512 machines when there are fewer than kHalfMatmulBatchTokens tokens, since
// halfMatmul sends only larger batches to avx512Matmul.
void avx2Matmul(const HalfMatrix& m, const float* x, int64_t xStride, int tokens, const float* bias, float* y,
                int64_t yStride, int rowBegin, int rowEnd)
{
    switch (m.format) {
    case HalfMatrix::Format::F16:
        return avx2MatmulOf<HalfMatrix::Format::F16>(m, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    case HalfMatrix::Format::BF16:
        return avx2MatmulOf<HalfMatrix::Format::BF16>(m, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    case HalfMatrix::Format::F32:
        return avx2MatmulOf<HalfMatrix::Format::F32>(m, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    }
}

// e^x for x <= 0 (down to where it is 0): 2^n · e^r with r in [-ln2/2, ln2/2] and a degree-6
// polynomial, within 2 ulp.
__attribute__((target("avx2,fma,f16c"))) inline __m256 exp256(__m256 x)
{
    // The floor keeps 2^n a normal number: -87.3 gives n = -126, whose exponent field is 1, the
    // smallest that is not zero. Lower inputs, minus infinity included, come out as about 1.2e-38
    // rather than 0. There is no upper clamp, so the caller must pass x <= 0.
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.3f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // Subtracts n · ln2 in two parts. The first constant has few significant bits, so its product
    // with n is exact, and the second supplies the small remainder (0.693359375 - 0.000212194 =
    // 0.693147181). A single rounded ln2 would lose accuracy in r when n is large.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    // The polynomial so far covers the terms from r² up; 1 + r is added last so that the dominant
    // part suffers the least rounding.
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.f)));
    // Builds 2^n directly in the float's exponent field: n = -3 gives 124 << 23, which is 0.125.
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// Three passes over the row: find the maximum, replace each value by its exponential while
// summing, then scale. Scale must not be negative, since exp256 relies on (value - top) · scale
// being at most 0.
__attribute__((target("avx2,fma,f16c"))) void avx2Softmax(float* row, int n, float scale)
{
    // Starting from minus infinity lets rows shorter than eight work: no vector is loaded and the
    // maximum comes from the scalar loop alone.
    __m256 topv = _mm256_set1_ps(-INFINITY);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        topv = _mm256_max_ps(topv, _mm256_loadu_ps(row + i));
    float lanes[8];
    _mm256_storeu_ps(lanes, topv);
    float top = lanes[0];
    for (int k = 1; k < 8; ++k)
        top = std::max(top, lanes[k]);
    for (int k = i; k < n; ++k)
        top = std::max(top, row[k]);
    const __m256 shift = _mm256_set1_ps(top), factor = _mm256_set1_ps(scale);
    __m256 sumv = _mm256_setzero_ps();
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 e = exp256(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + i), shift), factor));
        _mm256_storeu_ps(row + i, e);
        sumv = _mm256_add_ps(sumv, e);
    }
    float sum = hsum(sumv);
    // The tail uses std::exp, which has no floor: a value of minus infinity with a positive scale
    // becomes exactly 0 here, but a tiny positive number in the vector lanes above.
    for (int k = i; k < n; ++k) {
        row[k] = std::exp((row[k] - top) * scale);
        sum += row[k];
    }
    // The largest entry contributes e^0 = 1, so for finite input the sum is at least 1 and the
    // division cannot be by zero.
    const __m256 inverse = _mm256_set1_ps(1.f / sum);
    for (i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), inverse));
    for (int k = i; k < n; ++k)
        row[k] /= sum;
}

// Rounds one float to half precision with integer operations alone, to the nearest value and to
// the even one on a tie. It splits into infinity or NaN, too large, subnormal or zero, and normal
// results.
uint16_t scalarToF16(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    // Moves the exponent from the float bias of 127 to the half bias of 15: 1.0 has field 127,
    // gives 15 and ends as 0x3c00.
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffff;
    // Must come before the overflow test, which would turn a NaN into infinity. Bit 0x200 keeps
    // the mantissa nonzero, so a NaN stays a NaN though its payload is dropped.
    if (((bits >> 23) & 0xff) == 0xff)
        return uint16_t(sign | 0x7c00 | (mantissa ? 0x200 : 0));
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00);
    if (exponent <= 0) {
        // Below 2^-25, half of the smallest subnormal 2^-24, everything rounds to zero; the sign
        // is kept.
        if (exponent < -10)
            return uint16_t(sign);
        // A subnormal half has no implicit leading bit, so it is made explicit before shifting.
        // For 2^-24 the exponent is -9 and the shift 23, which leaves 1; for 2^-25 the shift is
        // 24, which leaves 0 with an exact tie, and the even result 0 stands.
        mantissa |= 0x800000;
        const int shift = 14 - exponent;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1)))
            ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = uint32_t(exponent) << 10 | (mantissa >> 13);
    // The 13 bits that do not fit decide the rounding, with 0x1000 as the midpoint. 65520 gives
    // 0x7bff with an exact tie; being odd it goes up to 0x7c00, infinity.
    const uint32_t rest = mantissa & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half; // may carry into the exponent, which is the right rounding
    return uint16_t(sign | half);
}

// The tail goes through scalarToF16, which follows the same nearest-even rule, so a finite value
// converts alike wherever it stands in the array.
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

// Strides count elements and may exceed the row lengths. The portable loop below overwrites c, and
// with K = 0 it writes zeros.
void floatGemm(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int M, int N, int K)
{
    if (avx512Active()) {
        floatGemm512(a, lda, b, ldb, c, ldc, M, N, K);
        return;
    }
    if (activeIsa() != Isa::Scalar) {
        floatGemmAvx2(a, lda, b, ldb, c, ldc, M, N, K);
        return;
    }
    for (int m = 0; m < M; ++m)
        for (int n = 0; n < N; ++n) {
            float sum = 0.f;
            for (int k = 0; k < K; ++k)
                sum += a[int64_t(m) * lda + k] * b[int64_t(k) * ldb + n];
            c[int64_t(m) * ldc + n] = sum;
        }
}

void softmaxRow(float* row, int n, float scale)
{
    // An empty row is left alone; the scalar path would otherwise read row[0].
    if (n <= 0)
        return;
    if (activeIsa() != Isa::Scalar) {
        avx2Softmax(row, n, scale);
        return;
    }
    float top = row[0];
    for (int k = 1; k < n; ++k)
        top = std::max(top, row[k]);
    // Summed in double here but in float lanes in avx2Softmax, so the two paths can differ in the
    // last bits.
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        row[k] = std::exp((row[k] - top) * scale);
        sum += row[k];
    }
    for (int k = 0; k < n; ++k)
        row[k] = float(row[k] / sum);
}

// Goes through stride(), so it also reads slices of a wider matrix correctly. Row and col must lie
// within the matrix, as they are not checked.
float HalfMatrix::at(int row, int col) const
{
    return halfValue(*this, int64_t(row) * stride() + col);
}

// rowBegin and rowEnd must lie within the matrix's rows, and y is indexed by absolute row, not
// from rowBegin. The threshold tested here is the one avx2MatmulOf uses, so batching starts at the
// same token count on both instruction sets.
void halfMatmul(const HalfMatrix& matrix, const float* x, int64_t xStride, int tokens, const float* bias, float* y,
                int64_t yStride, int rowBegin, int rowEnd)
{
    // Several tokens (a convolution's pixels, a prompt) on AVX-512; one token stays on the AVX2
    // product, which is bound by reading the weights, not by its width.
    if (tokens >= kHalfMatmulBatchTokens && avx512Active())
        avx512Matmul(matrix, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    else if (activeIsa() != Isa::Scalar)
        avx2Matmul(matrix, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
    else
        scalarMatmul(matrix, x, xStride, tokens, bias, y, yStride, rowBegin, rowEnd);
}

} // namespace wyvra::llm
