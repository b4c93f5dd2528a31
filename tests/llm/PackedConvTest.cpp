#include "llm/kernels/PackedConv.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/model/SafeTensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace wyvra::llm;

namespace {

// Runs `body` on each of the paths this processor has, whatever path the process was started on,
// traced, and puts back the path the test found.
template<typename Body>
void onEachPath(std::initializer_list<Isa> paths, Body body)
{
    const Isa saved = activeIsa();
    for (Isa isa : paths) {
        if (!isaAvailable(isa))
            continue;
        setActiveIsa(isa);
        SCOPED_TRACE(isaName(isa));
        body(isa);
    }
    setActiveIsa(saved);
}

// The paths with packed products.
template<typename Body>
void onEachVectorPath(Body body)
{
    onEachPath({Isa::Avx2, Isa::Avx512}, body);
}

uint16_t roundTo(HalfMatrix::Format format, float value)
{
    if (format == HalfMatrix::Format::F16) {
        uint16_t half;
        floatsToF16(&value, &half, 1);
        return half;
    }
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return uint16_t(bits >> 16);
}

// Convolutions through the packed weights on each vector path against a double-precision sum over
// the same rounded weights, read from the file's order: output channels that fill no whole panel or
// vector, rows whose pixels leave every remainder of either path's pixel tile, both strides, bias
// and residual.
TEST(PackedConv, ConvolutionsMatchAPlainSum)
{
    struct Case {
        int in, out, kernel, stride, height, width;
        HalfMatrix::Format format;
    };
    const Case cases[] = {
        {5, 3, 3, 1, 5, 11, HalfMatrix::Format::F16},   // three outputs: one masked vector
        {16, 40, 3, 2, 7, 9, HalfMatrix::Format::BF16}, // one panel, its last vector short; stride 2
        {24, 33, 1, 1, 3, 13, HalfMatrix::Format::F32}, // 1×1, one channel past two vectors
        {7, 17, 3, 1, 4, 23, HalfMatrix::Format::F16},  // 23 pixels a row: tiles of 8, 8 and 7 (6, 6, 6 and 5 on AVX2)
        {32, 64, 3, 1, 2, 6, HalfMatrix::Format::F16},  // a whole panel and one of 16, a row shorter than a tile
        {8, 100, 3, 1, 3, 10, HalfMatrix::Format::F16}, // two whole panels, the last one 16 wide and short
        {3, 20, 3, 1, 2, 8, HalfMatrix::Format::BF16},  // 8 pixels: 4 and 4 on AVX2
        {6, 100, 3, 1, 3, 8, HalfMatrix::Format::F16},  // 4 and 4 over whole panels in stripes of 24, then one of 16
        {5, 90, 3, 1, 2, 7, HalfMatrix::Format::BF16},  // 4 and 3; the last panel 48 wide with 42 channels
        {9, 48, 1, 1, 1, 4, HalfMatrix::Format::F32},   // one tile of 4 over one whole panel
        {4, 50, 1, 1, 1, 15, HalfMatrix::Format::F16},  // 15 pixels: 6, 6 and 3; a last panel with two channels
        // Rows over whole panels, with each remainder of six on AVX2.
        {6, 96, 3, 1, 2, 13, HalfMatrix::Format::F16},  // 13: 5, 4 and 4
        {5, 60, 3, 1, 2, 14, HalfMatrix::Format::BF16}, // 14: 5, 5 and 4; then a last panel of 12 channels
        {2, 48, 1, 1, 1, 16, HalfMatrix::Format::BF16}, // 16: 6, 5 and 5
        {4, 48, 3, 1, 1, 17, HalfMatrix::Format::F32},  // 17: 6, 6 and 5
        {3, 48, 1, 1, 2, 32, HalfMatrix::Format::F16},  // 32: 6, 6 and four fives
    };
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1.f, 1.f);
    onEachVectorPath([&]([[maybe_unused]] Isa isa) {
        for (const Case& k : cases) {
            const int taps = k.kernel * k.kernel, cols = k.in * taps, pad = k.kernel / 2;
            std::vector<float> weights(size_t(k.out) * cols), bias(size_t(k.out));
            for (float& w : weights)
                w = value(random);
            for (float& b : bias)
                b = value(random);
            std::vector<uint16_t> halves(weights.size());
            std::vector<float> exact(weights);
            if (k.format != HalfMatrix::Format::F32)
                for (size_t i = 0; i < weights.size(); ++i) {
                    halves[i] = roundTo(k.format, weights[i]);
                    exact[i] = k.format == HalfMatrix::Format::F16 ? f16ToFloat(halves[i]) : bf16ToFloat(halves[i]);
                }
            HalfMatrix matrix;
            matrix.format = k.format;
            matrix.data = k.format == HalfMatrix::Format::F32 ? static_cast<const void*>(weights.data()) : halves.data();
            matrix.rows = k.out;
            matrix.cols = cols;
            const PackedWeights packed = PackedWeights::pack(matrix, k.in, taps);

            const int Hp = k.height + 2 * pad, Wp = k.width + 2 * pad;
            const int H = (Hp - k.kernel) / k.stride + 1, W = (Wp - k.kernel) / k.stride + 1;
            std::vector<float> padded(size_t(Hp) * Wp * k.in, 0.f);
            for (int y = 0; y < k.height; ++y)
                for (int x = 0; x < k.width; ++x)
                    for (int c = 0; c < k.in; ++c)
                        padded[(size_t(y + pad) * Wp + x + pad) * k.in + c] = value(random);
            std::vector<float> residual(size_t(H) * W * k.out);
            for (float& r : residual)
                r = value(random);
            std::vector<int64_t> offsets(static_cast<size_t>(taps));
            for (int ky = 0; ky < k.kernel; ++ky)
                for (int kx = 0; kx < k.kernel; ++kx)
                    offsets[size_t(ky) * k.kernel + kx] = (int64_t(ky) * Wp + kx) * k.in;
            // Whole, and in blocks of rows that start and end inside taps (a wide layer's panel goes
            // through the cache a block at a time, the partial sums kept in the output).
            for (const int64_t block : {packed.depth(), std::max<int64_t>(1, packed.depth() / 3 + 1), int64_t(7)}) {
            SCOPED_TRACE("rows in blocks of " + std::to_string(block));
            std::vector<float> out(size_t(H) * W * k.out, -7.f);
            for (int panel = 0; panel < packed.panels(); ++panel)
                for (int64_t k0 = 0; k0 < packed.depth(); k0 += block)
                    for (int oy = 0; oy < H; ++oy)
                        packedConv(packed, panel, padded.data() + int64_t(oy) * k.stride * Wp * k.in,
                                   int64_t(k.stride) * k.in, offsets.data(), W, bias.data(),
                                   residual.data() + size_t(oy) * W * k.out, out.data() + size_t(oy) * W * k.out, k.out,
                                   DepthRange{k0, std::min(packed.depth(), k0 + block)});
            for (int oy = 0; oy < H; ++oy)
                for (int ox = 0; ox < W; ++ox)
                    for (int o = 0; o < k.out; ++o) {
                        double sum = bias[size_t(o)] + residual[(size_t(oy) * W + ox) * k.out + o];
                        for (int c = 0; c < k.in; ++c)
                            for (int ky = 0; ky < k.kernel; ++ky)
                                for (int kx = 0; kx < k.kernel; ++kx)
                                    sum += double(exact[size_t(o) * cols + (c * k.kernel + ky) * k.kernel + kx])
                                           * padded[((size_t(oy) * k.stride + ky) * Wp + ox * k.stride + kx) * k.in + c];
                        ASSERT_NEAR(out[(size_t(oy) * W + ox) * k.out + o], sum, 1e-4 * std::sqrt(double(cols)))
                            << k.in << "→" << k.out << " k" << k.kernel << " s" << k.stride << " at " << oy
                            << "," << ox << " o" << o;
                    }
            }
        }
    });
}

