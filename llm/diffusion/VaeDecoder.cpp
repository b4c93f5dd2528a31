/*
 * Builds the image decoder from a model folder and runs it. The checked config supplies the sizes
 * for every tensor loaded, and decode then takes a latent batch through the input convolutions, a
 * middle stage with attention, the up levels and the output convolution. toRgb turns one image of
 * that result into bytes. The constructor only stores the pool, so a decoder is usable only after
 * load has filled it, and the pool must outlive it because it is held by reference.
 */
#include "llm/diffusion/VaeDecoder.h"

#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace wyvra::llm::diffusion {

namespace {

constexpr float kVaeEpsilon = 1e-6f;

} // namespace

VaeConfig VaeConfig::fromFolder(const std::string& folder)
{
    const std::string path = folder + "/config.json";
    const nlohmann::json root = readJsonFile(path);
    VaeConfig c;
    c.latentChannels = requiredInt(root, "latent_channels", 1, 64, path);
    c.outChannels = requiredInt(root, "out_channels", 1, 4, path);
    c.layersPerBlock = requiredInt(root, "layers_per_block", 1, 8, path);
    c.groups = requiredInt(root, "norm_num_groups", 1, 1024, path);
    // Optional: without it the struct's default stays. The bounds matter because decode divides by
    // this value.
    if (auto scale = root.find("scaling_factor"); scale != root.end()) {
        if (!scale->is_number() || !(scale->get<double>() > 1e-6 && scale->get<double>() < 1e6))
            throw ModelFileError(path + "'s \"scaling_factor\" is out of range");
        c.scalingFactor = scale->get<float>();
    }
    const auto channels = root.find("block_out_channels");
    const auto up = root.find("up_block_types");
    // The loop below reads both lists with one index, and load takes the first and last channel
    // counts, so the lists must match in length and hold at least one entry.
    if (channels == root.end() || !channels->is_array() || channels->empty() || channels->size() > 8 || up == root.end()
        || !up->is_array() || up->size() != channels->size())
        throw ModelFileError(path + ": the block lists are missing or of different lengths");
    for (size_t i = 0; i < channels->size(); ++i) {
        const auto& value = (*channels)[i];
        // The type is tested before get reads the number, and groups is already at least 1, so the
        // remainder is defined. With 32 groups, 320 channels pass and 330 do not.
        if (!value.is_number_integer() || value.get<int64_t>() < 1 || value.get<int64_t>() > 8192
            || value.get<int64_t>() % c.groups != 0)
            throw ModelFileError(path + ": a block's channels are not a whole number of groups");
        if ((*up)[i] != "UpDecoderBlock2D")
            throw ModelFileError(path + ": an up block is not one this runtime runs");
        c.blockChannels.push_back(value.get<int>());
    }
    return c;
}

VaeDecoder::~VaeDecoder() = default;

