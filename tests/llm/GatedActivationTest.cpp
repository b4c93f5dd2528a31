#include "llm/kernels/GatedActivation.h"
#include "llm/kernels/KernelPath.h"
#include "llm/kernels/QuantizedMatmul.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using wyvra::llm::GateFunction;
using wyvra::llm::Isa;

double exactGate(double x, GateFunction function)
{
    if (function == GateFunction::GeluTanh)
        return 0.5 * x * (1 + std::tanh(std::sqrt(2 / M_PI) * (x + 0.044715 * x * x * x)));
    if (function == GateFunction::GeluErf)
        return 0.5 * x * std::erfc(-x / std::sqrt(2.0));
    return x / (1 + std::exp(-x));
}

} // namespace

// Each path against double precision, over the range activations reach and past it (where the
// exponential overflows or vanishes), with a length that leaves a part vector at the end.
TEST(GatedActivationTest, EveryPathMatchesTheExactFunction)
{
    std::vector<float> gate, up;
    for (float x = -120.f; x <= 120.f; x += 0.37f) {
        gate.push_back(x);
        up.push_back(1.f + 0.01f * float(gate.size() % 7));
    }
    for (float x : {0.f, -0.f, 1e-30f, -1e-30f, 88.7f, -88.7f, 1e30f, -1e30f})
        gate.push_back(x), up.push_back(2.f);
    ASSERT_NE(gate.size() % 16, 0u);

    // The exact GELU's erf is a polynomial within 1.5e-7 of it, which x/2 scales.
    for (GateFunction function : {GateFunction::Silu, GateFunction::GeluTanh, GateFunction::GeluErf}) {
        for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
            if (!wyvra::llm::isaAvailable(isa))
                continue;
            SCOPED_TRACE(wyvra::llm::isaName(isa));
            wyvra::llm::setActiveIsa(isa);
            std::vector<float> out(gate.size(), NAN);
            wyvra::llm::gatedActivation(gate.data(), up.data(), out.data(), int(gate.size()), function);
            for (size_t i = 0; i < gate.size(); ++i) {
                const double expected = exactGate(gate[i], function) * up[i];
                const double slack = function == GateFunction::GeluErf ? 1e-7 * std::max(1.0, std::fabs(double(gate[i]))) : 1e-7;
                ASSERT_NEAR(out[i], expected, 1e-5 * std::fabs(expected) + slack) << "at " << gate[i];
            }
        }
    }
    wyvra::llm::setActiveIsa(wyvra::llm::defaultIsa());
}
