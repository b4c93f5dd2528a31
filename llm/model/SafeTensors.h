#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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
    // The first float tensor (by name) holding a NaN or an infinity: one pass over every float
    // tensor's bytes, read as integers many at a time. Integer tensors always pass.
    std::optional<std::string> firstNonFinite() const;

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

// True when no value of a float tensor (f32, f16 or bf16) is a NaN or an infinity; other types pass.
bool allFinite(const TensorView& tensor);

// True when every 4-bit group's values (bias + code × scale, codes 0 to 15) lie within the range of
// 16-bit floats, as the weights of any real checkpoint do: scales that are finite but huge would
// still overflow the matrix products into NaN.
bool quantizedGroupsInHalfRange(const TensorView& scales, const TensorView& biases);

// Reads a small tensor (norm weights, biases, rope factors) as floats, whatever its dtype.
std::vector<float> toFloats(const TensorView& tensor);

} // namespace wyvra::llm