// Calls in the orders a thread makes them, each checked alone: AVX2 keeps the blocks of rows it
// widened for the next calls, so a call must read the rows of its own weights, panel and block
// whichever ran before it (the same block again, panels in turn as a group goes, blocks of one
// panel in turn, one block start with two ends, other weights of the same shape, weights packed
// anew where others were freed, more blocks than the kept share holds), for 1 to 13 pixels, a last
// panel of 4 channels, with and without bias and residual.
TEST(PackedConv, EachCallReadsItsOwnWeightsPanelAndBlock)
{
    constexpr int kIn = 11, kTaps = 3, kOut = 100, kDepth = kIn * kTaps; // panels of 48, 48 and 16 (4 valid)
    struct Call {
        int weights, panel, count;
        int64_t k0, k1;
        bool bias = true, residual = true;
        bool repack = false; // first frees the weights and packs new values in their place
    };
    struct Order {
        const char* name;
        std::vector<Call> calls;
        int64_t blockBytes = 0;
    };
    const std::vector<Order> orders = {
        {"the same block again", {{0, 0, 6, 0, kDepth}, {0, 0, 5, 0, kDepth}, {0, 0, 13, 0, kDepth, false, false}}},
        {"panels in turn", {{0, 0, 4, 0, kDepth}, {0, 1, 4, 0, kDepth}, {0, 2, 3, 0, kDepth}, {0, 0, 2, 0, kDepth},
                            {0, 1, 1, 0, kDepth, false, true}, {0, 2, 6, 0, kDepth, true, false}}},
        {"blocks in turn", {{0, 1, 6, 0, 7}, {0, 1, 6, 7, 20}, {0, 1, 6, 20, kDepth}, {0, 1, 5, 0, 7}, {0, 1, 5, 7, 20},
                            {0, 1, 5, 20, kDepth}}},
        {"one start, two ends", {{0, 2, 3, 0, 7}, {0, 2, 3, 0, 20}, {0, 2, 3, 0, 7}, {0, 2, 3, 5, kDepth}, {0, 2, 3, 5, 20}}},
        {"other weights of the same shape", {{0, 0, 6, 0, kDepth}, {1, 0, 6, 0, kDepth}, {0, 0, 6, 4, 30}, {1, 0, 6, 4, 30}}},
        {"weights packed anew", {{0, 1, 6, 0, kDepth}, {0, 1, 6, 0, kDepth, true, true, true}, {0, 1, 4, 0, kDepth}}},
        // Room for about two panels: every call past the second drops the oldest block.
        {"more blocks than are kept",
         {{0, 0, 6, 0, kDepth}, {0, 1, 6, 0, kDepth}, {0, 2, 6, 0, kDepth}, {1, 0, 6, 0, kDepth}, {0, 0, 6, 0, kDepth},
          {0, 1, 2, 0, 9}, {0, 1, 2, 9, kDepth}, {0, 0, 6, 0, kDepth}, {1, 1, 5, 0, kDepth}, {0, 1, 5, 0, kDepth}},
         int64_t(kDepth) * 48 * 4 * 2},
    };
    std::mt19937 random(21);
    std::uniform_real_distribution<float> value(-1.f, 1.f);
    onEachVectorPath([&]([[maybe_unused]] Isa isa) {
        for (const HalfMatrix::Format format : {HalfMatrix::Format::F16, HalfMatrix::Format::BF16, HalfMatrix::Format::F32}) {
            SCOPED_TRACE(int(format));
            for (const Order& order : orders) {
                SCOPED_TRACE(order.name);
                // Two sets of weights: their values as the product sees them, and their packing.
                std::vector<float> exact[2];
                std::unique_ptr<PackedWeights> packed[2];
                auto pack = [&](int which) {
                    std::vector<float> floats(size_t(kOut) * kDepth);
                    std::vector<uint16_t> halves(floats.size());
                    for (float& w : floats)
                        w = value(random);
                    exact[which] = floats;
                    if (format != HalfMatrix::Format::F32)
                        for (size_t i = 0; i < floats.size(); ++i) {
                            halves[i] = roundTo(format, floats[i]);
                            exact[which][i] = format == HalfMatrix::Format::F16 ? f16ToFloat(halves[i]) : bf16ToFloat(halves[i]);
                        }
                    HalfMatrix matrix;
                    matrix.format = format;
                    matrix.data = format == HalfMatrix::Format::F32 ? static_cast<const void*>(floats.data()) : halves.data();
                    matrix.rows = kOut;
                    matrix.cols = kDepth;
                    packed[which].reset();
                    packed[which] = std::make_unique<PackedWeights>(PackedWeights::pack(matrix, kIn, kTaps));
                    packed[which]->blockBytes = order.blockBytes;
                };
                pack(0);
                pack(1);
                const int64_t offsets[kTaps] = {0, kIn, 2 * kIn}; // a 1×3 convolution along the row
                std::vector<float> bias(static_cast<size_t>(kOut));
                for (float& b : bias)
                    b = value(random);
                for (size_t n = 0; n < order.calls.size(); ++n) {
                    const Call& call = order.calls[n];
                    SCOPED_TRACE("call " + std::to_string(n));
                    if (call.repack)
                        pack(call.weights);
                    const PackedWeights& weights = *packed[call.weights];
                    std::vector<float> input(size_t(call.count + kTaps - 1) * kIn), residual(size_t(call.count) * kOut);
                    for (float& v : input)
                        v = value(random);
                    for (float& v : residual)
                        v = value(random);
                    // What the output holds before: a later block adds to it.
                    std::vector<float> out(size_t(call.count) * kOut);
                    for (float& v : out)
                        v = value(random);
                    const std::vector<float> before = out;
                    packedConv(weights, call.panel, input.data(), kIn, offsets, call.count, call.bias ? bias.data() : nullptr,
                               call.residual ? residual.data() : nullptr, out.data(), kOut, DepthRange{call.k0, call.k1});
                    const bool finish = call.k1 >= kDepth;
                    for (int i = 0; i < call.count; ++i)
                        for (int o = 0; o < kOut; ++o) {
                            const size_t at = size_t(i) * kOut + o;
                            if (o / PackedWeights::width != call.panel) {
                                ASSERT_EQ(out[at], before[at]) << "another panel's channel " << o << " stays";
                                continue;
                            }
                            double sum = call.k0 > 0 ? before[at] : 0.0;
                            if (finish)
                                sum += (call.bias ? bias[size_t(o)] : 0.f) + (call.residual ? residual[at] : 0.f);
                            for (int64_t k = call.k0; k < call.k1; ++k) {
                                const int t = int(k / kIn), c = int(k % kIn);
                                sum += double(exact[call.weights][size_t(o) * kDepth + c * kTaps + t])
                                       * input[size_t(i) * kIn + offsets[t] + c];
                            }
                            ASSERT_NEAR(out[at], sum, 1e-4 * std::sqrt(double(kDepth))) << "pixel " << i << " o" << o;
                        }
                }
            }
        }
    });
}

