/*
 * Writes tiny diffusion models with random weights, in the folder layout and tensor names of the
 * diffusers library, and holds the helpers that tests use to swap arrays with the Python reference
 * and compare results. Each network's writer seeds its own generator, draws the tensors one after
 * another, saves them and then writes a config.json describing the same shapes. The order of the
 * draws is therefore part of the result: moving or adding a tensor changes the weights after it.
 * The parts also depend on one another, as the text encoder's vocabulary size follows the
 * tokenizer and the UNet's cross attention takes the text encoder's width.
 */
#include "tests/llm/diffusion/TinyDiffusionModel.h"

#include "llm/tokenizer/ByteLevel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace wyvra::testing {

// Numbers the tokens in the order they are made: 0 to 255 for the bytes, 256 to 511 for the bytes
// that end a word, 512 to 523 for the 12 merges, then 524 for the start token and 525 for the end
// token. The encoder's writer and several tests count on these numbers.
void writeTinyClipTokenizer(const std::string& folder)
{
    namespace byteLevel = wyvra::llm::byteLevel;
    nlohmann::json ids = nlohmann::json::object();
    int next = 0;
    // Bytes go by their byte-level characters because JSON text must be UTF-8: dump() throws on a
    // lone byte such as 0xff.
    for (int byte = 0; byte < 256; ++byte)
        ids[byteLevel::charOfByte()[byte]] = next++;
    for (int byte = 0; byte < 256; ++byte)
        ids[byteLevel::charOfByte()[byte] + "</w>"] = next++;
    // Earlier merges win, and the parts of a merge must be bytes or the result of an earlier one.
    // "hello" goes from h e l l o</w> through he, ll and hell to hello</w>. In "cat" the pair c a
    // comes before a t</w>, giving cat</w>, while "mat" has no merge for m a and ends as m at</w>.
    const std::pair<const char*, const char*> merges[] = {
        {"h", "e"},    {"l", "l"},   {"he", "ll"}, {"hell", "o</w>"}, {"c", "a"},    {"ca", "t</w>"},
        {"a", "n"},    {"an", "d</w>"}, {"t", "h"}, {"th", "e</w>"},   {"o", "n"}, {"a", "t</w>"}};
    std::ofstream list(folder + "/merges.txt");
    list << "#version: 0.2\n";
    for (const auto& [left, right] : merges) {
        list << left << ' ' << right << '\n';
        // The merged token's name is its two parts joined, with </w> kept at the end where there
        // is one.
        ids[std::string(left) + right] = next++;
    }
    ids["<|startoftext|>"] = next++;
    ids["<|endoftext|>"] = next++;
    std::ofstream(folder + "/vocab.json") << ids.dump();
}