std::unique_ptr<VaeDecoder> VaeDecoder::load(const std::string& folder, ThreadPool& pool)
{
    // The constructor is private, which puts it out of reach of std::make_unique.
    std::unique_ptr<VaeDecoder> v(new VaeDecoder(pool));
    v->m_config = VaeConfig::fromFolder(folder);
    const VaeConfig& c = v->m_config;
    v->m_set = std::make_unique<TensorSet>(folder);
    const TensorSet& s = *v->m_set;
    const std::vector<int>& ch = c.blockChannels;
    const int n = int(ch.size()), top = ch[n - 1];
    auto resnet = [&](const std::string& prefix, int in, int out) {
        return ResnetBlock::load(s, prefix, in, out, 0, c.groups, kVaeEpsilon);
    };
    v->m_postQuant = Conv2d::load(s, "post_quant_conv", c.latentChannels, c.latentChannels, 1);
    v->m_convIn = Conv2d::load(s, "decoder.conv_in", c.latentChannels, top, 3);
    v->m_mid1 = resnet("decoder.mid_block.resnets.0", top, top);
    v->m_mid2 = resnet("decoder.mid_block.resnets.1", top, top);
    const std::string attention = "decoder.mid_block.attentions.0";
    v->m_attentionNorm = GroupNorm::load(s, attention + ".group_norm", top, c.groups, kVaeEpsilon);
    static const char* const current[4] = {"to_q", "to_k", "to_v", "to_out.0"};
    static const char* const older[4] = {"query", "key", "value", "proj_attn"};
    // The same four tensors go by two sets of names; finding to_q.weight settles the choice for
    // all four.
    v->m_attention = Attention::load(s, attention, s.has(attention + ".to_q.weight") ? current : older, top, top, 1, true);
    int previous = top;
    for (int i = 0; i < n; ++i) {
        // Levels run from the last configured block to the first. Channels {128, 256, 512, 512}
        // give outputs 512, 512, 256, 128, and only a level's first resnet changes the width, such
        // as 512 to 256 in the third.
        const int output = ch[n - 1 - i];
        const std::string p = "decoder.up_blocks." + std::to_string(i) + ".";
        Level level;
        // The inclusive bound gives one resnet more than layersPerBlock: 2 makes 3.
        for (int j = 0; j <= c.layersPerBlock; ++j)
            level.resnets.push_back(resnet(p + "resnets." + std::to_string(j), j == 0 ? previous : output, output));
        // The last level keeps its size, so four levels double three times, eightfold per side.
        level.hasUpsampler = i + 1 < n;
        if (level.hasUpsampler)
            level.upsampler = Conv2d::load(s, p + "upsamplers.0.conv", output, output, 3);
        previous = output;
        v->m_up.push_back(std::move(level));
    }
    v->m_normOut = GroupNorm::load(s, "decoder.conv_norm_out", ch[0], c.groups, kVaeEpsilon);
    v->m_convOut = Conv2d::load(s, "decoder.conv_out", ch[0], c.outChannels, 3);
    return v;
}

FeatureMap VaeDecoder::decode(const FeatureMap& latents)
{
    if (latents.channels != m_config.latentChannels)
        throw std::invalid_argument("the latents do not fit the decoder");
    // Works on a copy, leaving the caller's latents unscaled.
    FeatureMap x = latents;
    for (float& value : x.data)
        value /= m_config.scalingFactor;
    x = m_postQuant.run(m_pool, x);
    x = m_convIn.run(m_pool, x);
    x = m_mid1.run(m_pool, x, nullptr);
    // The norm works in place, so it gets a copy: x itself is still needed as the residual the
    // attention output is added to.
    FeatureMap normed = x;
    m_attentionNorm.run(m_pool, normed, false);
    Floats attended(x.data.size());
    m_attention.run(m_pool, x.batch, x.pixels(), normed.data.data(), nullptr, 0, attended.data());
    addInPlace(m_pool, x.data.data(), attended.data(), int64_t(attended.size()));
    // Gives the copy's memory back before the up levels make larger maps.
    normed = FeatureMap();
    x = m_mid2.run(m_pool, x, nullptr);
    for (const Level& level : m_up) {
        for (const ResnetBlock& resnet : level.resnets)
            x = resnet.run(m_pool, x, nullptr);
        if (level.hasUpsampler)
            x = level.upsampler.run(m_pool, x, nullptr, nullptr, {.doubled = true});
    }
    return m_convOut.run(m_pool, x, nullptr, nullptr, {&m_normOut, true});
}

std::vector<uint8_t> VaeDecoder::toRgb(const FeatureMap& images, int index)
{
    const int64_t P = images.pixels();
    std::vector<uint8_t> rgb(size_t(P) * 3);
    // Images follow one another in the batch, channels interleaved per pixel; index must lie
    // within the batch. For 512 x 512 with three channels, image 1 starts at float 786432.
    const float* image = images.data.data() + int64_t(index) * P * images.channels;
    for (int64_t p = 0; p < P; ++p)
        for (int c = 0; c < 3; ++c) {
            // Maps -1 to 0, 0 to 128 and 1 to 255, clamping first so the result fits a byte.
            // Images with fewer than three channels repeat their last one, so a single channel
            // comes out grey; a fourth is ignored.
            const float v = std::clamp(image[p * images.channels + std::min(c, images.channels - 1)] / 2.f + 0.5f, 0.f, 1.f);
            rgb[size_t(p) * 3 + c] = uint8_t(std::lround(v * 255.f));
        }
    return rgb;
}

} // namespace wyvra::llm::diffusion
