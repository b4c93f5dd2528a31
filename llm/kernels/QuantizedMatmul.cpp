/*
 * Multiplies 4-bit weight matrices by int8-rounded inputs and picks the instruction set that does
 * it. Inputs are first sized and rounded token by token, then quantizedMatmul hands a range of
 * rows to the kernel of the active path. That path is a process-wide atomic which a thread can
 * override for itself, and rounding, row splitting and the product each look it up anew. The
 * scalar loops here spell out the arithmetic and storage order in plain form.
 */
#include "llm/kernels/QuantizedMatmul.h"

#include "llm/kernels/KernelPath.h"
#include "llm/kernels/QuantizedKernels.h"
#include "llm/model/SafeTensors.h"

#include <atomic>
#include <cpuid.h>
#include <cmath>
#include <cstring>

namespace wyvra::llm {

namespace {

std::atomic<Isa> g_isa{defaultIsa()};

} // namespace

void QuantizedMatrix::dequantizeRow(int row, float* out) const
{
    const uint32_t* words = packed + int64_t(row) * (cols / 8);
    const int g = groups();
    for (int group = 0; group < g; ++group) {
        const float scale = halfToFloat(scales[int64_t(row) * g + group], format);
        const float bias = halfToFloat(biases[int64_t(row) * g + group], format);
        for (int i = 0; i < kGroupSize; ++i) {
            const int col = group * kGroupSize + i;
            // Column 70 lies in group 1 and is read from word 8, shifted right by 24 bits (70 = 8
            // * 8 + 6, and 6 * 4 = 24).
            const uint32_t q = (words[col / 8] >> (4 * (col % 8))) & 0xf;
            out[col] = float(q) * scale + bias;
        }
    }
}

void QuantizedActivations::quantize(const float* x, int tokenCount, int columnCount)
{
    // Must come first: quantizeToken finds its slices from the tokens and cols set here and does
    // no sizing of its own.
    resize(tokenCount, columnCount);
    for (int t = 0; t < tokens; ++t)
        quantizeToken(t, x + int64_t(t) * cols);
}

void QuantizedActivations::resize(int tokenCount, int columnCount)
{
    tokens = tokenCount;
    cols = columnCount;
    // Widened before multiplying, so large token counts do not overflow int. Columns past the last
    // full group of 64 get no scale, sum or residual.
    const size_t groups = size_t(tokens) * (cols / kGroupSize);
    values.resize(size_t(tokens) * cols);
    lowScales.resize(groups);
    highScales.resize(groups);
    sums.resize(groups);
    residuals.resize(groups);
}

// Works on one token's slice of each array, picked by t, so t must be below tokens and x must hold
// cols floats. Both AVX-512 paths share one rounding routine; the loop at the end serves the
// scalar path.
void QuantizedActivations::quantizeToken(int t, const float* x)
{
    const int groups = cols / kGroupSize;
    int8_t* row = values.data() + int64_t(t) * cols;
    const size_t first = size_t(t) * groups;
    if (avx512Active()) {
        kernels::quantizeTokenAvx512(x, cols, row, lowScales.data() + first, highScales.data() + first,
                                     sums.data() + first, residuals.data() + first);
        return;
    }
    if (activeIsa() == Isa::Avx2) {
        kernels::quantizeTokenAvx2(x, cols, row, lowScales.data() + first, highScales.data() + first,
                                   sums.data() + first, residuals.data() + first);
        return;
    }
    for (int g = 0; g < groups; ++g) {
        const float* in = x + g * kGroupSize;
        float maxLow = 0.f, maxHigh = 0.f, sum = 0.f;
        for (int i = 0; i < kHalfGroup; ++i) {
            maxLow = std::max(maxLow, std::fabs(in[i]));
            maxHigh = std::max(maxHigh, std::fabs(in[kHalfGroup + i]));
        }
        // Added left to right, while the AVX-512 version adds across lanes, so the sums and the
        // residuals made from them can differ in their last bits between paths.
        for (int i = 0; i < kGroupSize; ++i)
            sum += in[i];
        const float lowScale = maxLow / 127.f, highScale = maxHigh / 127.f;
        const float inverses[2] = {lowScale > 0.f ? 1.f / lowScale : 0.f, highScale > 0.f ? 1.f / highScale : 0.f};
        int8_t* evens = row + evenInputsOffset(g, groups);
        int8_t* odds = row + oddInputsOffset(g, groups);
        int32_t rounded[2] = {0, 0};
        for (int i = 0; i < kGroupSize / 2; ++i) {
            // Step i handles inputs 2i and 2i + 1, so i = 0 to 15 covers the first 32 inputs and i
            // = 16 to 31 the last 32.
            const int half = 2 * i / kHalfGroup;
            evens[i] = int8_t(std::lrintf(in[2 * i] * inverses[half]));
            odds[i] = int8_t(std::lrintf(in[2 * i + 1] * inverses[half]));
            rounded[half] += evens[i] + odds[i];
        }
        lowScales[first + g] = lowScale;
        highScales[first + g] = highScale;
        sums[first + g] = sum;
        residuals[first + g] = 8.f * (sum - lowScale * float(rounded[0]) - highScale * float(rounded[1]));
    }
}

// The answer follows the calling thread's path, so a ScopedThreadIsa alive here changes it. Ask on
// a thread that has the same choice as those that will run the rows.
int matmulRowBlock(int tokens)
{
    if (avx512Active())
        return tokens >= kernels::kPanelMinTokens ? kernels::kPanelRows : tokens == 1 ? kernels::kAvx512OneTokenRows : 1;
    // The one-token kernels take rows four at a time: chunks cut elsewhere would leave up to three
    // rows each to their slower single-row form.
    return activeIsa() == Isa::Avx2 && tokens == 1 ? kernels::kAvx2PairedRows : 1;
}

// A feature bit of CPUID's ECX, for the names that not every compiler's __builtin_cpu_supports
// knows (f16c, avx512vnni). The operating system's support for the vector state is part of the
// AVX2 and AVX-512 checks they go with.
static bool cpuidEcxBit(unsigned leaf, int bit)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count returns 0 when the CPU does not offer the leaf, which then counts as the
    // feature being absent.
    return __get_cpuid_count(leaf, 0, &a, &b, &c, &d) && (c & (1u << bit));
}

