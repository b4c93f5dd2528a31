/*
 * Translates between raw bytes and the printable characters that stand for them, through a pair of
 * tables built together on first use and only read afterwards, so both directions agree.
 */
#include "llm/tokenizer/ByteLevel.h"

#include "llm/tokenizer/Utf8.h"

namespace wyvra::llm::byteLevel {

namespace {

struct Tables {
    std::array<std::string, 256> charOfByte;
    std::array<int, 512> byteOfChar;

    Tables()
    {
        byteOfChar.fill(-1);
        char32_t extra = 256;
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
            // Bytes 0 to 32 are the first to take extra code points, so a space (32) becomes
            // U+0120.
            const char32_t cp = printable ? char32_t(byte) : extra++;
            utf8::append(charOfByte[byte], cp);
            byteOfChar[cp] = byte;
        }
    }
};

const Tables& tables()
{
    static const Tables instance;
    return instance;
}

}  // namespace

const std::array<std::string, 256>& charOfByte() { return tables().charOfByte; }

int byteOfChar(char32_t character)
{
    return character < 512 ? tables().byteOfChar[character] : -1;
}

std::string encode(std::string_view bytes)
{
    const auto& table = tables().charOfByte;
    std::string out;
    // Every code point used here fits in two UTF-8 bytes.
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) out += table[static_cast<unsigned char>(byte)];
    return out;
}

}  // namespace wyvra::llm::byteLevel
