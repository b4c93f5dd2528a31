/*
 * Multiplies packed convolution weights by pixels, and float matrices by each other, in tiles that
 * fit the registers, with row kernels for scale and shift, layer normalisation and softmax
 * exponentials beside them. pack() lays weights out in panels of output channels; packedConv()
 * computes one panel for a run of pixels. When a panel's depth is split, its calls must come in
 * rising order, since partial sums wait in the output between them. On AVX2, 16-bit weights are
 * first widened into a cache that each thread owns. The row kernels choose AVX-512, AVX2 or plain
 * loops by the active instruction set.
 */
#include "llm/kernels/PackedConv.h"

#include "llm/kernels/HalfLoads.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/model/SafeTensors.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

// Lets single functions use AVX-512 while the rest of the file keeps the build's baseline. A
// function marked so may run only where the processor has these extensions, and helpers that are
// to be inlined into it carry the same mark.
#define WYVRA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c")))

namespace wyvra::llm {

namespace {

using Format = HalfMatrix::Format;

// MR output pixels against 16 · NV output channels: MR · NV sums in registers over the rows
// [k0, k1) (tap by tap, channel by channel), each weight row widened once and used MR times, each
// input broadcast once and used NV times. Eight pixels by three vectors keep 24 multiply-adds in
// flight for three weight loads. A block after the first starts from what `out` holds; only the
// last adds bias and residual.
template<Format F, int MR, int NV>
WYVRA_AVX512 void convTile(const void* panel, const float* input, int64_t step, const int64_t* tapOffsets, int64_t k0,
                           int64_t k1, int channels, bool resume, bool finish, const float* bias, const float* residual,
                           float* out, int64_t outStride, int valid)
{
    __m512 acc[MR][NV];
    #pragma GCC unroll 16
    for (int j = 0; j < NV; ++j) {
        // The lanes of vector j that are real channels: valid = 40 gives 16, 16 and 8 lanes, the
        // last mask being 0x00ff. Masked-off lanes of `out` are neither read nor written. The
        // shift is done in 32 bits, so that 16 lanes give 0xffff.
        const __mmask16 mask = __mmask16((1u << std::clamp(valid - 16 * j, 0, 16)) - 1);
        #pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
            acc[i][j] = resume ? _mm512_maskz_loadu_ps(mask, out + i * outStride + 16 * j) : _mm512_setzero_ps();
    }
    // Row k is channel k % channels of tap k / channels, and a block may begin or end inside a
    // tap. With 64 channels, rows [100, 200) go as tap 1 from channel 36, all of tap 2, and the
    // first 8 channels of tap 3.
    for (int64_t k = k0; k < k1;) {
        const int t = int(k / channels), cBegin = int(k % channels);
        const int cEnd = int(std::min<int64_t>(channels, cBegin + (k1 - k)));
        // The offset is in floats from the tile's first pixel; `step` then moves every tap along
        // with the pixel, so one table of offsets serves the whole tile.
        const float* a = input + tapOffsets[t];
        for (int c = cBegin; c < cEnd; ++c, ++k) {
            __m512 w[NV];
            #pragma GCC unroll 16
            // A row is 16 · NV weights, so NV must match the width the panel was packed at. Whole
            // vectors are loaded even past `valid`, where pack() left zeros.
            for (int j = 0; j < NV; ++j)
                w[j] = load16As<F>(panel, k * 16 * NV + 16 * j);
            #pragma GCC unroll 16
            for (int i = 0; i < MR; ++i) {
                const __m512 x = _mm512_set1_ps(a[i * step + c]);
                #pragma GCC unroll 16
                for (int j = 0; j < NV; ++j)
                    acc[i][j] = _mm512_fmadd_ps(x, w[j], acc[i][j]);
            }
        }
    }
    #pragma GCC unroll 16
    for (int j = 0; j < NV; ++j) {
        const int lanes = std::clamp(valid - 16 * j, 0, 16);
        const __mmask16 mask = __mmask16((1u << lanes) - 1);
        if (!mask)
            continue;
        const __m512 b = bias && finish ? _mm512_maskz_loadu_ps(mask, bias + 16 * j) : _mm512_setzero_ps();
        #pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) {
            __m512 v = _mm512_add_ps(acc[i][j], b);
            // The residual is laid out like `out` and shares its stride. It is read only in the
            // last block, when earlier blocks have already written partial sums to `out`, so with
            // a split depth the two must not be the same memory.
            if (residual && finish)
                v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(mask, residual + i * outStride + 16 * j));
            _mm512_mask_storeu_ps(out + i * outStride + 16 * j, mask, v);
        }
    }
}

// Runs the pixels in tiles of eight and one smaller tile for the rest: 21 go as 8, 8 and 5. The
// switch turns that rest into a template argument, so that the tile's loops have constant bounds,
// unroll and keep their sums in registers.
template<Format F, int NV>
WYVRA_AVX512 void convPanel(const PackedWeights& w, const void* panel, const float* input, int64_t step,
                            const int64_t* tapOffsets, int count, DepthRange d, const float* bias, const float* residual,
                            float* out, int64_t outStride, int valid)
{
    const int C = w.inputs;
    // A range over the full depth neither resumes nor stops short, so one call then does
    // everything, bias and residual included. An end beyond the depth counts as the depth.
    const bool resume = d.begin > 0, finish = d.end >= w.depth();
    const int64_t k0 = d.begin, k1 = std::min(d.end, w.depth());
    int i = 0;
    for (; i + 8 <= count; i += 8)
        convTile<F, 8, NV>(panel, input + i * step, step, tapOffsets, k0, k1, C, resume, finish, bias,
                           residual ? residual + i * outStride : nullptr, out + i * outStride, outStride, valid);
    const float* x = input + i * step;
    const float* r = residual ? residual + i * outStride : nullptr;
    float* y = out + i * outStride;
    switch (count - i) {
    case 7: return convTile<F, 7, NV>(panel, x, step, tapOffsets, k0, k1, C, resume, finish, bias, r, y, outStride, valid);
    case 6: return convTile<F, 6, NV>(panel, x, step, tapOffsets, k0, k1, C, resume, finish, bias, r, y, outStride, valid);
    case 5: return convTile<F, 5, NV>(panel, x, step, tapOffsets, k0, k1, C, resume, finish, bias, r, y, outStride, valid);
    case 4: return convTile<F, 4, NV>(panel, x, step, tapOffsets, k0, k1, C, resume, finish, bias, r, y, outStride, valid);
    case 3: return convTile<F, 3, NV>(panel, x, step, tapOffsets, k0, k1, C, resume, finish, bias, r, y, outStride, valid);
    case 2: return convTile<F, 2, NV>(panel, x, step, tapOffsets, k0, k1, C, resume, finish, bias, r, y, outStride, valid);
    case 1: return convTile<F, 1, NV>(panel, x, step, tapOffsets, k0, k1, C, resume, finish, bias, r, y, outStride, valid);
    default: return;
    }
}

