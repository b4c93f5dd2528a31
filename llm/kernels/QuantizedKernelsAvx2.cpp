#include "llm/kernels/QuantizedKernels.h"

#include <algorithm>
#include <immintrin.h>

namespace wyvra::llm::kernels {

namespace {

constexpr int kTokenBlock = 4;
// Rows the one-token kernel takes at once (measured: two gave 8-13 %, four 17-29 %; eight, with
// every row's four groups of sums held at once, was slower again).
constexpr int kPairedRows = kAvx2PairedRows;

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

constexpr int kBlockGroups = 8;
// Decoding streams each weight once from memory. The hardware prefetchers stop at 4 KiB page
// boundaries, so the kernel asks for the bytes a few rows ahead itself (distances measured).
constexpr int kPrefetchWeights = 4096;
constexpr int kPrefetchScales = 512;
// And further ahead into the second-level cache: one core alone keeps too few reads in flight to
// fill the memory's bandwidth, and asking for weights 16 KiB ahead gave one thread a median 14 %
// (5-34 %) more weights per second, 1,152 to 6,912 inputs wide (2 MB matrices taken in turn with the
// former kernel in one process; the former kernel against itself: within 1 %, once 13 %).
constexpr int kPrefetchWeightsL2 = 16384;

// The first n of eight lanes.
__attribute__((target("avx2,fma,f16c"))) inline __m256i firstLanes(int n)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Up to eight halves (the rest zero) as floats. A row's last block of a width that is not a multiple
// of eight groups (gemma's 1,152 inputs: 18 groups) is one load and a mask wherever the next row's
// halves follow; copied halves came back through the stack at every row and made such matrices run at
// under half the speed of the others.
__attribute__((target("avx2,fma,f16c"))) inline __m256 blockOfHalves(const uint16_t* p, int n, HalfFormat format,
                                                                     bool followed, __m256i lanes)
{
    if (n == kBlockGroups)
        return halvesToFloats(p, format);
    if (followed)
        return _mm256_and_ps(halvesToFloats(p, format), _mm256_castsi256_ps(lanes));
    uint16_t copy[kBlockGroups] = {};
    std::copy(p, p + n, copy);
    return halvesToFloats(copy, format);
}

// Masked lanes are not read.
__attribute__((target("avx2,fma,f16c"))) inline __m256 blockOfFloats(const float* p, int n, __m256i lanes)
{
    return n == kBlockGroups ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, lanes);
}

// A token range's inputs in QuantizedActivations' layout, from token t0 on.
struct TokenInputs {
    const int8_t* values;
    const float* lowScales;
    const float* highScales;
    const float* sums;
    const float* residuals;
};

inline TokenInputs inputsAt(const QuantizedActivations& in, int t0, int groups)
{
    const size_t first = size_t(t0) * groups;
    return {in.values.data() + int64_t(t0) * in.cols, in.lowScales.data() + first, in.highScales.data() + first,
            in.sums.data() + first, in.residuals.data() + first};
}

// Four groups' 16-bit pair sums (a maddubs of the low and the high nibbles each, lanes 0-7 the
// group's first 32 inputs, 8-15 its last) summed per half: [Σ a, Σ b, Σ c, Σ d | the same of the
// last halves] as 32-bit integers. Two rounds of unpacks and adds stay in 16 bits (a pair sum is at
// most 4 · 15 · 128 = 7,680, so four of them fit), and one multiply-add by ones widens the last
// round: the per-group widening and a round of 32-bit unpacks are saved.
__attribute__((target("avx2,fma,f16c"))) inline __m256i sumQuarters(__m256i a, __m256i b, __m256i c, __m256i d)
{
    // [a0+a4, a1+a5, b0+b4, b1+b5, a2+a6, a3+a7, b2+b6, b3+b7] per half, and the same of c and d.
    const __m256i ab = _mm256_add_epi16(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    const __m256i cd = _mm256_add_epi16(_mm256_unpacklo_epi32(c, d), _mm256_unpackhi_epi32(c, d));
    // [a, a, b, b, c, c, d, d] partial sums per half, each pair then widened and added.
    const __m256i abcd = _mm256_add_epi16(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
    return _mm256_madd_epi16(abcd, _mm256_set1_epi16(1));
}

// A row in blocks of eight groups: the block's scales (weight scale times the input scales of each
// group's first and last 32 inputs) and its bias term are worked out as vectors once, and each
// group's integer dot product is scaled by its lanes (0-3 the first 32 inputs, 4-7 the last).
template <int Tokens>
__attribute__((target("avx2,fma,f16c"))) void rowBlock(const QuantizedMatrix& m, const QuantizedActivations& in,
                                                       int t0, int r, float* y, int64_t yStride)
{
    const int groups = m.groups();
    const auto* w = reinterpret_cast<const uint8_t*>(m.packed + int64_t(r) * (m.cols / 8));
    const uint16_t* scales = m.scales + int64_t(r) * groups;
    const uint16_t* biases = m.biases + int64_t(r) * groups;
    const TokenInputs inputs = inputsAt(in, t0, groups);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[Tokens];
    #pragma GCC unroll 8
    for (int t = 0; t < Tokens; ++t)
        acc[t] = _mm256_setzero_ps();
    const bool followed = r + 1 < m.rows;
    const __m256i lastLanes = firstLanes(groups % kBlockGroups);
    for (int g0 = 0; g0 < groups; g0 += kBlockGroups) {
        const int n = std::min(kBlockGroups, groups - g0);
        const __m256 weightScales = blockOfHalves(scales + g0, n, m.format, followed, lastLanes);
        const __m256 weightBiases = blockOfHalves(biases + g0, n, m.format, followed, lastLanes);
        __m256 lowBlockScales[Tokens], highBlockScales[Tokens];
        #pragma GCC unroll 8
        for (int t = 0; t < Tokens; ++t) {
            const size_t at = size_t(t) * groups + g0;
            lowBlockScales[t] = _mm256_mul_ps(weightScales, blockOfFloats(inputs.lowScales + at, n, lastLanes));
            highBlockScales[t] = _mm256_mul_ps(weightScales, blockOfFloats(inputs.highScales + at, n, lastLanes));
            acc[t] = _mm256_fmadd_ps(weightBiases, blockOfFloats(inputs.sums + at, n, lastLanes), acc[t]);
            acc[t] = _mm256_fmadd_ps(weightScales, blockOfFloats(inputs.residuals + at, n, lastLanes), acc[t]);
        }
        for (int p = 0; p < n; ++p) {
            const int g = g0 + p;
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * 32));
            const __m256i lo = _mm256_and_si256(bytes, low);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low);
            const __m256i lane = _mm256_set1_epi32(p);
            const int evens = evenInputsOffset(g, groups), odds = oddInputsOffset(g, groups);
            #pragma GCC unroll 8
            for (int t = 0; t < Tokens; ++t) {
                const int8_t* row = inputs.values + int64_t(t) * in.cols;
                const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + evens));
                const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + odds));
                const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(lo, xe), _mm256_maddubs_epi16(hi, xo));
                const __m256 dot = _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, ones));
                // Lanes 0-3 hold the group's first 32 inputs, lanes 4-7 its last 32.
                const __m256 scale = _mm256_blend_ps(_mm256_permutevar8x32_ps(lowBlockScales[t], lane),
                                                     _mm256_permutevar8x32_ps(highBlockScales[t], lane), 0xf0);
                acc[t] = _mm256_fmadd_ps(dot, scale, acc[t]);
            }
        }
    }
    #pragma GCC unroll 8
    for (int t = 0; t < Tokens; ++t)
        y[(t0 + t) * yStride + r] = horizontalSum(acc[t]);
}

