#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct URegularExpression;

namespace wyvra::llm {

// A pre-tokenizer pattern of tokenizer.json compiled with ICU. `\s` and `\S` are read as the
// Unicode White_Space property, as the reference tokenizers read them (ICU's own `\s` leaves
// out U+000B and U+0085). Safe to use from several threads.
//
// ICU backtracks, so a pattern from a download could take exponential time on a short text.
// Matching runs under a budget of steps that grows with the text's length (real patterns take
// a small part of it): a pattern that needs more fails, on a sample text when it is compiled and
// on the text itself later.
class RegexSplitter final {
public:
    // Throws TokenizerError when the pattern does not compile or runs out of its budget on the
    // sample text.
    explicit RegexSplitter(std::string_view pattern);
    ~RegexSplitter();
    RegexSplitter(const RegexSplitter&) = delete;
    RegexSplitter& operator=(const RegexSplitter&) = delete;

    // Byte ranges [begin, end) of the non-empty matches in valid UTF-8 text, in order. Throws
    // TokenizerError when the pattern runs out of its budget on the text.
    std::vector<std::pair<std::size_t, std::size_t>> matches(std::string_view text) const;

private:
    URegularExpression* acquire() const;
    void release(URegularExpression* expression) const;

    URegularExpression* m_compiled = nullptr;
    mutable std::mutex m_mutex;
    mutable std::vector<URegularExpression*> m_idle;
};

}  // namespace wyvra::llm