// Finds the panel's weights, moves the per-channel pointers to its first output channel and turns
// its width into the number of vectors.
template<Format F>
void convOf(const PackedWeights& w, int panel, const float* input, int64_t step, const int64_t* tapOffsets, int count,
            const float* bias, const float* residual, float* out, int64_t outStride, DepthRange d)
{
    // Every panel before this one has full width, so first · K is the start even of a narrower
    // last panel: with 48 channels to a panel and K = 576, panel 2 begins at weight 96 · 576 =
    // 55296.
    const int64_t K = w.depth(), first = int64_t(panel) * w.width;
    const void* data = F == Format::F32 ? static_cast<const void*>(w.floats.data() + first * K)
                                        : static_cast<const void*>(w.halves.data() + first * K);
    // `wide` is the width in memory, padding included; `valid` counts the channels that exist. Of
    // 100 outputs the third panel holds 4, so it is 16 wide with 4 valid.
    const int wide = w.panelWidth(panel), valid = int(std::min<int64_t>(wide, w.outputs - first));
    bias = bias ? bias + first : nullptr;
    residual = residual ? residual + first : nullptr;
    switch (wide) {
    case 48: return convPanel<F, 3>(w, data, input, step, tapOffsets, count, d, bias, residual, out + first, outStride, valid);
    case 32: return convPanel<F, 2>(w, data, input, step, tapOffsets, count, d, bias, residual, out + first, outStride, valid);
    default: return convPanel<F, 1>(w, data, input, step, tapOffsets, count, d, bias, residual, out + first, outStride, valid);
    }
}

// MR rows of a against 16 · NV columns of b, the last vector masked to the columns that exist;
// added to what c holds when ADD (a later run of k).
template<int MR, int NV, bool ADD>
WYVRA_AVX512 void gemmTile512(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int K,
                              __mmask16 last)
{
    // At eight rows by three vectors this makes 24 sums, which with three vectors of b and one
    // broadcast value stay within the 32 registers of AVX-512.
    __m512 acc[MR][NV];
    #pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < NV; ++j) {
            // Only a later run of k reads c; the first starts from zero, so c may come in
            // uninitialised.
            if constexpr (ADD)
                acc[i][j] = _mm512_maskz_loadu_ps(j + 1 < NV ? __mmask16(0xffff) : last, c + int64_t(i) * ldc + 16 * j);
            else
                acc[i][j] = _mm512_setzero_ps();
        }
    for (int k = 0; k < K; ++k) {
        __m512 bv[NV];
        #pragma GCC unroll 16
        // Unlike a packed panel, b has no padding: a full load of the last vector could run past
        // the end of its row, and past the matrix on its last row.
        for (int j = 0; j < NV; ++j)
            bv[j] = j + 1 < NV ? _mm512_loadu_ps(b + int64_t(k) * ldb + 16 * j)
                               : _mm512_maskz_loadu_ps(last, b + int64_t(k) * ldb + 16 * j);
        #pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) {
            // One value of a multiplies a whole row of b, so c builds up as a sum of b's rows and
            // no horizontal additions are needed.
            const __m512 x = _mm512_set1_ps(a[int64_t(i) * lda + k]);
            #pragma GCC unroll 16
            for (int j = 0; j < NV; ++j)
                acc[i][j] = _mm512_fmadd_ps(x, bv[j], acc[i][j]);
        }
    }
    #pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < NV; ++j) {
            if (j + 1 < NV)
                _mm512_storeu_ps(c + int64_t(i) * ldc + 16 * j, acc[i][j]);
            else
                _mm512_mask_storeu_ps(c + int64_t(i) * ldc + 16 * j, last, acc[i][j]);
        }
}

// Turns a row count of 1 to 8 into a template argument. The default case stands for 1, so a count
// of 0 must not get here: it would still read and write a row.
template<int NV, bool ADD>
void gemmTileRows512(int rows, const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int K,
                     __mmask16 last)
{
    switch (rows) {
    case 8: return gemmTile512<8, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    case 7: return gemmTile512<7, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    case 6: return gemmTile512<6, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    case 5: return gemmTile512<5, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    case 4: return gemmTile512<4, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    case 3: return gemmTile512<3, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    case 2: return gemmTile512<2, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    default: return gemmTile512<1, NV, ADD>(a, lda, b, ldb, c, ldc, K, last);
    }
}

// e^x, 2^n · e^r with r within ln2/2 and a degree-6 polynomial, within 2 ulp over [-87, 88].
WYVRA_AVX512 inline __m512 exp512(__m512 x)
{
    // The clamp keeps the result finite and normal: e^88 is about 1.65e38, and e^-87.3 about
    // 1.2e-38, just above the smallest normal float.
    x = _mm512_max_ps(_mm512_min_ps(x, _mm512_set1_ps(88.f)), _mm512_set1_ps(-87.3f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln2 is subtracted in two parts, 0.693359375 and -2.12194440e-4, whose sum holds more digits
    // than one float can; otherwise r would lose its low bits as n grows. For x = 10, n is 14 and
    // r about 0.296.
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    // 1 + r + r² · p: the big terms come in last, so rounding in the small ones hardly reaches the
    // result.
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.f)));
    return _mm512_scalef_ps(p, n);
}

// e^x for a softmax's x <= 0 as expNonPositive256 makes it, sixteen at a time.
WYVRA_AVX512 inline __m512 expNonPositive512(__m512 x)
{
    const __m512 shifter = _mm512_set1_ps(12583039.f); // 1.5·2^23 + 127
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.3f));
    // The sum lies between 2^23 and 2^24, where floats are whole numbers, so the addition itself
    // rounds to n and leaves n + 127 in the low bits. For x = -1, -1.44 rounds to n = -1 and the
    // low bits hold 126, the exponent field of 2^-1.
    const __m512 t = _mm512_fmadd_ps(x, _mm512_set1_ps(1.44269504088896341f), shifter);
    // Must stay a separate step after the addition: under relaxed float rules a compiler could
    // cancel the two shifters and leave n unrounded.
    const __m512 n = _mm512_sub_ps(t, shifter);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(8.3125252277e-3f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1890114546e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6667114198e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.9999231100e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.f));
    // Shifting by 23 moves the low nine bits into sign and exponent and pushes the shifter's 2^22
    // out at the top. After the clamp n is at least -126, so the exponent field is at least 1.
    return _mm512_mul_ps(p, _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_castps_si512(t), 23)));
}

// Works in place on pixels that lie back to back, `channels` floats apart. A full vector stored at
// the end of one pixel would overwrite the start of the next, so the end goes under a mask.
WYVRA_AVX512 void scaleShift512(float* x, int64_t pixels, int channels, const float* scale, const float* shift, bool silu)
{
    const int whole = channels & ~15;
    // With 70 channels `whole` is 64 and the tail has 6 lanes, 0x3f. When the count is a multiple
    // of 16 the tail is empty, and the loop ends before it is used.
    const __mmask16 tail = __mmask16((1u << (channels - whole)) - 1);
    const __m512 one = _mm512_set1_ps(1.f);
    for (int64_t p = 0; p < pixels; ++p) {
        float* row = x + p * channels;
        for (int c = 0; c < channels; c += 16) {
            const __mmask16 mask = c < whole ? __mmask16(0xffff) : tail;
            __m512 v = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, row + c), _mm512_maskz_loadu_ps(mask, scale + c),
                                       _mm512_maskz_loadu_ps(mask, shift + c));
            if (silu)
                v = _mm512_div_ps(v, _mm512_add_ps(one, exp512(_mm512_sub_ps(_mm512_setzero_ps(), v))));
            _mm512_mask_storeu_ps(row + c, mask, v);
        }
    }
}

