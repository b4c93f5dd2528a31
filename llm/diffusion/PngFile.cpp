/*
 * Encodes RGB pixels as a PNG in memory and writes it to disk. Each row gets a leading filter
 * byte, the rows are deflated as one zlib stream, and chunk() frames the header, the data and the
 * end mark with length and checksum.
 */
#include "llm/diffusion/PngFile.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace wyvra::llm::diffusion {

namespace {

// PNG stores integers with the highest byte first: 512 becomes 00 00 02 00.
void putBig(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers the type and the data, which is why
// those two are joined first.
void chunk(std::string& out, const char* type, const std::string& data)
{
    putBig(out, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    putBig(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

} // namespace

std::string encodePng(const std::vector<uint8_t>& rgb, int width, int height)
{
    // The product is taken in size_t, so large sides do not overflow an int.
    if (width < 1 || height < 1 || rgb.size() != size_t(width) * height * 3)
        throw std::invalid_argument("the pixels do not make an image of that size");
    std::string raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        raw.append(reinterpret_cast<const char*>(&rgb[size_t(y) * width * 3]), size_t(width) * 3);
    }
    // compressBound gives the worst case, so the output cannot run out of room. compress2 then
    // replaces size with the true length, to which the string is cut.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 6)
        != Z_OK)
        throw std::runtime_error("cannot compress the image");
    packed.resize(size);
    std::string header;
    putBig(header, uint32_t(width));
    putBig(header, uint32_t(height));
    // The explicit length is needed because the literal holds zero bytes, at the first of which a
    // plain string construction would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, adaptive filters, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

// Encoding comes before opening, so pixels of the wrong size throw while an existing file is still
// untouched.
void writePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    const std::string bytes = encodePng(rgb, width, height);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers all three.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace wyvra::llm::diffusion
