#include "llm/diffusion/ImagePipeline.h"

#include "llm/model/ModelFileError.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/runtime/ThreadPool.h"

#include <cmath>
#include <optional>
#include <random>

namespace wyvra::llm::diffusion {

ImagePipeline::~ImagePipeline() = default;

std::unique_ptr<ImagePipeline> ImagePipeline::load(const std::string& folder, const Options& options)
{
    std::unique_ptr<ImagePipeline> p(new ImagePipeline);
    p->m_portable = options.portable;
    p->m_pool = std::make_unique<ThreadPool>(options.portable ? 1 : options.threads > 0 ? options.threads : ThreadPool::defaultThreadCount());
    // The portable path's weights stay as the file has them: its plain kernels read them in place.
    std::optional<ScopedThreadIsa> plain;
    if (options.portable)
        plain.emplace(Isa::Scalar);
    p->m_tokenizer = ClipTokenizer::load(folder + "/tokenizer");
    p->m_textEncoder = ClipTextEncoder::load(folder + "/text_encoder", *p->m_pool);
    p->m_unet = UNet::load(folder + "/unet", *p->m_pool);
    p->m_vae = VaeDecoder::load(folder + "/vae", *p->m_pool);
    p->m_schedulerConfig = PndmScheduler::Config::fromFolder(folder + "/scheduler");
    if (p->m_unet->config().contextWidth != p->m_textEncoder->config().width)
        throw ModelFileError("the UNet's cross-attention does not take the text encoder's states");
    if (p->m_unet->config().inChannels != p->m_vae->config().latentChannels
        || p->m_unet->config().outChannels != p->m_unet->config().inChannels)
        throw ModelFileError("the UNet's latents do not fit the decoder's");
    // The image is eight pixels a latent a side: 512 for Stable Diffusion 1.x, 768 for the larger
    // conversions. Anything bigger is refused here, before a run would allocate its feature maps
    // (a VAE map of 8,192 pixels a side alone is 34 GB).
    if (int64_t(p->m_unet->config().sampleSize) * 8 > kLargestImageSide)
        throw ModelFileError("the UNet's sample_size of " + std::to_string(p->m_unet->config().sampleSize)
                             + " makes images of " + std::to_string(p->m_unet->config().sampleSize * 8)
                             + " pixels a side; images of at most " + std::to_string(kLargestImageSide) + " are made");
    if (p->m_tokenizer->vocabularySize() > p->m_textEncoder->config().vocabulary)
        throw ModelFileError("the tokenizer has ids the text encoder does not");
    return p;
}

int64_t ImagePipeline::weightBytes() const
{
    return m_textEncoder->weightBytes() + m_unet->weightBytes() + m_vae->weightBytes();
}

int ImagePipeline::threadCount() const { return m_pool->size(); }

std::vector<float> ImagePipeline::seedLatents(uint32_t seed, size_t count)
{
    // Box–Muller over the 64-bit Mersenne Twister: both fixed by the standard, so a seed gives the
    // same image on every build.
    std::mt19937_64 random(seed);
    auto uniform = [&] { return (double(random() >> 11) + 0.5) * 0x1.0p-53; };
    std::vector<float> values(count);
    for (size_t i = 0; i < count; i += 2) {
        const double radius = std::sqrt(-2.0 * std::log(uniform())), angle = 2.0 * M_PI * uniform();
        values[i] = float(radius * std::cos(angle));
        if (i + 1 < count)
            values[i + 1] = float(radius * std::sin(angle));
    }
    return values;
}

GeneratedImage ImagePipeline::generate(const ImageRequest& request, const Progress& progress)
{
    // One thread runs every loop inline, so the choice holds for all of the run's work.
    std::optional<ScopedThreadIsa> plain;
    if (m_portable)
        plain.emplace(Isa::Scalar);
    const int positions = m_textEncoder->config().positions;
    // The negative prompt's half first, as the guidance below reads them.
    std::vector<float> context = m_textEncoder->encode(m_tokenizer->encode(request.negativePrompt, positions));
    const std::vector<float> text = m_textEncoder->encode(m_tokenizer->encode(request.prompt, positions));
    context.insert(context.end(), text.begin(), text.end());

    const UNetConfig& u = m_unet->config();
    const int size = u.sampleSize, C = u.inChannels;
    const size_t count = size_t(size) * size * C;
    std::vector<float> sample = seedLatents(request.seed, count);
    PndmScheduler scheduler(m_schedulerConfig, request.steps);
    const int total = int(scheduler.timesteps().size());
    FeatureMap batch(2, size, size, C);
    std::vector<float> noise(count);
    for (int i = 0; i < total; ++i) {
        std::copy(sample.begin(), sample.end(), batch.data.begin());
        std::copy(sample.begin(), sample.end(), batch.data.begin() + int64_t(count));
        const FeatureMap predicted = m_unet->predict(batch, scheduler.timesteps()[size_t(i)], context.data(), positions);
        for (size_t j = 0; j < count; ++j) {
            const float unconditioned = predicted.data[j];
            noise[j] = unconditioned + request.guidance * (predicted.data[count + j] - unconditioned);
        }
        scheduler.step(noise, sample);
        if (progress && !progress(i + 1, total)) {
            releaseLargeBuffers();
            return {};
        }
    }
    // The decoder's maps have other sizes than the UNet's.
    releaseLargeBuffers();
    FeatureMap latents(1, size, size, C);
    latents.data.assign(sample.begin(), sample.end());
    FeatureMap image = m_vae->decode(latents);
    GeneratedImage result{image.width, image.height, VaeDecoder::toRgb(image, 0)};
    image = FeatureMap();
    releaseLargeBuffers();
    return result;
}

} // namespace wyvra::llm::diffusion