// row[i] = e^((row[i] - max) · scale), returning their sum.
WYVRA_AVX512 float expRowAvx512(float* row, int n, float scale)
{
    const int whole = n & ~15;
    const __mmask16 tail = __mmask16((1u << (n - whole)) - 1);
    // Four maxima apart: one made every step wait for the last.
    __m512 top0 = _mm512_set1_ps(-INFINITY), top1 = top0, top2 = top0, top3 = top0;
    int i = 0;
    for (; i + 64 <= whole; i += 64) {
        top0 = _mm512_max_ps(top0, _mm512_loadu_ps(row + i));
        top1 = _mm512_max_ps(top1, _mm512_loadu_ps(row + i + 16));
        top2 = _mm512_max_ps(top2, _mm512_loadu_ps(row + i + 32));
        top3 = _mm512_max_ps(top3, _mm512_loadu_ps(row + i + 48));
    }
    // What is left after the groups of 64, the last step under the tail mask. The masked maximum
    // keeps top0 in the lanes past the row: the zeros loaded there would otherwise win over a row
    // of negative scores.
    for (; i < n; i += 16) {
        const __mmask16 mask = i < whole ? __mmask16(0xffff) : tail;
        top0 = _mm512_mask_max_ps(top0, mask, top0, _mm512_maskz_loadu_ps(mask, row + i));
    }
    const __m512 top = _mm512_max_ps(_mm512_max_ps(top0, top1), _mm512_max_ps(top2, top3));
    // With a positive scale the largest score becomes e^0 = 1, so nothing overflows however large
    // the scores are: 1000 and 998 at scale 1 give 1 and 0.135, with the sum 1.135. Dividing by
    // that sum gives the same softmax as without the shift.
    const __m512 shift = _mm512_set1_ps(_mm512_reduce_max_ps(top) * scale), factor = _mm512_set1_ps(scale);
    __m512 sum = _mm512_setzero_ps();
    for (i = 0; i < n; i += 16) {
        const __mmask16 mask = i < whole ? __mmask16(0xffff) : tail;
        const __m512 e = expNonPositive512(_mm512_fmsub_ps(_mm512_maskz_loadu_ps(mask, row + i), factor, shift));
        // The lanes past the row were loaded as zero and now hold e^(0 - shift), so the sum has to
        // leave them out just as the store does.
        sum = _mm512_mask_add_ps(sum, mask, sum, e);
        _mm512_mask_storeu_ps(row + i, mask, e);
    }
    return _mm512_reduce_add_ps(sum);
}

// Three passes: the mean, the variance around it, then the scaled and shifted output. Nothing is
// written before the last pass, which reads each vector of x before storing the one in its place,
// so y may be x itself.
WYVRA_AVX512 void layerNormRow512(const float* x, float* y, int width, const float* weight, const float* bias,
                                  float epsilon)
{
    const int whole = width & ~15;
    const __mmask16 tail = __mmask16((1u << (width - whole)) - 1);
    __m512 sum = _mm512_setzero_ps();
    for (int i = 0; i < width; i += 16)
        sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(i < whole ? __mmask16(0xffff) : tail, x + i));
    const float mean = _mm512_reduce_add_ps(sum) / float(width);
    const __m512 centre = _mm512_set1_ps(mean);
    __m512 squares = _mm512_setzero_ps();
    for (int i = 0; i < width; i += 16) {
        const __mmask16 mask = i < whole ? __mmask16(0xffff) : tail;
        // Zeros past the row did no harm in the sum, but here 0 - mean would count as a deviation.
        // At width 20 the twelve spare lanes would add 12 · mean² to the squares, so the masked
        // subtraction clears them.
        const __m512 d = _mm512_maskz_sub_ps(mask, _mm512_maskz_loadu_ps(mask, x + i), centre);
        squares = _mm512_fmadd_ps(d, d, squares);
    }
    // A positive epsilon keeps a row of equal values finite: the variance is 0, the deviations are
    // 0, and y comes out as the bias.
    const __m512 scale = _mm512_set1_ps(1.f / std::sqrt(_mm512_reduce_add_ps(squares) / float(width) + epsilon));
    for (int i = 0; i < width; i += 16) {
        const __mmask16 mask = i < whole ? __mmask16(0xffff) : tail;
        const __m512 d = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, x + i), centre), scale);
        _mm512_mask_storeu_ps(y + i, mask,
                              _mm512_fmadd_ps(d, _mm512_maskz_loadu_ps(mask, weight + i), _mm512_maskz_loadu_ps(mask, bias + i)));
    }
}


// The AVX2 paths: sixteen registers of eight lanes, so tiles of six pixels by two vectors (sixteen
// output channels, a third of a panel) keep twelve sums, two weight vectors and one broadcast in
// registers: eight loads feed twelve multiply-adds. The product reads float rows only: 16-bit
// weights are widened a block at a time beforehand (widenedRows).
#define WYVRA_AVX2 __attribute__((target("avx2,fma,f16c")))

// All ones in the first `lanes` (0 to 8) lanes, for masked loads and stores.
WYVRA_AVX2 inline __m256i firstLanes(int lanes)
{
    // Reading from 8 - lanes slides the border between ones and zeros: 3 lanes start at index 5
    // and give three times -1, then five zeros. Outside 0 to 8 the load would leave the array.
    static const int32_t ramp[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ramp + 8 - lanes));
}

