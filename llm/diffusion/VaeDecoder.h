#pragma once

#include "llm/diffusion/ModelFolder.h"
#include "llm/diffusion/UNetBlocks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wyvra::llm::diffusion {

struct VaeConfig {
    int latentChannels = 4, outChannels = 3;
    std::vector<int> blockChannels;
    int layersPerBlock = 2;
    int groups = 32;
    float scalingFactor = 0.18215f;

    // Reads vae/config.json; throws ModelFileError for an architecture this runtime does not run.
    static VaeConfig fromFolder(const std::string& folder);
};

// The autoencoder's decoder: latents back to pixels, eight times their size per side.
class VaeDecoder {
public:
    static std::unique_ptr<VaeDecoder> load(const std::string& folder, ThreadPool& pool);
    ~VaeDecoder();

    const VaeConfig& config() const { return m_config; }
    int64_t weightBytes() const { return m_set->bytes(); }

    // Latents as the sampler leaves them (the scaling undone here) to images with values about
    // −1 to 1, pixel-major.
    FeatureMap decode(const FeatureMap& latents);

    // One image of a decoded batch as 8-bit RGB rows.
    static std::vector<uint8_t> toRgb(const FeatureMap& images, int index);

private:
    struct Level {
        std::vector<ResnetBlock> resnets;
        Conv2d upsampler;
        bool hasUpsampler = false;
    };
    explicit VaeDecoder(ThreadPool& pool) : m_pool(pool) {}

    VaeConfig m_config;
    ThreadPool& m_pool;
    std::unique_ptr<TensorSet> m_set;
    Conv2d m_postQuant, m_convIn, m_convOut;
    ResnetBlock m_mid1, m_mid2;
    GroupNorm m_attentionNorm, m_normOut;
    Attention m_attention;
    std::vector<Level> m_up;
};

} // namespace wyvra::llm::diffusion
