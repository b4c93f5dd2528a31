#include "llm/kernels/KernelPath.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "tests/support/ModelFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using namespace wyvra::llm;
using wyvra::testing::HalfType;

namespace {

struct Shape {
    int rows, cols, tokens;
    HalfType half;
};

class QuantizedMatmulTest : public ::testing::TestWithParam<Shape> {
protected:
    void TearDown() override { setActiveIsa(defaultIsa()); }
};

// Every instruction-set path against the float product of the dequantised weights and the exact
// inputs; the only difference allowed is the rounding of the inputs to int8 per group, at most half
// an int8 step of each input times its weight.
TEST_P(QuantizedMatmulTest, EveryPathMatchesTheFloatProduct)
{
    const Shape shape = GetParam();
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.f, 1.f);
    std::vector<float> weights(size_t(shape.rows) * shape.cols), input(size_t(shape.tokens) * shape.cols);
    for (float& w : weights)
        w = normal(random) * 0.1f + 0.02f;
    for (float& x : input)
        x = normal(random);
    input[3] = 40.f; // an outlier, as real activations have
    const auto q = wyvra::testing::quantize4Bit(weights, shape.rows, shape.cols, shape.half);
    QuantizedMatrix matrix{q.packed.data(), q.scales.data(), q.biases.data(),
                           shape.half == HalfType::BF16 ? HalfFormat::BF16 : HalfFormat::F16, shape.rows, shape.cols};

    QuantizedActivations acts;
    acts.quantize(input.data(), shape.tokens, shape.cols);
    std::vector<float> expected(size_t(shape.tokens) * shape.rows), bound(expected.size()), row(shape.cols);
    for (int r = 0; r < shape.rows; ++r) {
        matrix.dequantizeRow(r, row.data());
        for (int t = 0; t < shape.tokens; ++t) {
            double sum = 0, error = 1e-4;
            for (int c = 0; c < shape.cols; ++c) {
                sum += double(row[c]) * input[size_t(t) * shape.cols + c];
                const auto& scales = c % 64 < 32 ? acts.lowScales : acts.highScales;
                error += std::fabs(row[c]) * scales[size_t(t) * (shape.cols / 64) + c / 64] * 0.5;
            }
            expected[size_t(t) * shape.rows + r] = float(sum);
            bound[size_t(t) * shape.rows + r] = float(error);
        }
    }

    for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni}) {
        if (!isaAvailable(isa))
            continue;
        SCOPED_TRACE(isaName(isa));
        setActiveIsa(isa);
        std::vector<float> y(expected.size(), NAN);
        // Two calls over split row ranges, as the thread pool makes them.
        quantizedMatmul(matrix, acts, y.data(), shape.rows, 0, shape.rows / 3);
        quantizedMatmul(matrix, acts, y.data(), shape.rows, shape.rows / 3, shape.rows);
        for (size_t i = 0; i < y.size(); ++i) {
            ASSERT_NEAR(y[i], expected[i], bound[i])
                << "output " << i;
        }
    }
}

// The rounding errors of the inputs meet each code less 8, with the 8 moved into the bias that
// meets the exact sums: weights whose codes are all 8 (one value per group) lose nothing to the
// rounding. Uncentred, the codes' lean of about 7.5 turned every rounding error of a group into an
// error of the product several times what centred codes give.
TEST(QuantizedActivationsTest, RoundingErrorsMeetCentredCodes)
{
    const int rows = 4, cols = 320, tokens = 13; // an unpaired last group; enough tokens for panels
    std::vector<uint32_t> packed(size_t(rows) * cols / 8, 0x88888888u);
    std::vector<uint16_t> scales(size_t(rows) * cols / 64), biases(scales.size());
    for (size_t i = 0; i < scales.size(); ++i) {
        scales[i] = wyvra::testing::toHalf(0.25f + 0.125f * float(i % 3), HalfType::BF16);
        biases[i] = wyvra::testing::toHalf(-1.f - 0.5f * float(i % 5), HalfType::BF16);
    }
    QuantizedMatrix matrix{packed.data(), scales.data(), biases.data(), HalfFormat::BF16, rows, cols};
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.f, 1.f);
    std::vector<float> input(size_t(tokens) * cols);
    for (float& x : input)
        x = normal(random);
    std::vector<float> expected(size_t(tokens) * rows), row(cols);
    double scale = 0;
    for (int r = 0; r < rows; ++r) {
        matrix.dequantizeRow(r, row.data());
        for (int t = 0; t < tokens; ++t) {
            double sum = 0;
            for (int c = 0; c < cols; ++c) {
                sum += double(row[c]) * input[size_t(t) * cols + c];
                scale = std::max(scale, std::fabs(double(row[c]) * input[size_t(t) * cols + c]));
            }
            expected[size_t(t) * rows + r] = float(sum);
        }
    }
    for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni}) {
        if (!isaAvailable(isa))
            continue;
        SCOPED_TRACE(isaName(isa));
        setActiveIsa(isa);
        QuantizedActivations acts;
        acts.quantize(input.data(), tokens, cols);
        for (int take : {1, tokens}) { // a decoding step's kernel and a prefill's
            QuantizedActivations some = acts;
            some.tokens = take;
            std::vector<float> y(size_t(take) * rows, NAN);
            quantizedMatmul(matrix, some, y.data(), rows, 0, rows);
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_NEAR(y[i], expected[i], 1e-5 * scale * cols) << "tokens " << take << ", output " << i;
        }
    }
    setActiveIsa(defaultIsa());
}