// Folds the upper half onto the lower three times, from eight lanes to four, two and one.
WYVRA_AVX2 inline float sum256(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

WYVRA_AVX2 inline float max256(__m256 v)
{
    __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_max_ps(s, _mm_movehl_ps(s, s));
    s = _mm_max_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// MR pixels against the 8 · NV output channels of a panel that start at its column `column`, over
// the panel's rows [k0, k1); the rows are `wide` weights long and `panel` starts at row `origin`.
// `valid`: the channels from `column` on that exist. A block after the first starts from what `out`
// holds; only the last adds bias and residual.
template<int MR, int NV>
WYVRA_AVX2 void convTile256(const float* panel, int64_t origin, int wide, int column, const float* input, int64_t step,
                            const int64_t* tapOffsets, int64_t k0, int64_t k1, int channels, bool resume, bool finish,
                            const float* bias, const float* residual, float* out, int64_t outStride, int valid)
{
    __m256 acc[MR][NV];
    #pragma GCC unroll 16
    for (int j = 0; j < NV; ++j) {
        const __m256i mask = firstLanes(std::clamp(valid - 8 * j, 0, 8));
        #pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
            acc[i][j] = resume ? _mm256_maskload_ps(out + i * outStride + 8 * j, mask) : _mm256_setzero_ps();
    }
    for (int64_t k = k0; k < k1;) {
        const int t = int(k / channels), cBegin = int(k % channels);
        const int cEnd = int(std::min<int64_t>(channels, cBegin + (k1 - k)));
        const float* a = input + tapOffsets[t];
        // Rows count from `origin`, because a widened block holds only its own rows: row 1000 of a
        // block that begins at 960 is row 40 of the buffer. The stripe enters each row at
        // `column`, and the next row lies `wide` weights on, not 8 · NV.
        int64_t row = (k - origin) * wide + column;
        for (int c = cBegin; c < cEnd; ++c, row += wide) {
            __m256 w[NV];
            #pragma GCC unroll 16
            for (int j = 0; j < NV; ++j)
                w[j] = _mm256_loadu_ps(panel + row + 8 * j);
            #pragma GCC unroll 16
            for (int i = 0; i < MR; ++i) {
                const __m256 x = _mm256_broadcast_ss(a + i * step + c);
                #pragma GCC unroll 16
                for (int j = 0; j < NV; ++j)
                    acc[i][j] = _mm256_fmadd_ps(x, w[j], acc[i][j]);
            }
        }
        k += cEnd - cBegin;
    }
    #pragma GCC unroll 16
    for (int j = 0; j < NV; ++j) {
        const int lanes = std::clamp(valid - 8 * j, 0, 8);
        // Happens in narrow panels: one with 4 channels is still 16 wide, so its second vector of
        // eight holds only padding and has no place in `out`.
        if (!lanes)
            continue;
        const __m256i mask = firstLanes(lanes);
        const __m256 b = bias && finish ? _mm256_maskload_ps(bias + 8 * j, mask) : _mm256_setzero_ps();
        #pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) {
            __m256 v = _mm256_add_ps(acc[i][j], b);
            if (residual && finish)
                v = _mm256_add_ps(v, _mm256_maskload_ps(residual + i * outStride + 8 * j, mask));
            if (lanes == 8)
                _mm256_storeu_ps(out + i * outStride + 8 * j, v);
            else
                _mm256_maskstore_ps(out + i * outStride + 8 * j, mask, v);
        }
    }
}

// What a call of the AVX2 product works on besides its pixels.
struct Work256 {
    const float* panel;
    int64_t origin; // the row that `panel` starts at
    // Weights in a row of the panel, padding included; stripes step over it `wide` at a time.
    int wide;
    const int64_t* tapOffsets;
    // Rows to go over, counted from the start of the whole panel and not from `origin`.
    int64_t k0, k1;
    int channels;
    // Whether to start from the sums in `out`, and whether to add bias and residual at the end.
    bool resume, finish;
};

// A panel in stripes of sixteen channels for each tile of six pixels: the tile's inputs stay in
// the first caches while the panel's stripes go by. A tile of four pixels or fewer (a row of eight
// goes as 4 and 4) takes a whole panel in two stripes of 24: four by sixteen kept only eight sums,
// too few to hide the multiply-adds' latency, and ran at four fifths of the peak where four by 24 runs at it.
template<int MR>
WYVRA_AVX2 void convStripes256(const Work256& w, const float* input, int64_t step, const float* bias,
                               const float* residual, float* out, int64_t outStride, int valid)
{
    // Four pixels by three vectors take 12 sums, three weight vectors and one broadcast, all
    // sixteen registers; five pixels would need 15 + 3 + 1 = 19. Narrower panels of 16 or 32 do
    // not divide into stripes of 24, so they use the loop below.
    constexpr bool wideStripes = MR <= 4;
    if (wideStripes && w.wide == PackedWeights::width) {
        for (int column = 0; column < w.wide; column += 24)
            convTile256<MR, 3>(w.panel, w.origin, w.wide, column, input, step, w.tapOffsets, w.k0, w.k1, w.channels,
                                  w.resume, w.finish, bias ? bias + column : nullptr,
                                  residual ? residual + column : nullptr, out + column, outStride, valid - column);
        return;
    }
    // The channel pointers move with the stripe and `valid` becomes what is left: 37 channels in a
    // panel of 48 pass 37, 21 and 5, which the tile cuts down to lanes for each vector.
    for (int column = 0; column < w.wide; column += 16)
        convTile256<MR, 2>(w.panel, w.origin, w.wide, column, input, step, w.tapOffsets, w.k0, w.k1, w.channels,
                              w.resume, w.finish, bias ? bias + column : nullptr, residual ? residual + column : nullptr,
                              out + column, outStride, valid - column);
}

WYVRA_AVX2 void convPanel256(const Work256& w, const float* input, int64_t step, int count, const float* bias,
                             const float* residual, float* out, int64_t outStride, int valid)
{
    // Even tiles of at most six pixels rather than sixes and a rest: eight pixels as 6 and 2 would
    // end in a tile with only six sums in flight on a full panel, where 4 and 4 keep twelve each.
    for (int t = 0, tiles = evenTileCount(count, 6); t < tiles; ++t) {
        const EvenTile tile = evenTile(count, 6, t);
        const float* x = input + tile.first * step;
        const float* r = residual ? residual + tile.first * outStride : nullptr;
        float* y = out + tile.first * outStride;
        switch (tile.size) {
        case 6: convStripes256<6>(w, x, step, bias, r, y, outStride, valid); break;
        case 5: convStripes256<5>(w, x, step, bias, r, y, outStride, valid); break;
        case 4: convStripes256<4>(w, x, step, bias, r, y, outStride, valid); break;
        case 3: convStripes256<3>(w, x, step, bias, r, y, outStride, valid); break;
        case 2: convStripes256<2>(w, x, step, bias, r, y, outStride, valid); break;
        default: convStripes256<1>(w, x, step, bias, r, y, outStride, valid); break;
        }
    }
}

// MR rows of a against 8 · NV columns of b, the last vector's lanes given by `last`; added to what
// c holds when ADD (a later run of k). WHOLE: the last vector is whole too; a test of it in the
// loop was a third branch in every step.
template<int MR, int NV, bool ADD, bool WHOLE>
WYVRA_AVX2 void gemmTile256(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int K,
                            __m256i last)
{
    constexpr bool lastWhole = WHOLE;
    __m256 acc[MR][NV];
    #pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < NV; ++j) {
            if constexpr (ADD)
                acc[i][j] = j + 1 < NV ? _mm256_loadu_ps(c + int64_t(i) * ldc + 8 * j)
                                       : _mm256_maskload_ps(c + int64_t(i) * ldc + 8 * j, last);
            else
                acc[i][j] = _mm256_setzero_ps();
        }
    for (int k = 0; k < K; ++k) {
        __m256 bv[NV];
        #pragma GCC unroll 16
        // Only the last vector can be partial. When it is whole, the condition is a compile-time
        // constant and the plain load is used; otherwise the mask keeps the load inside b's row.
        for (int j = 0; j < NV; ++j)
            bv[j] = j + 1 < NV || lastWhole ? _mm256_loadu_ps(b + int64_t(k) * ldb + 8 * j)
                                            : _mm256_maskload_ps(b + int64_t(k) * ldb + 8 * j, last);
        #pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) {
            const __m256 x = _mm256_broadcast_ss(a + int64_t(i) * lda + k);
            #pragma GCC unroll 16
            for (int j = 0; j < NV; ++j)
                acc[i][j] = _mm256_fmadd_ps(x, bv[j], acc[i][j]);
        }
    }
    #pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
        #pragma GCC unroll 16
        for (int j = 0; j < NV; ++j) {
            if (j + 1 < NV || lastWhole)
                _mm256_storeu_ps(c + int64_t(i) * ldc + 8 * j, acc[i][j]);
            else
                _mm256_maskstore_ps(c + int64_t(i) * ldc + 8 * j, last, acc[i][j]);
        }
}

