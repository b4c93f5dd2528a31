/*
 * Turns a model folder's config.json into a checked ModelConfig, throwing ModelFileError when a
 * value fails a check. fromFolder reads the text, passes it to fromJson and then adds the end
 * tokens of generation_config.json. fromJson works through small readers that look a key up, test
 * its type and range and narrow it. Its order matters: the architecture comes first, and later
 * defaults and checks build on sizes read before them.
 */
#include "llm/model/ModelConfig.h"

#include "llm/model/ModelFileError.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace wyvra::llm {

namespace {

using nlohmann::json;

// Real configurations nest three or four levels; copies and walks of the tree are recursive.
constexpr int kMaxDepth = 32;
// Bounds of what a model this runtime can run may have; anything past them is a broken file.
constexpr int64_t kMaxWidth = 1 << 18;      // hidden and intermediate sizes
// The integer limits here all fit an int, so the readers can narrow what they checked without
// loss, and heads times head size stays within 2^20.
constexpr int64_t kMaxCount = 1 << 10;      // layers, heads, the size of a head
constexpr int64_t kMaxVocabulary = 1 << 22;
constexpr int64_t kMaxPositions = 1 << 24;
constexpr double kMaxFactor = 1e6;          // rope factors and soft caps
constexpr double kMaxTheta = 1e12;

json parse(const std::string& text, const std::string& name)
{
    // Throwing from the callback stops the parse at the bracket that goes too deep, before the
    // deeper tree is built.
    const json::parser_callback_t limitDepth = [&name](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) && depth >= kMaxDepth)
            throw ModelFileError(name + " is nested too deeply");
        return true;
    };
    // With exceptions off, malformed text comes back as a discarded value, so callers see
    // ModelFileError and not the library's own parse error.
    json root = json::parse(text, limitDepth, false);
    if (root.is_discarded() || !root.is_object())
        throw ModelFileError(name + " is not a JSON object");
    return root;
}

// A whole number within [min, max]; a float is taken only when it is whole.
int64_t wholeNumber(const json& value, const char* key, int64_t min, int64_t max)
{
    std::optional<int64_t> number;
    // Unsigned values go first because is_number_integer is true for them too. Comparing as
    // uint64_t before the cast keeps a value of 2^63 or more from turning negative.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() <= uint64_t(max))
            number = int64_t(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        number = value.get<int64_t>();
    } else if (value.is_number_float()) {
        // 4096.0 is taken and 4096.5 refused. The range is tested before the cast, which is
        // undefined for a double too large for int64_t.
        const double v = value.get<double>();
        if (std::isfinite(v) && v == std::floor(v) && v >= double(min) && v <= double(max))
            number = int64_t(v);
    }
    if (!number || *number < min || *number > max)
        throw ModelFileError(std::string("config.json's \"") + key + "\" is not a whole number from " + std::to_string(min)
                             + " to " + std::to_string(max));
    return *number;
}

