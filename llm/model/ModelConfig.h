#pragma once

#include <map>
#include <string>
#include <vector>

namespace wyvra::llm {

enum class Architecture { Llama, Qwen2, Phi3, Gemma3 };

enum class RopeScaling { None, Linear, Llama3, LongRope };

// What the forward pass needs from a model folder's config.json, for the four families we run.
struct ModelConfig {
    Architecture architecture = Architecture::Llama;
    std::string modelType;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    int rotaryDim = 0; // phi3 rotates only the first part of each head
    float normEps = 1e-5f;
    float ropeTheta = 10000.f;
    float localRopeTheta = 10000.f; // gemma3's sliding-window layers
    RopeScaling ropeScaling = RopeScaling::None;
    float ropeFactor = 1.f;
    float lowFreqFactor = 1.f;
    float highFreqFactor = 4.f;
    int originalMaxPositions = 0;
    int maxPositions = 0;
    std::vector<float> shortFactor, longFactor;
    float attentionScale = 0.f; // multiplies q·k
    bool geluTanh = false;      // gemma: gelu with the tanh approximation, else SiLU
    int slidingWindow = 0;
    std::vector<bool> slidingLayers; // per layer: attends only within the window
    float finalSoftcap = 0.f;
    float attentionSoftcap = 0.f;
    std::vector<int> eosTokenIds;
    int quantBits = 0;
    int quantGroupSize = 0;

    bool isSliding(int layer) const { return layer < int(slidingLayers.size()) && slidingLayers[layer]; }

    // Throws ModelFileError naming what is unsupported, missing or out of range: every number is
    // checked to be whole where it counts something and within a sane range before it is used.
    static ModelConfig fromJson(const std::string& jsonText);
    static ModelConfig fromFolder(const std::string& folder);
};

} // namespace wyvra::llm
