#pragma once

#include "llm/kernels/PackedConv.h"

#include <cstdint>
#include <vector>

namespace wyvra::llm {

// A 3×3 convolution of stride 1 by Winograd's minimal filtering, F(4×4, 3×3): each 4×4 tile of
// output pixels comes from a 6×6 window of the padded input through 36 products per pair of
// channels instead of 144 (the transforms B, G and A are those of the points 0, ±1, ±2 and ∞).
// The products are 36 independent matrix products, window point by window point: tiles × inputs
// times inputs × outputs, each run by packedConv over tiles as it runs a 1×1 convolution over pixels.
namespace winograd {

inline constexpr int kTile = 4, kWindow = 6, kPoints = 36;

// Whether a 3×3 convolution of stride 1 from `inputs` to `outputs` channels may go this way here:
// a vector path is active and both counts are whole vectors of eight, at least 32 (a map's first
// and last layers, with three or four channels on one side, run direct).
bool available(int inputs, int outputs);

// The 36 matrices G g Gᵀ of a slice of a convolution's output panels, in packedConv's panel
// order, each (the slice's outputs) × inputs with one tap. Made again for each run from the packed
// 3×3 weights, so they take no memory between runs; the vectors only grow, so a later layer reuses
// their pages.
struct Weights {
    std::vector<PackedWeights> points = std::vector<PackedWeights>(kPoints);
    int firstPanel = 0;

    // Sizes the 36 matrices for `count` panels of `conv` (3×3 taps) from `firstPanel` on.
    void shape(const PackedWeights& conv, int firstPanel, int count);
    // Fills channels [begin, end) of `conv`'s panel `panel`, one of the slice's: the pieces may run
    // on any threads.
    void transform(const PackedWeights& conv, int panel, int begin, int end);
};

// One tile's window point by point: v[ξ · pointStride + c] = (Bᵀ d B)[ξ] for channels c, where d
// is the 6×6 window whose top-left pixel's channel 0 is at `window`, pixels `pixelStride` apart in
// a row and rows `rowStride` apart. Only the first `rows` rows and `cols` columns of the window
// are read; the rest count as zero (a map whose sides are not multiples of four).
void inputTile(const float* window, int64_t rowStride, int64_t pixelStride, int rows, int cols, int channels, float* v,
               int64_t pointStride);

// One tile's output: y = Aᵀ m A + bias (+ residual) for `channels` channels, m[ξ · pointStride + o]
// the products, y's top-left pixel's channel 0 at `y` (pixels `pixelStride` apart, rows
// `rowStride` apart, as residual's); only the first `rows` rows and `cols` columns are written.
void outputTile(const float* m, int64_t pointStride, int channels, const float* bias, const float* residual, float* y,
                int64_t rowStride, int64_t pixelStride, int rows, int cols);

} // namespace winograd

} // namespace wyvra::llm