// Blocks of a panel's rows within the share of the cache asked for, as few as fit and of one
// size; a panel that fits stays whole. AVX2 reads 16-bit rows widened to floats, so its blocks of
// them hold half the rows.
TEST(PackedConv, WidePanelsGoInBlocksThatFitTheCache)
{
    struct Case {
        int in, taps;
        HalfMatrix::Format format;
        int64_t cacheBytes, block512, blockAvx2;
    };
    const Case cases[] = {
        {1280, 9, HalfMatrix::Format::F16, 512 << 10, 3840, 2304},  // 1.1 MB a panel: three blocks (2.2 MB widened: five)
        {640, 9, HalfMatrix::Format::F16, 512 << 10, 2880, 1920},   // 553 KB: two blocks (three)
        {320, 9, HalfMatrix::Format::BF16, 512 << 10, 2880, 1440},  // 276 KB: whole (two)
        {1280, 1, HalfMatrix::Format::F32, 128 << 10, 640, 640},    // 4-byte rows on both: twice the blocks
        {5120, 1, HalfMatrix::Format::F16, 256 << 10, 2560, 1280},  // a GEGLU's second product on a 512 KB cache
    };
    onEachVectorPath([&]([[maybe_unused]] Isa isa) {
        for (const Case& k : cases) {
            std::vector<uint16_t> halves(size_t(48) * k.in * k.taps);
            std::vector<float> floats(halves.size());
            HalfMatrix matrix;
            matrix.format = k.format;
            matrix.data = k.format == HalfMatrix::Format::F32 ? static_cast<const void*>(floats.data()) : halves.data();
            matrix.rows = 48;
            matrix.cols = k.in * k.taps;
            PackedWeights packed = PackedWeights::pack(matrix, k.in, k.taps);
            packed.blockBytes = k.cacheBytes;
            const int64_t block = packed.depthBlock();
            EXPECT_EQ(block, isa == Isa::Avx2 ? k.blockAvx2 : k.block512) << k.in << "×" << k.taps;
            EXPECT_EQ(packed.rowBytes(), k.format == HalfMatrix::Format::F32 || isa == Isa::Avx2 ? 48 * 4 : 48 * 2);
            EXPECT_LE(block * packed.rowBytes(), k.cacheBytes);
        }
    });
}