// Writes the weights and config of a text encoder whose vocabulary matches writeTinyClipTokenizer.
// The activation goes into the config alone and has no effect on the weights.
void writeTinyClipTextEncoder(const std::string& folder, const TinyDiffusionOptions& o)
{
    std::mt19937 random(o.seed);
    std::normal_distribution<float> normal(0.f, 1.f);
    // Draws count values spread around offset. The generator is shared by reference, so successive
    // calls continue one sequence.
    auto randoms = [&](size_t count, float scale, float offset = 0.f) {
        std::vector<float> v(count);
        for (float& x : v)
            x = offset + scale * normal(random);
        return v;
    };
    // 512 byte tokens, 12 merges and 2 special tokens make 526. A merge added to the tokenizer
    // must be counted here too.
    const int D = o.textWidth, F = o.textIntermediate, V = 512 + 12 + 2;
    SafeTensorsWriter w;
    // Rows are outputs and columns inputs. Dividing the spread by the square root of the inputs
    // keeps outputs about as large as inputs, whatever the width: 64 inputs give weights of about
    // 0.125.
    auto linear = [&](const std::string& prefix, int rows, int cols) {
        w.addHalf(prefix + ".weight", {rows, cols}, randoms(size_t(rows) * cols, 1.f / std::sqrt(float(cols))), o.dtype);
        w.addHalf(prefix + ".bias", {rows}, randoms(size_t(rows), 0.05f), o.dtype);
    };
    // The weight is drawn around 1 and the bias around 0, so a norm changes its normalized input
    // only slightly.
    auto norm = [&](const std::string& prefix) {
        w.addHalf(prefix + ".weight", {D}, randoms(size_t(D), 0.1f, 1.f), o.dtype);
        w.addHalf(prefix + ".bias", {D}, randoms(size_t(D), 0.05f), o.dtype);
    };
    const std::string base = "text_model.";
    w.addHalf(base + "embeddings.token_embedding.weight", {V, D}, randoms(size_t(V) * D, 0.5f), o.dtype);
    w.addHalf(base + "embeddings.position_embedding.weight", {o.textPositions, D},
              randoms(size_t(o.textPositions) * D, 0.2f), o.dtype);
    for (int i = 0; i < o.textLayers; ++i) {
        const std::string p = base + "encoder.layers." + std::to_string(i) + ".";
        norm(p + "layer_norm1");
        norm(p + "layer_norm2");
        for (const char* name : {"q_proj", "k_proj", "v_proj", "out_proj"})
            linear(p + "self_attn." + name, D, D);
        // fc1 widens from D to F and fc2 comes back, so that the result can be added to the
        // layer's input.
        linear(p + "mlp.fc1", F, D);
        linear(p + "mlp.fc2", D, F);
    }
    norm(base + "final_layer_norm");
    w.write(folder + "/model.safetensors");
    // These numbers must describe the tensors just written, since a loader takes the expected
    // shapes from them.
    const nlohmann::json config = {{"architectures", {"CLIPTextModel"}},
                                   {"vocab_size", V},
                                   {"hidden_size", D},
                                   {"intermediate_size", F},
                                   {"num_attention_heads", o.textHeads},
                                   {"num_hidden_layers", o.textLayers},
                                   {"max_position_embeddings", o.textPositions},
                                   {"layer_norm_eps", 1e-5},
                                   {"hidden_act", o.textActivation}};
    std::ofstream(folder + "/config.json") << config.dump(2);
}

// Returns the largest absolute difference divided by the standard deviation of the reference, so
// one limit suits data of different scale. With reference 1, 3 and ours 1, 3.1 the mean is 2, the
// mean square 5 and the deviation 1, which gives 0.1. The reference must not be empty or constant,
// as the divisor would then be zero.
float relativeError(const float* ours, const float* reference, size_t count)
{
    double diff = 0, sum = 0, squares = 0;
    for (size_t i = 0; i < count; ++i) {
        diff = std::max(diff, double(std::fabs(ours[i] - reference[i])));
        sum += reference[i];
        squares += double(reference[i]) * reference[i];
    }
    // The variance is the mean of the squares less the square of the mean, which takes a single
    // pass. The sums are doubles to limit the rounding in that subtraction.
    const double mean = sum / double(count);
    return float(diff / std::sqrt(squares / double(count) - mean * mean));
}

// The same seed gives the same values within one standard library. The standard fixes the output
// of mt19937 but not how normal_distribution uses it, so expected numbers should not be written
// into tests.
std::vector<float> normals(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<float> v(count);
    for (float& x : v)
        x = normal(random);
    return v;
}

// Reorders from channels last, as FeatureMap stores them, to channels first, as the reference's
// arrays have them. In an 8 by 8 map of 4 channels, channel 2 of pixel 5 moves from 5 * 4 + 2 = 22
// to 2 * 64 + 5 = 133.
std::vector<float> toPlanar(const wyvra::llm::diffusion::FeatureMap& map)
{
    std::vector<float> out(map.data.size());
    const int64_t P = map.pixels();
    for (int b = 0; b < map.batch; ++b)
        for (int c = 0; c < map.channels; ++c)
            for (int64_t p = 0; p < P; ++p)
                out[(size_t(b) * map.channels + c) * P + p] = map.data[(size_t(b) * P + p) * map.channels + c];
    return out;
}

