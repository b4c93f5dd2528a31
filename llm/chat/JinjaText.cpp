#include "llm/chat/JinjaText.h"

#include "llm/tokenizer/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace wyvra::llm::jinja::text {

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Each buffer is sized for the longest possible result, so one call per step is enough. If ICU
// still reports a failure, the caller gets the sanitized text with its case unchanged.
std::string mapCase(std::string_view text, CaseMapping mapping)
{
    const std::string clean = utf8::sanitized(text);
    // UTF-16 needs no more units than UTF-8 needs bytes: even a four-byte character becomes just
    // two units.
    std::u16string source(clean.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(source.data(), int32_t(source.size()), &length, clean.data(), int32_t(clean.size()), &status);
    if (U_FAILURE(status)) return clean;
    source.resize(length);
    // A mapping can lengthen the text, as when "ß" becomes "SS", so room for the source's own
    // length would not do.
    std::u16string mapped(source.size() * 3 + 4, u'\0');
    status = U_ZERO_ERROR;
    const int32_t mappedLength = mapping(mapped.data(), int32_t(mapped.size()), source.data(), int32_t(source.size()), "", &status);
    if (U_FAILURE(status)) return clean;
    mapped.resize(mappedLength);
    // A UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units.
    std::string out(mapped.size() * 3 + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &length, mapped.data(), int32_t(mapped.size()), &status);
    if (U_FAILURE(status)) return clean;
    out.resize(length);
    return out;
}

bool contains(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }

}  // namespace

std::u32string toCodePoints(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(utf8::next(text, pos));
    return out;
}

std::string fromCodePoints(std::u32string_view codePoints)
{
    std::string out;
    out.reserve(codePoints.size());
    for (const char32_t c : codePoints) utf8::append(out, c);
    return out;
}

bool isSpace(char32_t c)
{
    // Python counts the separators 0x1C to 0x1F as white space although they lack Unicode's
    // White_Space property, so the property test alone would miss them.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85
        || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::size_t length(std::string_view text)
{
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        utf8::next(text, pos);
        ++count;
    }
    return count;
}