// Pixel and row tiles cut as evenly as they go: every row once, in order, sizes at most one apart,
// so no remainder tile is left with too few sums to keep the multiply-adds busy.
TEST(PackedConv, TilesSplitRowsEvenly)
{
    for (const int most : {4, 6, 8}) {
        for (int count = 1; count <= 200; ++count) {
            const int tiles = evenTileCount(count, most);
            EXPECT_EQ(tiles, (count + most - 1) / most);
            int next = 0, smallest = most, largest = 0;
            for (int t = 0; t < tiles; ++t) {
                const EvenTile tile = evenTile(count, most, t);
                ASSERT_EQ(tile.first, next) << count << " in tiles of " << most << ", tile " << t;
                next += tile.size;
                smallest = std::min(smallest, tile.size);
                largest = std::max(largest, tile.size);
            }
            EXPECT_EQ(next, count);
            EXPECT_LE(largest, most);
            EXPECT_LE(largest - smallest, 1) << count << " in tiles of " << most;
        }
    }
    // The cases that ran slowly: a 32-wide map and an 8-wide one in tiles of six.
    EXPECT_EQ(evenTile(32, 6, 5).size, 5);
    EXPECT_EQ(evenTile(8, 6, 1).size, 4);
}

// Panels that fit the cache together go as a group, each item over the group's panels before the
// next item; a panel too large for the cache goes alone. Every task runs once however the loop is
// split between threads.
TEST(PackedConv, PanelGroupsVisitEveryPanelAndItemOnce)
{
    struct Case {
        int in, out;
        int64_t cacheBytes;
        int groupLimit, group512, groupAvx2;
    };
    const Case cases[] = {
        {320, 2560, 128 << 10, 0, 4, 2},   // 30 KB panels (61 KB widened): four to a group, 54 panels in 14 groups
        {320, 2560, 128 << 10, 1, 1, 1},   // one at a time when asked
        {320, 2560, 8 << 20, 0, 54, 54},   // all in one group
        {5120, 1280, 256 << 10, 0, 1, 1},  // 491 KB panels in blocks of rows: alone
    };
    onEachVectorPath([&]([[maybe_unused]] Isa isa) {
        for (const Case& k : cases) {
            const int group = isa == Isa::Avx2 ? k.groupAvx2 : k.group512;
            std::vector<uint16_t> halves(size_t(k.out) * k.in);
            HalfMatrix matrix;
            matrix.data = halves.data();
            matrix.rows = k.out;
            matrix.cols = k.in;
            PackedWeights packed = PackedWeights::pack(matrix, k.in, 1);
            packed.blockBytes = k.cacheBytes;
            packed.groupLimit = k.groupLimit;
            EXPECT_EQ(packed.panelsPerGroup(), group) << k.in << "→" << k.out;
            const int64_t items = 7, tasks = packed.panels() * items;
            for (const int64_t split : {tasks, int64_t(5), int64_t(1)}) {
                std::vector<int> seen(size_t(tasks), 0);
                std::vector<std::pair<int, int64_t>> order;
                for (int64_t begin = 0; begin < tasks; begin += split)
                    inPanelGroups(packed, begin, std::min(tasks, begin + split), items,
                                  [&](int panel, int64_t item, DepthRange depth) {
                                      if (depth.begin == 0)
                                          ++seen[size_t(panel * items + item)];
                                      order.emplace_back(panel, item);
                                  });
                EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }))
                    << k.in << "→" << k.out << " split " << split;
                for (int p = 0; p < group && group > 1; ++p) {
                    EXPECT_EQ(order[size_t(p)], std::make_pair(p, int64_t(0))) << "the first item over the first group";
                }
            }
        }
    });
}

