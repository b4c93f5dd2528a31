/*
 * Maps a safetensors file read-only and turns its JSON header into named views that point straight
 * at the mapped bytes. The file holds an 8-byte header length, the header, then the tensor data,
 * and the constructor walks them in that order, checking each size before it is used. Later code
 * therefore relies on a view's shape, type and byte count without checking them again. The views
 * are valid only while the SafeTensorsFile that made them lives. The free functions work on such
 * views: they widen half-precision values to float, or look for infinities and NaNs by testing
 * exponent bits as integers.
 */
#include "llm/model/SafeTensors.h"

#include "llm/model/ModelFileError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wyvra::llm {

namespace {

// Real headers are a few hundred kilobytes; the reference reader refuses more than 100 MB.
constexpr uint64_t kMaxHeaderBytes = 100'000'000;
// A usual header nests three deep: the outer object, an object per tensor, and its lists of
// numbers. The parser counts the outermost level as 0, so eight levels pass and a ninth is
// refused.
constexpr int kMaxHeaderDepth = 8;

// The byte size is kept here as well as in dtypeSize() because types mapped to Other differ in
// size: I64 takes 8 bytes and BOOL takes 1, while dtypeSize(Other) is 0.
struct DTypeName {
    const char* name;
    DType type;
    size_t bytes;
};

// Every element type of the format with a whole number of bytes; those the runtime does not read
// are kept as Other so their sizes can still be checked.
constexpr DTypeName kDTypes[] = {
    {"F32", DType::F32, 4},       {"F16", DType::F16, 2},         {"BF16", DType::BF16, 2},
    {"U32", DType::U32, 4},       {"I32", DType::I32, 4},         {"U8", DType::U8, 1},
    {"I8", DType::I8, 1},         {"BOOL", DType::Other, 1},      {"F8_E5M2", DType::Other, 1},
    {"F8_E4M3", DType::Other, 1}, {"F8_E8M0", DType::Other, 1},   {"I16", DType::Other, 2},
    {"U16", DType::Other, 2},     {"F64", DType::Other, 8},       {"I64", DType::Other, 8},
    {"U64", DType::Other, 8},
};

// Returns a reference into the constant table, so it stays valid after the header is gone. A
// missing "dtype" key throws from the JSON library, which the constructor's catch turns into a
// ModelFileError.
const DTypeName& dtypeOf(const nlohmann::json& entry, const std::string& tensor)
{
    const auto& name = entry.at("dtype");
    if (name.is_string())
        for (const DTypeName& known : kDTypes)
            if (name.get<std::string>() == known.name)
                return known;
    throw std::runtime_error("tensor " + tensor + " has an unknown element type");
}

// A whole number from 0 to max; JSON floats and negative numbers are refused, not converted.
uint64_t wholeCount(const nlohmann::json& value, uint64_t max, const std::string& what)
{
    // The kind is tested before the conversion, because get() would quietly turn 2.5 into 2.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max)
        throw std::runtime_error(what + " is not a whole number from 0 to " + std::to_string(max));
    return value.get<uint64_t>();
}

} // namespace

// An empty shape is a scalar and gives 1; any zero dimension gives 0. The product cannot overflow
// for views built by the constructor, which multiplies in the same order with overflow checks.
int64_t TensorView::elements() const
{
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    return n;
}

// Gives 0 for Other, whose members have no common size, so a caller must not divide by the result
// unchecked.
size_t dtypeSize(DType type)
{
    switch (type) {
    case DType::F32: case DType::U32: case DType::I32: return 4;
    case DType::F16: case DType::BF16: return 2;
    case DType::U8: case DType::I8: return 1;
    case DType::Other: break;
    }
    return 0;
}

const char* dtypeName(DType type)
{
    switch (type) {
    case DType::F32: return "F32";
    case DType::F16: return "F16";
    case DType::BF16: return "BF16";
    case DType::U32: return "U32";
    case DType::I32: return "I32";
    case DType::U8: return "U8";
    case DType::I8: return "I8";
    case DType::Other: break;
    }
    return "unknown";
}

