/*
 * Moves 3×3 convolutions into and out of the 36-point Winograd domain, eight channels to a vector.
 * Weights::shape sizes the weight matrices for a slice of panels and must come before
 * Weights::transform, which fills them. For each tile, inputTile turns a window into 36 values per
 * channel, and outputTile turns the finished products back into pixels. The three transforms apply
 * a one-dimensional line function twice, to columns and then to rows, and number the points a * 6
 * + b.
 */
#include "llm/kernels/WinogradConv.h"

#include "llm/kernels/HalfLoads.h"

#include <algorithm>

#include <immintrin.h>

// The transforms run only where packedConv does, on AVX2 or AVX-512; eight channels at a time is
// enough for them, a few adds per value beside the products' 36 multiply-adds per pair of channels.
#define WYVRA_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace wyvra::llm::winograd {

namespace {

using Format = HalfMatrix::Format;

// Bᵀ x over one line of the window.
WYVRA_AVX2 inline void inputLine(const __m256 x[6], __m256 r[6])
{
    const __m256 two = _mm256_set1_ps(2.f), four = _mm256_set1_ps(4.f), five = _mm256_set1_ps(5.f);
    // r is written while x is still being read, so the two must not overlap. A line of six ones
    // gives 0, -6, 0, 0, 0, 0.
    r[0] = _mm256_fmadd_ps(four, x[0], _mm256_fnmadd_ps(five, x[2], x[4]));
    r[1] = _mm256_fnmadd_ps(four, _mm256_add_ps(x[1], x[2]), _mm256_add_ps(x[3], x[4]));
    r[2] = _mm256_fmadd_ps(four, _mm256_sub_ps(x[1], x[2]), _mm256_sub_ps(x[4], x[3]));
    r[3] = _mm256_fmadd_ps(two, _mm256_sub_ps(x[3], x[1]), _mm256_sub_ps(x[4], x[2]));
    r[4] = _mm256_fnmadd_ps(two, _mm256_sub_ps(x[3], x[1]), _mm256_sub_ps(x[4], x[2]));
    r[5] = _mm256_fmadd_ps(four, x[1], _mm256_fnmadd_ps(five, x[3], x[5]));
}

// Aᵀ x over one line of the products.
WYVRA_AVX2 inline void outputLine(const __m256 x[6], __m256 r[4])
{
    const __m256 two = _mm256_set1_ps(2.f), four = _mm256_set1_ps(4.f), eight = _mm256_set1_ps(8.f);
    // The paired points enter the pixels only as sums or differences, so these are formed once.
    // For a line of ones under a kernel of ones, the second product is -6 × -0.5 = 3, the others
    // are 0, and all four outputs come to 3.
    const __m256 sum12 = _mm256_add_ps(x[1], x[2]), diff12 = _mm256_sub_ps(x[1], x[2]);
    const __m256 sum34 = _mm256_add_ps(x[3], x[4]), diff34 = _mm256_sub_ps(x[3], x[4]);
    r[0] = _mm256_add_ps(_mm256_add_ps(x[0], sum12), sum34);
    r[1] = _mm256_fmadd_ps(two, diff34, diff12);
    r[2] = _mm256_fmadd_ps(four, sum34, sum12);
    r[3] = _mm256_add_ps(_mm256_fmadd_ps(eight, diff34, diff12), x[5]);
}

// G x over one line of a 3×3 kernel.
WYVRA_AVX2 inline void weightLine(const __m256 x[3], __m256 r[6])
{
    const __m256 quarter = _mm256_set1_ps(0.25f), sixth = _mm256_set1_ps(1.f / 6.f);
    const __m256 twelfth = _mm256_set1_ps(1.f / 12.f), twentyFourth = _mm256_set1_ps(1.f / 24.f);
    const __m256 outer = _mm256_add_ps(x[0], x[2]);
    r[0] = _mm256_mul_ps(quarter, x[0]);
    r[1] = _mm256_mul_ps(_mm256_set1_ps(-1.f / 6.f), _mm256_add_ps(outer, x[1]));
    r[2] = _mm256_mul_ps(_mm256_set1_ps(-1.f / 6.f), _mm256_sub_ps(outer, x[1]));
    const __m256 even = _mm256_fmadd_ps(twentyFourth, x[0], _mm256_mul_ps(sixth, x[2]));
    r[3] = _mm256_fmadd_ps(twelfth, x[1], even);
    r[4] = _mm256_fnmadd_ps(twelfth, x[1], even);
    r[5] = x[2];
}

// `panel` places the source within the whole convolution, `slot` the destination within the slice.
// Both offsets count full-width panels, since only the last one can be narrower.
template<Format F>
WYVRA_AVX2 void transformPanel(const PackedWeights& conv, std::vector<PackedWeights>& points, int panel, int slot,
                               int begin, int end)
{
    const int64_t inputs = conv.inputs, K = conv.depth(), width = conv.panelWidth(panel);
    const int64_t from = int64_t(panel) * conv.width * K, to = int64_t(slot) * conv.width * inputs;
    const void* data = F == Format::F32 ? static_cast<const void*>(conv.floats.data()) : conv.halves.data();
    // Within a panel the weights lie tap by tap, then input by input, then lane by lane. Lanes go
    // eight at a time, so the width has to be a multiple of eight.
    for (int64_t c = begin; c < end; ++c)
        for (int64_t lane = 0; lane < width; lane += 8) {
            __m256 g[3][3], h[6][3];
            for (int t = 0; t < 9; ++t)
                g[t / 3][t % 3] = load8As<F>(data, from + (t * inputs + c) * width + lane);
            // (G g) column by column, then each of its rows times Gᵀ.
            for (int kx = 0; kx < 3; ++kx) {
                const __m256 column[3] = {g[0][kx], g[1][kx], g[2][kx]};
                __m256 r[6];
                weightLine(column, r);
                for (int a = 0; a < 6; ++a)
                    h[a][kx] = r[a];
            }
            // Row a = 2 and column b = 3 land in matrix 15, the numbering inputTile and outputTile
            // share.
            for (int a = 0; a < 6; ++a) {
                __m256 r[6];
                weightLine(h[a], r);
                for (int b = 0; b < 6; ++b)
                    _mm256_storeu_ps(points[size_t(a * 6 + b)].floats.data() + to + c * width + lane, r[b]);
            }
        }
}

} // namespace