// Availability is cumulative: Avx512Vnni asks for Avx512, which in turn asks for Avx2.
bool isaAvailable(Isa isa)
{
    __builtin_cpu_init();
    switch (isa) {
    case Isa::Scalar: return true;
    case Isa::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuidEcxBit(1, 29);
    case Isa::Avx512: return isaAvailable(Isa::Avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case Isa::Avx512Vnni: return isaAvailable(Isa::Avx512) && cpuidEcxBit(7, 11);
    }
    return false;
}

Isa bestIsa()
{
    // Ordered from most to least demanding, since the first available entry wins.
    for (Isa isa : {Isa::Avx512Vnni, Isa::Avx512, Isa::Avx2})
        if (isaAvailable(isa))
            return isa;
    return Isa::Scalar;
}

const char* isaName(Isa isa)
{
    switch (isa) {
    case Isa::Scalar: return "scalar";
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
    case Isa::Avx512Vnni: return "avx512-vnni";
    }
    return "?";
}

void setActiveIsa(Isa isa)
{
    // An unavailable request falls back to the default path, unlike ScopedThreadIsa, which falls
    // back to scalar.
    g_isa = isaAvailable(isa) ? isa : defaultIsa();
}

namespace {
// A caller's own choice for the work it runs on its own thread; -1: none.
thread_local int t_isaOverride = -1;
} // namespace

Isa activeIsa()
{
    // Scalar is 0, so every real choice passes the test and only -1 falls through to the shared
    // value. Relaxed order is enough because no other data is published through g_isa.
    return t_isaOverride >= 0 ? Isa(t_isaOverride) : g_isa.load(std::memory_order_relaxed);
}

// Saves the earlier override before replacing it, so scopes nest. The object must be destroyed on
// the thread that made it, innermost first, or the wrong value is restored.
ScopedThreadIsa::ScopedThreadIsa(Isa isa) : m_previous(t_isaOverride)
{
    t_isaOverride = int(isaAvailable(isa) ? isa : Isa::Scalar);
}

ScopedThreadIsa::~ScopedThreadIsa()
{
    t_isaOverride = m_previous;
}

void quantizedMatmul(const QuantizedMatrix& matrix, const QuantizedActivations& input, float* y,
                     int64_t yStride, int rowBegin, int rowEnd)
{
    // The path is read once per call, on the thread that runs it: a worker thread does not see an
    // override set by the thread that gave it the rows.
    switch (activeIsa()) {
    case Isa::Avx512Vnni: kernels::matmulAvx512Vnni(matrix, input, y, yStride, rowBegin, rowEnd); return;
    case Isa::Avx512: kernels::matmulAvx512(matrix, input, y, yStride, rowBegin, rowEnd); return;
    case Isa::Avx2: kernels::matmulAvx2(matrix, input, y, yStride, rowBegin, rowEnd); return;
    case Isa::Scalar: break;
    }
    kernels::matmulScalar(matrix, input, y, yStride, rowBegin, rowEnd);
}

namespace kernels {

void matmulScalar(const QuantizedMatrix& m, const QuantizedActivations& in, float* y, int64_t yStride,
                  int rowBegin, int rowEnd)
{
    const int groups = m.groups();
    const int words = m.cols / 8;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(m.packed + int64_t(r) * words);
        for (int t = 0; t < in.tokens; ++t) {
            const int8_t* x = in.values.data() + int64_t(t) * in.cols;
            float total = 0.f;
            for (int g = 0; g < groups; ++g) {
                const int8_t* evens = x + evenInputsOffset(g, groups);
                const int8_t* odds = x + oddInputsOffset(g, groups);
                // Cannot overflow: a half adds 32 products of at most 15 * 127, or 60960 in
                // magnitude, which a float also holds exactly.
                int32_t dots[2] = {0, 0};
                for (int i = 0; i < kGroupSize / 2; ++i) {
                    // A group's 64 codes take 32 bytes, and the low nibble is the even column.
                    // Viewing the 32-bit words as bytes keeps column order only on a little-endian
                    // machine.
                    const uint8_t b = bytes[g * 32 + i];
                    dots[2 * i / kHalfGroup] += int32_t(b & 0xf) * evens[i] + int32_t(b >> 4) * odds[i];
                }
                const float scale = halfToFloat(m.scales[int64_t(r) * groups + g], m.format);
                const float bias = halfToFloat(m.biases[int64_t(r) * groups + g], m.format);
                const size_t at = size_t(t) * groups + g;
                // The dots use the raw code q, and the residual does the recentring. With an input
                // of 1.04 rounded to 1.0 and q = 10, the dot gives 10 and the residual 8 * 0.04 =
                // 0.32; their sum 10.32 equals 2 * 1.0 + 8 * 1.04. The exact product is 10.4, so
                // the error is 0.08 instead of 0.4.
                total += scale * (in.lowScales[at] * float(dots[0]) + in.highScales[at] * float(dots[1]) + in.residuals[at])
                         + bias * in.sums[at];
            }
            // Overwrites rather than accumulates, and touches only columns rowBegin to rowEnd - 1
            // of each token, so threads given separate row ranges write separate elements as long
            // as yStride is at least the row count.
            y[t * yStride + r] = total;
        }
    }
}

} // namespace kernels

} // namespace wyvra::llm
