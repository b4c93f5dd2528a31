#include "llm/model/SafeTensors.h"

#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wyvra::llm {

namespace {

DType parseDType(const std::string& name)
{
    static const std::map<std::string, DType> names = {
        {"F32", DType::F32}, {"F16", DType::F16}, {"BF16", DType::BF16}, {"U32", DType::U32},
        {"I32", DType::I32}, {"U8", DType::U8},   {"I8", DType::I8},
    };
    auto it = names.find(name);
    return it == names.end() ? DType::Other : it->second;
}

} // namespace

int64_t TensorView::elements() const
{
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    return n;
}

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
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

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

SafeTensorsFile::SafeTensorsFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 8) {
        ::close(fd);
        throw std::runtime_error(path + " is not a safetensors file (too short)");
    }
    m_size = size_t(st.st_size);
    m_map = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m_map == MAP_FAILED) {
        m_map = nullptr;
        throw std::runtime_error("cannot map " + path + ": " + std::strerror(errno));
    }
    // Huge pages where the system can give them: decoding streams every weight once per token, and
    // with 4 KiB pages a good part of that time goes to address translation.
    ::madvise(m_map, m_size, MADV_HUGEPAGE);
    // Start reading ahead now: the first generation should not wait on page faults.
    ::madvise(m_map, m_size, MADV_WILLNEED);
    try {
        const auto* base = static_cast<const uint8_t*>(m_map);
        uint64_t headerSize = 0;
        std::memcpy(&headerSize, base, 8);
        if (headerSize > m_size - 8)
            throw std::runtime_error("header runs past the end of the file");
        const auto header = nlohmann::json::parse(base + 8, base + 8 + headerSize);
        if (!header.is_object())
            throw std::runtime_error("header is not an object");
        const uint8_t* dataStart = base + 8 + headerSize;
        const size_t dataSize = m_size - 8 - headerSize;
        for (const auto& [name, entry] : header.items()) {
            if (name == "__metadata__")
                continue;
            TensorView view;
            view.dtype = parseDType(entry.at("dtype").get<std::string>());
            view.shape = entry.at("shape").get<std::vector<int64_t>>();
            const auto offsets = entry.at("data_offsets").get<std::vector<uint64_t>>();
            if (offsets.size() != 2 || offsets[0] > offsets[1] || offsets[1] > dataSize)
                throw std::runtime_error("tensor " + name + " lies outside the file");
            for (int64_t d : view.shape)
                if (d < 0)
                    throw std::runtime_error("tensor " + name + " has a negative dimension");
            view.bytes = offsets[1] - offsets[0];
            if (view.dtype != DType::Other && size_t(view.elements()) * dtypeSize(view.dtype) != view.bytes)
                throw std::runtime_error("tensor " + name + " has a size that does not match its shape");
            view.data = dataStart + offsets[0];
            m_tensors.emplace(name, std::move(view));
        }
    } catch (const std::exception& error) {
        ::munmap(m_map, m_size);
        m_map = nullptr;
        throw std::runtime_error(path + " is not a valid safetensors file: " + error.what());
    }
}

SafeTensorsFile::~SafeTensorsFile()
{
    if (m_map)
        ::munmap(m_map, m_size);
}

} // namespace wyvra::llm