// One group's 16-bit pair sums for one row: the low nibbles of its 32 bytes meet the even inputs,
// the high ones the odd.
__attribute__((target("avx2,fma,f16c"))) inline __m256i groupPairs(const uint8_t* weights, const int8_t* evens,
                                                                    const int8_t* odds, __m256i low)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    const __m256i lo = _mm256_and_si256(bytes, low);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low);
    return _mm256_add_epi16(_mm256_maddubs_epi16(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(evens))),
                            _mm256_maddubs_epi16(hi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odds))));
}

// Four whole groups of one row, two pairs of the inputs' layout ([evens of g, of g + 1, odds of g,
// of g + 1] each), as floats [first halves of the four | their last halves].
__attribute__((target("avx2,fma,f16c"))) inline __m256 fourGroups(const uint8_t* weights, const int8_t* x, __m256i low)
{
    return _mm256_cvtepi32_ps(sumQuarters(groupPairs(weights, x, x + 64, low), groupPairs(weights + 32, x + 32, x + 96, low),
                                          groupPairs(weights + 64, x + 128, x + 192, low),
                                          groupPairs(weights + 96, x + 160, x + 224, low)));
}

// A row's last N groups (fewer than a block) from group g0 on, for rowsOne: the same sums, with
// the inputs' places known when it is compiled (a last odd group is unpaired).
template <int Rows, int N>
__attribute__((target("avx2,fma,f16c"))) inline void lastBlock(const QuantizedMatrix& m, const TokenInputs& inputs,
                                                              int r, int g0, __m256* acc)
{
    const int groups = m.groups();
    const auto* w = reinterpret_cast<const uint8_t*>(m.packed + int64_t(r) * (m.cols / 8)) + g0 * 32;
    const int64_t rowBytes = m.cols / 2;
    const uint16_t* scales = m.scales + int64_t(r) * groups + g0;
    const uint16_t* biases = m.biases + int64_t(r) * groups + g0;
    const int8_t* x = inputs.values + g0 * kGroupSize;
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i lastLanes = firstLanes(N);
    const __m256 inputLow = _mm256_maskload_ps(inputs.lowScales + g0, lastLanes);
    const __m256 inputHigh = _mm256_maskload_ps(inputs.highScales + g0, lastLanes);
    const __m256 sums = _mm256_maskload_ps(inputs.sums + g0, lastLanes);
    const __m256 residuals = _mm256_maskload_ps(inputs.residuals + g0, lastLanes);
    const __m256 firstInputs = _mm256_permute2f128_ps(inputLow, inputHigh, 0x20);
    const __m256 secondInputs = _mm256_permute2f128_ps(inputLow, inputHigh, 0x31);
    // Rows before the last of the matrix are followed by the next one's halves.
    const bool followed = r + Rows < m.rows;
    #pragma GCC unroll 4
    for (int i = 0; i < Rows; ++i) {
        const bool more = followed || i + 1 < Rows;
        const uint8_t* bytes = w + i * rowBytes;
        #pragma GCC unroll 4
        for (int line = 0; line < N * 32; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(bytes) + line + kPrefetchWeights, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(bytes) + line + kPrefetchWeightsL2, _MM_HINT_T1);
        }
        const __m256 weightScales = blockOfHalves(scales + i * groups, N, m.format, more, lastLanes);
        acc[i] = _mm256_fmadd_ps(blockOfHalves(biases + i * groups, N, m.format, more, lastLanes), sums, acc[i]);
        acc[i] = _mm256_fmadd_ps(weightScales, residuals, acc[i]);
        #pragma GCC unroll 2
        for (int q = 0; q < N; q += 4) {
            __m256i part[4];
            #pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const int g = q + k, pair = g & ~1;
                const bool paired = pair + 1 < N;
                part[k] = g < N ? groupPairs(bytes + g * 32, x + pair * kGroupSize + (paired ? (g & 1) * 32 : 0),
                                             x + pair * kGroupSize + (paired ? 64 + (g & 1) * 32 : 32), low)
                                : _mm256_setzero_si256();
            }
            const __m256 dots = _mm256_cvtepi32_ps(sumQuarters(part[0], part[1], part[2], part[3]));
            const __m256 scale = _mm256_permute2f128_ps(weightScales, weightScales, q == 0 ? 0x00 : 0x11);
            acc[i] = _mm256_fmadd_ps(dots, _mm256_mul_ps(scale, q == 0 ? firstInputs : secondInputs), acc[i]);
        }
    }
}

