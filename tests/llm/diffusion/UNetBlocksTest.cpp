#include "llm/diffusion/UNetBlocks.h"
#include "llm/kernels/HalfMatmul.h"
#include "llm/kernels/WinogradConv.h"
#include "llm/model/SafeTensors.h"
#include "llm/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <bit>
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

// A 3×3 convolution by Winograd's F(4×4, 3×3) against sums in double over the same rounded
// weights: maps whose sides are multiples of four or not, down to one pixel, channel counts that
// leave a short last panel, two images with a bias each and a residual, f16 and bf16 weights, on
// 1 and 3 threads, the whole layer's matrices at once or a panel's at a time; the direct
// convolution of the same maps likewise. Reading its input through a GroupNorm and SiLU, or doubled, it writes what the
// direct convolution writes from the same input.
TEST(UNetBlocks, WinogradConvolutionMatchesSumsInDouble)
{
    if (!winograd::available(32, 32))
        GTEST_SKIP() << "the plain path convolves directly";
    struct Case {
        int in, out, batch, height, width;
        HalfMatrix::Format format = HalfMatrix::Format::F16;
        bool imageBias = false, residual = false;
    };
    const Case cases[] = {{32, 48, 1, 8, 8},
                          {40, 104, 2, 9, 13, HalfMatrix::Format::F16, true, true},
                          {64, 32, 1, 1, 1},
                          {48, 56, 1, 5, 7, HalfMatrix::Format::BF16},
                          {96, 200, 2, 16, 6, HalfMatrix::Format::F16, false, true},
                          {32, 40, 1, 3, 30, HalfMatrix::Format::BF16, true, false}};
    std::mt19937 random(21);
    std::uniform_real_distribution<float> value(-1.f, 1.f);
    for (const Case& k : cases) {
        const std::string label = std::to_string(k.in) + "→" + std::to_string(k.out) + " at " + std::to_string(k.batch)
                                  + "×" + std::to_string(k.height) + "×" + std::to_string(k.width);
        std::vector<float> floats(size_t(k.out) * k.in * 9);
        for (float& v : floats)
            v = value(random) / std::sqrt(9.f * float(k.in));
        std::vector<uint16_t> halves(floats.size());
        std::vector<double> exact(floats.size());
        for (size_t i = 0; i < floats.size(); ++i) {
            if (k.format == HalfMatrix::Format::F16) {
                floatsToF16(&floats[i], &halves[i], 1);
                exact[i] = f16ToFloat(halves[i]);
            } else {
                halves[i] = uint16_t(std::bit_cast<uint32_t>(floats[i]) >> 16);
                exact[i] = bf16ToFloat(halves[i]);
            }
        }
        Conv2d conv;
        conv.weight.data = halves.data();
        conv.weight.format = k.format;
        conv.weight.rows = k.out;
        conv.weight.cols = k.in * 9;
        conv.packed = PackedWeights::pack(conv.weight, k.in, 9);
        conv.in = k.in;
        conv.out = k.out;
        conv.kernel = 3;
        conv.winogradPixels = 1;
        for (int o = 0; o < k.out; ++o)
            conv.bias.push_back(value(random));
        std::vector<float> imageBias;
        if (k.imageBias)
            for (int i = 0; i < k.batch * k.out; ++i)
                imageBias.push_back(value(random));
        FeatureMap x(k.batch, k.height, k.width, k.in), residual(k.batch, k.height, k.width, k.out);
        for (float& v : x.data)
            v = value(random);
        for (float& v : residual.data)
            v = value(random);

        std::vector<double> expected(size_t(k.batch) * k.height * k.width * k.out);
        double squares = 0;
        for (int b = 0; b < k.batch; ++b)
            for (int oy = 0; oy < k.height; ++oy)
                for (int ox = 0; ox < k.width; ++ox)
                    for (int o = 0; o < k.out; ++o) {
                        const size_t at = ((size_t(b) * k.height + oy) * k.width + ox) * k.out + o;
                        double sum = k.imageBias ? imageBias[size_t(b) * k.out + o] : conv.bias[size_t(o)];
                        if (k.residual)
                            sum += residual.data[at];
                        for (int ky = 0; ky < 3; ++ky)
                            for (int kx = 0; kx < 3; ++kx) {
                                const int iy = oy + ky - 1, ix = ox + kx - 1;
                                if (iy < 0 || iy >= k.height || ix < 0 || ix >= k.width)
                                    continue;
                                const float* pixel = &x.data[((size_t(b) * k.height + iy) * k.width + ix) * k.in];
                                for (int c = 0; c < k.in; ++c)
                                    sum += exact[(size_t(o) * k.in + c) * 9 + ky * 3 + kx] * pixel[c];
                            }
                        expected[at] = sum;
                        squares += sum * sum;
                    }
        const double rms = std::sqrt(squares / double(expected.size()));
        Conv2d direct = conv;
        direct.winogradPixels = 0;
        for (const int threads : {1, 3}) {
            ThreadPool pool(threads);
            const FeatureMap theirs =
                direct.run(pool, x, k.imageBias ? imageBias.data() : nullptr, k.residual ? &residual : nullptr);
            const FeatureMap y = conv.run(pool, x, k.imageBias ? imageBias.data() : nullptr, k.residual ? &residual : nullptr);
            ASSERT_EQ(y.data.size(), expected.size()) << label;
            ASSERT_EQ(theirs.data.size(), expected.size()) << label;
            double worst = 0, worstDirect = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                worst = std::max(worst, std::abs(double(y.data[i]) - expected[i]));
                worstDirect = std::max(worstDirect, std::abs(double(theirs.data[i]) - expected[i]));
            }
            EXPECT_LT(worst, 2e-6 * rms * std::sqrt(double(k.in))) << label << " on " << threads << " thread(s)";
            EXPECT_LT(worstDirect, 2e-6 * rms * std::sqrt(double(k.in))) << label << " direct, on " << threads << " thread(s)";
            // A panel's matrices at a time: the same sums, bit for bit.
            Conv2d sliced = conv;
            sliced.winogradWeightBytes = 1;
            const FeatureMap bySlices =
                sliced.run(pool, x, k.imageBias ? imageBias.data() : nullptr, k.residual ? &residual : nullptr);
            EXPECT_EQ(bySlices.data, y.data) << label << " a panel at a time, on " << threads << " thread(s)";
        }

        GroupNorm norm;
        norm.groups = 8;
        for (int c = 0; c < k.in; ++c) {
            norm.weight.push_back(1.f + 0.5f * value(random));
            norm.bias.push_back(0.5f * value(random));
        }
        ThreadPool pool(2);
        for (const ConvInput input : {ConvInput{&norm, true}, ConvInput{nullptr, false, true}}) {
            const FeatureMap ours = conv.run(pool, x, nullptr, nullptr, input);
            const FeatureMap theirs = direct.run(pool, x, nullptr, nullptr, input);
            ASSERT_EQ(ours.data.size(), theirs.data.size()) << label;
            ASSERT_EQ(ours.height, (input.doubled ? 2 : 1) * k.height) << label;
            double worst = 0, scale = 0;
            for (size_t i = 0; i < ours.data.size(); ++i) {
                worst = std::max(worst, double(std::abs(ours.data[i] - theirs.data[i])));
                scale = std::max(scale, double(std::abs(theirs.data[i])));
            }
            EXPECT_LT(worst, 1e-5 * scale) << label << (input.doubled ? ", doubled" : ", normed");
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