bool available(int inputs, int outputs)
{
    // The loops step eight channels with whole-vector loads and stores, so a count such as 36
    // would touch lanes 36 to 39 beyond the data.
    return packedConvAvailable() && inputs >= 32 && outputs >= 32 && inputs % 8 == 0 && outputs % 8 == 0;
}

void Weights::shape(const PackedWeights& conv, int first, int count)
{
    firstPanel = first;
    const bool last = first + count == conv.panels();
    for (PackedWeights& p : points) {
        p.format = Format::F32;
        // With 80 outputs in panels of 32, a slice of two panels from panel 1 has min(80 - 32, 64)
        // = 48 outputs, a last width of 16 and room for (32 + 16) × inputs floats.
        p.outputs = std::min(conv.outputs - first * conv.width, count * conv.width);
        p.inputs = conv.inputs;
        p.taps = 1;
        p.lastWidth = last ? conv.lastWidth : conv.width;
        const size_t size = size_t((int64_t(p.panels()) - 1) * p.width + p.lastWidth) * size_t(p.inputs);
        // Old values stay in a reused vector, so the slice's panels have to be transformed in full
        // before the matrices are read.
        if (p.floats.size() < size)
            p.floats.resize(size);
    }
}

void Weights::transform(const PackedWeights& conv, int panel, int begin, int end)
{
    // Calls for different panels or disjoint channel ranges write separate floats, so they can run
    // together, but not alongside shape, which may reallocate the vectors.
    switch (conv.format) {
    case Format::F16: return transformPanel<Format::F16>(conv, points, panel, panel - firstPanel, begin, end);
    case Format::BF16: return transformPanel<Format::BF16>(conv, points, panel, panel - firstPanel, begin, end);
    case Format::F32: return transformPanel<Format::F32>(conv, points, panel, panel - firstPanel, begin, end);
    }
}

WYVRA_AVX2 void inputTile(const float* window, int64_t rowStride, int64_t pixelStride, int rows, int cols, int channels,
                          float* v, int64_t pointStride)
{
    for (int c = 0; c < channels; c += 8) {
        __m256 t[6][6];
        // Bᵀ d column by column, then each of its rows times B.
        for (int j = 0; j < 6; ++j) {
            __m256 column[6], r[6];
            // The condition is tested before the load, so pixels past the given rows and columns
            // are not touched. With rows = 3, entries 3 to 5 are zero.
            for (int i = 0; i < 6; ++i)
                column[i] = i < rows && j < cols ? _mm256_loadu_ps(window + i * rowStride + j * pixelStride + c)
                                                 : _mm256_setzero_ps();
            inputLine(column, r);
            for (int a = 0; a < 6; ++a)
                t[a][j] = r[a];
        }
        for (int a = 0; a < 6; ++a) {
            __m256 r[6];
            inputLine(t[a], r);
            for (int b = 0; b < 6; ++b)
                _mm256_storeu_ps(v + (a * 6 + b) * pointStride + c, r[b]);
        }
    }
}

WYVRA_AVX2 void outputTile(const float* m, int64_t pointStride, int channels, const float* bias, const float* residual,
                           float* y, int64_t rowStride, int64_t pixelStride, int rows, int cols)
{
    for (int o = 0; o < channels; o += 8) {
        __m256 s[4][6];
        for (int b = 0; b < 6; ++b) {
            __m256 column[6], r[4];
            for (int a = 0; a < 6; ++a)
                column[a] = _mm256_loadu_ps(m + (a * 6 + b) * pointStride + o);
            outputLine(column, r);
            for (int p = 0; p < 4; ++p)
                s[p][b] = r[p];
        }
        const __m256 shift = bias ? _mm256_loadu_ps(bias + o) : _mm256_setzero_ps();
        for (int p = 0; p < rows; ++p) {
            __m256 r[4];
            outputLine(s[p], r);
            for (int q = 0; q < cols; ++q) {
                const int64_t at = p * rowStride + q * pixelStride + o;
                __m256 value = _mm256_add_ps(r[q], shift);
                // One offset serves both buffers, and the residual is read before the pixel is
                // stored, so residual may be the same buffer as y.
                if (residual)
                    value = _mm256_add_ps(value, _mm256_loadu_ps(residual + at));
                _mm256_storeu_ps(y + at, value);
            }
        }
    }
}

} // namespace wyvra::llm::winograd