namespace {

std::string_view trimmedAscii(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<double> toDouble(std::string_view text)
{
    text = trimmedAscii(text);
    // strtod also reads hexadecimal and "nan(...)", which Python's float() does not.
    if (text.empty() || text.find_first_of("xX()") != std::string_view::npos) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Made once and kept for the life of the process. Without it a locale with a decimal comma
    // would stop the parse of "1.5" at the point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // The parse must reach the end of the text: "1.5abc" stops after three characters and is
    // refused, and a lone "+" stops at the start.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> toInteger(std::string_view text, bool& overflow)
{
    overflow = false;
    text = trimmedAscii(text);
    std::string digits;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // from_chars accepts a minus but no plus, so only the minus is carried over.
        if (text.front() == '-') digits += '-';
        text.remove_prefix(1);
    }
    // True just after a digit, which is the one place where "_" may stand. "1_000" collects
    // "1000", while "_1" and "1__0" fail in the loop, and "1_", a lone sign and empty text fail
    // after it.
    bool previousDigit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
            previousDigit = true;
        } else if (c == '_' && previousDigit) {
            previousDigit = false;
        } else {
            return std::nullopt;
        }
    }
    if (!previousDigit) return std::nullopt;
    int64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The minus is part of digits, so -9223372036854775808 still fits, while 9223372036854775808
    // without a sign sets overflow.
    if (result.ec == std::errc::result_out_of_range) {
        overflow = true;
        return std::nullopt;
    }
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string upper(std::string_view text) { return mapCase(text, u_strToUpper); }
std::string lower(std::string_view text) { return mapCase(text, u_strToLower); }

std::string capitalize(std::string_view text)
{
    const std::u32string chars = toCodePoints(text);
    if (chars.empty()) return {};
    return upper(fromCodePoints(chars.substr(0, 1))) + lower(fromCodePoints(chars.substr(1)));
}

std::string title(std::string_view text)
{
    const std::u32string chars = toCodePoints(text);
    std::string out;
    bool wordStart = true;
    for (const char32_t c : chars) {
        // The apostrophe is not in this set, so "don't stop-go" becomes "Don't Stop-Go".
        const bool separator = isSpace(c) || c == U'-' || c == U'(' || c == U'{' || c == U'[' || c == U'<';
        const std::string one = fromCodePoints(std::u32string(1, c));
        out += separator ? one : wordStart ? upper(one) : lower(one);
        wordStart = separator;
    }
    return out;
}

std::string strip(std::string_view text, bool left, bool right, const std::u32string* characters)
{
    const std::u32string chars = toCodePoints(text);
    auto strippable = [&](char32_t c) { return characters ? contains(*characters, c) : isSpace(c); };
    // Both loops stop where begin and end meet, so a text made up of strippable characters gives
    // an empty result and the length below cannot wrap.
    std::size_t begin = 0;
    std::size_t end = chars.size();
    if (left)
        while (begin < end && strippable(chars[begin])) ++begin;
    if (right)
        while (end > begin && strippable(chars[end - 1])) --end;
    return fromCodePoints(std::u32string_view(chars).substr(begin, end - begin));
}

std::vector<std::string> split(std::string_view text, const std::string* separator, int64_t maxSplit)
{
    std::vector<std::string> parts;
    if (separator) {
        std::size_t pos = 0;
        // Empty parts are kept: "a,,b" split on "," gives "a", "" and "b", and with maxSplit 1 it
        // gives "a" and ",b". The rest after the last cut is added below the loop, so even empty
        // text gives one part.
        while (maxSplit < 0 || int64_t(parts.size()) < maxSplit) {
            const std::size_t found = text.find(*separator, pos);
            if (found == std::string_view::npos) break;
            parts.emplace_back(text.substr(pos, found - pos));
            pos = found + separator->size();
        }
        parts.emplace_back(text.substr(pos));
        return parts;
    }
    const std::u32string chars = toCodePoints(text);
    std::size_t pos = 0;
    while (pos < chars.size()) {
        while (pos < chars.size() && isSpace(chars[pos])) ++pos;
        // Trailing white space ends the loop here without adding an empty part, so blank text
        // gives no parts at all.
        if (pos >= chars.size()) break;
        if (maxSplit >= 0 && int64_t(parts.size()) >= maxSplit) {
            std::size_t end = chars.size();
            while (end > pos && isSpace(chars[end - 1])) --end;
            parts.push_back(fromCodePoints(std::u32string_view(chars).substr(pos, end - pos)));
            break;
        }
        const std::size_t start = pos;
        while (pos < chars.size() && !isSpace(chars[pos])) ++pos;
        parts.push_back(fromCodePoints(std::u32string_view(chars).substr(start, pos - start)));
    }
    return parts;
}

std::string replace(std::string_view text, std::string_view from, std::string_view to, int64_t count)
{
    std::string out;
    std::size_t pos = 0;
    int64_t done = 0;
    if (from.empty()) {
        // Python puts the replacement between every character and at both ends.
        const std::u32string chars = toCodePoints(text);
        // The loop runs one step past the last character to reach the end position: "ab" with "-"
        // gives "-a-b-", and with a count of 2 it gives "-a-b".
        for (std::size_t i = 0; i <= chars.size(); ++i) {
            if (count < 0 || done < count) {
                out += to;
                ++done;
            }
            if (i < chars.size()) out += fromCodePoints(std::u32string(1, chars[i]));
        }
        return out;
    }
    while (count < 0 || done < count) {
        const std::size_t found = text.find(from, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out.append(to);
        // The search resumes after the match in the original text, so matches do not overlap and
        // the replacement is not searched again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = found + from.size();
        ++done;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace wyvra::llm::jinja::text
