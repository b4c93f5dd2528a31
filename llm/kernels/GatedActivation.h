#pragma once

namespace wyvra::llm {

// GeluErf: the exact GELU, x · Φ(x) through erf (the image model's GEGLU).
enum class GateFunction { Silu, GeluTanh, GeluErf };

// out[i] = f(gate[i]) · up[i], the feed-forward's gated activation, on the best instruction set.
void gatedActivation(const float* gate, const float* up, float* out, int n, GateFunction function);

} // namespace wyvra::llm
