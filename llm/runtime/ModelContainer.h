#pragma once

#include "llm/model/Transformer.h"
#include "llm/runtime/GenerateParameters.h"
#include "llm/runtime/ModelConfiguration.h"
#include "llm/runtime/TurnQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wyvra::llm {

enum class StopReason { EndToken, MaxTokens, Cancelled };

struct GenerationInfo {
    int promptTokens = 0;
    int generatedTokens = 0;
    double prefillSeconds = 0;
    double generateSeconds = 0;
    StopReason stop = StopReason::MaxTokens;
};

struct LoadOptions {
    int threads = 0; // 0: one per core
};

// A loaded model with what generation needs beside the weights. Generations run one at a time;
// a second caller waits until the first is done, in the order they came.
class ModelContainer {
public:
    // Reads the model folder; `progress` gets fractions up to 1. Throws std::runtime_error.
    static std::unique_ptr<ModelContainer> load(const std::string& folder, const ModelConfiguration& configuration,
                                                const LoadOptions& options = {},
                                                const std::function<void(double)>& progress = {});

    const ModelConfiguration& configuration() const { return m_configuration; }
    const std::string& folder() const { return m_folder; }
    Transformer& model() { return *m_model; }
    const std::vector<int>& endTokens() const { return m_endTokens; }
    void addEndToken(int token);

    // Generates after `prompt`. onToken gets each new token (end tokens are not passed on) and
    // returns false to stop; `cancelled` is checked between tokens and between prefill steps.
    GenerationInfo generate(std::span<const int> prompt, const GenerateParameters& parameters,
                            const std::function<bool(int token)>& onToken,
                            const std::atomic<bool>* cancelled = nullptr);

private:
    ModelContainer() = default;

    ModelConfiguration m_configuration;
    std::string m_folder;
    std::unique_ptr<Transformer> m_model;
    std::vector<int> m_endTokens;
    TurnQueue m_turns;
};

} // namespace wyvra::llm
