#include "llm/diffusion/UNetBlocks.h"
#include "llm/kernels/HalfMatmul.h"
#include "llm/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace wyvra::llm;
using namespace wyvra::llm::diffusion;

namespace {

// Layers whose panels fit the cache together run each row or chunk of tokens over a group of
// panels; what they write is the same, bit for bit, as panel by panel over all rows, on 1 and 3
// threads (which split the groups between them), for 3×3 convolutions of both strides, 1×1 ones
// over two images and dense layers, with output channels that leave a short last panel.
TEST(UNetBlocks, PanelGroupsWriteWhatPanelByPanelWrites)
{
    if (!packedConvAvailable())
        GTEST_SKIP() << "the plain path has no panels";
    struct Case {
        int in, out, kernel, stride, batch, height, width;
    };
    const Case cases[] = {{16, 100, 3, 1, 1, 9, 13}, {8, 150, 3, 2, 2, 8, 10}, {24, 200, 1, 1, 2, 5, 7}, {40, 260, 0, 1, 1, 1, 70}};
    std::mt19937 random(12);
    std::uniform_real_distribution<float> value(-1.f, 1.f);
    for (const Case& k : cases) {
        const int taps = k.kernel > 0 ? k.kernel * k.kernel : 1;
        std::vector<uint16_t> halves(size_t(k.out) * k.in * taps);
        std::vector<float> floats(halves.size());
        for (float& v : floats)
            v = value(random);
        floatsToF16(floats.data(), halves.data(), int64_t(floats.size()));
        HalfMatrix matrix;
        matrix.data = halves.data();
        matrix.rows = k.out;
        matrix.cols = k.in * taps;
        std::vector<float> bias(size_t(k.out));
        for (float& b : bias)
            b = value(random);
        PackedWeights grouped = PackedWeights::pack(matrix, k.in, taps);
        grouped.blockBytes = grouped.depth() * PackedWeights::width * 2 * 5 / 2; // two panels and a half
        ASSERT_GT(grouped.panelsPerGroup(), 1) << k.in << "→" << k.out;
        ASSERT_LT(grouped.panelsPerGroup(), grouped.panels()) << "more than one group";
        PackedWeights single = grouped;
        single.groupLimit = 1;

        FeatureMap x(k.batch, k.height, k.width, k.in);
        for (float& v : x.data)
            v = value(random);
        for (const int threads : {1, 3}) {
            ThreadPool pool(threads);
            std::vector<float> outputs[2];
            for (int order = 0; order < 2; ++order) {
                const PackedWeights& packed = order == 0 ? grouped : single;
                if (k.kernel > 0) {
                    Conv2d conv;
                    conv.weight = matrix;
                    conv.packed = packed;
                    conv.bias = bias;
                    conv.in = k.in;
                    conv.out = k.out;
                    conv.kernel = k.kernel;
                    conv.stride = k.stride;
                    const FeatureMap y = conv.run(pool, x);
                    outputs[order].assign(y.data.begin(), y.data.end());
                } else {
                    Dense dense;
                    dense.weight = matrix;
                    dense.packed = packed;
                    dense.bias = bias;
                    const int64_t tokens = int64_t(k.batch) * k.height * k.width;
                    outputs[order].assign(size_t(tokens) * k.out, 0.f);
                    dense.run(pool, tokens, x.data.data(), outputs[order].data());
                }
            }
            EXPECT_EQ(outputs[0], outputs[1]) << k.in << "→" << k.out << " k" << k.kernel << " s" << k.stride << " on "
                                              << threads << " thread(s)";
        }
    }
}

} // namespace