// The kernels add a group's integer products in narrow lanes before widening them: the largest
// codes against inputs that all round to the int8 limit, of either sign, must come out exact on
// every path (one and several tokens, full blocks of groups and a part block).
TEST(QuantizedActivationsTest, LargestCodesAndInputsStayExact)
{
    const struct {
        uint32_t codes; // eight 4-bit codes per word
        float input;
    } cases[] = {{0xffffffffu, 1.f}, {0xffffffffu, -1.f}, {0x00000000u, -1.f}, {0xf0f0f0f0u, 1.f}, {0x0f0f0f0fu, -1.f}};
    for (const auto& c : cases) {
        for (const int cols : {1152, 4096}) {
            const int rows = 9, tokens = 5;
            std::vector<uint32_t> packed(size_t(rows) * cols / 8, c.codes);
            std::vector<uint16_t> scales(size_t(rows) * cols / 64, wyvra::testing::toHalf(1.f, HalfType::BF16));
            std::vector<uint16_t> biases(scales.size(), wyvra::testing::toHalf(0.f, HalfType::BF16));
            QuantizedMatrix matrix{packed.data(), scales.data(), biases.data(), HalfFormat::BF16, rows, cols};
            std::vector<float> input(size_t(tokens) * cols, c.input), row(cols);
            matrix.dequantizeRow(0, row.data());
            double expected = 0;
            for (int i = 0; i < cols; ++i)
                expected += double(row[i]) * c.input;
            for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni}) {
                if (!isaAvailable(isa))
                    continue;
                setActiveIsa(isa);
                QuantizedActivations acts;
                acts.quantize(input.data(), tokens, cols);
                for (int take : {1, tokens}) {
                    SCOPED_TRACE(std::string(isaName(isa)) + ", codes " + std::to_string(c.codes) + ", input "
                                 + std::to_string(c.input) + ", " + std::to_string(cols) + " columns, tokens "
                                 + std::to_string(take));
                    QuantizedActivations some = acts;
                    some.tokens = take;
                    std::vector<float> y(size_t(take) * rows, NAN);
                    quantizedMatmul(matrix, some, y.data(), rows, 0, rows);
                    for (size_t i = 0; i < y.size(); ++i)
                        ASSERT_NEAR(y[i], expected, 1e-5 * std::fabs(expected) + 1e-3) << "output " << i;
                }
            }
        }
    }
    setActiveIsa(defaultIsa());
}

// Every path must store the same int8 values and scales: the matrix kernels of any path read them.
TEST(QuantizedActivationsTest, EveryPathQuantisesAlike)
{
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.f, 2.f);
    const int cols = 320, tokens = 3; // five groups: two pairs and an unpaired last one
    std::vector<float> input(size_t(tokens) * cols);
    for (float& x : input)
        x = normal(random);
    std::fill(input.begin() + cols, input.begin() + cols + 64, 0.f); // an all-zero group
    input[5] = 0.5f * 127.f / 12.f; // ties are rounded to even
    input[7] = 12.f;

    setActiveIsa(Isa::Scalar);
    QuantizedActivations expected;
    expected.quantize(input.data(), tokens, cols);
    for (Isa isa : {Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni}) {
        if (!isaAvailable(isa))
            continue;
        SCOPED_TRACE(isaName(isa));
        setActiveIsa(isa);
        QuantizedActivations acts;
        acts.quantize(input.data(), tokens, cols);
        EXPECT_EQ(acts.values, expected.values);
        EXPECT_EQ(acts.lowScales, expected.lowScales);
        EXPECT_EQ(acts.highScales, expected.highScales);
        for (size_t i = 0; i < acts.sums.size(); ++i) {
            EXPECT_NEAR(acts.sums[i], expected.sums[i], 1e-4f) << "group " << i;
            EXPECT_NEAR(acts.residuals[i], expected.residuals[i], 1e-3f) << "group " << i;
        }
    }
    setActiveIsa(defaultIsa());
}