// One token (a decoding step, where the weights stream from memory once and every instruction
// per group counts): the integer dot products of a block's eight groups, each with lanes 0-3 for
// the group's first 32 inputs and 4-7 for its last, are summed as integers (exact) into two vectors
// that hold the halves of four groups each; those take the block's scales with one multiply-add
// each, into one accumulator per row. `Rows` neighbouring rows go together, each load of the input
// scales serving all of them. Whole blocks go through a loop without branches, one row's eight
// groups after the other's: holding every row's four groups at once took more than the sixteen
// registers, and the spills and the per-group checks cost more than each row's own loads of the
// inputs (from the first-level cache, folded into the products). The last block of a width that is
// not a multiple of eight groups goes group by group.
template <int Rows>
__attribute__((target("avx2,fma,f16c"))) void rowsOne(const QuantizedMatrix& m, const QuantizedActivations& in, int t0,
                                                      int r, float* y)
{
    const int groups = m.groups();
    const auto* w = reinterpret_cast<const uint8_t*>(m.packed + int64_t(r) * (m.cols / 8));
    const int64_t rowBytes = m.cols / 2;
    const uint16_t* scales = m.scales + int64_t(r) * groups;
    const uint16_t* biases = m.biases + int64_t(r) * groups;
    const TokenInputs inputs = inputsAt(in, t0, groups);
    const __m256i low = _mm256_set1_epi8(0x0f);
    __m256 acc[Rows];
    #pragma GCC unroll 4
    for (int i = 0; i < Rows; ++i)
        acc[i] = _mm256_setzero_ps();
    const int whole = groups / kBlockGroups * kBlockGroups;
    for (int g0 = 0; g0 < whole; g0 += kBlockGroups) {
        const __m256 inputLow = _mm256_loadu_ps(inputs.lowScales + g0);
        const __m256 inputHigh = _mm256_loadu_ps(inputs.highScales + g0);
        const __m256 sums = _mm256_loadu_ps(inputs.sums + g0);
        const __m256 residuals = _mm256_loadu_ps(inputs.residuals + g0);
        // The block's input scales as [first halves of groups 0-3 | their last halves], and of 4-7.
        const __m256 firstInputs = _mm256_permute2f128_ps(inputLow, inputHigh, 0x20);
        const __m256 secondInputs = _mm256_permute2f128_ps(inputLow, inputHigh, 0x31);
        const int8_t* x = inputs.values + g0 * kGroupSize;
        #pragma GCC unroll 4
        for (int i = 0; i < Rows; ++i) {
            const uint8_t* bytes = w + i * rowBytes + g0 * 32;
            // Each row loads the inputs itself: told that the rows share them, the compiler keeps
            // sixteen vectors of inputs on the stack, stored there once and read back by every row.
            const int8_t* rowInputs = x;
            asm("" : "+r"(rowInputs));
            #pragma GCC unroll 4
            for (int line = 0; line < 4; ++line) {
                _mm_prefetch(reinterpret_cast<const char*>(bytes) + 64 * line + kPrefetchWeights, _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(bytes) + 64 * line + kPrefetchWeightsL2, _MM_HINT_T1);
            }
            _mm_prefetch(reinterpret_cast<const char*>(scales + i * groups + g0) + kPrefetchScales, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(biases + i * groups + g0) + kPrefetchScales, _MM_HINT_T0);
            const __m256 weightScales = halvesToFloats(scales + i * groups + g0, m.format);
            acc[i] = _mm256_fmadd_ps(halvesToFloats(biases + i * groups + g0, m.format), sums, acc[i]);
            acc[i] = _mm256_fmadd_ps(weightScales, residuals, acc[i]);
            const __m256 first = fourGroups(bytes, rowInputs, low);
            acc[i] = _mm256_fmadd_ps(first, _mm256_mul_ps(_mm256_permute2f128_ps(weightScales, weightScales, 0x00), firstInputs), acc[i]);
            const __m256 second = fourGroups(bytes + 128, rowInputs + 4 * kGroupSize, low);
            acc[i] = _mm256_fmadd_ps(second, _mm256_mul_ps(_mm256_permute2f128_ps(weightScales, weightScales, 0x11), secondInputs), acc[i]);
        }
    }
    switch (groups - whole) {
    case 1: lastBlock<Rows, 1>(m, inputs, r, whole, acc); break;
    case 2: lastBlock<Rows, 2>(m, inputs, r, whole, acc); break;
    case 3: lastBlock<Rows, 3>(m, inputs, r, whole, acc); break;
    case 4: lastBlock<Rows, 4>(m, inputs, r, whole, acc); break;
    case 5: lastBlock<Rows, 5>(m, inputs, r, whole, acc); break;
    case 6: lastBlock<Rows, 6>(m, inputs, r, whole, acc); break;
    case 7: lastBlock<Rows, 7>(m, inputs, r, whole, acc); break;
    default: break;
    }
    #pragma GCC unroll 4
    for (int i = 0; i < Rows; ++i)
        y[r + i] = horizontalSum(acc[i]);
}

} // namespace