// Attention's products on each vector path: rows and columns that leave remainders for every tile, a lead dimension
// wider than the matrix, against a double-precision product.
TEST(PackedConv, FloatProductsMatchAPlainSum)
{
    struct Shape {
        int M, N, K;
    };
    // K past one run of k (256) adds runs to what earlier ones stored.
    const Shape shapes[] = {{32, 100, 40}, {7, 40, 300}, {9, 17, 5}, {1, 49, 3}, {8, 64, 8}, {32, 40, 600}, {13, 50, 513}};
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(-1.f, 1.f);
    onEachVectorPath([&](Isa isa) {
        for (const Shape& s : shapes) {
            const int64_t lda = s.K + 2, ldb = s.N + 5, ldc = s.N + 1;
            std::vector<float> a(size_t(s.M) * lda), b(size_t(s.K) * ldb), c(size_t(s.M) * ldc, -7.f);
            for (float& v : a)
                v = value(random);
            for (float& v : b)
                v = value(random);
            (isa == Isa::Avx2 ? floatGemmAvx2 : floatGemm512)(a.data(), lda, b.data(), ldb, c.data(), ldc, s.M, s.N, s.K);
            for (int m = 0; m < s.M; ++m)
                for (int n = 0; n < ldc; ++n) {
                    if (n >= s.N) {
                        EXPECT_EQ(c[size_t(m) * ldc + n], -7.f) << "columns past N stay untouched";
                        continue;
                    }
                    double sum = 0;
                    for (int k = 0; k < s.K; ++k)
                        sum += double(a[size_t(m) * lda + k]) * b[size_t(k) * ldb + n];
                    ASSERT_NEAR(c[size_t(m) * ldc + n], sum, 1e-5 * s.K) << s.M << "×" << s.N << "×" << s.K << " at " << m << "," << n;
                }
        }
    });
}

