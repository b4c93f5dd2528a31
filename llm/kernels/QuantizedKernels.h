#pragma once

// The instruction-set variants behind quantizedMatmul; each is compiled with its own target
// attributes so the library runs on any x86-64 and picks the best path at run time.

#include "llm/kernels/QuantizedMatmul.h"
#include "llm/model/SafeTensors.h"

namespace wyvra::llm {

inline float halfToFloat(uint16_t v, HalfFormat format)
{
    return format == HalfFormat::BF16 ? bf16ToFloat(v) : f16ToFloat(v);
}

namespace kernels {

// The AVX-512 paths multiply steps of at least kPanelMinTokens tokens in panels of kPanelRows rows.
constexpr int kPanelRows = 32;
constexpr int kPanelMinTokens = 12;
// The one-token kernels' rows per call.
constexpr int kAvx2PairedRows = 4;
constexpr int kAvx512OneTokenRows = 4;

using MatmulFn = void(const QuantizedMatrix&, const QuantizedActivations&, float*, int64_t, int, int);
MatmulFn matmulScalar;
MatmulFn matmulAvx2;
MatmulFn matmulAvx512;
MatmulFn matmulAvx512Vnni;

// One token's inputs in QuantizedActivations' layout: int8 values, even and odd scales, sums and
// residuals per group.
void quantizeTokenAvx512(const float* x, int cols, int8_t* values, float* lowScales, float* highScales, float* sums,
                         float* residuals);
void quantizeTokenAvx2(const float* x, int cols, int8_t* values, float* lowScales, float* highScales, float* sums,
                       float* residuals);


} // namespace kernels
} // namespace wyvra::llm
