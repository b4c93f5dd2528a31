/*
 * Turns a decoder description into a flat list of steps, then runs a token through them in order
 * to get its bytes. Fuse divides the description: steps before it work on single tokens, while a
 * Strip after it becomes a text and a count that the caller applies at the start of the whole
 * output. Decoding a token changes no member, so the caller has to say which token is the first.
 */
#include "llm/tokenizer/TokenDecoder.h"

#include "llm/tokenizer/ByteLevel.h"
#include "llm/tokenizer/Normalizer.h"
#include "llm/tokenizer/TokenizerError.h"
#include "llm/tokenizer/TokenizerJson.h"
#include "llm/tokenizer/Utf8.h"

#include <nlohmann/json.hpp>

namespace wyvra::llm {

namespace {

// Returns -1 for a character that is no hex digit, which ByteFallback takes as the sign to leave
// the token as text.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::size_t stripCount(const nlohmann::json& description, const char* key)
{
    const auto it = description.find(key);
    return it == description.end() ? 0 : std::size_t(integerIn(*it, 0, INT32_MAX, std::string("a Strip decoder's ") + key));
}

// Cuts up to start copies from the front, then up to stop copies from what is left. A lone space
// with start 1 and stop 1 is gone after the first loop, and the second finds nothing.
std::string stripCharacters(std::string_view text, std::string_view character, std::size_t start, std::size_t stop)
{
    // An empty text matches everywhere and removes nothing, so the loops would run through their
    // full counts for no result.
    if (character.empty()) return std::string(text);
    for (std::size_t i = 0; i < start && text.starts_with(character); ++i) text.remove_prefix(character.size());
    for (std::size_t i = 0; i < stop && text.ends_with(character); ++i) text.remove_suffix(character.size());
    return std::string(text);
}

}  // namespace

TokenDecoder TokenDecoder::fromJson(const nlohmann::json& description)
{
    TokenDecoder decoder;
    if (!description.is_null()) decoder.appendSteps(description);
    return decoder;
}

// Recursion keeps the steps in the order of the description. m_fused is a member, so a Fuse inside
// a nested Sequence still holds after that Sequence ends.
void TokenDecoder::appendSteps(const nlohmann::json& description)
{
    const std::string type = description.value("type", "");
    if (type == "Sequence") {
        for (const auto& inner : description.at("decoders")) appendSteps(inner);
        return;
    }
    if (type == "Fuse") {
        m_fused = true;
        return;
    }
    if (type == "Strip" && m_fused) {
        // After fusing, the tokens are one text: only its very start can be streamed.
        m_leadingStripText = description.value("content", " ");
        m_leadingStrip = stripCount(description, "start");
        return;
    }
    // Any other step would need the joined text, and appendToken sees one token at a time.
    if (m_fused) throw TokenizerError("unsupported decoder after Fuse: " + type);
    if (type == "ByteLevel") {
        m_steps.push_back({Kind::ByteLevel});
    } else if (type == "Replace") {
        const auto& pattern = description.at("pattern");
        if (!pattern.contains("String")) throw TokenizerError("unsupported Replace decoder (only plain text patterns are known)");
        std::string text = pattern.at("String").get<std::string>();
        std::string content = description.at("content").get<std::string>();
        // Has to come before the moves below, which leave both strings with unspecified contents.
        // Replace and Metaspace steps pass the same m_growth.
        checkReplacement(text, content, m_growth, "a Replace decoder");
        m_steps.push_back({Kind::Replace, std::move(text), std::move(content)});
    } else if (type == "ByteFallback") {
        m_steps.push_back({Kind::ByteFallback});
    } else if (type == "Strip") {
        m_steps.push_back({Kind::Strip, {}, description.value("content", " "), stripCount(description, "start"),
                           stripCount(description, "stop")});
    } else if (type == "Metaspace") {
        // prepend_scheme wins when both keys are there. Without it add_prefix_space decides, and a
        // missing key counts as true, hence "always".
        const std::string scheme = description.contains("prepend_scheme")
            ? description.at("prepend_scheme").get<std::string>()
            : (description.value("add_prefix_space", true) ? "always" : "never");
        Step step{Kind::Metaspace, description.value("replacement", "\xE2\x96\x81"), " "};
        checkReplacement(step.pattern, step.content, m_growth, "a Metaspace decoder");
        step.stripFirst = scheme != "never";
        m_steps.push_back(std::move(step));
    } else {
        throw TokenizerError("unsupported decoder: " + type);
    }
}

void TokenDecoder::appendToken(std::string_view token, bool added, bool first, std::string& out) const
{
    std::string current(token);
    for (const Step& step : m_steps) {
        switch (step.kind) {
        case Kind::ByteLevel:
            // An added token is spelled in plain text, so mapping its characters to bytes would
            // change it.
            if (!added) {
                std::string bytes;
                std::size_t pos = 0;
                while (pos < current.size()) {
                    const std::size_t begin = pos;
                    const int byte = byteLevel::byteOfChar(utf8::next(current, pos));
                    // A negative result means the character stands for no byte; its own UTF-8
                    // bytes, from begin to pos, are then kept.
                    if (byte >= 0) bytes.push_back(static_cast<char>(byte));
                    else bytes.append(current, begin, pos - begin);
                }
                current.swap(bytes);
            }
            break;
        case Kind::Replace:
            current = replaceAll(current, step.pattern, step.content);
            break;
        case Kind::ByteFallback:
            if (current.size() == 6 && current.starts_with("<0x") && current.back() == '>') {
                // The size test above makes both indexes valid. <0xE4> gives 14 * 16 + 4 = 228, a
                // single byte that need not be valid UTF-8 by itself.
                const int high = hexDigit(current[3]);
                const int low = hexDigit(current[4]);
                if (high >= 0 && low >= 0) current.assign(1, static_cast<char>(high * 16 + low));
            }
            break;
        case Kind::Strip:
            current = stripCharacters(current, step.content, step.start, step.stop);
            break;
        case Kind::Metaspace:
            current = replaceAll(current, step.pattern, step.content);
            // Drops one space at most, and from the first token alone, since the spaces of later
            // tokens separate words.
            if (first && step.stripFirst && current.starts_with(' ')) current.erase(0, 1);
            break;
        }
    }
    out += current;
}

}  // namespace wyvra::llm