// The inverse of toPlanar. planar must hold batch * channels * height * width values, which is not
// checked. The channels come second here but last in FeatureMap's constructor.
wyvra::llm::diffusion::FeatureMap fromPlanar(const std::vector<float>& planar, int batch, int channels, int height,
                                             int width)
{
    wyvra::llm::diffusion::FeatureMap map(batch, height, width, channels);
    const int64_t P = map.pixels();
    for (int b = 0; b < batch; ++b)
        for (int c = 0; c < channels; ++c)
            for (int64_t p = 0; p < P; ++p)
                map.data[(size_t(b) * P + p) * channels + c] = planar[(size_t(b) * channels + c) * P + p];
    return map;
}

// With skip_prk_steps the Runge-Kutta steps at the start are left out, which is why a run has one
// timestep more than the steps asked for.
void writeTinyScheduler(const std::string& folder)
{
    const nlohmann::json config = {{"_class_name", "PNDMScheduler"}, {"beta_start", 0.00085}, {"beta_end", 0.012},
                                   {"beta_schedule", "scaled_linear"}, {"num_train_timesteps", 1000},
                                   {"set_alpha_to_one", false}, {"skip_prk_steps", true}, {"steps_offset", 1}};
    std::ofstream(folder + "/scheduler_config.json") << config.dump(2);
}

// Writes all five parts into their subfolders. The networks get the same options, which keeps the
// text width, the latent size and the channel counts in agreement between them.
void writeTinyDiffusionModel(const std::string& folder, const TinyDiffusionOptions& options)
{
    // The folders come first because the writers below do not create them.
    for (const char* part : {"tokenizer", "text_encoder", "unet", "vae", "scheduler"})
        std::filesystem::create_directories(folder + "/" + part);
    writeTinyClipTokenizer(folder + "/tokenizer");
    writeTinyClipTextEncoder(folder + "/text_encoder", options);
    writeTinyUNet(folder + "/unet", options);
    writeTinyVae(folder + "/vae", options);
    writeTinyScheduler(folder + "/scheduler");
}

