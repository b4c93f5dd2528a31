#pragma once

#include "llm/kernels/HalfMatmul.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace wyvra::llm {

// Storage that starts on a cache line. A panel's rows are 48 weights, so every vector of them then
// lies within one line; from malloc's 16 bytes, one AVX2 load in two of a float panel crossed two
// lines, and the product ran at 85 % of what the same rows aligned ran at.
template<class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    CacheLineAllocator() = default;
    template<class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kLine); }
    template<class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept { return true; }
};

// A convolution's or a linear layer's weights in the order the vector products read them: panels
// of 48 output channels, the last one 16, 32 or 48 wide for what is left, each a run of rows of the
// panel's weights for one input (tap by tap, channel by channel within a tap), zeros past the last
// output channel. AVX-512 takes a panel's rows whole, AVX2 in stripes of 16 channels. Packed once at
// load; 16-bit weights stay 16-bit and widen in the product, on AVX2 a block of rows at a time into
// a copy that the thread keeps for its next calls.
struct PackedWeights {
    static constexpr int width = 48;
    // Set by pack(), one per packing: a kept copy of widened rows is known by it, not by an address
    // that later weights may take.
    uint64_t id = 0;
    HalfMatrix::Format format = HalfMatrix::Format::F16;
    int outputs = 0, inputs = 0, taps = 1, lastWidth = 48;
    std::vector<uint16_t, CacheLineAllocator<uint16_t>> halves;
    std::vector<float, CacheLineAllocator<float>> floats;

    // `matrix`: outputs × (inputs · taps), each row in (channel, tap) order as convolutions are stored.
    static PackedWeights pack(const HalfMatrix& matrix, int inputs, int taps);
    bool empty() const { return outputs == 0; }
    int panels() const { return (outputs + width - 1) / width; }
    int panelWidth(int panel) const { return panel + 1 == panels() ? lastWidth : width; }
    // The rows of weights a panel holds, one per input: taps × channels.
    int64_t depth() const { return int64_t(inputs) * taps; }
    // What a block of a panel's rows may take of the cache; 0: half this processor's second-level
    // cache. A wide layer's panel does not fit that cache whole, and read whole for every few
    // pixels it came from the next level each time.
    int64_t blockBytes = 0;
    // What a row of a panel takes in the cache as the active path reads it: AVX2 reads 16-bit
    // weights widened to floats.
    int64_t rowBytes() const;
    // Rows per block of a panel: as few blocks of one size as fit blockBytes.
    int64_t depthBlock() const;
    // Panels a group may hold at most (inPanelGroups); 0: as many as fit blockBytes.
    int groupLimit = 0;
    // Whole panels that fit blockBytes together, at least one and at most groupLimit.
    int panelsPerGroup() const;
};

// Rows [begin, end) of a panel that a product sums: the first block starts from zero, a later one
// adds to what `out` holds, and only the block that ends the rows adds the bias and residual.
struct DepthRange {
    int64_t begin = 0, end = std::numeric_limits<int64_t>::max();
};

// Tile `index` of `count` rows cut into tiles of at most `most`, as even as they go: [first, first + size).
// 32 pixels in tiles of six go 6, 6, 5, 5, 5, 5, not five of 6 and one of 2, whose few sums could
// not hide the multiply-adds' latency and ran at half speed.
struct EvenTile {
    int first = 0, size = 0;
};
constexpr int evenTileCount(int count, int most) { return (count + most - 1) / most; }
constexpr EvenTile evenTile(int count, int most, int index)
{
    const int tiles = evenTileCount(count, most), base = count / tiles, extra = count % tiles;
    return {index * base + std::min(index, extra), base + (index < extra ? 1 : 0)};
}

// Whether packedConv may run here (AVX2 or AVX-512 active).
bool packedConvAvailable();

// One panel's output channels for `count` output pixels: pixel i sums, over taps t and channels c,
// input[i · step + tapOffsets[t] + c] times its weight, and writes
// out[i · outStride + o] = that + bias[o] (when given) + residual[i · outStride + o] (when given)
// for the panel's channels o below `outputs`.
void packedConv(const PackedWeights& weights, int panel, const float* input, int64_t step, const int64_t* tapOffsets,
                int count, const float* bias, const float* residual, float* out, int64_t outStride,
                DepthRange depth = {});

// Runs tasks [begin, end) of a panel-major loop (panel task / perPanel), run(task, DepthRange),
// block of rows by block over each panel's run of tasks: a block of the panel's weights then
// serves all those tasks' pixels from the cache before the next block is read.
template<typename Run>
void inDepthBlocks(const PackedWeights& weights, int64_t begin, int64_t end, int64_t perPanel, Run&& run)
{
    const int64_t depth = weights.depth(), block = weights.depthBlock();
    for (int64_t first = begin; first < end;) {
        const int64_t last = std::min(end, (first / perPanel + 1) * perPanel);
        for (int64_t k = 0; k < depth; k += block)
            for (int64_t task = first; task < last; ++task)
                run(task, DepthRange{k, std::min(depth, k + block)});
        first = last;
    }
}

// Runs tasks [begin, end) of a loop over panels × perPanel items as run(panel, item, DepthRange).
// Panels that fit the cache together go in groups, and within a group item by item, each over the
// group's panels: an item's inputs and the rows it writes stay in cache while the group's weights
// are read from it. Panel by panel over all items, a wide layer's every output row left the cache
// between one panel and the next (a GEGLU's 2,560 outputs: 8,192 rows 10 KB apart each time). A
// panel that the cache cannot hold whole goes alone, block of rows by block (inDepthBlocks).
template<typename Run>
void inPanelGroups(const PackedWeights& weights, int64_t begin, int64_t end, int64_t perPanel, Run&& run)
{
    const int64_t panels = weights.panels(), group = weights.panelsPerGroup();
    if (group == 1 || weights.depthBlock() < weights.depth()) {
        inDepthBlocks(weights, begin, end, perPanel,
                      [&](int64_t task, DepthRange depth) { run(int(task / perPanel), task % perPanel, depth); });
        return;
    }
    for (int64_t task = begin; task < end; ++task) {
        const int64_t first = task / (group * perPanel) * group, size = std::min(group, panels - first);
        const int64_t local = task - first * perPanel;
        run(int(first + local % size), local / size, DepthRange{});
    }
}

// x[p · channels + c] = x · scale[c] + shift[c], then SiLU when asked, for `pixels` pixels (a
// GroupNorm's last pass); vectors on AVX2 and AVX-512, plain loops otherwise.
void scaleShift(float* x, int64_t pixels, int channels, const float* scale, const float* shift, bool silu);

// c[m · ldc + n] = Σ_k a[m · lda + k] · b[k · ldb + n] on AVX-512 and on AVX2 (attention's two
// products; floatGemm picks one).
void floatGemm512(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int M, int N, int K);
void floatGemmAvx2(const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc, int M, int N, int K);

// y = (x - mean) / √(variance + epsilon) · weight + bias over one row of `width` values (a
// LayerNorm), two passes with sums in vector lanes on AVX2 and AVX-512, in double elsewhere.
void layerNormRow(const float* x, float* y, int width, const float* weight, const float* bias, float epsilon);

// row[i] = e^((row[i] - max) · scale) over n values, returning their sum (a softmax before its
// division, which attention makes on the fewer values it weighted), on the active path.
float expRow(float* row, int n, float scale);

} // namespace wyvra::llm