// Attention's softmax before its division, on every path: each value's exponential after the row's largest is
// taken off, and their sum, for lengths that leave part vectors and scores far apart (with the larger
// scale, past where single-precision exponentials end).
TEST(PackedConv, ExponentialRowsMatchTheirSoftmax)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-40.f, 40.f);
    onEachPath({Isa::Scalar, Isa::Avx2, Isa::Avx512}, [&]([[maybe_unused]] Isa isa) {
        for (const auto& [n, scale] : std::vector<std::pair<int, float>>{{1, 0.158f}, {7, 0.158f}, {15, 0.158f}, {16, 0.158f},
                                                                       {77, 0.158f}, {4099, 0.158f}, {4099, 3.f}}) {
            std::vector<float> row(size_t(n) + 16, 123.f);
            for (int i = 0; i < n; ++i)
                row[size_t(i)] = value(random);
            const std::vector<float> scores = row;
            const float sum = expRow(row.data(), n, scale);
            const double top = *std::max_element(scores.begin(), scores.begin() + n);
            double expected = 0;
            for (int i = 0; i < n; ++i) {
                const double e = std::exp((double(scores[size_t(i)]) - top) * scale);
                expected += e;
                ASSERT_NEAR(row[size_t(i)], e, 1e-6 * e + 1e-30) << n << " at " << i;
            }
            EXPECT_NEAR(sum, expected, 1e-5 * expected) << n;
            for (size_t i = size_t(n); i < row.size(); ++i)
                ASSERT_EQ(row[i], 123.f) << "values past n stay untouched";
        }
    });
}

