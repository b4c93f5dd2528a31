#pragma once

#include "llm/diffusion/ClipTextEncoder.h"
#include "llm/diffusion/ClipTokenizer.h"
#include "llm/diffusion/PndmScheduler.h"
#include "llm/diffusion/UNet.h"
#include "llm/diffusion/VaeDecoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wyvra::llm {
class ThreadPool;
}

namespace wyvra::llm::diffusion {

struct ImageRequest {
    std::string prompt;
    std::string negativePrompt;
    int steps = 20;
    float guidance = 7.5f;
    uint32_t seed = 0;
};

// The largest side of an image the pipeline makes, in pixels.
inline constexpr int kLargestImageSide = 768;

struct GeneratedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // rows of 8-bit RGB
};

// Stable Diffusion 1.x text to image over a diffusers folder (tokenizer/, text_encoder/, unet/,
// vae/, scheduler/): the prompt and the negative prompt encoded, latents from the seed, the PLMS
// sampler with classifier-free guidance (both halves in one UNet batch), then the decoder. The
// image is the model's own size.
class ImagePipeline {
public:
    struct Options {
        int threads = 0; // 0: the runtime's default
        // The plain path: one thread and the scalar kernels, for machines where the fast one fails.
        bool portable = false;
    };
    // Throws ModelFileError naming what is wrong in the folder.
    static std::unique_ptr<ImagePipeline> load(const std::string& folder, const Options& options);
    ~ImagePipeline();

    // Called after each UNet step with the steps done and their total; returning false stops the run.
    using Progress = std::function<bool(int done, int total)>;
    // The image, or none (an empty image) when `progress` stopped the run.
    GeneratedImage generate(const ImageRequest& request, const Progress& progress = {});

    // The starting latents of a seed: standard normal values, the same on every machine.
    static std::vector<float> seedLatents(uint32_t seed, size_t count);

    int64_t weightBytes() const;
    int threadCount() const;
    bool isPortable() const { return m_portable; }

private:
    ImagePipeline() = default;

    std::unique_ptr<ThreadPool> m_pool;
    std::unique_ptr<ClipTokenizer> m_tokenizer;
    std::unique_ptr<ClipTextEncoder> m_textEncoder;
    std::unique_ptr<UNet> m_unet;
    std::unique_ptr<VaeDecoder> m_vae;
    PndmScheduler::Config m_schedulerConfig;
    bool m_portable = false;
};

} // namespace wyvra::llm::diffusion
