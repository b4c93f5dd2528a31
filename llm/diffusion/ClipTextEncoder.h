#pragma once

#include "llm/diffusion/ModelFolder.h"
#include "llm/kernels/HalfMatmul.h"
#include "llm/model/SafeTensors.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wyvra::llm {
class ThreadPool;
}

namespace wyvra::llm::diffusion {


struct ClipTextConfig {
    int vocabulary = 0;
    int width = 0;
    int intermediate = 0;
    int heads = 0;
    int layers = 0;
    int positions = 0;
    float normEpsilon = 1e-5f;
    bool quickGelu = true; // x·σ(1.702x); otherwise the exact GELU

    // Reads a text_encoder/config.json; throws ModelFileError for values out of range.
    static ClipTextConfig fromFolder(const std::string& folder);
};

// CLIP's text transformer, read in place from the folder's safetensors: token and learned position
// embeddings, pre-norm blocks with causal self-attention and a GELU feed-forward, and the final norm.
// Its output, one state per position, is what the UNet's cross-attention reads.
class ClipTextEncoder {
public:
    // Throws ModelFileError with a readable reason for missing, misshapen or damaged weights.
    static std::unique_ptr<ClipTextEncoder> load(const std::string& folder, ThreadPool& pool);
    ~ClipTextEncoder();

    const ClipTextConfig& config() const { return m_config; }
    int64_t weightBytes() const { return m_weightBytes; }

    // ids.size() × width states. Throws std::out_of_range for more ids than positions or an id
    // past the vocabulary.
    std::vector<float> encode(std::span<const int> ids);

private:
    struct Linear {
        HalfMatrix weight;
        std::vector<float> bias;
    };
    struct Norm {
        std::vector<float> weight, bias;
    };
    struct Block {
        Norm norm1, norm2;
        Linear query, key, value, out, fc1, fc2;
    };

    ClipTextEncoder(ThreadPool& pool) : m_pool(pool) {}
    void project(const Linear& linear, int tokens, const float* in, float* out);
    void layerNorm(const Norm& norm, int tokens, const float* in, float* out) const;

    ClipTextConfig m_config;
    ThreadPool& m_pool;
    std::vector<std::unique_ptr<TensorSet>> m_sets;
    HalfMatrix m_tokenEmbedding, m_positionEmbedding;
    std::vector<Block> m_blocks;
    Norm m_finalNorm;
    int64_t m_weightBytes = 0;
};

} // namespace wyvra::llm::diffusion
