#include "llm/model/ModelConfig.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace wyvra::llm {

namespace {

using nlohmann::json;

template <typename T>
T valueOr(const json& object, const char* key, T fallback)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return it->get<T>();
}

int required(const json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        throw std::runtime_error(std::string("config.json lacks \"") + key + "\"");
    return it->get<int>();
}

void addTokenIds(const json& value, std::vector<int>& ids)
{
    if (value.is_number_integer()) {
        ids.push_back(value.get<int>());
    } else if (value.is_array()) {
        for (const auto& id : value)
            if (id.is_number_integer())
                ids.push_back(id.get<int>());
    }
}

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
    json root = json::parse(jsonText, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw std::runtime_error("config.json is not a JSON object");

    ModelConfig c;
    c.modelType = valueOr<std::string>(root, "model_type", "");
    if (c.modelType == "llama")
        c.architecture = Architecture::Llama;
    else if (c.modelType == "qwen2")
        c.architecture = Architecture::Qwen2;
    else if (c.modelType == "phi3")
        c.architecture = Architecture::Phi3;
    else if (c.modelType == "gemma3_text")
        c.architecture = Architecture::Gemma3;
    else
        throw std::runtime_error("unsupported model type \"" + c.modelType + "\"");

    c.hiddenSize = required(root, "hidden_size");
    c.intermediateSize = required(root, "intermediate_size");
    c.layers = required(root, "num_hidden_layers");
    c.heads = required(root, "num_attention_heads");
    c.kvHeads = valueOr<int>(root, "num_key_value_heads", c.heads);
    c.vocabSize = required(root, "vocab_size");
    if (c.hiddenSize <= 0 || c.intermediateSize <= 0 || c.layers <= 0 || c.heads <= 0 || c.kvHeads <= 0
        || c.vocabSize <= 0 || c.heads % c.kvHeads != 0)
        throw std::runtime_error("config.json has inconsistent sizes");
    c.headDim = valueOr<int>(root, "head_dim", c.hiddenSize / c.heads);
    c.normEps = valueOr<float>(root, "rms_norm_eps", 1e-5f);
    c.ropeTheta = valueOr<float>(root, "rope_theta", 10000.f);
    c.maxPositions = valueOr<int>(root, "max_position_embeddings", 0);
    c.rotaryDim = int(c.headDim * valueOr<float>(root, "partial_rotary_factor", 1.f));
    c.rotaryDim -= c.rotaryDim % 2;
    c.attentionScale = 1.f / std::sqrt(float(c.headDim));

    if (auto it = root.find("rope_scaling"); it != root.end() && it->is_object()) {
        const json& rs = *it;
        const std::string type = valueOr<std::string>(rs, "rope_type", valueOr<std::string>(rs, "type", ""));
        c.ropeFactor = valueOr<float>(rs, "factor", 1.f);
        if (type == "llama3") {
            c.ropeScaling = RopeScaling::Llama3;
            c.lowFreqFactor = valueOr<float>(rs, "low_freq_factor", 1.f);
            c.highFreqFactor = valueOr<float>(rs, "high_freq_factor", 4.f);
            c.originalMaxPositions = valueOr<int>(rs, "original_max_position_embeddings", 8192);
        } else if (type == "longrope" || type == "su") {
            c.ropeScaling = RopeScaling::LongRope;
            c.shortFactor = valueOr<std::vector<float>>(rs, "short_factor", {});
            c.longFactor = valueOr<std::vector<float>>(rs, "long_factor", {});
            c.originalMaxPositions = valueOr<int>(root, "original_max_position_embeddings", c.maxPositions);
            if (int(c.shortFactor.size()) != c.rotaryDim / 2 || int(c.longFactor.size()) != c.rotaryDim / 2)
                throw std::runtime_error("config.json's long-rope factors do not match the rotary size");
        } else if (type == "linear") {
            c.ropeScaling = RopeScaling::Linear;
        } else if (type != "default" && !type.empty()) {
            throw std::runtime_error("unsupported rope scaling \"" + type + "\"");
        }
    }

    if (c.architecture == Architecture::Gemma3) {
        c.geluTanh = true;
        c.normEps = valueOr<float>(root, "rms_norm_eps", 1e-6f);
        c.ropeTheta = valueOr<float>(root, "rope_theta", 1000000.f);
        c.localRopeTheta = valueOr<float>(root, "rope_local_base_freq", 10000.f);
        c.attentionScale = 1.f / std::sqrt(valueOr<float>(root, "query_pre_attn_scalar", float(c.headDim)));
        c.slidingWindow = valueOr<int>(root, "sliding_window", 512);
        c.finalSoftcap = valueOr<float>(root, "final_logit_softcapping", 0.f);
        c.attentionSoftcap = valueOr<float>(root, "attn_logit_softcapping", 0.f);
        c.slidingLayers.resize(c.layers);
        if (auto types = root.find("layer_types"); types != root.end() && types->is_array()) {
            if (int(types->size()) != c.layers)
                throw std::runtime_error("config.json's layer_types does not match the layer count");
            for (int i = 0; i < c.layers; ++i)
                c.slidingLayers[i] = (*types)[i].get<std::string>() == "sliding_attention";
        } else {
            const int pattern = valueOr<int>(root, "sliding_window_pattern", 6);
            for (int i = 0; i < c.layers; ++i)
                c.slidingLayers[i] = pattern <= 0 || (i + 1) % pattern != 0;
        }
    }

    addTokenIds(root.value("eos_token_id", json()), c.eosTokenIds);

    const json quant = root.contains("quantization") ? root["quantization"]
                       : root.contains("quantization_config") ? root["quantization_config"] : json();
    if (!quant.is_object())
        throw std::runtime_error("the model is not quantised (config.json has no \"quantization\")");
    c.quantBits = valueOr<int>(quant, "bits", 0);
    c.quantGroupSize = valueOr<int>(quant, "group_size", 0);
    if (c.quantBits != 4 || c.quantGroupSize != 64)
        throw std::runtime_error("unsupported quantisation: " + std::to_string(c.quantBits) + " bits in groups of "
                                 + std::to_string(c.quantGroupSize) + " (4 bits in groups of 64 are supported)");
    for (const auto& [key, value] : quant.items()) {
        // Per-layer overrides must agree with what the kernels run.
        if (value.is_object()
            && (valueOr<int>(value, "bits", 4) != 4 || valueOr<int>(value, "group_size", 64) != 64))
            throw std::runtime_error("unsupported quantisation of " + key);
    }
    if (c.hiddenSize % 64 != 0 || c.intermediateSize % 64 != 0 || (c.heads * c.headDim) % 64 != 0)
        throw std::runtime_error("config.json has sizes that are not multiples of the quantisation group");
    return c;
}

ModelConfig ModelConfig::fromFolder(const std::string& folder)
{
    const std::string text = readFile(folder + "/config.json");
    if (text.empty())
        throw std::runtime_error("no config.json in " + folder);
    ModelConfig config = fromJson(text);
    // Instruct models list their turn-end tokens here as well.
    const std::string generation = readFile(folder + "/generation_config.json");
    if (!generation.empty()) {
        const json root = json::parse(generation, nullptr, false);
        if (root.is_object() && root.contains("eos_token_id")) {
            std::vector<int> ids;
            addTokenIds(root["eos_token_id"], ids);
            for (int id : ids)
                if (std::find(config.eosTokenIds.begin(), config.eosTokenIds.end(), id) == config.eosTokenIds.end())
                    config.eosTokenIds.push_back(id);
        }
    }
    return config;
}

} // namespace wyvra::llm
