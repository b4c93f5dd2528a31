#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm {

// One entry of "added_tokens" in tokenizer.json.
struct AddedToken {
    int32_t id = -1;
    std::string content;
    bool special = false;
    bool normalized = false;  // matched in normalised text rather than in the raw text
    bool lstrip = false;      // takes the white space on its left with it
    bool rstrip = false;      // takes the white space on its right with it
    bool singleWord = false;  // matches only where it is not part of a longer word
};

// A stretch of text that is either an added token or plain text still to be encoded.
struct TextPiece {
    std::string_view text;
    std::optional<int32_t> token;
};

// Finds added tokens in text, leftmost first and the longest where several start at the same
// place, through a byte trie so thousands of tokens cost no more than a walk per position.
class AddedTokenMatcher final {
public:
    void add(const AddedToken& token);
    bool empty() const { return m_tokens.empty(); }

    // The text cut around every added token it holds.
    std::vector<TextPiece> split(std::string_view text) const;

private:
    struct Node {
        std::vector<std::pair<unsigned char, int32_t>> children;  // sorted by byte
        int32_t token = -1;                                        // index into m_tokens
    };
    int32_t child(int32_t node, unsigned char byte) const;
    // Index of the longest token that starts at pos and its length.
    std::optional<std::pair<int32_t, std::size_t>> longestAt(std::string_view text, std::size_t pos) const;

    std::vector<AddedToken> m_tokens;
    std::vector<Node> m_nodes{Node{}};
    bool m_startsToken[256] = {};
};

}  // namespace wyvra::llm
