#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm {

// The "decoder" of tokenizer.json: turns each token back into the bytes it stands for. Works
// token by token so a stream can decode as it goes; the caller joins the bytes and checks them
// as UTF-8.
class TokenDecoder final {
public:
    // A null description gives the token texts unchanged. Throws TokenizerError for a kind it
    // does not know.
    static TokenDecoder fromJson(const nlohmann::json& description);

    // Appends the bytes of one token. Added tokens keep their text as it is written in the
    // byte-level alphabet's place; first marks the first token of the output.
    void appendToken(std::string_view token, bool added, bool first, std::string& out) const;

    // How many leadingStripText() to drop at the very start of the whole output.
    std::size_t leadingStrip() const { return m_leadingStrip; }
    const std::string& leadingStripText() const { return m_leadingStripText; }

private:
    enum class Kind { ByteLevel, Replace, ByteFallback, Strip, Metaspace };
    struct Step {
        Step(Kind kind, std::string pattern = {}, std::string content = {}, std::size_t start = 0, std::size_t stop = 0)
            : kind(kind), pattern(std::move(pattern)), content(std::move(content)), start(start), stop(stop)
        {
        }
        Kind kind;
        std::string pattern;
        std::string content;
        std::size_t start;
        std::size_t stop;
        bool stripFirst = false;
    };
    void appendSteps(const nlohmann::json& description);

    std::size_t m_growth = 1; // bound on how many times longer the steps make a token

    std::vector<Step> m_steps;
    bool m_fused = false;
    std::size_t m_leadingStrip = 0;
    std::string m_leadingStripText;
};

}  // namespace wyvra::llm