// Treats a null value as a missing key. The pointer leads into `object`, which has to outlive it.
const json* member(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The fallback is not checked against the range, so a caller that computes one must test the
// result itself, as fromJson does for the head size.
int integer(const json& object, const char* key, int64_t fallback, int64_t min, int64_t max)
{
    const json* value = member(object, key);
    return int(value ? wholeNumber(*value, key, min, max) : fallback);
}

int required(const json& object, const char* key, int64_t min, int64_t max)
{
    const json* value = member(object, key);
    if (!value)
        throw ModelFileError(std::string("config.json lacks \"") + key + "\"");
    return int(wholeNumber(*value, key, min, max));
}

// A finite number within [min, max], as the float the forward pass uses.
float realNumber(const json& value, const char* key, double min, double max)
{
    // Anything but a number becomes NAN, which fails both comparisons; the negated test then
    // refuses it, where `v < min || v > max` would let it pass.
    const double v = value.is_number() ? value.get<double>() : NAN;
    if (!(v >= min && v <= max))
        throw ModelFileError(std::string("config.json's \"") + key + "\" is not a number from " + std::to_string(min)
                             + " to " + std::to_string(max));
    return float(v);
}

float real(const json& object, const char* key, double fallback, double min, double max)
{
    const json* value = member(object, key);
    return value ? realNumber(*value, key, min, max) : float(fallback);
}

std::vector<float> reals(const json& object, const char* key, double min, double max)
{
    std::vector<float> values;
    const json* list = member(object, key);
    if (!list)
        return values;
    if (!list->is_array())
        throw ModelFileError(std::string("config.json's \"") + key + "\" is not a list of numbers");
    for (const json& value : *list)
        values.push_back(realNumber(value, key, min, max));
    return values;
}

std::string textOf(const json& object, const char* key, const std::string& fallback)
{
    const json* value = member(object, key);
    if (!value)
        return fallback;
    if (!value->is_string())
        throw ModelFileError(std::string("config.json's \"") + key + "\" is not a text");
    return value->get<std::string>();
}

// One id or a list of them, each a token of the vocabulary.
void addTokenIds(const json& object, int vocabSize, std::vector<int>& ids)
{
    const json* value = member(object, "eos_token_id");
    if (!value)
        return;
    if (!value->is_array()) {
        ids.push_back(int(wholeNumber(*value, "eos_token_id", 0, vocabSize - 1)));
        return;
    }
    for (const json& id : *value) {
        // An id already there is skipped: {2} with the list [2, 7] becomes {2, 7}.
        const int token = int(wholeNumber(id, "eos_token_id", 0, vocabSize - 1));
        if (std::find(ids.begin(), ids.end(), token) == ids.end())
            ids.push_back(token);
    }
}

// A file that cannot be opened and an empty one both give an empty string, and the caller treats
// both as absent.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

ModelConfig ModelConfig::fromJson(const std::string& jsonText)
{
    const json root = parse(jsonText, "config.json");

    ModelConfig c;
    c.modelType = textOf(root, "model_type", "");
    if (c.modelType == "llama")
        c.architecture = Architecture::Llama;
    else if (c.modelType == "qwen2")
        c.architecture = Architecture::Qwen2;
    else if (c.modelType == "phi3")
        c.architecture = Architecture::Phi3;
    else if (c.modelType == "gemma3_text")
        c.architecture = Architecture::Gemma3;
    else
        throw ModelFileError("unsupported model type \"" + c.modelType + "\"");

    c.hiddenSize = required(root, "hidden_size", 1, kMaxWidth);
    c.intermediateSize = required(root, "intermediate_size", 1, kMaxWidth);
    c.layers = required(root, "num_hidden_layers", 1, kMaxCount);
    c.heads = required(root, "num_attention_heads", 1, kMaxCount);
    c.kvHeads = integer(root, "num_key_value_heads", c.heads, 1, kMaxCount);
    c.vocabSize = required(root, "vocab_size", 1, kMaxVocabulary);
    // Query heads share key/value heads in equal groups: 32 over 8 makes groups of 4, while 32
    // over 6 is refused, and so are more key/value heads than query heads.
    if (c.heads % c.kvHeads != 0)
        throw ModelFileError("config.json has inconsistent sizes");
    c.headDim = integer(root, "head_dim", c.hiddenSize / c.heads, 1, kMaxCount);
    // Catches the unchecked fallback: a hidden size of 512 over 1024 heads divides to 0.
    if (c.headDim < 1)
        throw ModelFileError("config.json has inconsistent sizes");
    c.normEps = real(root, "rms_norm_eps", 1e-5, 1e-12, 1);
    c.ropeTheta = real(root, "rope_theta", 10000, 1, kMaxTheta);
    c.maxPositions = integer(root, "max_position_embeddings", 0, 0, kMaxPositions);
    c.rotaryDim = int(c.headDim * real(root, "partial_rotary_factor", 1, 1e-6, 1));
    // Rotation works on pairs, so an odd size is rounded down: 128 × 0.4 truncates to 51 and
    // becomes 50.
    c.rotaryDim -= c.rotaryDim % 2;
    if (c.rotaryDim < 2)
        throw ModelFileError("config.json leaves no part of a head to rotate");
    c.attentionScale = 1.f / std::sqrt(float(c.headDim));

    if (const json* scaling = member(root, "rope_scaling"); scaling && scaling->is_object()) {
        const json& rs = *scaling;
        // "rope_type" wins over "type", yet both are read, so a "type" that is not a text throws
        // either way.
        const std::string type = textOf(rs, "rope_type", textOf(rs, "type", ""));
        c.ropeFactor = real(rs, "factor", 1, 1e-6, kMaxFactor);
        if (type == "llama3") {
            c.ropeScaling = RopeScaling::Llama3;
            c.lowFreqFactor = real(rs, "low_freq_factor", 1, 1e-6, kMaxFactor);
            c.highFreqFactor = real(rs, "high_freq_factor", 4, 1e-6, kMaxFactor);
            c.originalMaxPositions = integer(rs, "original_max_position_embeddings", 8192, 1, kMaxPositions);
            if (c.highFreqFactor <= c.lowFreqFactor)
                throw ModelFileError("config.json's rope scaling has a high frequency factor below its low one");
        } else if (type == "longrope" || type == "su") {
            c.ropeScaling = RopeScaling::LongRope;
            c.shortFactor = reals(rs, "short_factor", 1e-6, kMaxFactor);
            c.longFactor = reals(rs, "long_factor", 1e-6, kMaxFactor);
            // This limit is read from the root, not from the scaling object, and falls back to the
            // model's own maximum.
            c.originalMaxPositions = integer(root, "original_max_position_embeddings", c.maxPositions, 1, kMaxPositions);
            // One factor per rotated pair: a rotary size of 96 needs 48 in each list. The size is
            // at least 2 here, so a missing list, which reads as empty, is refused too.
            if (int(c.shortFactor.size()) != c.rotaryDim / 2 || int(c.longFactor.size()) != c.rotaryDim / 2)
                throw ModelFileError("config.json's long-rope factors do not match the rotary size");
        } else if (type == "linear") {
            c.ropeScaling = RopeScaling::Linear;
        } else if (type != "default" && !type.empty()) {
            throw ModelFileError("unsupported rope scaling \"" + type + "\"");
        }
    }

    if (c.architecture == Architecture::Gemma3) {
        c.geluTanh = true;
        // Read again because the defaults differ here: 1e-6 instead of 1e-5, and 1000000 instead
        // of 10000 for the theta. Values given in the file come out the same.
        c.normEps = real(root, "rms_norm_eps", 1e-6, 1e-12, 1);
        c.ropeTheta = real(root, "rope_theta", 1000000, 1, kMaxTheta);
        c.localRopeTheta = real(root, "rope_local_base_freq", 10000, 1, kMaxTheta);
        c.attentionScale = 1.f / std::sqrt(real(root, "query_pre_attn_scalar", c.headDim, 1e-6, kMaxFactor));
        c.slidingWindow = integer(root, "sliding_window", 512, 1, kMaxPositions);
        c.finalSoftcap = real(root, "final_logit_softcapping", 0, 0, kMaxFactor);
        c.attentionSoftcap = real(root, "attn_logit_softcapping", 0, 0, kMaxFactor);
        c.slidingLayers.resize(c.layers);
        if (const json* types = member(root, "layer_types"); types && types->is_array()) {
            if (int(types->size()) != c.layers)
                throw ModelFileError("config.json's layer_types does not match the layer count");
            for (int i = 0; i < c.layers; ++i) {
                const json& type = (*types)[i];
                if (!type.is_string())
                    throw ModelFileError("config.json's layer_types holds something other than texts");
                c.slidingLayers[i] = type.get<std::string>() == "sliding_attention";
            }
        } else {
            const int pattern = integer(root, "sliding_window_pattern", 6, 0, kMaxPositions);
            // With the default of 6, layers 5, 11, 17 and so on (counted from 0) do not slide. A
            // pattern of 0 makes all of them slide and is tested first, since a remainder by 0 is
            // undefined.
            for (int i = 0; i < c.layers; ++i)
                c.slidingLayers[i] = pattern == 0 || (i + 1) % pattern != 0;
        }
    }

    addTokenIds(root, c.vocabSize, c.eosTokenIds);

    const json* quant = member(root, "quantization");
    if (!quant)
        quant = member(root, "quantization_config");
    if (!quant || !quant->is_object())
        throw ModelFileError("the model is not quantised (config.json has no \"quantization\")");
    // The fallback of 0 makes a missing entry fail the test below.
    c.quantBits = integer(*quant, "bits", 0, 0, 64);
    c.quantGroupSize = integer(*quant, "group_size", 0, 0, kMaxWidth);
    if (c.quantBits != 4 || c.quantGroupSize != 64)
        throw ModelFileError("unsupported quantisation: " + std::to_string(c.quantBits) + " bits in groups of "
                             + std::to_string(c.quantGroupSize) + " (4 bits in groups of 64 are supported)");
    // Plain entries pass by; only objects are overrides. A field that one leaves out counts as the
    // supported value, so {"bits": 8} is refused and an empty object accepted.
    for (const auto& [key, value] : quant->items()) {
        // Per-layer overrides must agree with what the kernels run.
        if (value.is_object()
            && (integer(value, "bits", 4, 0, 64) != 4 || integer(value, "group_size", 64, 0, kMaxWidth) != 64))
            throw ModelFileError("unsupported quantisation of " + key);
    }
    // These widths must split into whole groups of 64: 2048 makes 32 groups, while 2080 would
    // leave half a group.
    if (c.hiddenSize % 64 != 0 || c.intermediateSize % 64 != 0 || (c.heads * c.headDim) % 64 != 0)
        throw ModelFileError("config.json has sizes that are not multiples of the quantisation group");
    return c;
}

ModelConfig ModelConfig::fromFolder(const std::string& folder)
{
    const std::string text = readFile(folder + "/config.json");
    if (text.empty())
        throw ModelFileError("no config.json in " + folder);
    ModelConfig config = fromJson(text);
    // Instruct models list their turn-end tokens here as well.
    const std::string generation = readFile(folder + "/generation_config.json");
    // The second file may be absent, but if it has text it must parse, and its ids are checked
    // against the same vocabulary.
    if (!generation.empty())
        addTokenIds(parse(generation, "generation_config.json"), config.vocabSize, config.eosTokenIds);
    return config;
}

} // namespace wyvra::llm
