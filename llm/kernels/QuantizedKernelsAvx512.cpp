#include "llm/kernels/QuantizedKernels.h"

// GCC 12 warns about its own AVX-512 intrinsics (their deliberately undefined temporaries).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace wyvra::llm::kernels {

#define WYVRA_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl")))
#define WYVRA_AVX512_NAMESPACE plain
#include "llm/kernels/QuantizedKernelsAvx512.inc"
#undef WYVRA_AVX512
#undef WYVRA_AVX512_NAMESPACE

#define WYVRA_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512vnni")))
#define WYVRA_AVX512_NAMESPACE vnni
#include "llm/kernels/QuantizedKernelsAvx512.inc"
#undef WYVRA_AVX512
#undef WYVRA_AVX512_NAMESPACE

void matmulAvx512(const QuantizedMatrix& m, const QuantizedActivations& in, float* y, int64_t yStride, int rowBegin,
                  int rowEnd)
{
    plain::matmul<false>(m, in, y, yStride, rowBegin, rowEnd);
}

void matmulAvx512Vnni(const QuantizedMatrix& m, const QuantizedActivations& in, float* y, int64_t yStride,
                      int rowBegin, int rowEnd)
{
    vnni::matmul<true>(m, in, y, yStride, rowBegin, rowEnd);
}

} // namespace wyvra::llm::kernels
