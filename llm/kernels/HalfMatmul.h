#pragma once

#include "llm/kernels/QuantizedMatmul.h"

#include <cstdint>

namespace wyvra::llm {

// A weight matrix of 16-bit floats read in place from the mapped file (rows × cols, row-major), or
// of 32-bit floats; rows may lie apart (a head's slice of a wider matrix).
struct HalfMatrix {
    enum class Format { BF16, F16, F32 };
    const void* data = nullptr;
    Format format = Format::F16;
    int rows = 0;
    int cols = 0;
    int64_t rowStride = 0; // elements from one row to the next; 0: cols

    int64_t stride() const { return rowStride > 0 ? rowStride : cols; }
    float at(int row, int col) const;
    int64_t weightBytes() const { return int64_t(rows) * cols * (format == Format::F32 ? 4 : 2); }
};

// From this many tokens on, halfMatmul takes its batched path, whose sums for a token come out the
// same whatever the number of tokens; fewer go one by one, and round otherwise.
constexpr int kHalfMatmulBatchTokens = 4;

// y[t * yStride + r] = bias[r] (when given) + row r · x[t * xStride ...], for rows [rowBegin, rowEnd)
// and `tokens` tokens. Products are summed in float.
void halfMatmul(const HalfMatrix& matrix, const float* x, int64_t xStride, int tokens, const float* bias, float* y,
                int64_t yStride, int rowBegin, int rowEnd);

// c[m * ldc + n] = Σ_k a[m * lda + k] · b[k * ldb + n] for m < M, n < N: each a broadcast against
// rows of b, the way attention's scores (against transposed keys) and weighted values are made.
void floatGemm(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int M, int N, int K);

// row[i] = exp((row[i] - max) · scale) / Σ, in place over n values (the attention's softmax).
void softmaxRow(float* row, int n, float scale);

// Rounds floats to half precision (nearest, ties to even).
void floatsToF16(const float* in, uint16_t* out, int64_t count);

} // namespace wyvra::llm