// Turns a row count of 1 to 6 into a template argument; as in gemmTileRows512 the default case
// means 1, never 0.
template<int NV, bool ADD, bool WHOLE>
WYVRA_AVX2 void gemmTileRowsOf256(int rows, const float* a, int64_t lda, const float* b, int64_t ldb, float* c,
                                  int64_t ldc, int K, __m256i last)
{
    switch (rows) {
    case 6: return gemmTile256<6, NV, ADD, WHOLE>(a, lda, b, ldb, c, ldc, K, last);
    case 5: return gemmTile256<5, NV, ADD, WHOLE>(a, lda, b, ldb, c, ldc, K, last);
    case 4: return gemmTile256<4, NV, ADD, WHOLE>(a, lda, b, ldb, c, ldc, K, last);
    case 3: return gemmTile256<3, NV, ADD, WHOLE>(a, lda, b, ldb, c, ldc, K, last);
    case 2: return gemmTile256<2, NV, ADD, WHOLE>(a, lda, b, ldb, c, ldc, K, last);
    default: return gemmTile256<1, NV, ADD, WHOLE>(a, lda, b, ldb, c, ldc, K, last);
    }
}

// Decides once for the tile whether the last vector is whole, so that its inner loop over k does
// not have to.
template<int NV, bool ADD>
WYVRA_AVX2 void gemmTileRows256(int rows, const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc,
                                int K, __m256i last, bool lastWhole)
{
    if (lastWhole)
        return gemmTileRowsOf256<NV, ADD, true>(rows, a, lda, b, ldb, c, ldc, K, last);
    return gemmTileRowsOf256<NV, ADD, false>(rows, a, lda, b, ldb, c, ldc, K, last);
}

WYVRA_AVX2 void floatGemm256(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int M,
                             int N, int K)
{
    // As on AVX-512: runs of k, each column tile against every row tile within a run. Tiles of up to 6
    // rows by 16 columns; 24 columns left (a head of 40 or 56 values) go as 4 rows by 24, which
    // keeps 12 sums in flight where a last tile of 8 columns kept 6. Runs of 128: the run of b that
    // every row tile reads stays in the first-level cache, where 256 rows of attention's values, a
    // row of all heads apart, did not, and the product by them ran at 55 % of the peak, not 70 %.
    constexpr int kRun = 128;
    for (int k0 = 0; k0 < K; k0 += kRun) {
        const int run = std::min(kRun, K - k0);
        // The first run overwrites c and later ones add to it, so c need not be cleared
        // beforehand. With K = 0 there is no run and c keeps what it held.
        const bool add = k0 > 0;
        for (int n = 0; n < N;) {
            const int left = N - n;
            // 50 columns go as 16, 16, 16 and 2; 40 go as 16 and then 24, the one case of three
            // vectors.
            const int nv = left == 24 ? 3 : left >= 16 ? 2 : 1;
            // Tiles of two or three vectors always have enough columns left to fill the last one,
            // so a partial vector comes up only as a single one, with fewer than 8 columns to go.
            const int lanes = std::min(8, left - 8 * (nv - 1));
            const __m256i last = firstLanes(lanes);
            const bool whole = lanes == 8;
            // Column k of a meets row k of b, so a run begins k0 rows down in b and, below, k0
            // columns along in a.
            const float* bt = b + int64_t(k0) * ldb + n;
            const int tileRows = nv == 3 ? 4 : 6;
            for (int t = 0, tiles = evenTileCount(M, tileRows); t < tiles; ++t) {
                const auto [m, rows] = evenTile(M, tileRows, t);
                const float* at = a + int64_t(m) * lda + k0;
                float* ct = c + int64_t(m) * ldc + n;
                if (nv == 3)
                    add ? gemmTileRows256<3, true>(rows, at, lda, bt, ldb, ct, ldc, run, last, whole)
                        : gemmTileRows256<3, false>(rows, at, lda, bt, ldb, ct, ldc, run, last, whole);
                else if (nv == 2)
                    add ? gemmTileRows256<2, true>(rows, at, lda, bt, ldb, ct, ldc, run, last, whole)
                        : gemmTileRows256<2, false>(rows, at, lda, bt, ldb, ct, ldc, run, last, whole);
                else
                    add ? gemmTileRows256<1, true>(rows, at, lda, bt, ldb, ct, ldc, run, last, whole)
                        : gemmTileRows256<1, false>(rows, at, lda, bt, ldb, ct, ldc, run, last, whole);
            }
            n += std::min(left, 8 * nv);
        }
    }
}

// e^x as exp512 makes it, the power of two through the exponent field (x clamped so that it stays
// a normal number).
WYVRA_AVX2 inline __m256 exp256(__m256 x)
{
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(88.f)), _mm256_set1_ps(-87.3f));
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
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.f)));
    // 2^n is built by hand: n + 127 shifted into the exponent field. The clamp holds n within -126
    // to 127 and so the field within 1 to 254; n = 3 gives 130 in the field, which is 8.0.
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// e^x for a softmax's x <= 0 (or a rounding above), in fewer steps than exp256: x·log2(e) is
// rounded by adding 1.5·2^23 (plus the exponent's bias, so the sum's low bits are already the
// power of two's exponent field) and e^r takes a degree-5 polynomial, within 2e-7 relative.
WYVRA_AVX2 inline __m256 expNonPositive256(__m256 x)
{
    const __m256 shifter = _mm256_set1_ps(12583039.f); // 1.5·2^23 + 127
    // Scores far below the largest stop at about 1.2e-38 instead of reaching zero. A lower x would
    // take n + 127 below 1 and spoil the exponent field.
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.3f));
    const __m256 t = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), shifter);
    const __m256 n = _mm256_sub_ps(t, shifter);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(8.3125252277e-3f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1890114546e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6667114198e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.9999231100e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.f));
    return _mm256_mul_ps(p, _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(t), 23)));
}

// The counterpart of scaleShift512, eight channels at a time. Here too the next pixel begins right
// after the last channel, so an incomplete vector is loaded and stored through the tail mask.
WYVRA_AVX2 void scaleShiftAvx2(float* x, int64_t pixels, int channels, const float* scale, const float* shift, bool silu)
{
    const int whole = channels & ~7;
    const __m256i tail = firstLanes(channels - whole);
    const __m256 one = _mm256_set1_ps(1.f);
    for (int64_t p = 0; p < pixels; ++p) {
        float* row = x + p * channels;
        for (int c = 0; c < channels; c += 8) {
            const bool full = c < whole;
            const __m256 in = full ? _mm256_loadu_ps(row + c) : _mm256_maskload_ps(row + c, tail);
            const __m256 s = full ? _mm256_loadu_ps(scale + c) : _mm256_maskload_ps(scale + c, tail);
            const __m256 t = full ? _mm256_loadu_ps(shift + c) : _mm256_maskload_ps(shift + c, tail);
            __m256 v = _mm256_fmadd_ps(in, s, t);
            if (silu)
                v = _mm256_div_ps(v, _mm256_add_ps(one, exp256(_mm256_sub_ps(_mm256_setzero_ps(), v))));
            if (full)
                _mm256_storeu_ps(row + c, v);
            else
                _mm256_maskstore_ps(row + c, tail, v);
        }
    }
}

