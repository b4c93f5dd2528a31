/*
 * Finds the non-empty matches of one ICU pattern in UTF-8 text, under a limit on matching steps.
 * The constructor rewrites the white-space escapes, compiles the pattern once and tries it on a
 * sample text. Each search borrows an expression from the idle pool or clones the compiled one,
 * because an ICU expression holds the state of its current search and two threads cannot share it.
 * The mutex guards the pool alone, so the searches themselves run in parallel.
 */
#include "llm/tokenizer/RegexSplitter.h"

#include "llm/tokenizer/TokenizerError.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace wyvra::llm {

namespace {

// Reads a backslash and the character after it as a pair. An escaped backslash is thus copied
// whole, and an s that follows it stays a plain letter instead of turning into the property.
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

// ICU reports its progress every 10,000 steps of matching. A text may take a fixed number of such
// units plus one per kBytesPerUnit of its length: linear time whatever the pattern.
constexpr int64_t kBaseUnits = 16;
constexpr int64_t kBytesPerUnit = 64;

UBool U_CALLCONV withinBudget(const void* context, int32_t)
{
    auto* unitsLeft = static_cast<int64_t*>(const_cast<void*>(context));
    // Counts down before testing: a budget of 16 lets 16 reports through, and the 17th returns
    // false, which makes ICU stop with U_REGEX_STOPPED_BY_CALLER.
    return --*unitsLeft >= 0;
}

// Runs of letters, digits, spaces, punctuation and line breaks, each after a short sentence, long
// enough that a pattern which backtracks exponentially on any of them cannot finish within its
// budget.
std::string sampleText()
{
    // The text comes to 855 bytes, 13 sentences of 19 bytes plus 608 bytes of runs, so matches
    // allows it 16 + 855 / 64 = 29 units.
    std::string text;
    for (const char* run : {"a", "A", "1", " ", ".", "!", "'", "\n", "\t", "-", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}) {
        text += "Word, 42 words!\r\n  ";
        for (int i = 0; i < 32; ++i) text += run;
    }
    return text;
}

}  // namespace

RegexSplitter::RegexSplitter(std::string_view pattern)
{
    const std::string rewritten = withWhiteSpaceProperty(pattern);
    UErrorCode status = U_ZERO_ERROR;
    // Text has at most as many UTF-16 units as UTF-8 bytes, so this size is enough, with one unit
    // over for the terminator.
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
    try {
        matches(sampleText());
    } catch (const TokenizerError&) {
        // A constructor that throws does not run the destructor, so the pooled clones and the
        // compiled expression are closed here.
        for (URegularExpression* expression : m_idle) uregex_close(expression);
        uregex_close(m_compiled);
        throw TokenizerError("pre-tokenizer pattern takes too long to match: " + std::string(pattern));
    }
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
    // The pool is empty. The clone made here joins it on release, so the pool grows with the
    // number of searches that overlap.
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
    // One counter serves the whole loop below: many cheap matches and a single costly one draw on
    // the same budget.
    int64_t unitsLeft = kBaseUnits + static_cast<int64_t>(text.size()) / kBytesPerUnit;
    uregex_setMatchCallback(expression, withinBudget, &unitsLeft, &status);
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    uregex_setUText(expression, utext, &status);
    while (U_SUCCESS(status) && uregex_findNext(expression, &status)) {
        const int64_t begin = uregex_start64(expression, 0, &status);
        const int64_t end = uregex_end64(expression, 0, &status);
        if (U_SUCCESS(status) && end > begin) found.emplace_back(std::size_t(begin), std::size_t(end));
    }
    // Detach the text before the expression goes back to the pool.
    UErrorCode resetStatus = U_ZERO_ERROR;
    // A fresh status is needed because ICU functions do nothing when they are handed one that
    // already failed.
    uregex_setText(expression, u"", 0, &resetStatus);
    // The callback's context is the local unitsLeft, which is gone once this call returns.
    uregex_setMatchCallback(expression, nullptr, nullptr, &resetStatus);
    utext_close(utext);
    release(expression);
    if (status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_STACK_OVERFLOW)
        throw TokenizerError("pre-tokenizer pattern takes too long on the text");
    if (U_FAILURE(status)) throw TokenizerError("pre-tokenizer pattern failed on the text");
    return found;
}

}  // namespace wyvra::llm