__attribute__((target("avx2,fma,f16c"))) void quantizeTokenAvx2(const float* x, int cols, int8_t* values,
                                                                 float* lowScales, float* highScales, float* sums,
                                                                 float* residuals)
{
    const int groups = cols / kGroupSize;
    const __m256 signBit = _mm256_set1_ps(-0.f);
    // int8s of 32 inputs in their order: the packs leave them as [0-3, 8-11, 16-19, 24-27 | 4-7, ...].
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Within each 16 inputs: the evens, then the odds.
    const __m256i evensFirst = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8,
                                                10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (int g = 0; g < groups; ++g) {
        const float* in = x + g * kGroupSize;
        __m256 v[8];
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            v[i] = _mm256_loadu_ps(in + 8 * i);
        int8_t* evens = values + evenInputsOffset(g, groups);
        int8_t* odds = values + oddInputsOffset(g, groups);
        float halfScales[2];
        int32_t halfRounded[2];
        for (int half = 0; half < 2; ++half) {
            const __m256* h = v + 4 * half;
            const __m256 top = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(signBit, h[0]), _mm256_andnot_ps(signBit, h[1])),
                                             _mm256_max_ps(_mm256_andnot_ps(signBit, h[2]), _mm256_andnot_ps(signBit, h[3])));
            __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
            m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
            m4 = _mm_max_ss(m4, _mm_movehdup_ps(m4));
            const float scale = _mm_cvtss_f32(m4) / 127.f;
            const __m256 inverse = _mm256_set1_ps(scale > 0.f ? 1.f / scale : 0.f);
            // Rounded to nearest, ties to even, as lrintf does.
            __m256i a[4];
            #pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                a[i] = _mm256_cvtps_epi32(_mm256_mul_ps(h[i], inverse));
            const __m256i total = _mm256_add_epi32(_mm256_add_epi32(a[0], a[1]), _mm256_add_epi32(a[2], a[3]));
            __m128i t4 = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
            t4 = _mm_add_epi32(t4, _mm_shuffle_epi32(t4, 0x4e));
            t4 = _mm_add_epi32(t4, _mm_shuffle_epi32(t4, 0xb1));
            halfRounded[half] = _mm_cvtsi128_si32(t4);
            halfScales[half] = scale;
            const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(a[0], a[1]), _mm256_packs_epi32(a[2], a[3]));
            // [evens 0-7, odds 0-7 | evens 8-15, odds 8-15] → [evens 0-15 | odds 0-15].
            const __m256i split = _mm256_permute4x64_epi64(
                _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, inOrder), evensFirst), 0xd8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(evens + 16 * half), _mm256_castsi256_si128(split));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(odds + 16 * half), _mm256_extracti128_si256(split, 1));
        }
        const __m256 all = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(v[0], v[1]), _mm256_add_ps(v[2], v[3])),
                                         _mm256_add_ps(_mm256_add_ps(v[4], v[5]), _mm256_add_ps(v[6], v[7])));
        lowScales[g] = halfScales[0];
        highScales[g] = halfScales[1];
        sums[g] = horizontalSum(all);
        residuals[g] = 8.f * (sums[g] - halfScales[0] * float(halfRounded[0]) - halfScales[1] * float(halfRounded[1]));
    }
}