// Does what expRowAvx512 does to the row, and returns the same sum of the new values.
WYVRA_AVX2 float expRowAvx2(float* row, int n, float scale)
{
    const int whole = n & ~7;
    const __m256i tail = firstLanes(n - whole);
    // Four maxima apart: one made every step wait for the last.
    __m256 top0 = _mm256_set1_ps(-INFINITY), top1 = top0, top2 = top0, top3 = top0;
    int i = 0;
    for (; i + 32 <= whole; i += 32) {
        top0 = _mm256_max_ps(top0, _mm256_loadu_ps(row + i));
        top1 = _mm256_max_ps(top1, _mm256_loadu_ps(row + i + 8));
        top2 = _mm256_max_ps(top2, _mm256_loadu_ps(row + i + 16));
        top3 = _mm256_max_ps(top3, _mm256_loadu_ps(row + i + 24));
    }
    for (; i < whole; i += 8)
        top0 = _mm256_max_ps(top0, _mm256_loadu_ps(row + i));
    float largest = max256(_mm256_max_ps(_mm256_max_ps(top0, top1), _mm256_max_ps(top2, top3)));
    // The last few scores are compared one by one, since a masked load would bring in zeros that
    // beat a row of negative scores.
    for (i = whole; i < n; ++i)
        largest = std::max(largest, row[i]);
    const __m256 shift = _mm256_set1_ps(largest * scale), factor = _mm256_set1_ps(scale);
    __m256 sum = _mm256_setzero_ps();
    for (i = 0; i < n; i += 8) {
        const bool full = i < whole;
        const __m256 in = full ? _mm256_loadu_ps(row + i) : _mm256_maskload_ps(row + i, tail);
        __m256 e = expNonPositive256(_mm256_fmsub_ps(in, factor, shift));
        if (full) {
            _mm256_storeu_ps(row + i, e);
        } else {
            // The lanes past the row hold e^(0 - shift); they are cleared here because the sum
            // below adds all eight lanes.
            e = _mm256_and_ps(e, _mm256_castsi256_ps(tail));
            _mm256_maskstore_ps(row + i, tail, e);
        }
        sum = _mm256_add_ps(sum, e);
    }
    return sum256(sum);
}

WYVRA_AVX2 void layerNormRowAvx2(const float* x, float* y, int width, const float* weight, const float* bias, float epsilon)
{
    const int whole = width & ~7;
    const __m256i tail = firstLanes(width - whole);
    // A lambda is a function of its own, so it carries the target attribute itself for the AVX
    // intrinsics to be inlined into it.
    auto load = [&](const float* p, int i) WYVRA_AVX2 { return i < whole ? _mm256_loadu_ps(p + i) : _mm256_maskload_ps(p + i, tail); };
    __m256 sum = _mm256_setzero_ps();
    for (int i = 0; i < width; i += 8)
        sum = _mm256_add_ps(sum, load(x, i));
    const float mean = sum256(sum) / float(width);
    const __m256 centre = _mm256_set1_ps(mean);
    __m256 squares = _mm256_setzero_ps();
    for (int i = 0; i < width; i += 8) {
        // Clears 0 - mean in the lanes past the row, which would otherwise enter the variance; for
        // a whole vector the mask is all ones and changes nothing.
        const __m256 d = _mm256_and_ps(_mm256_sub_ps(load(x, i), centre),
                                       i < whole ? _mm256_castsi256_ps(firstLanes(8)) : _mm256_castsi256_ps(tail));
        squares = _mm256_fmadd_ps(d, d, squares);
    }
    const __m256 scale = _mm256_set1_ps(1.f / std::sqrt(sum256(squares) / float(width) + epsilon));
    for (int i = 0; i < width; i += 8) {
        const __m256 d = _mm256_mul_ps(_mm256_sub_ps(load(x, i), centre), scale);
        const __m256 v = _mm256_fmadd_ps(d, load(weight, i), load(bias, i));
        if (i < whole)
            _mm256_storeu_ps(y + i, v);
        else
            _mm256_maskstore_ps(y + i, tail, v);
    }
}

// Declared ahead because widenedRows sizes its cache by it; the definition further down is in the
// same unnamed namespace.
int64_t cacheShare(int64_t blockBytes);

struct FreeFloats {
    // Memory from std::aligned_alloc goes back through std::free, not delete.
    void operator()(float* p) const { std::free(p); }
};

// A panel's rows [k0, k1) widened to floats, which a thread keeps for its next calls.
struct WidenedRows {
    // Needed beside the address: once weights are freed, others may be placed where they were, and
    // a stale block would then match.
    uint64_t weights = 0; // PackedWeights::id
    // The panel's first weight, not that of row k0.
    const uint16_t* from = nullptr;
    int64_t k0 = 0, k1 = 0;
    // The cache's clock at the last use; the smallest value is the first to go.
    uint64_t used = 0;
    size_t capacity = 0; // floats
    std::unique_ptr<float, FreeFloats> rows;
};