// Widens exactly, since float can hold each half value. A half has 5 exponent bits biased by 15
// and 10 mantissa bits; a float has 8 biased by 127 and 23. Hence the exponent gains 112 and the
// mantissa moves up 13 bits: 0x3c00 has exponent 15, which becomes 127, giving 1.0.
float f16ToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // Shifts until the leading one reaches bit 10, lowering the exponent each time. The
            // smallest half, mantissa 1, takes ten shifts from 113 to 103, which is 2^-24. The
            // leading one is then masked off because a float implies it.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
        }
    } else if (exponent == 31) {
        // A zero mantissa stays an infinity and a nonzero one stays a NaN.
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Copies the values out, so the result outlives the mapping. Elements are read with memcpy because
// the data need not be aligned for its type. Integer types are not converted: the first element
// throws.
std::vector<float> toFloats(const TensorView& tensor)
{
    std::vector<float> out(tensor.elements());
    const auto* bytes = static_cast<const uint8_t*>(tensor.data);
    for (size_t i = 0; i < out.size(); ++i) {
        switch (tensor.dtype) {
        case DType::F32: std::memcpy(&out[i], bytes + 4 * i, 4); break;
        case DType::BF16: { uint16_t v; std::memcpy(&v, bytes + 2 * i, 2); out[i] = bf16ToFloat(v); break; }
        case DType::F16: { uint16_t v; std::memcpy(&v, bytes + 2 * i, 2); out[i] = f16ToFloat(v); break; }
        default: throw std::runtime_error(std::string("tensor of type ") + dtypeName(tensor.dtype) + " where floats were expected");
        }
    }
    return out;
}

namespace {

// Whether any value has all its exponent bits set (an infinity or a NaN): 64 bytes at a time in
// the widest vectors the machine has (one copy of the loop per instruction set, picked when the
// program starts), the rest one by one.
template <typename Bits, typename Lanes>
inline bool anyExponentFullOf(const void* data, size_t count, Bits exponent)
{
    constexpr size_t kLanes = 64 / sizeof(Bits);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Broadcasts the exponent mask to each lane: 32 lanes for halves, 16 for floats.
    Lanes mask;
    for (size_t k = 0; k < kLanes; ++k)
        mask[k] = exponent;
    Lanes seen = {};
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Lanes v;
        std::memcpy(&v, bytes + i * sizeof(Bits), 64);
        // A lane compares equal when all its exponent bits are set, which yields all ones, and the
        // OR keeps that until the end. Hits are looked for after the loop, so the loop itself has
        // no exit to test.
        seen |= (Lanes)((v & mask) == mask);
    }
    for (size_t k = 0; k < kLanes; ++k)
        if (seen[k])
            return true;
    // Takes the values that do not fill a block: of 100 halves, 96 go through the vectors and 4
    // come here.
    for (; i < count; ++i) {
        Bits v;
        std::memcpy(&v, bytes + i * sizeof(Bits), sizeof v);
        if ((v & exponent) == exponent)
            return true;
    }
    return false;
}

typedef uint16_t HalfLanes __attribute__((vector_size(64)));
typedef uint32_t FloatLanes __attribute__((vector_size(64)));

// The mask is a parameter because f16 and bf16 are both 16 bits wide but split them differently:
// 0x7c00 covers five exponent bits, 0x7f80 eight.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) bool anyHalfExponentFull(const void* data, size_t count,
                                                                                       uint16_t exponent)
{
    return anyExponentFullOf<uint16_t, HalfLanes>(data, count, exponent);
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) bool anyFloatExponentFull(const void* data, size_t count)
{
    return anyExponentFullOf<uint32_t, FloatLanes>(data, count, 0x7f800000u);
}

} // namespace

bool allFinite(const TensorView& tensor)
{
    switch (tensor.dtype) {
    case DType::F32: return !anyFloatExponentFull(tensor.data, tensor.bytes / 4);
    case DType::F16: return !anyHalfExponentFull(tensor.data, tensor.bytes / 2, uint16_t(0x7c00));
    case DType::BF16: return !anyHalfExponentFull(tensor.data, tensor.bytes / 2, uint16_t(0x7f80));
    default: return true;
    }
}

// A group's value is linear in its code, so codes 0 and 15 give the extremes, whatever the sign of
// the scale. A bias of -1 with scale 0.125 spans -1 to 0.875. Differing counts of scales and
// biases fail.
bool quantizedGroupsInHalfRange(const TensorView& scales, const TensorView& biases)
{
    // The largest half, with room for the rounding of a bf16 scale and bias.
    constexpr double kLimit = 65504.0 * 1.01;
    const std::vector<float> s = toFloats(scales), b = toFloats(biases);
    if (s.size() != b.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const double low = b[i], high = double(b[i]) + 15.0 * double(s[i]);
        // Written as a negated "within" test so that a NaN, for which each comparison is false, is
        // refused too.
        if (!(std::fabs(low) <= kLimit && std::fabs(high) <= kLimit))
            return false;
    }
    return true;
}

std::optional<std::string> SafeTensorsFile::firstNonFinite() const
{
    for (const auto& [name, view] : m_tensors)
        if (!allFinite(view))
            return name;
    return std::nullopt;
}

