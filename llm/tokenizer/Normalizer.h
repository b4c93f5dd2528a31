#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm {

// The "normalizer" of tokenizer.json: rewrites text before it is split into words.
class Normalizer final {
public:
    // A null description gives a normalizer that changes nothing. Throws TokenizerError for
    // a kind it does not know.
    static Normalizer fromJson(const nlohmann::json& description);

    std::string apply(std::string_view text) const;
    bool isIdentity() const { return m_steps.empty(); }

private:
    enum class Kind { Nfc, Nfd, Nfkc, Nfkd, Replace, Prepend, Lowercase, Strip };
    struct Step {
        Step(Kind kind, std::string pattern = {}, std::string content = {}, bool left = false, bool right = false)
            : kind(kind), pattern(std::move(pattern)), content(std::move(content)), left(left), right(right)
        {
        }
        Kind kind;
        std::string pattern;
        std::string content;
        bool left;
        bool right;
    };
    static void appendSteps(const nlohmann::json& description, std::vector<Step>& steps, std::size_t& growth);

    std::vector<Step> m_steps;
};

// Replaces every occurrence of pattern (not empty) in text.
std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

// How many times longer the replacements of one normalizer, pre-tokenizer or decoder may make a
// text. Real files replace a space by a three-byte character; a chain of growing replacements
// would let a small file fill the memory from a short text.
constexpr std::size_t kMaxReplacementGrowth = 64;

// Multiplies growth by factor, a bound on how many times longer one step makes a text. Throws
// TokenizerError, naming the step, when the product passes kMaxReplacementGrowth.
void addGrowth(std::size_t factor, std::size_t& growth, const char* what);

// The same for replacing pattern with content; also refuses an empty pattern, whose replacement
// would never end.
void checkReplacement(std::string_view pattern, std::string_view content, std::size_t& growth, const char* what);

}  // namespace wyvra::llm
