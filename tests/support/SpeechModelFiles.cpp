/*
 * Writes a small random Whisper-style model folder, and makes a test tone. The model writer draws
 * weights from one seeded generator, passes them through small helpers that pick the name, shape
 * and number type, then saves the weights, config.json and a matching tokenizer. Because the draws
 * come from one sequence, the order of the tensors decides their values. Token ids are handed out
 * in order, so the tokenizer, the vocabulary size in the config and TinySpeechVocabulary have to
 * change together.
 */
#include "tests/support/SpeechModelFiles.h"

#include "llm/tokenizer/ByteLevel.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace wyvra::testing {

// The folder must exist already, as a file stream creates no directories. Ids run on without a
// gap: bytes 0 to 255, merges 256 to 260, then fillers, then the special tokens.
void writeTinySpeechTokenizer(const std::string& folder, int fillerTokens)
{
    namespace byteLevel = wyvra::llm::byteLevel;
    nlohmann::json ids = nlohmann::json::object();
    for (int byte = 0; byte < 256; ++byte)
        ids[byteLevel::charOfByte()[byte]] = byte;
    // Order is rank, and a merge may use only pieces made before it. "hello" goes h e l l o, he l
    // l o, he ll o, hell o, hello, and ends as the single id 259.
    const std::pair<std::string, std::string> merges[] = {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {" ", "w"}};
    nlohmann::json mergeList = nlohmann::json::array();
    int next = 256;
    for (const auto& [left, right] : merges) {
        const std::string l = byteLevel::encode(left), r = byteLevel::encode(right);
        mergeList.push_back(l + " " + r);
        ids[l + r] = next++;
    }
    for (int filler = 0; filler < fillerTokens; ++filler) {
        std::string word = " q"; // four letters after it: no clash with the merges
        // Counts in base 26 with the lowest digit first: filler 0 is " qaaaa", 1 is " qbaaa", 27
        // is " qbbaa". Four letters give 456,976 different words; beyond that they would repeat
        // and overwrite earlier ids.
        for (int digit = 0, rest = filler; digit < 4; ++digit, rest /= 26)
            word += char('a' + rest % 26);
        ids[byteLevel::encode(word)] = next++;
    }
    // The order fixes the ids: without fillers the first gets 261 and the last 271, as
    // TinySpeechVocabulary has them. With 100 fillers each is 100 higher.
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

namespace {

// MLX's name of a tensor as the transformers layout spells it.
std::string transformersName(const std::string& name)
{
    const std::map<std::string, std::string> parts = {
        {"blocks", "layers"},          {"attn", "self_attn"},
        {"cross_attn", "encoder_attn"}, {"query", "q_proj"},
        {"key", "k_proj"},              {"value", "v_proj"},
        {"out", "out_proj"},            {"attn_ln", "self_attn_layer_norm"},
        {"cross_attn_ln", "encoder_attn_layer_norm"},
        {"mlp1", "fc1"},                {"mlp2", "fc2"},
        {"mlp_ln", "final_layer_norm"}, {"ln_post", "layer_norm"},
        {"ln", "layer_norm"},           {"token_embedding", "embed_tokens"},
        {"positional_embedding", "embed_positions.weight"},
    };
    std::string result = "model";
    std::stringstream stream(name);
    for (std::string part; std::getline(stream, part, '.');)
        result += "." + (parts.contains(part) ? parts.at(part) : part);
    return result;
}

} // namespace

void writeTinySpeechModel(const std::string& folder, const TinySpeechModelOptions& o)
{
    std::mt19937 random(o.seed);
    std::normal_distribution<float> normal(0.f, 1.f);
    // Every call moves the shared generator on. The helpers draw before they choose a format, so
    // the same seed and sizes give the same values in either layout and number type; a new tensor
    // changes all those drawn after it.
    auto randoms = [&](size_t count, float scale, float offset = 0.f) {
        std::vector<float> v(count);
        for (float& x : v)
            x = offset + scale * normal(random);
        return v;
    };
    // With the defaults V is 272; timestamps add 100 + 1 for 373. The extra ids have embedding
    // rows but no entry in the tokenizer.
    const int D = o.state, V = TinySpeechVocabulary::size + o.fillerTokens + (o.timestamps ? o.audioContext + 1 : 0);
    SafeTensorsWriter writer;
    const bool transformers = o.layout == SpeechModelLayout::Transformers;
    const bool float32 = o.float32 || transformers;
    auto add = [&](const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values) {
        const std::string stored = transformers ? transformersName(name) : name;
        if (float32)
            writer.add(stored, "F32", std::move(shape), values.data(), values.size() * sizeof(float));
        else
            writer.addHalf(stored, std::move(shape), values, o.dtype);
    };
    auto matrix = [&](const std::string& prefix, int rows, int cols, bool bias) {
        // Dividing by the root of the columns keeps a row's output about equally large at any
        // width: the default scale gives 0.08 for 64 columns and 0.04 for 256.
        const std::vector<float> w = randoms(size_t(rows) * cols, o.weightScale * 8.f / std::sqrt(float(cols)));
        if (o.quantized)
            writer.addQuantized(transformers ? transformersName(prefix) : prefix, rows, cols, w, o.dtype);
        else
            add(prefix + ".weight", {rows, cols}, w);
        if (bias)
            add(prefix + ".bias", {rows}, randoms(size_t(rows), 0.02f));
    };
    auto norm = [&](const std::string& prefix) {
        // Weights lie around 1 and biases around 0, so a norm starts close to leaving its
        // normalized input unchanged.
        add(prefix + ".weight", {D}, randoms(size_t(D), 0.1f, 1.f));
        add(prefix + ".bias", {D}, randoms(size_t(D), 0.05f));
    };
    // Stored out × 3 × in, or out × in × 3 in the transformers layout.
    auto convolution = [&](const std::string& prefix, int in, float scale) {
        const std::vector<float> w = randoms(size_t(D) * 3 * in, scale);
        if (transformers) {
            std::vector<float> t(w.size());
            for (int out = 0; out < D; ++out)
                for (int k = 0; k < 3; ++k)
                    for (int i = 0; i < in; ++i)
                        t[(size_t(out) * in + i) * 3 + k] = w[(size_t(out) * 3 + k) * in + i];
            add(prefix + ".weight", {D, in, 3}, t);
        } else {
            add(prefix + ".weight", {D, 3, in}, w);
        }
        add(prefix + ".bias", {D}, randoms(size_t(D), 0.02f));
    };
    // The prefix must end in a dot, as the part names are joined straight on. Decoder blocks pass
    // `cross` to get a second attention; the key projection is the one matrix without a bias.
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
    // Each output sums 3 × `in` products, so the scale shrinks with the root of that: about 0.032
    // for 80 mels and 0.072 for 64 channels.
    convolution("encoder.conv1", o.mels, 0.5f / std::sqrt(3.f * o.mels));
    convolution("encoder.conv2", D, 1.f / std::sqrt(3.f * D));
    for (int l = 0; l < o.audioLayers; ++l)
        block("encoder.blocks." + std::to_string(l) + ".", false);
    norm("encoder.ln_post");
    // The second file holds the decoder, as larger conversions split theirs.
    if (!o.oneFile) {
        writer.write(folder + "/model-00001-of-00002.safetensors");
        // A fresh writer keeps the encoder out of the second file. The helpers hold `writer` by
        // reference, so assigning to it makes them fill the new one.
        writer = SafeTensorsWriter();
    }
    // No separate output matrix is written: the decoder's output shares this embedding, as
    // tie_word_embeddings says in the transformers config.
    const std::vector<float> embedding = randoms(size_t(V) * D, 0.5f);
    if (o.quantized)
        writer.addQuantized("decoder.token_embedding", V, D, embedding, o.dtype);
    else
        add("decoder.token_embedding.weight", {V, D}, embedding);
    add("decoder.positional_embedding", {o.textContext, D}, randoms(size_t(o.textContext) * D, 0.1f));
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
    // Replaces the whole config rather than adding to it, as the two layouts name the same sizes
    // differently. The quantization entry is added afterwards so that it is not lost here.
    if (transformers)
        config = {
            {"model_type", "whisper"},
            {"architectures", {"WhisperForConditionalGeneration"}},
            {"num_mel_bins", o.mels},
            {"max_source_positions", o.audioContext},
            {"d_model", D},
            {"encoder_attention_heads", o.heads},
            {"decoder_attention_heads", o.heads},
            {"encoder_layers", o.audioLayers},
            {"decoder_layers", o.textLayers},
            {"encoder_ffn_dim", 4 * D},
            {"decoder_ffn_dim", 4 * D},
            {"vocab_size", V},
            {"max_target_positions", o.textContext},
            {"activation_function", "gelu"},
            {"tie_word_embeddings", true},
        };
    if (o.quantized)
        config["quantization"] = {{"group_size", 64}, {"bits", 4}};
    std::ofstream(folder + "/config.json") << config.dump(2);
    writeTinySpeechTokenizer(folder, o.fillerTokens);
}

// One second of tone and half a second of silence give 24,000 samples, the first 16,000 of them
// tone. The silence is exact zero, without noise, and the peak stays within 0.42. silenceSeconds
// must not be negative, or the tone would run past the end of the samples.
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
