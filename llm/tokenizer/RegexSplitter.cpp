#include "llm/tokenizer/RegexSplitter.h"

#include "llm/tokenizer/TokenizerError.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace wyvra::llm {

namespace {

std::string withWhiteSpaceProperty(std::string_view pattern)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char escaped = pattern[i + 1];
            if (escaped == 's') out += "\\p{White_Space}";
            else if (escaped == 'S') out += "\\P{White_Space}";
            else {
                out += pattern[i];
                out += escaped;
            }
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

RegexSplitter::RegexSplitter(std::string_view pattern)
{
    const std::string rewritten = withWhiteSpaceProperty(pattern);
    UErrorCode status = U_ZERO_ERROR;
    std::u16string utf16(rewritten.size() + 1, u'\0');
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, rewritten.data(),
                  static_cast<int32_t>(rewritten.size()), &status);
    if (U_SUCCESS(status)) {
        UParseError parseError{};
        m_compiled = uregex_open(utf16.data(), length, 0, &parseError, &status);
    }
    if (U_FAILURE(status) || !m_compiled)
        throw TokenizerError("pre-tokenizer pattern does not compile: " + std::string(pattern));
}

RegexSplitter::~RegexSplitter()
{
    for (URegularExpression* expression : m_idle) uregex_close(expression);
    uregex_close(m_compiled);
}

URegularExpression* RegexSplitter::acquire() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            URegularExpression* expression = m_idle.back();
            m_idle.pop_back();
            return expression;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* clone = uregex_clone(m_compiled, &status);
    if (U_FAILURE(status)) throw TokenizerError("pre-tokenizer pattern could not be cloned");
    return clone;
}

void RegexSplitter::release(URegularExpression* expression) const
{
    std::lock_guard lock(m_mutex);
    m_idle.push_back(expression);
}

std::vector<std::pair<std::size_t, std::size_t>> RegexSplitter::matches(std::string_view text) const
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (text.empty()) return found;
    URegularExpression* expression = acquire();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    uregex_setUText(expression, utext, &status);
    while (U_SUCCESS(status) && uregex_findNext(expression, &status)) {
        const int64_t begin = uregex_start64(expression, 0, &status);
        const int64_t end = uregex_end64(expression, 0, &status);
        if (U_SUCCESS(status) && end > begin) found.emplace_back(std::size_t(begin), std::size_t(end));
    }
    // Detach the text before the expression goes back to the pool.
    UErrorCode resetStatus = U_ZERO_ERROR;
    uregex_setText(expression, u"", 0, &resetStatus);
    utext_close(utext);
    release(expression);
    if (U_FAILURE(status)) throw TokenizerError("pre-tokenizer pattern failed on the text");
    return found;
}

}  // namespace wyvra::llm
