/*
 * Reads and checks the UNet's configuration, loads its weights level by level and predicts the
 * noise in a batch of latents. load() lays out the down, middle and up levels with channel counts
 * that predict() relies on. predict() pushes a map after the first convolution, each down residual
 * layer and each downsampler, and the up path pops them in reverse, so both sides must agree in
 * number and width. Equal images run as one until the first cross-attention splits them.
 */
#include "llm/diffusion/UNet.h"

#include "llm/diffusion/ModelFolder.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace wyvra::llm::diffusion {

// Anything predict() has no code for is turned away here, before weights are read. The group count
// is read ahead of the block list because every block's channels must divide by it.
UNetConfig UNetConfig::fromFolder(const std::string& folder)
{
    const std::string path = folder + "/config.json";
    const nlohmann::json root = readJsonFile(path);
    UNetConfig c;
    c.inChannels = requiredInt(root, "in_channels", 1, 64, path);
    c.outChannels = requiredInt(root, "out_channels", 1, 64, path);
    c.layersPerBlock = requiredInt(root, "layers_per_block", 1, 8, path);
    c.contextWidth = requiredInt(root, "cross_attention_dim", 1, 8192, path);
    c.groups = requiredInt(root, "norm_num_groups", 1, 1024, path);
    c.sampleSize = requiredInt(root, "sample_size", 1, 1024, path);
    // Some configurations give a list with a count per block. Testing the type first gives that
    // case its own message.
    const auto heads = root.find("attention_head_dim");
    if (heads == root.end() || !heads->is_number_integer())
        throw ModelFileError(path + ": \"attention_head_dim\" is not one head count for every block");
    c.heads = requiredInt(root, "attention_head_dim", 1, 256, path);
    if (auto eps = root.find("norm_eps"); eps != root.end()) {
        if (!eps->is_number() || !(eps->get<double>() > 0 && eps->get<double>() < 1))
            throw ModelFileError(path + "'s \"norm_eps\" is not a small positive number");
        c.normEpsilon = eps->get<float>();
    }
    const auto channels = root.find("block_out_channels");
    const auto down = root.find("down_block_types");
    const auto up = root.find("up_block_types");
    // Each lookup is compared with end() before it is used, so the order of these tests matters.
    if (channels == root.end() || !channels->is_array() || channels->empty() || channels->size() > 8
        || down == root.end() || !down->is_array() || down->size() != channels->size() || up == root.end()
        || !up->is_array() || up->size() != channels->size())
        throw ModelFileError(path + ": the block lists are missing or of different lengths");
    const size_t n = channels->size();
    for (size_t i = 0; i < n; ++i) {
        const auto& value = (*channels)[i];
        if (!value.is_number_integer() || value.get<int64_t>() < 1 || value.get<int64_t>() > 8192
            || value.get<int64_t>() % c.groups != 0)
            throw ModelFileError(path + ": a block's channels are not a whole number of groups");
        c.blockChannels.push_back(value.get<int>());
        const std::string downType = (*down)[i].is_string() ? (*down)[i].get<std::string>() : "";
        // The up list runs from the coarsest level to the finest, so down block i is paired with
        // up block n - 1 - i: of four, the first with the last. Both must have attention or both
        // lack it, since one flag per level steers the loading of both.
        const std::string upType = (*up)[n - 1 - i].is_string() ? (*up)[n - 1 - i].get<std::string>() : "";
        const bool attention = downType == "CrossAttnDownBlock2D";
        if ((!attention && downType != "DownBlock2D")
            || upType != (attention ? "CrossAttnUpBlock2D" : "UpBlock2D"))
            throw ModelFileError(path + ": the blocks " + downType + " and " + upType + " are not a pair this runtime runs");
        c.downAttention.push_back(attention);
    }
    for (const char* key : {"mid_block_type"})
        if (auto it = root.find(key); it != root.end() && *it != "UNetMidBlock2DCrossAttn")
            throw ModelFileError(path + ": the middle block is not one this runtime runs");
    // The last two conditions match timestepEmbedding(), which puts cosines first and divides by
    // half the width without a shift.
    if (root.value("use_linear_projection", false) || root.value("class_embed_type", nlohmann::json()).is_string()
        || !root.value("flip_sin_to_cos", true) || root.value("freq_shift", 0) != 0)
        throw ModelFileError(path + ": a variant of the UNet this runtime does not run");
    return c;
}