// The rows [k0, k1) of the panel at `from` (`wide` weights each) as floats. Widened in the product,
// each 16-bit row took a slot of one of Intel's two multiply-add ports (vcvtph2ps issues on port 0)
// and held the loop to 7.8 cycles for its 6 of multiply-adds, and it was widened again for every
// tile of six pixels. A thread's consecutive calls mostly read the same block of one panel
// (panel-major tasks) or the same group of panels, so the blocks last used stay, as many as fit the
// share of the cache that the blocks and groups were sized for (rowBytes()).
template<Format F>
WYVRA_AVX2 const float* widenedRows(const PackedWeights& w, const uint16_t* from, int wide, int64_t k0, int64_t k1)
{
    // One cache for each thread and each format F, so no lock is needed. A pointer handed out
    // stays good until a later call on the same thread reuses or drops its slot; growing the
    // vector moves the slots but not the floats they own.
    struct Cache {
        std::vector<WidenedRows> slots;
        uint64_t clock = 0;
    };
    constexpr size_t kMostSlots = 64;
    thread_local Cache cache;
    const uint64_t now = ++cache.clock;
    // A hit needs the same weights, panel and rows. Weights with id 0 are never matched and so are
    // widened at each call.
    for (WidenedRows& s : cache.slots)
        if (w.id != 0 && s.weights == w.id && s.from == from && s.k0 == k0 && s.k1 == k1) {
            s.used = now;
            return s.rows.get();
        }
    const size_t need = std::max<size_t>(16, size_t(k1 - k0) * size_t(wide));
    // cacheShare(0) is half the second-level cache, so twice that caps the budget however large
    // blockBytes is. It is counted in floats, like `capacity`.
    const size_t budget = size_t(std::min(cacheShare(w.blockBytes), 2 * cacheShare(0))) / sizeof(float);
    size_t total = 0;
    for (const WidenedRows& s : cache.slots)
        total += s.capacity;
    WidenedRows* slot = nullptr;
    // Drops the least recently used blocks until the new one fits and the list is below its limit.
    // An oldest block that is big enough is taken over instead, which saves a free and an
    // allocation. A block larger than the whole budget is still made, as the loop also ends once
    // the list is empty.
    while (!cache.slots.empty() && (total + need > budget || cache.slots.size() >= kMostSlots)) {
        const auto oldest = std::min_element(cache.slots.begin(), cache.slots.end(),
                                             [](const WidenedRows& a, const WidenedRows& b) { return a.used < b.used; });
        if (oldest->capacity >= need) {
            slot = &*oldest;
            break;
        }
        total -= oldest->capacity;
        cache.slots.erase(oldest);
    }
    if (!slot) {
        slot = &cache.slots.emplace_back();
        // Rounded up to 16 floats, 64 bytes, because std::aligned_alloc wants a size that is a
        // multiple of the alignment: 20 floats become 32.
        slot->capacity = (need + 15) / 16 * 16;
        slot->rows.reset(static_cast<float*>(std::aligned_alloc(64, slot->capacity * sizeof(float))));
        if (!slot->rows)
            throw std::bad_alloc();
    }
    *slot = WidenedRows{w.id, from, k0, k1, now, slot->capacity, std::move(slot->rows)};
    float* rows = slot->rows.get();
    const uint16_t* source = from + k0 * wide;
    // `wide` is a multiple of 16, so steps of eight end exactly at n, and the aligned store relies
    // on the 64-byte alignment above.
    for (int64_t i = 0, n = (k1 - k0) * wide; i < n; i += 8)
        _mm256_store_ps(rows + i, load8As<F>(source, i));
    return rows;
}

template<Format F>
void convOfAvx2(const PackedWeights& w, int panel, const float* input, int64_t step, const int64_t* tapOffsets, int count,
                const float* bias, const float* residual, float* out, int64_t outStride, DepthRange d)
{
    const int64_t K = w.depth(), first = int64_t(panel) * w.width;
    const int wide = w.panelWidth(panel), valid = int(std::min<int64_t>(wide, w.outputs - first));
    const int64_t k0 = d.begin, k1 = std::min(d.end, K);
    // The zero for `origin` suits float weights, which are read where they lie from the panel's
    // row 0; the panel itself is filled in below.
    Work256 work{nullptr, 0, wide, tapOffsets, k0, k1, w.inputs, d.begin > 0, d.end >= K};
    if constexpr (F == Format::F32) {
        work.panel = w.floats.data() + first * K;
    } else {
        work.panel = widenedRows<F>(w, w.halves.data() + first * K, wide, k0, k1);
        // The widened buffer begins at row k0. With `origin` left at 0 the tiles would read k0
        // rows too far.
        work.origin = k0;
    }
    convPanel256(work, input, step, count, bias ? bias + first : nullptr, residual ? residual + first : nullptr,
                 out + first, outStride, valid);
}

} // namespace

void scaleShift(float* x, int64_t pixels, int channels, const float* scale, const float* shift, bool silu)
{
    if (avx512Active())
        return scaleShift512(x, pixels, channels, scale, shift, silu);
    // AVX-512 has been dealt with, so what is left other than Scalar runs the AVX2 code.
    if (activeIsa() != Isa::Scalar)
        return scaleShiftAvx2(x, pixels, channels, scale, shift, silu);
    for (int64_t p = 0; p < pixels; ++p)
        for (int c = 0; c < channels; ++c) {
            float& v = x[p * channels + c];
            v = v * scale[c] + shift[c];
            if (silu)
                v = v / (1.f + std::exp(-v));
        }
}

void layerNormRow(const float* x, float* y, int width, const float* weight, const float* bias, float epsilon)
{
    if (avx512Active())
        return layerNormRow512(x, y, width, weight, bias, epsilon);
    if (activeIsa() != Isa::Scalar)
        return layerNormRowAvx2(x, y, width, weight, bias, epsilon);
    // The plain loop sums in double where the vector versions sum in float, so the paths agree
    // closely but not bit for bit.
    double mean = 0, variance = 0;
    for (int i = 0; i < width; ++i)
        mean += x[i];
    mean /= width;
    for (int i = 0; i < width; ++i)
        variance += (x[i] - mean) * (x[i] - mean);
    variance /= width;
    const float scale = float(1.0 / std::sqrt(variance + epsilon));
    for (int i = 0; i < width; ++i)
        y[i] = float(x[i] - mean) * scale * weight[i] + bias[i];
}

// Reorders the matrix so that the product reads its weights front to back: a row of a panel holds,
// for one tap and input channel, the weights of all the panel's outputs side by side.
PackedWeights PackedWeights::pack(const HalfMatrix& matrix, int inputs, int taps)
{
    // Ids start at 1 and go up with each packing, so widenedRows can tell these weights from
    // earlier ones at the same address. Atomic, so that threads packing at once get different ids.
    static std::atomic<uint64_t> packed{0};
    PackedWeights p;
    p.id = ++packed;
    p.format = matrix.format;
    p.outputs = matrix.rows;
    p.inputs = inputs;
    p.taps = taps;
    const int left = matrix.rows - (p.panels() - 1) * p.width;
    // The last panel is only as wide as whole vectors of 16 need: 4 outputs left give 16, 20 give
    // 32, 33 give 48.
    p.lastWidth = (left + 15) / 16 * 16;
    // With 100 outputs in panels of 48 and K = 576, two full panels and one of 16 take 96 · 576 +
    // 16 · 576 = 64512 weights.
    const int64_t K = int64_t(inputs) * taps, total = (int64_t(p.panels()) - 1) * p.width * K + int64_t(p.lastWidth) * K;
    const bool floats = matrix.format == Format::F32;
    // The zeros matter: lanes past the last output are never filled below, yet the tiles load and
    // multiply them. All bits zero is 0 in the 16-bit formats too.
    if (floats)
        p.floats.assign(size_t(total), 0.f);
    else
        p.halves.assign(size_t(total), 0);
    const int64_t stride = matrix.stride();
    for (int o = 0; o < matrix.rows; ++o) {
        const int panel = o / p.width, panelWidth = p.panelWidth(panel);
        const int64_t panelBase = int64_t(panel) * p.width * K, lane = o % p.width;
        for (int c = 0; c < inputs; ++c)
            for (int t = 0; t < taps; ++t) {
                // In the source, taps run fastest within a channel; in the panel the tap is
                // outermost, then the channel, then the output's lane. With 64 inputs, 9 taps and
                // a full second panel of 48, output 50, channel 2, tap 1 moves from 50 · stride +
                // 19 to 27648 + 66 · 48 + 2 = 30818.
                const int64_t from = int64_t(o) * stride + int64_t(c) * taps + t;
                const int64_t to = panelBase + (int64_t(t) * inputs + c) * panelWidth + lane;
                // 16-bit weights are copied bit for bit, F16 and BF16 alike; they become floats
                // only when the product loads them or widenedRows widens them.
                if (floats)
                    p.floats[size_t(to)] = static_cast<const float*>(matrix.data)[from];
                else
                    p.halves[size_t(to)] = static_cast<const uint16_t*>(matrix.data)[from];
            }
    }
    return p;
}

