#pragma once

#include <cstdint>
#include <vector>

namespace wyvra::llm {

// MLX's affine 4-bit layout: each output row holds cols/8 words of eight 4-bit values (lowest bits
// first); every group of 64 inputs has its own scale and bias (w = q * scale + bias), stored as
// bf16 or f16 in the model's dtype.
constexpr int kGroupSize = 64;
// The inputs' rounding scale covers half a group.
constexpr int kHalfGroup = kGroupSize / 2;

enum class HalfFormat { BF16, F16 };

struct QuantizedMatrix {
    const uint32_t* packed = nullptr;
    const uint16_t* scales = nullptr;
    const uint16_t* biases = nullptr;
    HalfFormat format = HalfFormat::BF16;
    int rows = 0;
    int cols = 0;

    int groups() const { return cols / kGroupSize; }
    int64_t weightBytes() const { return int64_t(rows) * cols / 2 + int64_t(rows) * groups() * 4; }
    void dequantizeRow(int row, float* out) const;
};

// Inputs rounded to int8 in halves of a group of 64: its first 32 inputs under one scale and its
// last 32 under another, with the exact float sum of each group for the bias term. One scale per 64
// inputs let an outlier flatten all the others, and over a deep model's layers the rounding added
// up (gemma's kind lay 0.18 of the logits' spread from a float reference at eight layers). The
// kernels take a weight's code q (0 to 15) as q - 8 against the rounded inputs and move the 8 into
// the bias (w = (q - 8)·scale + bias + 8·scale), which the exact sum meets: the rounding errors then
// meet centred codes, not codes that lean by 7.5 on one side, and the error of a product shrinks
// severalfold. They add scale × the group's residual for it. The even and odd inputs of a group are
// stored apart, in the order in which the packed weights' low and high nibbles come out of their
// bytes: groups go in pairs laid out as [evens of g, evens of g + 1, odds of g, odds of g + 1], so
// one 64-byte load of packed weights (two groups) meets two 64-byte loads of inputs; a last unpaired
// group is [evens, odds]. Either way the first 16 evens and odds of a group (its first 32 inputs)
// come before its last 16, so the integer sums of four inputs that a kernel's lanes hold each
// belong to one half, and the halves' scales go to the lanes as the group's scale did.
inline int evenInputsOffset(int group, int groups)
{
    const int pair = group & ~1;
    return pair * kGroupSize + (pair + 1 < groups ? (group & 1) * 32 : 0);
}
inline int oddInputsOffset(int group, int groups)
{
    const int pair = group & ~1;
    return pair * kGroupSize + (pair + 1 < groups ? 64 + (group & 1) * 32 : 32);
}

struct QuantizedActivations {
    int tokens = 0;
    int cols = 0;
    std::vector<int8_t> values;    // [tokens][cols]
    std::vector<float> lowScales;  // [tokens][cols / 64]: of each group's first 32 inputs
    std::vector<float> highScales; // [tokens][cols / 64]: of its last 32
    std::vector<float> sums;       // [tokens][cols / 64]
    // [tokens][cols / 64]: 8 × (the exact sum - each half's scale × the sum of its rounded inputs).
    std::vector<float> residuals;

    void quantize(const float* x, int tokenCount, int columnCount);
    // Sizes the storage for `tokenCount` × `columnCount` without filling it.
    void resize(int tokenCount, int columnCount);
    // Quantises one token into storage already sized for `tokens` × `cols`.
    void quantizeToken(int token, const float* x);
};

enum class Isa { Scalar, Avx2, Avx512, Avx512Vnni };

Isa bestIsa();
bool isaAvailable(Isa isa);
const char* isaName(Isa isa);
// Tests and the benchmark compare the paths; everything else uses defaultIsa() (KernelPath.h), the
// best one unless WYVRA_KERNEL_PATH names another.
void setActiveIsa(Isa isa);
Isa activeIsa();
// Kernels called on this thread use `isa` while it lives (the image pipeline's portable path runs
// on one thread with the scalar kernels); other threads keep the process's choice.
class ScopedThreadIsa {
public:
    explicit ScopedThreadIsa(Isa isa);
    ~ScopedThreadIsa();
    ScopedThreadIsa(const ScopedThreadIsa&) = delete;
    ScopedThreadIsa& operator=(const ScopedThreadIsa&) = delete;

private:
    int m_previous;
};
// Whether the active paths may use AVX-512 (with or without VNNI).
inline bool avx512Active()
{
    const Isa isa = activeIsa();
    return isa == Isa::Avx512 || isa == Isa::Avx512Vnni;
}

// Callers that split a matrix's rows between threads split them in multiples of this many rows,
// the unit the kernel for `tokens` tokens works in (the last part may be shorter).
int matmulRowBlock(int tokens);

// y[t * yStride + r] = row r of the matrix · input t, for rows [rowBegin, rowEnd) and every token.
void quantizedMatmul(const QuantizedMatrix& matrix, const QuantizedActivations& input, float* y,
                     int64_t yStride, int rowBegin, int rowEnd);

} // namespace wyvra::llm