// Writes a version 1.0 .npy file of 32-bit floats in C order. The product of shape must equal the
// number of values, and the length and data are copied from memory as they are, so the host has to
// be little-endian to match '<f4'.
void writeNpy(const std::string& path, const std::vector<int64_t>& shape, const std::vector<float>& values)
{
    std::string dims;
    // The comma after each size matters for a single dimension: "(64, )" is a Python tuple, while
    // "(64)" would be a plain number.
    for (int64_t d : shape)
        dims += std::to_string(d) + ", ";
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + dims + "), }";
    // Pads with spaces so that the 10 bytes before the header, the header and its closing newline
    // end on a multiple of 64. For shape {64} the header has 59 characters: 69 % 64 is 5, so 58
    // spaces and the newline follow and the data starts at byte 128.
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::ofstream out(path, std::ios::binary);
    // Six bytes of magic and two of version. The count is explicit because the last byte is zero.
    out.write("\x93NUMPY\x01\x00", 8);
    const uint16_t length = uint16_t(header.size());
    out.write(reinterpret_cast<const char*>(&length), 2);
    out << header;
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

// Writes a small UNet whose levels follow unetChannels: down through the list, a middle block,
// then up through it in reverse. Apart from the first and last convolutions, the input widths
// follow from what the earlier blocks put out, so a change to one block's width has to be carried
// into the next.
void writeTinyUNet(const std::string& folder, const TinyDiffusionOptions& o)
{
    // Another seed than the text encoder's, so the two networks do not share a sequence of
    // weights.
    std::mt19937 random(o.seed + 1);
    std::normal_distribution<float> normal(0.f, 1.f);
    auto randoms = [&](size_t count, float scale, float offset = 0.f) {
        std::vector<float> v(count);
        for (float& x : v)
            x = offset + scale * normal(random);
        return v;
    };
    SafeTensorsWriter w;
    // Takes out before in, like the shape it writes, whereas conv below takes in before out.
    // Swapped arguments would go unnoticed wherever the two are equal.
    auto dense = [&](const std::string& prefix, int out, int in, bool bias) {
        w.addHalf(prefix + ".weight", {out, in}, randoms(size_t(out) * in, 1.f / std::sqrt(float(in))), o.dtype);
        if (bias)
            w.addHalf(prefix + ".bias", {out}, randoms(size_t(out), 0.05f), o.dtype);
    };
    auto conv = [&](const std::string& prefix, int in, int out, int k) {
        // An output sums in * k * k products, so that count sets the spread, as the column count
        // does for a dense layer.
        w.addHalf(prefix + ".weight", {out, in, k, k}, randoms(size_t(out) * in * k * k, 1.f / std::sqrt(float(in * k * k))),
                  o.dtype);
        w.addHalf(prefix + ".bias", {out}, randoms(size_t(out), 0.05f), o.dtype);
    };
    auto norm = [&](const std::string& prefix, int channels) {
        w.addHalf(prefix + ".weight", {channels}, randoms(size_t(channels), 0.1f, 1.f), o.dtype);
        w.addHalf(prefix + ".bias", {channels}, randoms(size_t(channels), 0.05f), o.dtype);
    };
    const std::vector<int>& ch = o.unetChannels;
    // The time embedding is four times as wide as the first level, and each resnet projects it to
    // its own output width.
    const int n = int(ch.size()), timeWidth = 4 * ch[0];
    auto resnet = [&](const std::string& p, int in, int out) {
        norm(p + ".norm1", in);
        conv(p + ".conv1", in, out, 3);
        dense(p + ".time_emb_proj", out, timeWidth, true);
        norm(p + ".norm2", out);
        conv(p + ".conv2", out, out, 3);
        // With equal widths the input can be added to the output directly; otherwise a 1 by 1
        // convolution has to match them first.
        if (in != out)
            conv(p + ".conv_shortcut", in, out, 1);
    };
    auto transformer = [&](const std::string& p, int c) {
        norm(p + ".norm", c);
        conv(p + ".proj_in", c, c, 1);
        conv(p + ".proj_out", c, c, 1);
        const std::string b = p + ".transformer_blocks.0.";
        for (const char* name : {"norm1", "norm2", "norm3"})
            norm(b + name, c);
        for (const char* attention : {"attn1", "attn2"}) {
            // attn1 attends to the image itself, so its keys and values come from c channels.
            // attn2 attends to the text, so its keys and values come from vectors of textWidth.
            const int context = std::string(attention) == "attn1" ? c : o.textWidth;
            dense(b + attention + ".to_q", c, c, false);
            dense(b + attention + ".to_k", c, context, false);
            dense(b + attention + ".to_v", c, context, false);
            dense(b + attention + ".to_out.0", c, c, true);
        }
        // The activation is gated: of the 8 * c outputs one half multiplies the other, which
        // leaves the 4 * c inputs of the next layer.
        dense(b + "ff.net.0.proj", 8 * c, c, true);
        dense(b + "ff.net.2", c, 4 * c, true);
    };
    conv("conv_in", 4, ch[0], 3);
    dense("time_embedding.linear_1", timeWidth, ch[0], true);
    dense("time_embedding.linear_2", timeWidth, timeWidth, true);
    nlohmann::json downTypes = nlohmann::json::array(), upTypes = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        // The deepest level has no attention.
        const bool attention = i + 1 < n;
        downTypes.push_back(attention ? "CrossAttnDownBlock2D" : "DownBlock2D");
        // Inserting at the front builds the up list in reverse. Two levels give down types
        // CrossAttnDownBlock2D, DownBlock2D and up types UpBlock2D, CrossAttnUpBlock2D.
        upTypes.insert(upTypes.begin(), attention ? "CrossAttnUpBlock2D" : "UpBlock2D");
        const std::string p = "down_blocks." + std::to_string(i) + ".";
        for (int j = 0; j < o.unetLayers; ++j) {
            // The first resnet of a level takes the width of the level above. Level 0 has none,
            // and max() gives it ch[0], the output of conv_in.
            resnet(p + "resnets." + std::to_string(j), j == 0 ? ch[std::max(i - 1, 0)] : ch[i], ch[i]);
            if (attention)
                transformer(p + "attentions." + std::to_string(j), ch[i]);
        }
        if (i + 1 < n)
            conv(p + "downsamplers.0.conv", ch[i], ch[i], 3);
    }
    resnet("mid_block.resnets.0", ch[n - 1], ch[n - 1]);
    transformer("mid_block.attentions.0", ch[n - 1]);
    resnet("mid_block.resnets.1", ch[n - 1], ch[n - 1]);
    for (int i = 0; i < n; ++i) {
        // previous is the width arriving from the block before, and input the width of the next
        // level up, whose skip the last resnet takes. For channels {32, 64} block 0 has output 64,
        // previous 64, input 32, and block 1 has 32, 64, 32.
        const int output = ch[n - 1 - i], previous = ch[n - 1 - std::max(i - 1, 0)], input = ch[std::max(n - 2 - i, 0)];
        // True for i > 0: the first up block mirrors the deepest down block, which has no
        // attention.
        const bool attention = n - 1 - i + 1 < n;
        const std::string p = "up_blocks." + std::to_string(i) + ".";
        // One resnet more than on the way down, because the outputs of conv_in and of the
        // downsamplers are skips too.
        for (int j = 0; j <= o.unetLayers; ++j) {
            // The input is the running width plus the width of the skip joined to it. With
            // channels {32, 64} and one layer the four resnets take 64 + 64, 64 + 32, 64 + 32 and
            // 32 + 32, using up the skips 64, 32, 32, 32 in the reverse of the order they were
            // made.
            resnet(p + "resnets." + std::to_string(j), (j == 0 ? previous : output) + (j == o.unetLayers ? input : output),
                   output);
            if (attention)
                transformer(p + "attentions." + std::to_string(j), output);
        }
        // The last block is already at full size, so there is one upsampler for each downsampler.
        if (i + 1 < n)
            conv(p + "upsamplers.0.conv", output, output, 3);
    }
    norm("conv_norm_out", ch[0]);
    conv("conv_out", ch[0], 4, 3);
    w.write(folder + "/diffusion_pytorch_model.safetensors");
    const nlohmann::json config = {{"_class_name", "UNet2DConditionModel"},
                                   {"in_channels", 4},
                                   {"out_channels", 4},
                                   {"block_out_channels", ch},
                                   {"down_block_types", downTypes},
                                   {"up_block_types", upTypes},
                                   {"layers_per_block", o.unetLayers},
                                   {"cross_attention_dim", o.textWidth},
                                   {"attention_head_dim", o.unetHeads},
                                   {"norm_num_groups", o.unetGroups},
                                   {"norm_eps", 1e-5},
                                   {"sample_size", o.latentSize},
                                   {"flip_sin_to_cos", true},
                                   {"freq_shift", 0}};
    std::ofstream(folder + "/config.json") << config.dump(2);
}

