/*
 * Rewrites text through a list of steps read from JSON. fromJson walks the description through
 * appendSteps, which flattens nested sequences into m_steps and multiplies up a bound on how much
 * the steps can lengthen a text, refusing the description when it gets too high. apply then runs
 * the steps in that order, each on the output of the one before, and checks the real size after
 * each. The Unicode forms go through UTF-16 because the ICU calls used here work on it; the other
 * steps stay in UTF-8.
 */
#include "llm/tokenizer/Normalizer.h"

#include "llm/tokenizer/TokenizerError.h"
#include "llm/tokenizer/Utf8.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace wyvra::llm {

namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::u16string toUtf16(std::string_view text)
{
    // u_strFromUTF8 fails on malformed input, so the text goes through sanitized first. UTF-16
    // never needs more units than UTF-8 has bytes, which makes the buffer big enough.
    const std::string clean = utf8::sanitized(text);
    std::u16string out(clean.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, clean.data(),
                  static_cast<int32_t>(clean.size()), &status);
    if (U_FAILURE(status)) throw TokenizerError("text could not be converted for normalisation");
    out.resize(length);
    return out;
}

std::string toUtf8(const std::u16string& text)
{
    // One UTF-16 unit takes at most three bytes; a four-byte character comes from two units.
    std::string out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) throw TokenizerError("text could not be converted after normalisation");
    out.resize(length);
    return out;
}

const UNormalizer2* icuNormalizer(const char* name, UNormalization2Mode mode)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns the instance, so it must not be freed here. Composition and decomposition share the
    // same data, which is why apply asks for "nfc" for both NFC and NFD and changes only the mode.
    const UNormalizer2* normalizer = unorm2_getInstance(nullptr, name, mode, &status);
    if (U_FAILURE(status)) throw TokenizerError("Unicode normalisation is not available");
    return normalizer;
}

std::string normalized(std::string_view text, const UNormalizer2* normalizer)
{
    // None of the four forms changes ASCII, so such text skips both conversions.
    if (isAscii(text)) return std::string(text);
    const std::u16string source = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    if (unorm2_isNormalized(normalizer, source.data(), static_cast<int32_t>(source.size()), &status)
        && U_SUCCESS(status)) {
        return std::string(text);
    }
    std::u16string out(source.size() * 3 + 8, u'\0');
    status = U_ZERO_ERROR;
    int32_t length = unorm2_normalize(normalizer, source.data(), static_cast<int32_t>(source.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &status);
    // On overflow ICU returns the length it needs. One unit that grows to 18 does not fit the
    // first buffer of 1 * 3 + 8 = 11, but fits the second. The status has to be reset in between,
    // since ICU calls do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Compatibility forms can be far longer (one ligature is eighteen characters).
        out.assign(std::size_t(length), u'\0');
        status = U_ZERO_ERROR;
        length = unorm2_normalize(normalizer, source.data(), static_cast<int32_t>(source.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status)) throw TokenizerError("text could not be normalised");
    out.resize(length);
    return toUtf8(out);
}

// Maps one code point at a time without looking at its neighbours, so a capital sigma becomes σ
// even at the end of a word. The result can take more bytes than the text.
std::string lowercased(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) utf8::append(out, static_cast<char32_t>(u_tolower(utf8::next(text, pos))));
    return out;
}

