/*
 * Encodes, checks and repairs UTF-8 in one pass over the bytes, without keeping state. Everything
 * that reads text rests on two helpers: one classifies a lead byte, the other counts how many
 * following bytes still fit it. A full count means a valid sequence, and a short one tells how
 * many bytes a single U+FFFD replaces, or that a stream has to wait for more.
 */
#include "llm/tokenizer/Utf8.h"

namespace wyvra::llm::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// How many bytes the sequence led by this byte needs, and the range its second byte must fall
// in (that range excludes overlong forms, surrogates and values past U+10FFFF). 0: not a lead.
struct Lead {
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead leadOf(unsigned char byte)
{
    // E0 and ED must be tested before the wider E1 to EF range, which would otherwise give ED the
    // default limits and let ED A0 80, a surrogate, through. Continuation bytes, C0, C1 and F5
    // upwards fall to the end with length 0.
    if (byte < 0x80) return {1};
    if (byte >= 0xC2 && byte <= 0xDF) return {2};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// Bytes of the sequence at pos that are consistent with a well-formed sequence (at least 1).
std::size_t maximalSubpart(std::string_view text, std::size_t pos, const Lead& lead)
{
    // The lead itself counts as taken, so callers pass only a lead of nonzero length. For E2 82 41
    // the result is 2, as 41 is no continuation byte.
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(lead.length) && pos + taken < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos + taken]);
        const unsigned char low = taken == 1 ? lead.low : 0x80;
        const unsigned char high = taken == 1 ? lead.high : 0xBF;
        if (byte < low || byte > high) break;
        ++taken;
    }
    return taken;
}

}  // namespace

void append(std::string& out, char32_t cp)
{
    // Replaced before the length is chosen, so the branches below see only encodable values. For
    // example, U+20AC takes the three-byte branch and gives E2 82 AC.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t validSequenceLength(std::string_view text, std::size_t pos)
{
    if (pos >= text.size()) return 0;
    const Lead lead = leadOf(static_cast<unsigned char>(text[pos]));
    if (lead.length == 0) return 0;
    const std::size_t taken = maximalSubpart(text, pos, lead);
    return taken == static_cast<std::size_t>(lead.length) ? taken : 0;
}

// Needs pos < text.size(), since the invalid branch reads text[pos].
char32_t next(std::string_view text, std::size_t& pos)
{
    const std::size_t length = validSequenceLength(text, pos);
    if (length == 0) {
        const Lead lead = leadOf(static_cast<unsigned char>(text[pos]));
        // Skips the whole subpart for one replacement: E2 82 41 yields U+FFFD and then 'A'. It
        // moves at least one byte, so loops over the text end.
        pos += lead.length == 0 ? 1 : maximalSubpart(text, pos, lead);
        return kReplacement;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data() + pos);
    pos += length;
    // The masks need no range checks because the sequence is already validated: E2 82 AC gives 2
    // << 12 | 2 << 6 | 0x2C, which is 0x20AC.
    switch (length) {
    case 1: return bytes[0];
    case 2: return (char32_t(bytes[0] & 0x1F) << 6) | (bytes[1] & 0x3F);
    case 3: return (char32_t(bytes[0] & 0x0F) << 12) | (char32_t(bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
    default:
        return (char32_t(bytes[0] & 0x07) << 18) | (char32_t(bytes[1] & 0x3F) << 12)
            | (char32_t(bytes[2] & 0x3F) << 6) | (bytes[3] & 0x3F);
    }
}

std::string sanitized(std::string_view bytes)
{
    std::string out;
    // Only a first estimate: a single invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t length = validSequenceLength(bytes, pos);
        if (length > 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            append(out, next(bytes, pos));
        }
    }
    return out;
}

std::size_t completePrefixLength(std::string_view bytes)
{
    // Only the last three bytes can belong to an unfinished sequence.
    const std::size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
    for (std::size_t pos = from; pos < bytes.size(); ++pos) {
        const Lead lead = leadOf(static_cast<unsigned char>(bytes[pos]));
        if (lead.length <= 1) continue;
        const std::size_t taken = maximalSubpart(bytes, pos, lead);
        // Holds back only a sequence that reaches the end and is still short: "ab" followed by E2
        // 82 returns 2. With E2 41 the sequence is already broken, so nothing is held and the full
        // size is returned.
        if (pos + taken == bytes.size() && taken < static_cast<std::size_t>(lead.length)) return pos;
    }
    return bytes.size();
}

}  // namespace wyvra::llm::utf8
