#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wyvra::llm {

enum class DType { F32, F16, BF16, U32, I32, U8, I8, Other };

// One tensor inside a mapped file: its bytes stay in the mapping, nothing is copied.
struct TensorView {
    DType dtype = DType::Other;
    std::vector<int64_t> shape;
    const void* data = nullptr;
    size_t bytes = 0;

    int64_t elements() const;
    int64_t dim(int i) const { return shape.at(i < 0 ? shape.size() + i : i); }
};

// A read-only memory mapping of one .safetensors file.
class SafeTensorsFile {
public:
    // Throws ModelFileError with the file name for an unreadable or malformed file: every
    // tensor's shape, offsets and byte size are whole numbers that agree with its element type
    // and lie within the file.
    explicit SafeTensorsFile(const std::string& path);
    ~SafeTensorsFile();
    SafeTensorsFile(const SafeTensorsFile&) = delete;
    SafeTensorsFile& operator=(const SafeTensorsFile&) = delete;

    const std::map<std::string, TensorView>& tensors() const { return m_tensors; }
    size_t mappedBytes() const { return m_size; }

private:
    void* m_map = nullptr;
    size_t m_size = 0;
    std::map<std::string, TensorView> m_tensors;
};

size_t dtypeSize(DType type);
const char* dtypeName(DType type);

// Converts a half-precision value (bf16 or f16) to float.
inline float bf16ToFloat(uint16_t v)
{
    uint32_t bits = uint32_t(v) << 16;
    float f;
    __builtin_memcpy(&f, &bits, 4);
    return f;
}
float f16ToFloat(uint16_t v);

// Reads a small tensor (norm weights, biases, rope factors) as floats, whatever its dtype.
std::vector<float> toFloats(const TensorView& tensor);

} // namespace wyvra::llm