// Writes the decoding half of a VAE, from 4 latent channels to 3 colours; no encoder tensors are
// included. Its resnets differ from the UNet's in having no time projection.
void writeTinyVae(const std::string& folder, const TinyDiffusionOptions& o)
{
    std::mt19937 random(o.seed + 2);
    std::normal_distribution<float> normal(0.f, 1.f);
    auto randoms = [&](size_t count, float scale, float offset = 0.f) {
        std::vector<float> v(count);
        for (float& x : v)
            x = offset + scale * normal(random);
        return v;
    };
    SafeTensorsWriter w;
    auto dense = [&](const std::string& prefix, int out, int in) {
        w.addHalf(prefix + ".weight", {out, in}, randoms(size_t(out) * in, 1.f / std::sqrt(float(in))), o.dtype);
        w.addHalf(prefix + ".bias", {out}, randoms(size_t(out), 0.05f), o.dtype);
    };
    auto conv = [&](const std::string& prefix, int in, int out, int k) {
        w.addHalf(prefix + ".weight", {out, in, k, k}, randoms(size_t(out) * in * k * k, 1.f / std::sqrt(float(in * k * k))),
                  o.dtype);
        w.addHalf(prefix + ".bias", {out}, randoms(size_t(out), 0.05f), o.dtype);
    };
    auto norm = [&](const std::string& prefix, int channels) {
        w.addHalf(prefix + ".weight", {channels}, randoms(size_t(channels), 0.1f, 1.f), o.dtype);
        w.addHalf(prefix + ".bias", {channels}, randoms(size_t(channels), 0.05f), o.dtype);
    };
    auto resnet = [&](const std::string& p, int in, int out) {
        norm(p + ".norm1", in);
        conv(p + ".conv1", in, out, 3);
        norm(p + ".norm2", out);
        conv(p + ".conv2", out, out, 3);
        if (in != out)
            conv(p + ".conv_shortcut", in, out, 1);
    };
    const std::vector<int>& ch = o.vaeChannels;
    // The decoder runs through vaeChannels backwards, so it starts at the last and deepest width.
    const int n = int(ch.size()), top = ch[n - 1];
    conv("post_quant_conv", 4, 4, 1);
    conv("decoder.conv_in", 4, top, 3);
    resnet("decoder.mid_block.resnets.0", top, top);
    const std::string a = "decoder.mid_block.attentions.0.";
    norm(a + "group_norm", top);
    const char* names[4] = {"to_q", "to_k", "to_v", "to_out.0"};
    // Two naming schemes for the same four tensors, in the same order. The choice changes neither
    // shapes nor draws, so both kinds of file hold the same numbers.
    const char* older[4] = {"query", "key", "value", "proj_attn"};
    for (int i = 0; i < 4; ++i)
        dense(a + (o.vaeOlderAttentionNames ? older[i] : names[i]), top, top);
    resnet("decoder.mid_block.resnets.1", top, top);
    int previous = top;
    nlohmann::json types = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        const int output = ch[n - 1 - i];
        types.push_back("UpDecoderBlock2D");
        // vaeLayers + 1 resnets to a block. The first one changes from the previous block's width
        // to this one's, and gets a shortcut convolution if they differ.
        for (int j = 0; j <= o.vaeLayers; ++j)
            resnet("decoder.up_blocks." + std::to_string(i) + ".resnets." + std::to_string(j), j == 0 ? previous : output,
                   output);
        if (i + 1 < n)
            conv("decoder.up_blocks." + std::to_string(i) + ".upsamplers.0.conv", output, output, 3);
        previous = output;
    }
    norm("decoder.conv_norm_out", ch[0]);
    conv("decoder.conv_out", ch[0], 3, 3);
    w.write(folder + "/diffusion_pytorch_model.safetensors");
    // sample_size counts pixels here and latent cells in the UNet's config. The factor 8 stands
    // for three doublings, one for each upsampler, so it holds when vaeChannels has four entries.
    const nlohmann::json config = {{"_class_name", "AutoencoderKL"},
                                   {"in_channels", 3},
                                   {"out_channels", 3},
                                   {"latent_channels", 4},
                                   {"block_out_channels", ch},
                                   {"up_block_types", types},
                                   {"layers_per_block", o.vaeLayers},
                                   {"norm_num_groups", o.vaeGroups},
                                   {"scaling_factor", 0.18215},
                                   {"sample_size", 8 * o.latentSize}};
    std::ofstream(folder + "/config.json") << config.dump(2);
}

} // namespace wyvra::testing
