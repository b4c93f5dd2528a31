#pragma once

#include "llm/diffusion/ModelFolder.h"
#include "llm/diffusion/UNetBlocks.h"

#include <memory>
#include <string>
#include <vector>

namespace wyvra::llm::diffusion {

struct UNetConfig {
    int inChannels = 4, outChannels = 4;
    std::vector<int> blockChannels;  // per resolution
    std::vector<bool> downAttention; // per resolution: CrossAttnDownBlock2D, else DownBlock2D
    int layersPerBlock = 2;
    int contextWidth = 768;
    int heads = 8; // the config's attention_head_dim, which Stable Diffusion 1.x uses as the head count
    int groups = 32;
    float normEpsilon = 1e-5f;
    int sampleSize = 64;

    // Reads unet/config.json; throws ModelFileError for an architecture this runtime does not run.
    static UNetConfig fromFolder(const std::string& folder);
};

// Stable Diffusion 1.x's conditional UNet: the step's sinusoidal embedding, down blocks of residual
// blocks (and spatial transformers) with stride-2 downsampling, the middle block, up blocks that
// take the down path's maps back channel by channel, and the output convolution.
class UNet {
public:
    static std::unique_ptr<UNet> load(const std::string& folder, ThreadPool& pool);
    ~UNet();

    const UNetConfig& config() const { return m_config; }
    int64_t weightBytes() const;

    // The predicted noise for a batch of latents (batch × H × W × inChannels, pixel-major) at the
    // step `timestep`, each image conditioned on its own context (batch × contextTokens × width).
    FeatureMap predict(const FeatureMap& latents, double timestep, const float* context, int64_t contextTokens);

private:
    struct Level {
        std::vector<ResnetBlock> resnets;
        std::vector<SpatialTransformer> attentions; // empty: none
        Conv2d sampler;                             // down- or upsampling
        bool hasSampler = false;
    };

    explicit UNet(ThreadPool& pool) : m_pool(pool) {}

    UNetConfig m_config;
    ThreadPool& m_pool;
    std::unique_ptr<TensorSet> m_set;
    Conv2d m_convIn, m_convOut;
    Dense m_time1, m_time2;
    std::vector<Level> m_down, m_up;
    ResnetBlock m_mid1, m_mid2;
    SpatialTransformer m_midAttention;
    GroupNorm m_normOut;
};

// The sinusoidal embedding of a step as the UNet takes it: cosines, then sines.
std::vector<float> timestepEmbedding(double timestep, int width);

} // namespace wyvra::llm::diffusion
