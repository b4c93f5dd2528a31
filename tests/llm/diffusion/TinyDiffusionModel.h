#pragma once

// Tiny Stable Diffusion 1.x model folders in the diffusers layout, written by the tests themselves:
// random weights of the real architecture with few channels.

#include "llm/diffusion/UNetBlocks.h"
#include "tests/support/ModelFiles.h"

#include <string>
#include <vector>

namespace wyvra::testing {

struct TinyDiffusionOptions {
    uint32_t seed = 11;
    HalfType dtype = HalfType::F16;
    // The text encoder.
    int textWidth = 32;
    int textHeads = 2;
    int textLayers = 2;
    int textIntermediate = 64;
    int textPositions = 16;
    std::string textActivation = "quick_gelu";
    // The UNet: two resolutions, the first with transformers.
    std::vector<int> unetChannels = {16, 32};
    int unetLayers = 2;
    int unetHeads = 2;
    int unetGroups = 4;
    int latentSize = 8;
    // The VAE: four resolutions, so 8×8 latents make a 64×64 image.
    std::vector<int> vaeChannels = {8, 8, 16, 16};
    int vaeLayers = 1;
    int vaeGroups = 4;
    bool vaeOlderAttentionNames = false; // query, key, value, proj_attn
};

// The CLIP tokenizer's vocab.json and merges.txt in `folder`: ids 0 to 255 are the bytes, 256 to
// 511 the bytes ending a word, then the merges' results ("hello</w>", "cat</w>", "and</w>",
// "the</w>" among them), then "<|startoftext|>" and "<|endoftext|>".
void writeTinyClipTokenizer(const std::string& folder);
// config.json and model.safetensors of a text encoder in `folder`.
void writeTinyClipTextEncoder(const std::string& folder, const TinyDiffusionOptions& options = {});

// config.json and diffusion_pytorch_model.safetensors of a UNet in `folder`, its cross-attention
// over the text encoder's width.
void writeTinyUNet(const std::string& folder, const TinyDiffusionOptions& options = {});

// Largest difference over the reference's standard deviation.
float relativeError(const float* ours, const float* reference, size_t count);
// Standard normal values, the same for the same seed.
std::vector<float> normals(size_t count, uint32_t seed);

// config.json and diffusion_pytorch_model.safetensors of an autoencoder (its decoder and the
// convolution before it) in `folder`.
void writeTinyVae(const std::string& folder, const TinyDiffusionOptions& options = {});

// Maps in NumPy's channel-major order and back.
std::vector<float> toPlanar(const wyvra::llm::diffusion::FeatureMap& map);
wyvra::llm::diffusion::FeatureMap fromPlanar(const std::vector<float>& planar, int batch, int channels, int height,
                                             int width);

// Stable Diffusion 1.x's scheduler_config.json in `folder`.
void writeTinyScheduler(const std::string& folder);

// A whole model folder: tokenizer/, text_encoder/, unet/, vae/ and scheduler/.
void writeTinyDiffusionModel(const std::string& folder, const TinyDiffusionOptions& options = {});

// A little-endian float32 .npy file, as NumPy reads it.
void writeNpy(const std::string& path, const std::vector<int64_t>& shape, const std::vector<float>& values);

} // namespace wyvra::testing