// The frequencies fall geometrically from 1 towards 1/10000. At width 320, entry 0 is cos(t),
// entry 160 is sin(t), and entry 80 is the cosine of t / 100. An odd width leaves its last entry
// 0.
std::vector<float> timestepEmbedding(double timestep, int width)
{
    const int half = width / 2;
    std::vector<float> out(size_t(width), 0.f);
    for (int i = 0; i < half; ++i) {
        const double angle = timestep * std::exp(-std::log(10000.0) * i / half);
        out[size_t(i)] = float(std::cos(angle));
        out[size_t(half + i)] = float(std::sin(angle));
    }
    return out;
}

UNet::~UNet() = default;

int64_t UNet::weightBytes() const { return m_set->bytes(); }

// The UNet keeps the tensor set for its whole life, because the matrices of the layers point into
// the files it maps.
std::unique_ptr<UNet> UNet::load(const std::string& folder, ThreadPool& pool)
{
    std::unique_ptr<UNet> u(new UNet(pool));
    u->m_config = UNetConfig::fromFolder(folder);
    const UNetConfig& c = u->m_config;
    u->m_set = std::make_unique<TensorSet>(folder);
    const TensorSet& s = *u->m_set;
    const std::vector<int>& ch = c.blockChannels;
    const int n = int(ch.size()), timeWidth = 4 * ch[0];
    // Conv2d::load takes the input count before the output count, Dense::load the other way round.
    u->m_convIn = Conv2d::load(s, "conv_in", c.inChannels, ch[0], 3);
    u->m_time1 = Dense::load(s, "time_embedding.linear_1", timeWidth, ch[0], true);
    u->m_time2 = Dense::load(s, "time_embedding.linear_2", timeWidth, timeWidth, true);
    auto resnet = [&](const std::string& prefix, int in, int out) {
        return ResnetBlock::load(s, prefix, in, out, timeWidth, c.groups, c.normEpsilon);
    };
    auto transformer = [&](const std::string& prefix, int channels) {
        return SpatialTransformer::load(s, prefix, channels, c.contextWidth, c.heads, c.groups);
    };
    for (int i = 0; i < n; ++i) {
        const std::string p = "down_blocks." + std::to_string(i) + ".";
        Level level;
        for (int j = 0; j < c.layersPerBlock; ++j) {
            // A level's first block widens from the level before, the others keep the width. With
            // channels 320, 640, 1280, 1280, level 1 goes 320 to 640, then 640 to 640.
            level.resnets.push_back(resnet(p + "resnets." + std::to_string(j), j == 0 ? ch[std::max(i - 1, 0)] : ch[i], ch[i]));
            if (c.downAttention[i])
                level.attentions.push_back(transformer(p + "attentions." + std::to_string(j), ch[i]));
        }
        // The last level does not shrink the map, so n levels halve it n - 1 times.
        level.hasSampler = i + 1 < n;
        if (level.hasSampler)
            level.sampler = Conv2d::load(s, p + "downsamplers.0.conv", ch[i], ch[i], 3, 2);
        u->m_down.push_back(std::move(level));
    }
    u->m_mid1 = resnet("mid_block.resnets.0", ch[n - 1], ch[n - 1]);
    u->m_midAttention = transformer("mid_block.attentions.0", ch[n - 1]);
    u->m_mid2 = resnet("mid_block.resnets.1", ch[n - 1], ch[n - 1]);
    for (int i = 0; i < n; ++i) {
        // Up block i works at the resolution of down block n - 1 - i.
        const int output = ch[n - 1 - i], previous = ch[n - 1 - std::max(i - 1, 0)], input = ch[std::max(n - 2 - i, 0)];
        const std::string p = "up_blocks." + std::to_string(i) + ".";
        Level level;
        for (int j = 0; j <= c.layersPerBlock; ++j) {
            // An up level has one block more than its down level, and the last one takes the map
            // that entered that down level. With channels 320, 640, 1280, 1280, up block 2 has
            // output 640, previous 1280 and input 320, so its blocks take 1280 + 640, 640 + 640
            // and 640 + 320 channels.
            const int skip = j == c.layersPerBlock ? input : output;
            level.resnets.push_back(resnet(p + "resnets." + std::to_string(j), (j == 0 ? previous : output) + skip, output));
            if (c.downAttention[n - 1 - i])
                level.attentions.push_back(transformer(p + "attentions." + std::to_string(j), output));
        }
        level.hasSampler = i + 1 < n;
        if (level.hasSampler)
            level.sampler = Conv2d::load(s, p + "upsamplers.0.conv", output, output, 3);
        u->m_up.push_back(std::move(level));
    }
    u->m_normOut = GroupNorm::load(s, "conv_norm_out", ch[0], c.groups, c.normEpsilon);
    u->m_convOut = Conv2d::load(s, "conv_out", ch[0], c.outChannels, 3);
    return u;
}