// A decoding step's kernel on every path against the scalar one, which sums the same integer
// products: widths of whole blocks of eight groups, of part blocks of every size (paired and an
// unpaired last group), every row count up to two of the vector kernels' units of rows and every
// split of the rows that the pool can make, f16 and bf16 halves.
TEST(QuantizedMatmulOneToken, EveryPathMatchesTheScalarKernel)
{
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (const int groups : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 18, 23, 35, 108}) {
        for (const int rows : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
            const int cols = groups * kGroupSize;
            const HalfType half = (groups + rows) % 2 ? HalfType::F16 : HalfType::BF16;
            std::vector<float> weights(size_t(rows) * cols), input(static_cast<size_t>(cols));
            for (float& w : weights)
                w = normal(random) * 0.1f;
            for (float& x : input)
                x = normal(random);
            const auto q = wyvra::testing::quantize4Bit(weights, rows, cols, half);
            const QuantizedMatrix matrix{q.packed.data(), q.scales.data(), q.biases.data(),
                                         half == HalfType::BF16 ? HalfFormat::BF16 : HalfFormat::F16, rows, cols};
            setActiveIsa(Isa::Scalar);
            QuantizedActivations acts;
            acts.quantize(input.data(), 1, cols);
            std::vector<float> expected(static_cast<size_t>(rows));
            quantizedMatmul(matrix, acts, expected.data(), rows, 0, rows);
            // The float sums may differ in order only: a bound from the terms' magnitudes.
            double magnitude = 0;
            for (float x : input)
                magnitude += std::fabs(x);
            for (Isa isa : {Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni}) {
                if (!isaAvailable(isa))
                    continue;
                setActiveIsa(isa);
                for (int split = 0; split <= rows; ++split) {
                    SCOPED_TRACE(std::string(isaName(isa)) + ", " + std::to_string(rows) + " × " + std::to_string(cols)
                                 + ", rows split at " + std::to_string(split));
                    std::vector<float> y(static_cast<size_t>(rows), NAN);
                    quantizedMatmul(matrix, acts, y.data(), rows, 0, split);
                    quantizedMatmul(matrix, acts, y.data(), rows, split, rows);
                    for (int r = 0; r < rows; ++r)
                        ASSERT_NEAR(y[size_t(r)], expected[size_t(r)], 1e-5 * magnitude) << "row " << r;
                }
            }
        }
    }
    setActiveIsa(defaultIsa());
}

INSTANTIATE_TEST_SUITE_P(Shapes, QuantizedMatmulTest,
                         ::testing::Values(Shape{5, 64, 1, HalfType::BF16},     // one group
                                           Shape{37, 1152, 1, HalfType::BF16},  // 18 groups: vector tail
                                           Shape{16, 1024, 11, HalfType::F16},  // token blocks and remainder
                                           Shape{9, 320, 8, HalfType::BF16},    // an unpaired last group
                                           Shape{7, 2240, 9, HalfType::F16},    // 35 groups: a part block
                                           // Enough tokens for the panel kernel: panels of 32 rows cut
                                           // by the split, token blocks and their remainders.
                                           Shape{45, 320, 13, HalfType::BF16},
                                           Shape{70, 1152, 20, HalfType::F16},
                                           Shape{12, 2240, 12, HalfType::BF16}));

TEST(QuantizedMatrix, DequantizesLowestNibbleFirst)
{
    // Row of 64: value i % 16 at column i, scale 0.5, bias -1.
    std::vector<uint32_t> packed(8, 0);
    for (int col = 0; col < 64; ++col)
        packed[col / 8] |= uint32_t(col % 16) << (4 * (col % 8));
    const uint16_t scale = wyvra::testing::toHalf(0.5f, HalfType::BF16);
    const uint16_t bias = wyvra::testing::toHalf(-1.f, HalfType::BF16);
    QuantizedMatrix matrix{packed.data(), &scale, &bias, HalfFormat::BF16, 1, 64};
    std::vector<float> row(64);
    matrix.dequantizeRow(0, row.data());
    for (int col = 0; col < 64; ++col)
        EXPECT_FLOAT_EQ(row[col], 0.5f * float(col % 16) - 1.f) << col;
}

} // namespace
