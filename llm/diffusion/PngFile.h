#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wyvra::llm::diffusion {

// 8-bit RGB rows as a PNG file's bytes (deflated, no filters).
std::string encodePng(const std::vector<uint8_t>& rgb, int width, int height);
// Writes them to `path`; throws std::runtime_error when the file cannot be written.
void writePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height);

} // namespace wyvra::llm::diffusion
