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
};

// Writes config.json and two .safetensors files with random weights into `folder`.
void writeTinyModel(const std::string& folder, const TinyModelOptions& options);

struct NpyArray {
    std::vector<int64_t> shape;
    std::vector<float> values;
};
// Reads a little-endian float32 .npy file; throws on anything else.
NpyArray readNpy(const std::string& path);

} // namespace wyvra::testing
