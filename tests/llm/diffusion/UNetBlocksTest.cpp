#include "llm/diffusion/UNetBlocks.h"
#include "llm/kernels/HalfMatmul.h"
#include "llm/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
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
        grouped.blockBytes = grouped.depth() * grouped.rowBytes() * 5 / 2; // two panels and a half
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

// A dense layer of random f16 weights, packed where the products run on panels.
struct RandomDense {
    std::vector<uint16_t> halves;
    std::vector<float> exact; // the rounded weights, out × in
    Dense dense;

    RandomDense(int out, int in, bool bias, std::mt19937& random)
    {
        std::uniform_real_distribution<float> value(-1.f, 1.f);
        std::vector<float> floats(size_t(out) * in);
        for (float& v : floats)
            v = value(random) / std::sqrt(float(in));
        halves.resize(floats.size());
        floatsToF16(floats.data(), halves.data(), int64_t(floats.size()));
        exact.resize(floats.size());
        for (size_t i = 0; i < exact.size(); ++i)
            exact[i] = f16ToFloat(halves[i]);
        dense.weight.data = halves.data();
        dense.weight.rows = out;
        dense.weight.cols = in;
        if (bias)
            for (int o = 0; o < out; ++o)
                dense.bias.push_back(value(random) * 0.1f);
        if (packedConvAvailable())
            dense.packed = PackedWeights::pack(dense.weight, in, 1);
    }
    // y = W x (+ b) in double, for `tokens` rows.
    std::vector<double> apply(const std::vector<double>& x, int64_t tokens) const
    {
        const int out = dense.weight.rows, in = dense.weight.cols;
        std::vector<double> y(size_t(tokens) * out);
        for (int64_t t = 0; t < tokens; ++t)
            for (int o = 0; o < out; ++o) {
                double sum = dense.bias.empty() ? 0.0 : dense.bias[size_t(o)];
                for (int i = 0; i < in; ++i)
                    sum += double(exact[size_t(o) * in + i]) * x[size_t(t) * in + i];
                y[size_t(t) * out + o] = sum;
            }
        return y;
    }
};

// Attention against a double-precision softmax over the same rounded weights: queries that leave
// a short last block, keys that leave a short last block, heads whose size fills no vector, context
// keys that grow along the context, so that the largest score lies far out and the first keys'
// weights vanish beside it, and batches of two images, each with its own keys and values.
TEST(UNetBlocks, AttentionMatchesASoftmaxOverAllKeys)
{
    struct Case {
        int width, heads, contextWidth;
        int64_t tokens, contextTokens;
        float growth; // context row j is scaled by 1 + growth · j
        int batch = 1;
    };
    const Case cases[] = {
        {48, 2, 0, 1000, 0, 0.f},      // self-attention: 21 blocks of queries, the last of 40; keys past 20 whole blocks
        {40, 1, 24, 50, 900, 0.02f},   // cross-attention over keys that grow along the context
        {64, 4, 32, 97, 77, 0.f},      // the text's 77 keys, heads of 16
        {40, 2, 0, 300, 0, 0.f, 2},    // two images' self-attention
        {64, 4, 32, 50, 77, 0.f, 2},   // two images, each with its own text
    };
    std::mt19937 random(21);
    std::normal_distribution<float> normal;
    ThreadPool pool(3);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + " wide, " + std::to_string(k.heads) + " heads, "
                     + std::to_string(k.contextTokens) + " context tokens, " + std::to_string(k.batch) + " image(s)");
        const int contextWidth = k.contextWidth > 0 ? k.contextWidth : k.width;
        Attention attention;
        attention.heads = k.heads;
        RandomDense query(k.width, k.width, false, random), key(k.width, contextWidth, false, random),
            value(k.width, contextWidth, false, random), out(k.width, k.width, true, random);
        attention.query = query.dense;
        attention.key = key.dense;
        attention.value = value.dense;
        attention.out = out.dense;
        std::vector<float> x(size_t(k.batch) * k.tokens * k.width), context(size_t(k.batch) * k.contextTokens * contextWidth);
        for (float& v : x)
            v = normal(random);
        for (int64_t j = 0; j < k.batch * k.contextTokens; ++j)
            for (int c = 0; c < contextWidth; ++c)
                context[size_t(j) * contextWidth + c] = normal(random) * (1.f + k.growth * float(j % k.contextTokens));
        std::vector<float> result(x.size());
        const bool self = k.contextTokens == 0;
        attention.run(pool, k.batch, k.tokens, x.data(), self ? nullptr : context.data(), k.contextTokens, result.data());

        for (int b = 0; b < k.batch; ++b) {
            SCOPED_TRACE("image " + std::to_string(b));
            const auto xAt = x.begin() + b * k.tokens * k.width, cAt = context.begin() + b * k.contextTokens * contextWidth;
            const std::vector<double> xd(xAt, xAt + k.tokens * k.width), cd(cAt, cAt + k.contextTokens * contextWidth);
            const int64_t N = self ? k.tokens : k.contextTokens;
            const std::vector<double> q = query.apply(xd, k.tokens), keys = key.apply(self ? xd : cd, N),
                                      values = value.apply(self ? xd : cd, N);
            const int d = k.width / k.heads;
            std::vector<double> attended(size_t(k.tokens) * k.width), scores(static_cast<size_t>(N));
            for (int h = 0; h < k.heads; ++h)
                for (int64_t i = 0; i < k.tokens; ++i) {
                    double top = -INFINITY, sum = 0;
                    for (int64_t j = 0; j < N; ++j) {
                        double s = 0;
                        for (int e = 0; e < d; ++e)
                            s += q[size_t(i) * k.width + h * d + e] * keys[size_t(j) * k.width + h * d + e];
                        scores[size_t(j)] = s / std::sqrt(double(d));
                        top = std::max(top, scores[size_t(j)]);
                    }
                    for (double& s : scores)
                        sum += s = std::exp(s - top);
                    for (int e = 0; e < d; ++e) {
                        double weighted = 0;
                        for (int64_t j = 0; j < N; ++j)
                            weighted += scores[size_t(j)] * values[size_t(j) * k.width + h * d + e];
                        attended[size_t(i) * k.width + h * d + e] = weighted / sum;
                    }
                }
            const std::vector<double> expected = out.apply(attended, k.tokens);
            const float* image = result.data() + b * k.tokens * k.width;
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(image[i], expected[i], 2e-4 * (1.0 + std::abs(expected[i]))) << "value " << i;
        }
    }
}

} // namespace
