#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm {

class RegexSplitter;

// The "pre_tokenizer" of tokenizer.json: cuts normalised text into the words that BPE encodes
// one at a time, in the spelling the vocabulary uses (byte-level characters, metaspace).
class PreTokenizer final {
public:
    // A null description keeps the text as one word. Throws TokenizerError for a kind it does
    // not know or a pattern that does not compile.
    static PreTokenizer fromJson(const nlohmann::json& description);

    PreTokenizer();
    PreTokenizer(PreTokenizer&&) noexcept;
    PreTokenizer& operator=(PreTokenizer&&) noexcept;
    ~PreTokenizer();

    // Appends the words of text to words (empty words are left out).
    void split(std::string_view text, std::vector<std::string>& words) const;

private:
    enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };
    enum class Kind { Split, ByteLevel, Metaspace };
    struct Step {
        explicit Step(Kind kind) : kind(kind) {}
        Kind kind;
        std::shared_ptr<const RegexSplitter> regex;  // Split by regex, ByteLevel with its regex
        std::string literal;                        // Split by text; Metaspace's replacement
        Behavior behavior = Behavior::Isolated;
        bool invert = false;
        bool addPrefixSpace = false;
        bool prependFirstOnly = false;
        bool splitWords = true;
    };
    static void appendSteps(const nlohmann::json& description, std::vector<Step>& steps, std::size_t& growth);
    static void applySplit(const Step& step, std::string_view piece, std::vector<std::string>& out);

    std::vector<Step> m_steps;
};

}  // namespace wyvra::llm
