#include "tests/support/SpeechModelFiles.h"

#include "llm/tokenizer/ByteLevel.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>

namespace wyvra::testing {

void writeTinySpeechTokenizer(const std::string& folder)
{
    namespace byteLevel = wyvra::llm::byteLevel;
    nlohmann::json ids = nlohmann::json::object();
    for (int byte = 0; byte < 256; ++byte)
        ids[byteLevel::charOfByte()[byte]] = byte;
    const std::pair<std::string, std::string> merges[] = {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {" ", "w"}};
    nlohmann::json mergeList = nlohmann::json::array();
    int next = 256;
    for (const auto& [left, right] : merges) {
        const std::string l = byteLevel::encode(left), r = byteLevel::encode(right);
        mergeList.push_back(l + " " + r);
        ids[l + r] = next++;
    }
    const char* specials[] = {"<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|hi|>", "<|de|>", "<|translate|>",
                              "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>", "<|notimestamps|>"};
    nlohmann::json added = nlohmann::json::array();
    for (const char* special : specials) {
        added.push_back({{"id", next}, {"content", special}, {"special", true}, {"normalized", false}});
        ids[special] = next++;
    }
    const nlohmann::json tokenizer = {
        {"model", {{"type", "BPE"}, {"vocab", ids}, {"merges", mergeList}}},
        {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"added_tokens", added},
    };
    std::ofstream(folder + "/tokenizer.json") << tokenizer.dump();
}

void writeTinySpeechModel(const std::string& folder, const TinySpeechModelOptions& o)
{
    std::mt19937 random(o.seed);
    std::normal_distribution<float> normal(0.f, 1.f);
    auto randoms = [&](size_t count, float scale, float offset = 0.f) {
        std::vector<float> v(count);
        for (float& x : v)
            x = offset + scale * normal(random);
        return v;
    };
    const int D = o.state, V = TinySpeechVocabulary::size + (o.timestamps ? o.audioContext + 1 : 0);
    SafeTensorsWriter writer;
    auto matrix = [&](const std::string& prefix, int rows, int cols, bool bias) {
        const std::vector<float> w = randoms(size_t(rows) * cols, o.weightScale * 8.f / std::sqrt(float(cols)));
        if (o.quantized)
            writer.addQuantized(prefix, rows, cols, w, o.dtype);
        else
            writer.addHalf(prefix + ".weight", {rows, cols}, w, o.dtype);
        if (bias)
            writer.addHalf(prefix + ".bias", {rows}, randoms(size_t(rows), 0.02f), o.dtype);
    };
    auto norm = [&](const std::string& prefix) {
        writer.addHalf(prefix + ".weight", {D}, randoms(size_t(D), 0.1f, 1.f), o.dtype);
        writer.addHalf(prefix + ".bias", {D}, randoms(size_t(D), 0.05f), o.dtype);
    };
    auto block = [&](const std::string& prefix, bool cross) {
        for (const char* part : cross ? std::vector<const char*>{"attn", "cross_attn"} : std::vector<const char*>{"attn"}) {
            const std::string p = prefix + part;
            matrix(p + ".query", D, D, true);
            matrix(p + ".key", D, D, false);
            matrix(p + ".value", D, D, true);
            matrix(p + ".out", D, D, true);
            norm(p + "_ln");
        }
        matrix(prefix + "mlp1", 4 * D, D, true);
        matrix(prefix + "mlp2", D, 4 * D, true);
        norm(prefix + "mlp_ln");
    };
    writer.addHalf("encoder.conv1.weight", {D, 3, o.mels}, randoms(size_t(D) * 3 * o.mels, 0.5f / std::sqrt(3.f * o.mels)),
                   o.dtype);
    writer.addHalf("encoder.conv1.bias", {D}, randoms(size_t(D), 0.02f), o.dtype);
    writer.addHalf("encoder.conv2.weight", {D, 3, D}, randoms(size_t(D) * 3 * D, 1.f / std::sqrt(3.f * D)), o.dtype);
    writer.addHalf("encoder.conv2.bias", {D}, randoms(size_t(D), 0.02f), o.dtype);
    for (int l = 0; l < o.audioLayers; ++l)
        block("encoder.blocks." + std::to_string(l) + ".", false);
    norm("encoder.ln_post");
    // The second file holds the decoder, as larger conversions split theirs.
    if (!o.oneFile) {
        writer.write(folder + "/model-00001-of-00002.safetensors");
        writer = SafeTensorsWriter();
    }
    const std::vector<float> embedding = randoms(size_t(V) * D, 0.5f);
    if (o.quantized)
        writer.addQuantized("decoder.token_embedding", V, D, embedding, o.dtype);
    else
        writer.addHalf("decoder.token_embedding.weight", {V, D}, embedding, o.dtype);
    writer.addHalf("decoder.positional_embedding", {o.textContext, D}, randoms(size_t(o.textContext) * D, 0.1f), o.dtype);
    for (int l = 0; l < o.textLayers; ++l)
        block("decoder.blocks." + std::to_string(l) + ".", true);
    norm("decoder.ln");
    writer.write(folder + (o.oneFile ? "/model.safetensors" : "/model-00002-of-00002.safetensors"));

    nlohmann::json config = {
        {"model_type", "whisper"},   {"n_mels", o.mels},           {"n_audio_ctx", o.audioContext},
        {"n_audio_state", D},        {"n_audio_head", o.heads},    {"n_audio_layer", o.audioLayers},
        {"n_vocab", V},              {"n_text_ctx", o.textContext}, {"n_text_state", D},
        {"n_text_head", o.heads},    {"n_text_layer", o.textLayers},
    };
    if (o.quantized)
        config["quantization"] = {{"group_size", 64}, {"bits", 4}};
    std::ofstream(folder + "/config.json") << config.dump(2);
    writeTinySpeechTokenizer(folder);
}

std::vector<float> toneWithSilence(double toneSeconds, double silenceSeconds, double hertz, uint32_t seed)
{
    constexpr int rate = 16000;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    std::vector<float> samples(size_t((toneSeconds + silenceSeconds) * rate), 0.f);
    const size_t tone = size_t(toneSeconds * rate);
    for (size_t i = 0; i < tone; ++i)
        samples[i] = float(0.4 * std::sin(2 * 3.14159265358979 * hertz * double(i) / rate)) + noise(random);
    return samples;
}

} // namespace wyvra::testing