SafeTensorsFile::SafeTensorsFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ModelFileError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // Eight bytes are the length field alone; this test also keeps m_size - 8 from wrapping below.
    if (::fstat(fd, &st) != 0 || st.st_size < 8) {
        ::close(fd);
        throw ModelFileError(path + " is not a safetensors file (too short)");
    }
    m_size = size_t(st.st_size);
    // The mapping stays valid after the descriptor is closed, so no descriptor is held for the
    // object's lifetime.
    m_map = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m_map == MAP_FAILED) {
        // MAP_FAILED is not a null pointer, so it is replaced by the value that means "no mapping"
        // here.
        m_map = nullptr;
        throw ModelFileError("cannot map " + path + ": " + std::strerror(errno));
    }
    // Huge pages where the system can give them: decoding streams every weight once per token, and
    // with 4 KiB pages a good part of that time goes to address translation.
    ::madvise(m_map, m_size, MADV_HUGEPAGE);
    // Start reading ahead now: the first generation should not wait on page faults.
    ::madvise(m_map, m_size, MADV_WILLNEED);
    // The destructor does not run when a constructor throws, so the catch below has to unmap the
    // file itself. It also puts the path in front of each message.
    try {
        const auto* base = static_cast<const uint8_t*>(m_map);
        uint64_t headerSize = 0;
        std::memcpy(&headerSize, base, 8);
        // Compared with m_size - 8 rather than adding 8 to headerSize, which a huge value could
        // wrap past zero.
        if (headerSize > m_size - 8)
            throw std::runtime_error("header runs past the end of the file");
        if (headerSize > kMaxHeaderBytes)
            throw std::runtime_error("header is too large");
        const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            const bool opens = event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
            if (opens && depth >= kMaxHeaderDepth)
                throw std::runtime_error("header is nested too deeply");
            return true;
        };
        const auto header = nlohmann::json::parse(base + 8, base + 8 + headerSize, limitDepth);
        if (!header.is_object())
            throw std::runtime_error("header is not an object");
        const uint8_t* dataStart = base + 8 + headerSize;
        const size_t dataSize = m_size - 8 - headerSize;
        for (const auto& [name, entry] : header.items()) {
            if (name == "__metadata__")
                continue;
            if (!entry.is_object())
                throw std::runtime_error("tensor " + name + " is not described by an object");
            const DTypeName& dtype = dtypeOf(entry, name);
            TensorView view;
            view.dtype = dtype.type;
            // Elements and bytes are counted in the order TensorView::elements() multiplies, and
            // none of the products may overflow on the way.
            uint64_t elements = 1;
            const auto& shape = entry.at("shape");
            if (!shape.is_array())
                throw std::runtime_error("tensor " + name + " has no list of dimensions");
            for (const auto& dimension : shape) {
                const uint64_t d = wholeCount(dimension, INT32_MAX, "a dimension of tensor " + name);
                if (__builtin_mul_overflow(elements, d, &elements) || elements > uint64_t(INT64_MAX))
                    throw std::runtime_error("tensor " + name + " has too many elements");
                view.shape.push_back(int64_t(d));
            }
            const auto& offsets = entry.at("data_offsets");
            if (!offsets.is_array() || offsets.size() != 2)
                throw std::runtime_error("tensor " + name + " has no begin and end");
            // Offsets count from the first byte after the header, not from the start of the file.
            const uint64_t begin = wholeCount(offsets[0], dataSize, "the begin of tensor " + name);
            const uint64_t end = wholeCount(offsets[1], dataSize, "the end of tensor " + name);
            if (begin > end)
                throw std::runtime_error("tensor " + name + " lies outside the file");
            uint64_t bytes = 0;
            // A BF16 tensor of shape 32 by 64 has 2048 elements, so its offsets must lie exactly
            // 4096 bytes apart. A zero dimension requires begin to equal end.
            if (__builtin_mul_overflow(elements, uint64_t(dtype.bytes), &bytes) || bytes != end - begin)
                throw std::runtime_error("tensor " + name + " has a size that does not match its shape");
            view.bytes = size_t(bytes);
            view.data = dataStart + begin;
            m_tensors.emplace(name, std::move(view));
        }
    } catch (const std::exception& error) {
        ::munmap(m_map, m_size);
        m_map = nullptr;
        throw ModelFileError(path + " is not a valid safetensors file: " + error.what());
    }
}

SafeTensorsFile::~SafeTensorsFile()
{
    if (m_map)
        ::munmap(m_map, m_size);
}

} // namespace wyvra::llm