void matmulAvx2(const QuantizedMatrix& m, const QuantizedActivations& in, float* y, int64_t yStride, int rowBegin,
                int rowEnd)
{
    // Tiles of rows and tokens small enough for the core's own caches, so a prefill reads each
    // weight from memory once per tile of tokens rather than once per block of four.
    constexpr int kTileTokens = 64, kTileRows = 64;
    for (int tileStart = 0; tileStart < in.tokens; tileStart += kTileTokens) {
        const int tileEnd = std::min(in.tokens, tileStart + kTileTokens);
        for (int rowStart = rowBegin; rowStart < rowEnd; rowStart += kTileRows) {
            const int rowStop = std::min(rowEnd, rowStart + kTileRows);
            int t0 = tileStart;
            for (; t0 + kTokenBlock <= tileEnd; t0 += kTokenBlock)
                for (int r = rowStart; r < rowStop; ++r)
                    rowBlock<kTokenBlock>(m, in, t0, r, y, yStride);
            for (; t0 < tileEnd; ++t0) {
                int r = rowStart;
                for (; r + kPairedRows <= rowStop; r += kPairedRows)
                    rowsOne<kPairedRows>(m, in, t0, r, y + int64_t(t0) * yStride);
                for (; r < rowStop; ++r)
                    rowsOne<1>(m, in, t0, r, y + int64_t(t0) * yStride);
            }
        }
    }
}

} // namespace wyvra::llm::kernels
