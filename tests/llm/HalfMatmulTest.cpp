/*
 * Runs halfMatmul over five matrix shapes, three weight formats and those of the scalar, AVX2 and
 * AVX-512 paths the machine offers, and compares the results with a plain double-precision sum.
 * Weights, inputs and biases are drawn once per shape; each format then makes its stored weights
 * and the float values they decode to, and the paths share both. The active path is state outside
 * the test, so it is saved first and put back at the end.
 */
#include "llm/kernels/HalfMatmul.h"
#include "llm/model/SafeTensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace wyvra::llm;

namespace {

// The kernels of every instruction set this machine has against a double-precision product of the
// same rounded weights: shapes whose rows, tokens and columns leave remainders for every block.
TEST(HalfMatmul, EveryPathMatchesTheExactProduct)
{
    struct Shape {
        int rows, cols, tokens, rowBegin, rowEnd;
    };
    const Shape shapes[] = {
        {7, 36, 4, 0, 7},      // a 3×3 convolution of four channels
        {13, 1100, 64, 2, 13}, // two column slices, a part of the rows
        {9, 2053, 11, 0, 9},   // three slices, the last one short
        {5, 40, 1, 0, 5},      // one token
        {16, 17, 70, 0, 16},   // past one chunk of tokens
    };
    const HalfMatrix::Format formats[] = {HalfMatrix::Format::F16, HalfMatrix::Format::BF16, HalfMatrix::Format::F32};
    const Isa saved = activeIsa();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.f, 1.f);
    for (const Shape& shape : shapes) {
        std::vector<float> weights(size_t(shape.rows) * shape.cols), x(size_t(shape.tokens) * (shape.cols + 3)), bias(shape.rows);
        for (float& w : weights)
            w = value(random);
        for (float& v : x)
            v = value(random);
        for (float& b : bias)
            b = value(random);
        // Tokens lie three floats further apart than they are long, and the gap holds random
        // values, so a kernel that stepped by the column count would give wrong sums.
        const int64_t xStride = shape.cols + 3;
        for (const HalfMatrix::Format format : formats) {
            std::vector<uint16_t> halves(weights.size());
            // F32 weights are used as they are, so this copy stays their reference; the loop
            // overwrites it for the two half formats.
            std::vector<float> exact(weights);
            for (size_t i = 0; i < weights.size(); ++i) {
                if (format == HalfMatrix::Format::F16) {
                    floatsToF16(&weights[i], &halves[i], 1);
                    exact[i] = f16ToFloat(halves[i]);
                } else if (format == HalfMatrix::Format::BF16) {
                    uint32_t bits;
                    std::memcpy(&bits, &weights[i], 4);
                    // Keeps the upper 16 bits, which cuts the fraction instead of rounding it:
                    // 0.1f is 0x3DCCCCCD, stored as 0x3DCC, which reads back as 0.099609375.
                    // Decoding it again keeps that loss out of the comparison.
                    halves[i] = uint16_t(bits >> 16);
                    exact[i] = bf16ToFloat(halves[i]);
                }
            }
            HalfMatrix matrix;
            matrix.format = format;
            matrix.data = format == HalfMatrix::Format::F32 ? static_cast<const void*>(weights.data()) : halves.data();
            matrix.rows = shape.rows;
            matrix.cols = shape.cols;
            for (const Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
                if (!isaAvailable(isa))
                    continue;
                setActiveIsa(isa);
                std::vector<float> y(size_t(shape.tokens) * (shape.rows + 1), -7.f);
                halfMatmul(matrix, x.data(), xStride, shape.tokens, bias.data(), y.data(), shape.rows + 1, shape.rowBegin,
                           shape.rowEnd);
                for (int t = 0; t < shape.tokens; ++t)
                    for (int r = 0; r < shape.rows; ++r) {
                        const float got = y[size_t(t) * (shape.rows + 1) + r];
                        if (r < shape.rowBegin || r >= shape.rowEnd) {
                            EXPECT_EQ(got, -7.f) << "rows outside the range stay untouched";
                            continue;
                        }
                        double sum = bias[r];
                        for (int c = 0; c < shape.cols; ++c)
                            sum += double(exact[size_t(r) * shape.cols + c]) * x[size_t(t) * xStride + c];
                        // The allowance grows with the square root of the number of terms: 6e-4
                        // for 36 columns, about 3.3e-3 for 1100.
                        ASSERT_NEAR(got, sum, 1e-4 * std::sqrt(double(shape.cols)))
                            << isaName(isa) << " format " << int(format) << " " << shape.rows << "×" << shape.cols << " t" << t
                            << " r" << r;
                    }
            }
        }
    }
    setActiveIsa(saved);
}

} // namespace
