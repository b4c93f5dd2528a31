#pragma once

#include <cstdint>
#include <optional>

namespace wyvra::llm {

// The knobs of one generation; the defaults are the runtime's own.
struct GenerateParameters {
    int maxTokens = 256;
    float temperature = 0.6f;       // 0: always the most likely token
    float topP = 1.0f;              // 1: no nucleus cut
    std::optional<float> repetitionPenalty; // none: no penalty
    int repetitionContextSize = 20; // tokens the penalty looks back over, prompt included
    std::optional<uint64_t> seed;   // none: a fresh random seed
    int maxKVSize = 2048;           // tokens the cache keeps
    int prefillStepSize = 512;
};

} // namespace wyvra::llm
