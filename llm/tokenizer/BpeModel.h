#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wyvra::llm {

struct TokenizerJson;

// Hash that lets maps keyed by std::string be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The "model" of tokenizer.json when it is BPE: a vocabulary and ranked merges. A word is
// split into characters (unknown ones into byte tokens when the vocabulary has them) and the
// best-ranked adjacent pair is merged until none is left, with a heap over the pairs so long
// words stay fast. Results for short words are cached.
class BpeModel final {
public:
    // `model` is tokenizer.json's "model" as read by TokenizerJson, whose vocabulary and merges
    // lists it takes over. Throws TokenizerError when it is not a BPE model it can use or an id
    // is not below idLimit.
    static BpeModel fromJson(const nlohmann::json& model, TokenizerJson& parts, int32_t idLimit);

    BpeModel() = default;
    BpeModel(BpeModel&& other) noexcept;
    BpeModel& operator=(BpeModel&& other) noexcept;

    // Appends the ids of one pre-tokenized word.
    void encodeWord(std::string_view word, std::vector<int32_t>& ids) const;

    std::optional<int32_t> idOf(std::string_view token) const;
    // The token's text, or nullptr for an id outside the vocabulary.
    const std::string* tokenOf(int32_t id) const;
    int32_t size() const { return static_cast<int32_t>(m_tokens.size()); }

    // Adds an entry for a token that tokenizer.json lists only among its added tokens; the id is
    // one the caller checked against the same limit.
    void addToken(int32_t id, const std::string& token);

private:
    struct Merge {
        int32_t rank;
        int32_t result;
    };
    static uint64_t pairKey(int32_t left, int32_t right)
    {
        return (uint64_t(uint32_t(left)) << 32) | uint32_t(right);
    }
    void mergeWord(std::string_view word, std::vector<int32_t>& ids) const;

    std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> m_vocab;
    std::vector<std::string> m_tokens;
    std::unordered_map<uint64_t, Merge> m_merges;
    std::optional<int32_t> m_unknown;
    std::string m_continuingPrefix;
    std::string m_endSuffix;
    bool m_byteFallback = false;
    bool m_fuseUnknown = false;
    bool m_ignoreMerges = false;
    int32_t m_byteTokens[256] = {};

    mutable std::mutex m_cacheMutex;
    mutable std::unordered_map<std::string, std::vector<int32_t>, TextHash, std::equal_to<>> m_cache;
};

}  // namespace wyvra::llm
