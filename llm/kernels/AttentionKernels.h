#pragma once

// The inner loops of attention: a block of query rows that share one key/value head against a run
// of cached positions, folded into a running (online) softmax so that runs and chunks of runs can
// come in any order and be merged afterwards. Each instruction set has its own variant, chosen at
// run time by activeIsa() like the matrix kernels.

#include <cstdint>

namespace wyvra::llm {

// Consecutive positions whose keys and values lie in consecutive rows of `headDim` half floats.
struct AttentionRun {
    const uint16_t* keys = nullptr;
    const uint16_t* values = nullptr;
    int first = 0; // position of the first row
    int count = 0;
};

// The softmax of `rows` query rows so far: the largest score seen (-infinity before any), the sum of
// exp(score - max) and the values weighted by the same terms, `headDim` floats per row.
struct AttentionState {
    float* max = nullptr;
    float* sum = nullptr;
    float* acc = nullptr;

    void clear(int rows, int headDim) const;
    // The state of the rows from `row` on.
    AttentionState offset(int row, int headDim) const { return {max + row, sum + row, acc + int64_t(row) * headDim}; }
};

// Folds `run` into the state of `rows` queries (row r at queries + r * headDim, already multiplied by
// the attention scale). Row r attends only to the run's positions in [low[r], high[r]]. A positive
// `softcap` bends each score s to tanh(s / softcap) * softcap.
void attendRun(const float* queries, int rows, int headDim, const AttentionRun& run, const int* low,
               const int* high, float softcap, const AttentionState& state);

// A row of keys or values into the cache's half floats (toCacheValue for each).
void storeCacheRow(uint16_t* out, const float* in, int n);

// Merges the state of the same rows over other positions (`from`) into `into`.
void mergeAttention(const AttentionState& into, const AttentionState& from, int rows, int headDim);

// out[i] = in[i] * factor for n floats (apart, not overlapping), vectorised on any x86-64.
void scaleInto(float* out, const float* in, float factor, int n);

// Writes each row's attention output (the weighted values over the sum) to out + r * outStride;
// a row that attended to nothing gets zeros.
void finishAttention(const AttentionState& state, int rows, int headDim, float* out, int64_t outStride);

namespace kernels {

using AttendRunFn = void(const float*, int, int, const AttentionRun&, const int*, const int*, float,
                         const AttentionState&);
AttendRunFn attendRunScalar;
// Null when the head size does not suit the instruction set's vectors.
AttendRunFn* attendRunAvx2(int headDim);
AttendRunFn* attendRunAvx512(int headDim);
void storeCacheRowF16c(uint16_t* out, const float* in, int n);

} // namespace kernels
} // namespace wyvra::llm