std::string stripped(std::string_view text, bool left, bool right)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (left) {
        while (begin < end) {
            std::size_t pos = begin;
            if (!u_isUWhiteSpace(utf8::next(text, pos))) break;
            begin = pos;
        }
    }
    if (right) {
        while (end > begin) {
            // Steps back over continuation bytes (10xxxxxx) to where the last character starts:
            // for a no-break space, C2 A0, from A0 to C2.
            std::size_t start = end - 1;
            while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
            std::size_t pos = start;
            if (!u_isUWhiteSpace(utf8::next(text, pos))) break;
            end = start;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t found = text.find(pattern, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out.append(replacement);
        // Goes on behind the occurrence in the source, so inserted text is not searched again: aaa
        // with aa replaced by b gives ba.
        pos = found + pattern.size();
    }
    out.append(text.substr(pos));
    return out;
}

void addGrowth(std::size_t factor, std::size_t& growth, const char* what)
{
    // Testing the factor alone first keeps the multiplication from overflowing. A growth of 2
    // followed by a factor of 40 would give 80 and is refused.
    if (factor > kMaxReplacementGrowth || growth * factor > kMaxReplacementGrowth)
        throw TokenizerError(std::string(what) + " would make text more than " + std::to_string(kMaxReplacementGrowth)
                             + " times longer");
    growth *= factor;
}

// The factor is rounded up: three bytes for a two-byte pattern count as (3 + 2 - 1) / 2 = 2. It is
// at least 1, so a shrinking replacement earns no extra room for a later one.
void checkReplacement(std::string_view pattern, std::string_view content, std::size_t& growth, const char* what)
{
    if (pattern.empty()) throw TokenizerError(std::string(what) + " replaces an empty text");
    // Each occurrence of pattern becomes content: at most content/pattern times the length.
    addGrowth(std::max<std::size_t>(1, (content.size() + pattern.size() - 1) / pattern.size()), growth, what);
}

Normalizer Normalizer::fromJson(const nlohmann::json& description)
{
    Normalizer normalizer;
    std::size_t growth = 1;
    if (!description.is_null()) appendSteps(description, normalizer.m_steps, growth);
    return normalizer;
}

void Normalizer::appendSteps(const nlohmann::json& description, std::vector<Step>& steps, std::size_t& growth)
{
    const std::string type = description.value("type", "");
    if (type == "Sequence") {
        // Nested steps share the one growth counter, so splitting a chain over several sequences
        // does not get round the bound.
        for (const auto& inner : description.at("normalizers")) appendSteps(inner, steps, growth);
    } else if (type == "NFC") {
        steps.push_back({Kind::Nfc});
    } else if (type == "NFD") {
        steps.push_back({Kind::Nfd});
    } else if (type == "NFKC") {
        steps.push_back({Kind::Nfkc});
    } else if (type == "NFKD") {
        steps.push_back({Kind::Nfkd});
    } else if (type == "Lowercase") {
        steps.push_back({Kind::Lowercase});
    } else if (type == "Strip") {
        steps.push_back({Kind::Strip, {}, {}, description.value("strip_left", true), description.value("strip_right", true)});
    } else if (type == "Prepend") {
        std::string content = description.at("prepend").get<std::string>();
        // Put before a text of at least one byte: at most 1 + content times its length.
        addGrowth(1 + content.size(), growth, "a Prepend normalizer");
        steps.push_back({Kind::Prepend, {}, std::move(content)});
    } else if (type == "Replace") {
        const auto& pattern = description.at("pattern");
        if (!pattern.contains("String"))
            throw TokenizerError("unsupported Replace normalizer (only plain text patterns are known)");
        std::string text = pattern.at("String").get<std::string>();
        std::string content = description.at("content").get<std::string>();
        checkReplacement(text, content, growth, "a Replace normalizer");
        steps.push_back({Kind::Replace, std::move(text), std::move(content)});
    } else {
        throw TokenizerError("unsupported normalizer: " + type);
    }
}

// The limit leaves room for short input: an empty text may still reach 64 * 16 * 16 = 16384 bytes.
// It is tested after a step has run, so that step's output is already in memory.
std::string Normalizer::apply(std::string_view text) const
{
    // Replacements are bounded when the file is read, but compatibility forms may lengthen what a
    // replacement put in and the next one lengthen it again.
    const std::size_t limit = kMaxReplacementGrowth * 16 * (text.size() + 16);
    std::string current(text);
    for (const Step& step : m_steps) {
        switch (step.kind) {
        case Kind::Nfc: current = normalized(current, icuNormalizer("nfc", UNORM2_COMPOSE)); break;
        case Kind::Nfd: current = normalized(current, icuNormalizer("nfc", UNORM2_DECOMPOSE)); break;
        case Kind::Nfkc: current = normalized(current, icuNormalizer("nfkc", UNORM2_COMPOSE)); break;
        case Kind::Nfkd: current = normalized(current, icuNormalizer("nfkc", UNORM2_DECOMPOSE)); break;
        case Kind::Replace: current = replaceAll(current, step.pattern, step.content); break;
        case Kind::Prepend:
            // An empty text stays empty; the growth bound in appendSteps counts on at least one
            // byte.
            if (!current.empty()) current = step.content + current;
            break;
        case Kind::Lowercase: current = lowercased(current); break;
        case Kind::Strip: current = stripped(current, step.left, step.right); break;
        }
        if (current.size() > limit) throw TokenizerError("the normaliser makes the text far too long");
    }
    return current;
}

}  // namespace wyvra::llm
