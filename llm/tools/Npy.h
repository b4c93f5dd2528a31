/*
 * Builds a NumPy header from the shape, then writes it and the raw floats to a binary file in one
 * call.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wyvra::llm::tools {

// Writes float32 values as a NumPy .npy file of the given shape.
inline void writeNpy(const std::string& path, const std::vector<int64_t>& shape, const float* values)
{
    std::string dims;
    int64_t count = 1;
    for (int64_t d : shape) {
        dims += std::to_string(d) + ",";
        count *= d;
    }
    // A one-element Python tuple needs its trailing comma, so {5} stays "(5,)" while {2, 3}
    // becomes "(2,3)"; an empty shape gives "()" and a count of 1, a scalar.
    if (shape.size() > 1)
        dims.pop_back();
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + dims + "), }";
    // Pads so that the 10 bytes before the header, the header and its newline end on a multiple of
    // 64: shape {2, 3} gives 58 characters, 69 with the rest, so 59 spaces make 128.
    header.append(64 - (10 + header.size() + 1) % 64, ' ');
    header += '\n';
    std::ofstream file(path, std::ios::binary);
    // The explicit length keeps the final zero byte, which would end a C string.
    file.write("\x93NUMPY\x01\x00", 8);
    const uint16_t length = uint16_t(header.size());
    file.write(reinterpret_cast<const char*>(&length), 2);
    file << header;
    // The caller's array must hold at least the product of the dimensions.
    file.write(reinterpret_cast<const char*>(values), std::streamsize(count * sizeof(float)));
    // A failed open turns the writes above into no-ops and surfaces only here.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

} // namespace wyvra::llm::tools
