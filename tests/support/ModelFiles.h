#pragma once

// Model folders in MLX's 4-bit format, written by the tests themselves: a safetensors writer, the
// affine 4-bit quantiser and tiny random-weight models of each family the runtime runs.

#include <cstdint>
#include <string>
#include <vector>

namespace wyvra::testing {

enum class HalfType { BF16, F16 };

uint16_t toHalf(float value, HalfType type);

struct Quantized4Bit {
    std::vector<uint32_t> packed; // rows × cols/8, lowest nibble first
    std::vector<uint16_t> scales; // rows × cols/64
    std::vector<uint16_t> biases;
};

// Affine quantisation per group of 64: w ≈ q * scale + bias with q in 0..15.
Quantized4Bit quantize4Bit(const std::vector<float>& weights, int rows, int cols, HalfType type);

class SafeTensorsWriter {
public:
    void add(const std::string& name, const std::string& dtype, std::vector<int64_t> shape, const void* data,
             size_t bytes);
    void addHalf(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values, HalfType type);
    void addQuantized(const std::string& prefix, int rows, int cols, const std::vector<float>& weights, HalfType type);
    void write(const std::string& path) const;

private:
    struct Entry {
        std::string name, dtype;
        std::vector<int64_t> shape;
        std::vector<uint8_t> data;
    };
    std::vector<Entry> m_entries;
};

struct TinyModelOptions {
    std::string modelType; // "llama", "qwen2", "phi3" or "gemma3_text"
    uint32_t seed = 1;
    HalfType dtype = HalfType::BF16;
    int vocab = 320;
    int hidden = 128;
    int intermediate = 192;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 32;
    bool tiedEmbeddings = true;
    int originalContext = 256; // phi3: the context its short rotary factors are for
    // The benchmark's kind of weights: random 4-bit codes under one scale and bias everywhere
    // (uniform weights in about ±0.015), norms of one and no attention biases.
    bool randomCodes = false;
};

// Writes config.json, two .safetensors files with random weights and the tiny tokenizer into
// `folder`.
void writeTinyModel(const std::string& folder, const TinyModelOptions& options);

// A byte-level BPE tokenizer for a tiny model of `vocab` ids (at least 320): ids 0 to 255 are
// the bytes, a few merges follow ("he", "ll", "hell", "hello", " w"), and the last three ids are
// "<|endoftext|>", "<|im_start|>" and "<|im_end|>" (the EOS). Its chat template writes each
// message as "<|im_start|>ROLE\nTEXT<|im_end|>\n", then "<|im_start|>assistant\n".
void writeTinyTokenizer(const std::string& folder, int vocab);

struct NpyArray {
    std::vector<int64_t> shape;
    std::vector<float> values;
};
// Reads a little-endian float32 .npy file; throws on anything else.
NpyArray readNpy(const std::string& path);

// Writes one 16-bit value over element `index` of `tensor` in the .safetensors file `path`; false
// when the file has no such tensor.
bool overwriteHalfInFile(const std::string& path, const std::string& tensor, int64_t index, uint16_t value);
// Writes `value` over every element of the F32 `tensor`; false when the file has no such tensor.
bool fillFloatTensorInFile(const std::string& path, const std::string& tensor, float value);

} // namespace wyvra::testing
