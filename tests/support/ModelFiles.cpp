/*
 * Writes tiny language models with random weights to disk for tests, and reads or patches the
 * binary files that go with them. writeTinyModel draws weights from one seeded generator, sends
 * them through 4-bit quantization or conversion to halves into two writers held in memory, and
 * then saves both shards beside the configuration and the tokenizer. The patch functions go the
 * other way: they parse a shard's header to find a tensor and overwrite its bytes in place.
 * Numbers are copied in the machine's own byte order, so the formats come out right on
 * little-endian machines.
 */
#include "ModelFiles.h"

#include "llm/tokenizer/ByteLevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>

namespace wyvra::testing {

uint16_t toHalf(float value, HalfType type)
{
    if (type == HalfType::F16) {
        const _Float16 half = static_cast<_Float16>(value);
        uint16_t bits;
        std::memcpy(&bits, &half, 2);
        return bits;
    }
    // BF16 is the upper half of a float32, so the lower 16 bits are rounded away. The addition
    // carries into the kept half when the rest is above one half, or exactly one half with an odd
    // kept value: 0x3F808000 gives 0x3F80, 0x3F818000 gives 0x3F82. A finite value close to the
    // float limit can round up to infinity.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits += 0x7fff + ((bits >> 16) & 1); // round to nearest even
    return uint16_t(bits >> 16);
}

// Exact in both formats, since a float can represent the finite values of either. quantize4Bit
// uses it to see scale and bias as a reader of the file will.
static float fromHalf(uint16_t bits, HalfType type)
{
    if (type == HalfType::F16) {
        _Float16 half;
        std::memcpy(&half, &bits, 2);
        return static_cast<float>(half);
    }
    const uint32_t wide = uint32_t(bits) << 16;
    float value;
    std::memcpy(&value, &wide, 4);
    return value;
}

// Splits each row into groups of 64 weights with one scale and one bias per group, so that a
// weight is about code * scale + bias with a code from 0 to 15. A group from -1 to 2.75 gets scale
// 0.25 and bias -1; the weight 0.6 becomes lround(6.4) = 6, which reads back as 0.5.
Quantized4Bit quantize4Bit(const std::vector<float>& weights, int rows, int cols, HalfType type)
{
    if (cols % 64 != 0 || weights.size() != size_t(rows) * cols)
        throw std::invalid_argument("quantize4Bit: columns must be a multiple of 64");
    Quantized4Bit q;
    const int groups = cols / 64;
    // Eight codes fit in a word, so a row of 64 columns takes 8 words. The words must start at
    // zero because the codes are OR-ed in.
    q.packed.assign(size_t(rows) * cols / 8, 0);
    q.scales.resize(size_t(rows) * groups);
    q.biases.resize(size_t(rows) * groups);
    for (int r = 0; r < rows; ++r) {
        for (int g = 0; g < groups; ++g) {
            const float* w = weights.data() + size_t(r) * cols + g * 64;
            const auto [lo, hi] = std::minmax_element(w, w + 64);
            const uint16_t scaleBits = toHalf(std::max((*hi - *lo) / 15.f, 1e-8f), type);
            const uint16_t biasBits = toHalf(*lo, type);
            // Codes are computed from the rounded scale and bias, the ones that get stored; using
            // the exact values would add their rounding error to the weights.
            const float scale = fromHalf(scaleBits, type), bias = fromHalf(biasBits, type);
            q.scales[size_t(r) * groups + g] = scaleBits;
            q.biases[size_t(r) * groups + g] = biasBits;
            for (int i = 0; i < 64; ++i) {
                // Rounding of scale and bias can push the ends of the range just past 0 or 15.
                // Without the clamp such a code would spill into its neighbour's four bits.
                const int value = std::clamp(int(std::lround((w[i] - bias) / scale)), 0, 15);
                const size_t col = size_t(g) * 64 + i;
                // The first column sits in the lowest bits. With 128 columns, row 1 and column 70
                // go to word (128 + 70) / 8 = 24, shifted by 4 * 6 = 24 bits. Rows start on a word
                // boundary because the column count is a multiple of 64.
                q.packed[(size_t(r) * cols + col) / 8] |= uint32_t(value) << (4 * (col % 8));
            }
        }
    }
    return q;
}

// Copies the bytes, so the caller's buffer may go once this returns. The byte count has to match
// shape and dtype, and names must be unique: a repeated name would replace the earlier header
// entry while both blocks of data are still written.
void SafeTensorsWriter::add(const std::string& name, const std::string& dtype, std::vector<int64_t> shape,
                            const void* data, size_t bytes)
{
    const auto* begin = static_cast<const uint8_t*>(data);
    m_entries.push_back({name, dtype, std::move(shape), std::vector<uint8_t>(begin, begin + bytes)});
}

void SafeTensorsWriter::addHalf(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values,
                                HalfType type)
{
    std::vector<uint16_t> halves(values.size());
    std::transform(values.begin(), values.end(), halves.begin(), [type](float v) { return toHalf(v, type); });
    add(name, type == HalfType::BF16 ? "BF16" : "F16", std::move(shape), halves.data(), halves.size() * 2);
}

// Stores one matrix as three tensors. The weight's shape counts 32-bit words and not weights: 128
// columns give 16 words, 2 scales and 2 biases per row.
void SafeTensorsWriter::addQuantized(const std::string& prefix, int rows, int cols, const std::vector<float>& weights,
                                     HalfType type)
{
    const Quantized4Bit q = quantize4Bit(weights, rows, cols, type);
    const std::string half = type == HalfType::BF16 ? "BF16" : "F16";
    add(prefix + ".weight", "U32", {rows, cols / 8}, q.packed.data(), q.packed.size() * 4);
    add(prefix + ".scales", half, {rows, cols / 64}, q.scales.data(), q.scales.size() * 2);
    add(prefix + ".biases", half, {rows, cols / 64}, q.biases.data(), q.biases.size() * 2);
}

// The layout is an 8-byte header length, the JSON header, then the tensor data without gaps.
// Offsets count from the end of the header, so they can be fixed before its length is known. The
// data loop must visit the entries in the same order as the offset loop.
void SafeTensorsWriter::write(const std::string& path) const
{
    nlohmann::json header = nlohmann::json::object();
    header["__metadata__"] = {{"format", "mlx"}};
    size_t offset = 0;
    for (const auto& entry : m_entries) {
        header[entry.name] = {{"dtype", entry.dtype}, {"shape", entry.shape},
                              {"data_offsets", {offset, offset + entry.data.size()}}};
        offset += entry.data.size();
    }
    std::string text = header.dump();
    // Spaces, which a JSON parser skips, fill the header to a multiple of 8 so that the data
    // starts aligned: 61 bytes get 3 more, 64 get none. The length is taken after this, since it
    // has to include them.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::ofstream file(path, std::ios::binary);
    const uint64_t size = text.size();
    file.write(reinterpret_cast<const char*>(&size), 8);
    file.write(text.data(), std::streamsize(text.size()));
    for (const auto& entry : m_entries)
        file.write(reinterpret_cast<const char*>(entry.data.data()), std::streamsize(entry.data.size()));
    // Stream errors are sticky, so this one test also catches a failed open or an earlier failed
    // write.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

// The folder must exist, as file streams don't create one. Hidden size, intermediate size and
// heads * headDim all serve as column counts and must be multiples of 64. One generator feeds
// everything in turn, so adding, removing or moving a draw changes the tensors after it for the
// same seed.
void writeTinyModel(const std::string& folder, const TinyModelOptions& o)
{
    std::mt19937 random(o.seed);
    // A new distribution per call keeps leftover state from passing between tensors. The standard
    // doesn't fix how normal_distribution draws, so one seed may give other weights with another
    // standard library.
    auto normal = [&](size_t count, float deviation, float mean = 0.f) {
        std::normal_distribution<float> dist(mean, deviation);
        std::vector<float> values(count);
        for (float& v : values)
            v = dist(random);
        return values;
    };
    const bool gemma = o.modelType == "gemma3_text", phi3 = o.modelType == "phi3";
    // Neither has to equal the hidden size; o_proj maps qDim back to it. With fewer key/value
    // heads than heads, kvDim is the smaller one.
    const int qDim = o.heads * o.headDim, kvDim = o.kvHeads * o.headDim;
    const float normMean = gemma ? 0.f : 1.f; // gemma scales by (1 + weight)

    nlohmann::json config = {
        {"model_type", o.modelType},     {"hidden_size", o.hidden},       {"intermediate_size", o.intermediate},
        {"num_hidden_layers", o.layers}, {"num_attention_heads", o.heads}, {"num_key_value_heads", o.kvHeads},
        {"head_dim", o.headDim},         {"vocab_size", o.vocab},         {"rms_norm_eps", 1e-5},
        {"tie_word_embeddings", o.tiedEmbeddings},
        {"eos_token_id", {1, 2}},
        {"quantization", {{"group_size", 64}, {"bits", 4}}},
    };
    if (o.modelType == "llama") {
        config["rope_theta"] = 500000.0;
        config["max_position_embeddings"] = 1024;
        config["rope_scaling"] = {{"rope_type", "llama3"}, {"factor", 8.0}, {"low_freq_factor", 1.0},
                                  {"high_freq_factor", 4.0}, {"original_max_position_embeddings", 64}};
    } else if (o.modelType == "qwen2") {
        config["rope_theta"] = 1000000.0;
    } else if (phi3) {
        // One factor per pair of rotated dimensions, with the same three quarters as
        // partial_rotary_factor below: a headDim of 32 rotates 24 dimensions and needs 12 factors.
        // Change the two together.
        const int rotaryHalf = o.headDim * 3 / 4 / 2;
        std::uniform_real_distribution<float> factor(1.f, 6.f);
        std::vector<float> shortFactor(rotaryHalf), longFactor(rotaryHalf);
        for (int i = 0; i < rotaryHalf; ++i) {
            shortFactor[i] = factor(random);
            // Long factors fall between 4 and 24, short ones between 1 and 6, so using the wrong
            // list changes the result.
            longFactor[i] = factor(random) * 4;
        }
        config["rope_theta"] = 10000.0;
        config["partial_rotary_factor"] = 0.75;
        config["max_position_embeddings"] = 4096;
        config["original_max_position_embeddings"] = o.originalContext;
        config["rope_scaling"] = {{"type", "longrope"}, {"short_factor", shortFactor}, {"long_factor", longFactor}};
    } else if (gemma) {
        config["rope_theta"] = 1000000.0;
        config["rope_local_base_freq"] = 10000.0;
        config["query_pre_attn_scalar"] = 48;
        // In Gemma 3 a pattern of 2 makes each second layer attend to the whole context and the
        // others to the window. Both kinds therefore need at least two layers, and they differ
        // once the input is longer than the window.
        config["sliding_window"] = 5;
        config["sliding_window_pattern"] = 2;
        config["rms_norm_eps"] = 1e-6;
        config["hidden_activation"] = "gelu_pytorch_tanh";
        config["final_logit_softcapping"] = nullptr;
    }
    std::ofstream(folder + "/config.json") << config.dump(2);

    // Weights large enough that every part of the pass moves the logits.
    SafeTensorsWriter first, second;
    // With randomCodes the words are filled with random bits, one draw for eight weights, and
    // quantize4Bit with its size check is bypassed. Scale 0.002 and bias -0.015 map the codes 0 to
    // 15 onto -0.015 to 0.015, centred on zero; deviation has no effect there.
    auto quantized = [&](SafeTensorsWriter& w, const std::string& name, int rows, int cols, float deviation) {
        if (!o.randomCodes) {
            w.addQuantized(name, rows, cols, normal(size_t(rows) * cols, deviation), o.dtype);
            return;
        }
        std::vector<uint32_t> codes(size_t(rows) * cols / 8);
        for (uint32_t& word : codes)
            word = uint32_t(random());
        const std::vector<uint16_t> scales(size_t(rows) * cols / 64, toHalf(0.002f, o.dtype));
        const std::vector<uint16_t> biases(scales.size(), toHalf(-0.015f, o.dtype));
        const std::string half = o.dtype == HalfType::BF16 ? "BF16" : "F16";
        w.add(name + ".weight", "U32", {rows, cols / 8}, codes.data(), codes.size() * 4);
        w.add(name + ".scales", half, {rows, cols / 64}, scales.data(), scales.size() * 2);
        w.add(name + ".biases", half, {rows, cols / 64}, biases.data(), biases.size() * 2);
    };
    // With randomCodes the values all equal the mean and nothing is drawn, so norms have no effect
    // of their own scale and the bias vectors are zero.
    auto halves = [&](SafeTensorsWriter& w, const std::string& name, int size, float deviation, float mean) {
        w.addHalf(name, {size}, o.randomCodes ? std::vector<float>(size, mean) : normal(size, deviation, mean), o.dtype);
    };
    quantized(first, "model.embed_tokens", o.vocab, o.hidden, 1.f);
    for (int l = 0; l < o.layers; ++l) {
        // Integer division decides the split: of 3 layers, layer 0 goes to the first shard and
        // layers 1 and 2 to the second. A single layer lands in the second.
        SafeTensorsWriter& w = l < o.layers / 2 ? first : second;
        const std::string p = "model.layers." + std::to_string(l) + ".";
        auto linear = [&](const std::string& name, int rows, int cols) {
            // An output sums cols products, so dividing by the square root of cols keeps its
            // spread near 0.6 times that of the input whatever the width. 64 columns give a
            // deviation of 0.075.
            quantized(w, p + name, rows, cols, 0.6f / std::sqrt(float(cols)));
        };
        auto norm = [&](const std::string& name, int size) { halves(w, p + name, size, 0.2f, normMean); };
        // Phi-3 keeps query, key and value in one matrix, and gate and up in another, stacked by
        // rows. With qDim 128 and kvDim 64 the first has 256 rows.
        if (phi3) {
            linear("self_attn.qkv_proj", qDim + 2 * kvDim, o.hidden);
            linear("mlp.gate_up_proj", 2 * o.intermediate, o.hidden);
        } else {
            linear("self_attn.q_proj", qDim, o.hidden);
            linear("self_attn.k_proj", kvDim, o.hidden);
            linear("self_attn.v_proj", kvDim, o.hidden);
            linear("mlp.gate_proj", o.intermediate, o.hidden);
            linear("mlp.up_proj", o.intermediate, o.hidden);
        }
        linear("self_attn.o_proj", o.hidden, qDim);
        linear("mlp.down_proj", o.hidden, o.intermediate);
        if (o.modelType == "qwen2") {
            halves(w, p + "self_attn.q_proj.bias", qDim, 0.5f, 0.f);
            halves(w, p + "self_attn.k_proj.bias", kvDim, 0.5f, 0.f);
            halves(w, p + "self_attn.v_proj.bias", kvDim, 0.5f, 0.f);
        }
        norm("input_layernorm.weight", o.hidden);
        norm("post_attention_layernorm.weight", o.hidden);
        if (gemma) {
            norm("pre_feedforward_layernorm.weight", o.hidden);
            norm("post_feedforward_layernorm.weight", o.hidden);
            // These two are as long as one head, because they normalize the queries and keys of
            // each head separately.
            norm("self_attn.q_norm.weight", o.headDim);
            norm("self_attn.k_norm.weight", o.headDim);
        }
    }
    halves(second, "model.norm.weight", o.hidden, 0.2f, normMean);
    // With tied embeddings the output reuses model.embed_tokens, so lm_head is left out, in line
    // with tie_word_embeddings in the configuration.
    if (!o.tiedEmbeddings)
        quantized(second, "lm_head", o.vocab, o.hidden, 1.f);
    first.write(folder + "/model-00001-of-00002.safetensors");
    second.write(folder + "/model-00002-of-00002.safetensors");
    writeTinyTokenizer(folder, o.vocab);
}

// Ids 0 to 255 are the single bytes, 256 to 260 the merged tokens, and the last three the special
// tokens. With 320 ids the specials are 317 to 319, and 261 to 316 have no text.
void writeTinyTokenizer(const std::string& folder, int vocab)
{
    if (vocab < 320)
        throw std::invalid_argument("writeTinyTokenizer: the vocabulary needs at least 320 ids");
    namespace byteLevel = wyvra::llm::byteLevel;
    nlohmann::json ids = nlohmann::json::object();
    for (int byte = 0; byte < 256; ++byte)
        ids[byteLevel::charOfByte()[byte]] = byte;
    // Order is rank, and a merge may use just what earlier ones produce. "hello" goes through he,
    // ll and hell to hello, which is id 259.
    const std::pair<std::string, std::string> merges[] = {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {" ", "w"}};
    nlohmann::json mergeList = nlohmann::json::array();
    int next = 256;
    for (const auto& [left, right] : merges) {
        // Encoded like the vocabulary keys, so that the space before "w" becomes another character
        // and can't be mistaken for the one that separates the two halves of a merge.
        const std::string l = byteLevel::encode(left), r = byteLevel::encode(right);
        mergeList.push_back(l + " " + r);
        ids[l + r] = next++;
    }
    nlohmann::json added = nlohmann::json::array();
    const char* specials[] = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
    for (int i = 0; i < 3; ++i) {
        added.push_back({{"id", vocab - 3 + i}, {"content", specials[i]}, {"special", true}, {"normalized", false}});
        ids[specials[i]] = vocab - 3 + i;
    }
    const nlohmann::json tokenizer = {
        {"model", {{"type", "BPE"}, {"vocab", ids}, {"merges", mergeList}}},
        {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"added_tokens", added},
    };
    // For a user message "hi" the template gives <|im_start|>user, a newline, hi<|im_end|> and a
    // newline. The doubled backslashes leave the \n for the template engine to interpret.
    const nlohmann::json config = {
        {"bos_token", nullptr},
        {"eos_token", "<|im_end|>"},
        {"chat_template", "{%- for message in messages %}{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + "
                          "'<|im_end|>' + '\\n' }}{%- endfor %}{%- if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}"
                          "{%- endif %}"},
    };
    std::ofstream(folder + "/tokenizer.json") << tokenizer.dump();
    std::ofstream(folder + "/tokenizer_config.json") << config.dump();
}

// Reads the one kind of .npy file needed here, little-endian float32 in C order, and throws on
// others. The header is searched as text, not parsed as a Python literal.
NpyArray readNpy(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char magic[8];
    if (!file.read(magic, 8) || std::memcmp(magic, "\x93NUMPY", 6) != 0)
        throw std::runtime_error(path + " is not a .npy file");
    uint32_t headerLength = 0;
    // Format version 1 stores the header length in 2 bytes, later versions in 4.
    if (magic[6] == 1) {
        uint16_t length;
        file.read(reinterpret_cast<char*>(&length), 2);
        headerLength = length;
    } else {
        file.read(reinterpret_cast<char*>(&headerLength), 4);
    }
    std::string header(headerLength, '\0');
    file.read(header.data(), headerLength);
    if (header.find("'<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos)
        throw std::runtime_error(path + " does not hold C-ordered float32 values");
    NpyArray array;
    // The shape is a Python tuple: "(2, 3)" gives 2 and 3 and a count of 6, "(3,)" gives one
    // dimension, and "()" gives no dimensions and a count of 1, a single value.
    const auto open = header.find('(', header.find("'shape'")), close = header.find(')', open);
    std::string dims = header.substr(open + 1, close - open - 1);
    size_t count = 1;
    for (size_t pos = 0; pos < dims.size();) {
        const size_t comma = dims.find(',', pos);
        const std::string part = dims.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (part.find_first_of("0123456789") != std::string::npos) {
            array.shape.push_back(std::stoll(part));
            count *= size_t(array.shape.back());
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    array.values.resize(count);
    if (!file.read(reinterpret_cast<char*>(array.values.data()), std::streamsize(count * 4)))
        throw std::runtime_error(path + " is shorter than its shape");
    return array;
}

namespace {

// The file's header and where `tensor`'s bytes lie in it; nothing when it has no such tensor.
std::optional<std::pair<uint64_t, uint64_t>> tensorBytes(std::fstream& file, const std::string& tensor)
{
    uint64_t headerSize = 0;
    file.read(reinterpret_cast<char*>(&headerSize), 8);
    std::string header(headerSize, ' ');
    file.read(header.data(), std::streamsize(headerSize));
    const nlohmann::json entries = nlohmann::json::parse(header);
    if (!file || !entries.contains(tensor))
        return std::nullopt;
    const auto& offsets = entries[tensor]["data_offsets"];
    // The stored offsets count from the end of the header, so its length and the 8 bytes before it
    // are added: a 64-byte header and offsets 16 and 48 give 88 and 120.
    return std::pair{8 + headerSize + offsets[0].get<uint64_t>(), 8 + headerSize + offsets[1].get<uint64_t>()};
}

} // namespace

// The value is raw bits, such as toHalf returns, and index counts 16-bit elements. It must lie
// inside the tensor, or the write lands in whatever follows. The size doesn't change, so the
// header stays valid.
bool overwriteHalfInFile(const std::string& path, const std::string& tensor, int64_t index, uint16_t value)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto bytes = tensorBytes(file, tensor);
    if (!bytes)
        return false;
    file.seekp(std::streamoff(bytes->first + 2 * uint64_t(index)));
    file.write(reinterpret_cast<const char*>(&value), 2);
    return bool(file);
}

// The dtype isn't consulted, so the tensor has to hold 32-bit floats. Their number comes from the
// byte range: 48 bytes are 12 values.
bool fillFloatTensorInFile(const std::string& path, const std::string& tensor, float value)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const auto bytes = tensorBytes(file, tensor);
    if (!bytes)
        return false;
    const std::vector<float> values((bytes->second - bytes->first) / sizeof(float), value);
    file.seekp(std::streamoff(bytes->first));
    file.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return bool(file);
}

} // namespace wyvra::testing