// The context must hold one prompt per image of the batch, even when the images are equal.
FeatureMap UNet::predict(const FeatureMap& latents, double timestep, const float* context, int64_t contextTokens)
{
    const UNetConfig& c = m_config;
    const int n = int(c.blockChannels.size());
    // Each side must halve evenly n - 1 times, a multiple of 8 for four levels. Otherwise a
    // doubled map would not match the size of its skip.
    if (latents.channels != c.inChannels || latents.height % (1 << (n - 1)) != 0 || latents.width % (1 << (n - 1)) != 0)
        throw std::invalid_argument("the latents do not fit the UNet");
    // The step's embedding, the same for every image, through SiLU as every residual block takes it.
    const std::vector<float> sinusoid = timestepEmbedding(timestep, c.blockChannels[0]);
    const int timeWidth = m_time1.weight.rows;
    std::vector<float> hidden(static_cast<size_t>(timeWidth)), embedded(static_cast<size_t>(timeWidth));
    m_time1.run(m_pool, 1, sinusoid.data(), hidden.data());
    for (float& v : hidden)
        v = silu(v);
    m_time2.run(m_pool, 1, hidden.data(), embedded.data());
    // One row per image, all alike. While a single image stands for the batch, the residual blocks
    // read just the first row.
    std::vector<float> time(size_t(latents.batch) * timeWidth);
    for (int b = 0; b < latents.batch; ++b)
        for (int i = 0; i < timeWidth; ++i)
            time[size_t(b) * timeWidth + i] = silu(embedded[size_t(i)]);

    // Guidance asks for the same latents twice, with and without the prompt: until the first
    // cross-attention the images are the same, and that part runs for one of them.
    int copies = 1;
    const int64_t imageSize = int64_t(latents.data.size()) / std::max(1, latents.batch);
    if (latents.batch > 1) {
        copies = latents.batch;
        // Every image is compared with the first, and a single difference sends the whole batch
        // down the ordinary path.
        for (int b = 1; b < latents.batch && copies > 1; ++b)
            if (!std::equal(latents.data.begin(), latents.data.begin() + imageSize, latents.data.begin() + b * imageSize))
                copies = 1;
    }
    FeatureMap x;
    if (copies > 1) {
        FeatureMap first(1, latents.height, latents.width, latents.channels);
        std::copy_n(latents.data.begin(), imageSize, first.data.begin());
        x = m_convIn.run(m_pool, first);
    } else {
        x = m_convIn.run(m_pool, latents);
    }
    // The skips hold every image.
    std::vector<FeatureMap> skips;
    // Maps made while one image stands for all are repeated here, because the up path joins them
    // to maps of the full batch.
    auto keep = [&](const FeatureMap& map) { skips.push_back(copies > 1 ? repeated(map, copies) : map); };
    keep(x);
    for (const Level& level : m_down) {
        for (size_t j = 0; j < level.resnets.size(); ++j) {
            x = level.resnets[j].run(m_pool, x, time.data());
            if (!level.attentions.empty()) {
                x = level.attentions[j].run(m_pool, x, context, contextTokens, copies);
                // The first attention returns the full batch, so from here on nothing may be
                // repeated again.
                copies = 1;
            }
            keep(x);
        }
        if (level.hasSampler) {
            x = level.sampler.run(m_pool, x);
            // Four levels of two layers keep 1 + 8 + 3 = 12 maps, which the up path's four levels
            // of three blocks use up.
            keep(x);
        }
    }
    // Reached with one image when no down level has attention. The middle block needs the full
    // batch, as each image meets its own prompt there.
    if (copies > 1)
        x = repeated(x, copies);
    x = m_mid1.run(m_pool, x, time.data());
    x = m_midAttention.run(m_pool, x, context, contextTokens);
    x = m_mid2.run(m_pool, x, time.data());
    for (const Level& level : m_up) {
        for (size_t j = 0; j < level.resnets.size(); ++j) {
            // The latest map kept is the first one needed. Its channels go behind those of x, the
            // order the block's weights expect.
            x = concatChannels(m_pool, x, skips.back());
            skips.pop_back();
            x = level.resnets[j].run(m_pool, x, time.data());
            if (!level.attentions.empty())
                x = level.attentions[j].run(m_pool, x, context, contextTokens);
        }
        if (level.hasSampler)
            x = level.sampler.run(m_pool, x, nullptr, nullptr, {.doubled = true});
    }
    return m_convOut.run(m_pool, x, nullptr, nullptr, {&m_normOut, true});
}

} // namespace wyvra::llm::diffusion