// A LayerNorm's row on every path against double precision, with widths that leave part vectors
// and values far from zero (a sum of squares taken about zero would lose them).
TEST(PackedConv, LayerNormRowsMatchDoublePrecision)
{
    std::mt19937 random(6);
    std::uniform_real_distribution<float> value(-2.f, 2.f);
    onEachPath({Isa::Scalar, Isa::Avx2, Isa::Avx512}, [&]([[maybe_unused]] Isa isa) {
        for (int width : {1, 8, 16, 37, 320}) {
            std::vector<float> x(static_cast<size_t>(width)), weight(x.size()), bias(x.size()), y(size_t(width) + 16, 99.f);
            for (size_t i = 0; i < x.size(); ++i) {
                x[i] = 300.f + value(random);
                weight[i] = 1.f + 0.1f * value(random);
                bias[i] = 0.1f * value(random);
            }
            layerNormRow(x.data(), y.data(), width, weight.data(), bias.data(), 1e-5f);
            double mean = 0, variance = 0;
            for (float v : x)
                mean += v;
            mean /= width;
            for (float v : x)
                variance += (v - mean) * (v - mean);
            variance /= width;
            for (int i = 0; i < width; ++i) {
                const double expected = (x[size_t(i)] - mean) / std::sqrt(variance + 1e-5) * weight[size_t(i)] + bias[size_t(i)];
                ASSERT_NEAR(y[size_t(i)], expected, 2e-4) << isaName(isa) << " width " << width << " at " << i;
            }
            for (size_t i = size_t(width); i < y.size(); ++i)
                ASSERT_EQ(y[i], 99.f) << "values past the width stay untouched";
        }
    });
}

// A GroupNorm's last pass on every path against double precision, with and without its SiLU:
// channel counts that leave a part vector on either path (odd ones among them), each pixel's row
// written in full and nothing after the last.
TEST(PackedConv, ScaleAndShiftCoverEveryChannel)
{
    std::mt19937 random(8);
    std::uniform_real_distribution<float> value(-3.f, 3.f);
    onEachPath({Isa::Scalar, Isa::Avx2, Isa::Avx512}, [&]([[maybe_unused]] Isa isa) {
        for (const int channels : {1, 3, 7, 8, 13, 17, 24, 45})
            for (const bool silu : {false, true}) {
                constexpr int kPixels = 3;
                const size_t size = size_t(kPixels) * size_t(channels);
                std::vector<float> scale(static_cast<size_t>(channels)), shift(scale.size()), x(size + 16, 77.f);
                for (size_t c = 0; c < scale.size(); ++c) {
                    scale[c] = value(random);
                    shift[c] = value(random);
                }
                for (size_t i = 0; i < size; ++i)
                    x[i] = value(random);
                const std::vector<float> in = x;
                scaleShift(x.data(), kPixels, channels, scale.data(), shift.data(), silu);
                for (size_t i = 0; i < size; ++i) {
                    const size_t c = i % size_t(channels);
                    double expected = double(in[i]) * scale[c] + shift[c];
                    if (silu)
                        expected /= 1 + std::exp(-expected);
                    ASSERT_NEAR(x[i], expected, 1e-5 * (1 + std::abs(expected)))
                        << isaName(isa) << " " << channels << " channels" << (silu ? " with SiLU" : "") << " at " << i;
                }
                for (size_t i = size; i < x.size(); ++i)
                    ASSERT_EQ(x[i], 77.f) << "values past the last pixel stay untouched";
            }
    });
}

} // namespace
