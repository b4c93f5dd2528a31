/*
 * Reads the sizes of a speech model from its config.json and refuses what the rest of the model
 * code could not work with. The text is read and parsed under limits on size and nesting, the key
 * names decide between the two layouts, and each size then passes through one range check before
 * the sizes are compared with each other. The folder test shares the bounded read and the parse
 * but stops before the sizes, so it answers false where loading would throw.
 */
#include "llm/speech/WhisperConfig.h"

#include "llm/model/ModelFileError.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace wyvra::llm::speech {

namespace {

using nlohmann::json;

constexpr int kMaxDepth = 16;
constexpr int64_t kMaxConfigBytes = 1 << 20;
constexpr int64_t kMaxState = 8192;
constexpr int64_t kMaxHeads = 128;
constexpr int64_t kMaxLayers = 128;
constexpr int64_t kMaxVocabulary = 1 << 18;
constexpr int64_t kMaxAudioContext = 4096;
constexpr int64_t kMaxTextContext = 4096;

// Parsing runs with exceptions off, so malformed text comes back as a discarded value and is
// reported as a ModelFileError like the other faults.
json parse(const std::string& text)
{
    if (int64_t(text.size()) > kMaxConfigBytes)
        throw ModelFileError("config.json is too large");
    // Called while the text is being parsed, so deep nesting is refused before it is built. The
    // root is at depth 0, so 16 levels pass and the 17th throws.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) && depth >= kMaxDepth)
            throw ModelFileError("config.json is nested too deeply");
        return true;
    };
    json root = json::parse(text, limitDepth, false);
    if (root.is_discarded() || !root.is_object())
        throw ModelFileError("config.json is not a JSON object");
    return root;
}

// Gives a whole number within [min, max]. A float without a fraction is taken too, so 1500.0 reads
// as 1500. Each `max` passed in this code fits an int, which the final cast needs.
int required(const json& object, const char* key, int64_t min, int64_t max)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw ModelFileError(std::string("config.json lacks \"") + key + "\"");
    std::optional<int64_t> number;
    // Tested before the signed case because is_number_integer is true for unsigned values as well.
    // Comparing as uint64_t keeps a number above the int64_t range from turning negative.
    if (it->is_number_unsigned()) {
        if (it->get<uint64_t>() <= uint64_t(max))
            number = int64_t(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
        number = it->get<int64_t>();
    } else if (it->is_number_float()) {
        const double v = it->get<double>();
        // The range is checked before the cast, since converting a double that int64_t cannot hold
        // is undefined.
        if (std::isfinite(v) && v == std::floor(v) && v >= double(min) && v <= double(max))
            number = int64_t(v);
    }
    if (!number || *number < min || *number > max)
        throw ModelFileError(std::string("config.json's \"") + key + "\" is not a whole number from " + std::to_string(min)
                             + " to " + std::to_string(max));
    return int(*number);
}

std::string readBounded(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    // One byte more than the limit, so that an oversized file still looks oversized to parse()
    // instead of being silently cut. A missing file and an empty one both give an empty string.
    std::string text(size_t(kMaxConfigBytes) + 1, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(file.gcount()));
    return text;
}

} // namespace

WhisperConfig WhisperConfig::fromJson(const std::string& jsonText)
{
    const json root = parse(jsonText);
    WhisperConfig c;
    // The transformers layout names the same sizes otherwise, with one width for both halves.
    c.transformersLayout = !root.contains("n_mels") && root.contains("num_mel_bins");
    const bool t = c.transformersLayout;
    const char* const melsKey = t ? "num_mel_bins" : "n_mels";
    c.mels = required(root, melsKey, 1, 512);
    if (c.mels != 80 && c.mels != 128)
        throw ModelFileError(std::string("config.json's \"") + melsKey + "\" is neither 80 nor 128");
    c.audioContext = required(root, t ? "max_source_positions" : "n_audio_ctx", 1, kMaxAudioContext);
    c.audioState = required(root, t ? "d_model" : "n_audio_state", 8, kMaxState);
    c.audioHeads = required(root, t ? "encoder_attention_heads" : "n_audio_head", 1, kMaxHeads);
    c.audioLayers = required(root, t ? "encoder_layers" : "n_audio_layer", 1, kMaxLayers);
    c.vocabSize = required(root, t ? "vocab_size" : "n_vocab", 1, kMaxVocabulary);
    c.textContext = required(root, t ? "max_target_positions" : "n_text_ctx", 8, kMaxTextContext);
    c.textState = required(root, t ? "d_model" : "n_text_state", 8, kMaxState);
    c.textHeads = required(root, t ? "decoder_attention_heads" : "n_text_head", 1, kMaxHeads);
    c.textLayers = required(root, t ? "decoder_layers" : "n_text_layer", 1, kMaxLayers);
    // These two may be absent, but when given they must match the width of 4 × d_model with which
    // WhisperModel loads its feed-forward matrices.
    if (t)
        for (const char* key : {"encoder_ffn_dim", "decoder_ffn_dim"})
            if (root.contains(key) && !root[key].is_null() && required(root, key, 1, 4 * kMaxState) != 4 * c.audioState)
                throw ModelFileError(std::string("config.json's \"") + key + "\" is not four times \"d_model\"");
    // Each head takes an equal slice of the width: 384 over 6 heads is 64 apiece.
    if (c.audioState % c.audioHeads != 0 || c.textState % c.textHeads != 0)
        throw ModelFileError("config.json's widths are not multiples of their head counts");
    if (c.audioState != c.textState)
        throw ModelFileError("config.json's encoder and decoder widths differ");
    if (const auto quant = root.find("quantization"); quant != root.end() && !quant->is_null()) {
        if (!quant->is_object())
            throw ModelFileError("config.json's \"quantization\" is not an object");
        const int bits = required(*quant, "bits", 1, 64);
        c.quantGroupSize = required(*quant, "group_size", 1, kMaxState);
        if (bits != 4 || c.quantGroupSize != 64)
            throw ModelFileError("config.json's quantisation is not 4 bits in groups of 64");
        // Testing the audio width is enough, as the text width was just found equal to it. 384 is
        // 6 whole groups, while 400 would leave part of one.
        if (c.audioState % 64 != 0)
            throw ModelFileError("config.json has widths that are not multiples of the quantisation group");
    }
    return c;
}

WhisperConfig WhisperConfig::fromFolder(const std::string& folder)
{
    const std::string text = readBounded(folder + "/config.json");
    if (text.empty())
        throw ModelFileError("no config.json in " + folder);
    return fromJson(text);
}

bool WhisperConfig::looksLikeSpeechModel(const std::string& folder)
{
    const std::string text = readBounded(folder + "/config.json");
    json root;
    // A folder without config.json gives an empty text, which fails to parse, so it too ends as
    // false and not as an exception.
    try {
        root = parse(text);
    } catch (const ModelFileError&) {
        return false;
    }
    const auto type = root.find("model_type");
    return (type != root.end() && type->is_string() && type->get<std::string>() == "whisper") || root.contains("n_mels")
           || root.contains("num_mel_bins");
}

} // namespace wyvra::llm::speech
