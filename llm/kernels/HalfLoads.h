#pragma once

#include "llm/kernels/HalfMatmul.h"

#include <cstdint>

#include <immintrin.h>

namespace wyvra::llm {

// Eight (AVX2) or sixteen (AVX-512) weights from `index` on as floats: f32 as they are, f16 through
// F16C, bf16 as the high halves of floats.
template<HalfMatrix::Format F>
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8As(const void* data, int64_t index)
{
    if constexpr (F == HalfMatrix::Format::F32) {
        return _mm256_loadu_ps(static_cast<const float*>(data) + index);
    } else {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(data) + index));
        if constexpr (F == HalfMatrix::Format::F16)
            return _mm256_cvtph_ps(h);
        else
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
    }
}

template<HalfMatrix::Format F>
__attribute__((target("avx512f,avx512bw,avx512vl,fma,f16c"))) inline __m512 load16As(const void* data, int64_t index)
{
    if constexpr (F == HalfMatrix::Format::F32) {
        return _mm512_loadu_ps(static_cast<const float*>(data) + index);
    } else {
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(data) + index));
        if constexpr (F == HalfMatrix::Format::F16)
            return _mm512_cvtph_ps(h);
        else
            return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
    }
}

} // namespace wyvra::llm