namespace {

int64_t cacheShare(int64_t blockBytes)
{
    // Asked of the system once. sysconf may give 0 or -1 where the size is unknown, and the half
    // is then taken to be 256 KiB.
    static const int64_t halfLevel2 = [] {
        const long level2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
        return level2 > 0 ? int64_t(level2) / 2 : int64_t(256) << 10;
    }();
    return blockBytes > 0 ? blockBytes : halfLevel2;
}

} // namespace

int64_t PackedWeights::rowBytes() const
{
    // Counts what a full-width row takes while it is used, not as stored. The AVX2 product reads
    // 16-bit weights widened, so a row of 48 counts 192 bytes there and 96 on AVX-512.
    const bool floats = format == Format::F32 || (packedConvAvailable() && !avx512Active());
    return int64_t(width) * (floats ? 4 : 2);
}

int PackedWeights::panelsPerGroup() const
{
    const int64_t panelBytes = depth() * rowBytes();
    const int64_t most = groupLimit > 0 ? std::min(groupLimit, panels()) : panels();
    // With a share of 1 MiB and 576 rows of 96 bytes, a panel takes 55296 bytes and 18 fit, if the
    // matrix and groupLimit allow as many. A panel larger than the share still makes a group of
    // one.
    return int(std::clamp<int64_t>(cacheShare(blockBytes) / std::max<int64_t>(1, panelBytes), 1, most));
}

int64_t PackedWeights::depthBlock() const
{
    const int64_t cacheBytes = cacheShare(blockBytes);
    const int64_t K = depth();
    const int64_t fits = std::max<int64_t>(1, cacheBytes / rowBytes());
    // A depth of 0 gives 1, so a loop that steps by the result still moves on.
    if (K <= fits)
        return std::max<int64_t>(1, K);
    // Equal blocks rather than full ones and a short rest: with 1365 rows fitting, a depth of 3000
    // takes 3 blocks of 1000, not 1365, 1365 and 270. Each further block costs a load and a store
    // of all the sums in `out`, so there are no more blocks than the share requires.
    const int64_t blocks = (K + fits - 1) / fits;
    return (K + blocks - 1) / blocks;
}

// Scalar has no packed product, so this has to be true before packedConv is called.
bool packedConvAvailable() { return activeIsa() != Isa::Scalar; }

void packedConv(const PackedWeights& weights, int panel, const float* input, int64_t step, const int64_t* tapOffsets,
                int count, const float* bias, const float* residual, float* out, int64_t outStride, DepthRange depth)
{
    // Everything but AVX-512 goes to the AVX2 code, with no further test of the processor. The
    // switches turn the format into a template argument, so that the tiles hold no test of it.
    if (!avx512Active()) {
        switch (weights.format) {
        case Format::F16:
            return convOfAvx2<Format::F16>(weights, panel, input, step, tapOffsets, count, bias, residual, out, outStride, depth);
        case Format::BF16:
            return convOfAvx2<Format::BF16>(weights, panel, input, step, tapOffsets, count, bias, residual, out, outStride, depth);
        case Format::F32:
            return convOfAvx2<Format::F32>(weights, panel, input, step, tapOffsets, count, bias, residual, out, outStride, depth);
        }
    }
    switch (weights.format) {
    case Format::F16:
        return convOf<Format::F16>(weights, panel, input, step, tapOffsets, count, bias, residual, out, outStride, depth);
    case Format::BF16:
        return convOf<Format::BF16>(weights, panel, input, step, tapOffsets, count, bias, residual, out, outStride, depth);
    case Format::F32:
        return convOf<Format::F32>(weights, panel, input, step, tapOffsets, count, bias, residual, out, outStride, depth);
    }
}

// Sets c to a · b, with a of M rows by K, b of K rows by N, and the strides counted in floats. It
// does not test the processor, so it may be called only where AVX-512 is available.
void floatGemm512(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int M, int N, int K)
{
    // Runs of k, and within them each tile of columns against every tile of rows: a run of b (a
    // block of keys, of values) is then read from memory once and used by all of a's rows from the
    // cache, where row tile after row tile over all of k read all of b each time.
    constexpr int kRun = 256;
    for (int k0 = 0; k0 < K; k0 += kRun) {
        const int run = std::min(kRun, K - k0);
        const bool add = k0 > 0;
        for (int n = 0; n < N;) {
            const int left = N - n;
            // Full tiles of 48 columns, then one tile for all that is left: 100 columns go as 48,
            // 48 and 4, while 40 make a single tile of three vectors whose last holds 8.
            const int nv = left >= 48 ? 3 : (left + 15) / 16;
            const int lanes = std::min(16, left - 16 * (nv - 1));
            const __mmask16 last = __mmask16((1u << lanes) - 1);
            const float* bt = b + int64_t(k0) * ldb + n;
            for (int m = 0; m < M; m += 8) {
                const int rows = std::min(8, M - m);
                const float* at = a + int64_t(m) * lda + k0;
                float* ct = c + int64_t(m) * ldc + n;
                if (nv == 3)
                    add ? gemmTileRows512<3, true>(rows, at, lda, bt, ldb, ct, ldc, run, last)
                        : gemmTileRows512<3, false>(rows, at, lda, bt, ldb, ct, ldc, run, last);
                else if (nv == 2)
                    add ? gemmTileRows512<2, true>(rows, at, lda, bt, ldb, ct, ldc, run, last)
                        : gemmTileRows512<2, false>(rows, at, lda, bt, ldb, ct, ldc, run, last);
                else
                    add ? gemmTileRows512<1, true>(rows, at, lda, bt, ldb, ct, ldc, run, last)
                        : gemmTileRows512<1, false>(rows, at, lda, bt, ldb, ct, ldc, run, last);
            }
            n += std::min(left, 16 * nv);
        }
    }
}

// Makes the file-local floatGemm256 callable from outside. As with floatGemm512, the caller has to
// know that the processor can run it.
void floatGemmAvx2(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int M, int N, int K)
{
    floatGemm256(a, lda, b, ldb, c, ldc, M, N, K);
}

float expRow(float* row, int n, float scale)
{
    if (avx512Active())
        return expRowAvx512(row, n, scale);
    if (activeIsa() != Isa::Scalar)
        return expRowAvx2(row, n, scale);
    // An empty row leaves this at -INFINITY, runs neither loop and returns a sum of 0.
    float top = -INFINITY;
    for (int i = 0; i < n; ++i)
        top = std::max(top, row[i]);
    // There is no clamp here, so a score far enough below the largest becomes exactly 0, where the
    // vector versions stop at about 1.2e-38.
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += row[i] = float(std::exp((double(row[i]) - top) * scale));
    return float(sum);
}

} // namespace wyvra::llm
