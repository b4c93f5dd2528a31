/*
 * Finds added tokens in raw text and cuts the text into token pieces and the plain stretches
 * between them. Adding a token extends a byte trie kept in m_nodes, whose root is node 0, and
 * marks the token's first byte in m_startsToken. Splitting uses that table to pass over bytes that
 * begin no token, then walks the trie for the longest match and applies the token's word and
 * whitespace rules. The pieces come out in text order and together cover the whole input.
 */
#include "llm/tokenizer/AddedTokens.h"

#include "llm/tokenizer/Utf8.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace wyvra::llm {

namespace {

// Decodes the character that ends right before pos.
char32_t characterBefore(std::string_view text, std::size_t pos)
{
    // Needs pos > 0, since pos - 1 would wrap at zero; callers check this first.
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return utf8::next(text, start);
}

bool isWordCharacter(char32_t c)
{
    return u_isalnum(static_cast<UChar32>(c)) || c == U'_';
}

bool isWhiteSpace(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

}  // namespace

void AddedTokenMatcher::add(const AddedToken& token)
{
    if (token.content.empty()) return;
    int32_t node = 0;
    for (const char c : token.content) {
        const auto byte = static_cast<unsigned char>(c);
        int32_t next = child(node, byte);
        if (next < 0) {
            next = static_cast<int32_t>(m_nodes.size());
            m_nodes.emplace_back();
            // Taken only after emplace_back, which may reallocate m_nodes and leave an earlier
            // reference dangling.
            auto& children = m_nodes[node].children;
            children.insert(std::lower_bound(children.begin(), children.end(), std::make_pair(byte, int32_t(-1))),
                            {byte, next});
        }
        node = next;
    }
    m_startsToken[static_cast<unsigned char>(token.content[0])] = true;
    // The first token added with a given content wins; a later duplicate is dropped. The node
    // stores an index into m_tokens, not the token's id.
    if (m_nodes[node].token < 0) {
        m_nodes[node].token = static_cast<int32_t>(m_tokens.size());
        m_tokens.push_back(token);
    }
}

int32_t AddedTokenMatcher::child(int32_t node, unsigned char byte) const
{
    const auto& children = m_nodes[node].children;
    // Node indices are never negative, so the pair (byte, -1) sorts just before a child with that
    // byte.
    const auto it = std::lower_bound(children.begin(), children.end(), std::make_pair(byte, int32_t(-1)));
    return it != children.end() && it->first == byte ? it->second : -1;
}

std::optional<std::pair<int32_t, std::size_t>> AddedTokenMatcher::longestAt(std::string_view text, std::size_t pos) const
{
    std::optional<std::pair<int32_t, std::size_t>> best;
    int32_t node = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        node = child(node, static_cast<unsigned char>(text[i]));
        if (node < 0) break;
        // Keeps going after a match: with "<a>" and "<a>b" added, "<a>b" gives length 4, not 3.
        if (m_nodes[node].token >= 0) best = {m_nodes[node].token, i + 1 - pos};
    }
    return best;
}

std::vector<TextPiece> AddedTokenMatcher::split(std::string_view text) const
{
    std::vector<TextPiece> pieces;
    std::size_t plainStart = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!m_startsToken[static_cast<unsigned char>(text[pos])]) {
            ++pos;
            continue;
        }
        const auto found = longestAt(text, pos);
        if (!found) {
            ++pos;
            continue;
        }
        const AddedToken& token = m_tokens[found->first];
        std::size_t begin = pos;
        std::size_t end = pos + found->second;
        if (token.singleWord) {
            const bool wordBefore = begin > 0 && isWordCharacter(characterBefore(text, begin));
            std::size_t after = end;
            const bool wordAfter = end < text.size() && isWordCharacter(utf8::next(text, after));
            // A rejected match moves on by one byte; a shorter token at the same position is not
            // tried.
            if (wordBefore || wordAfter) {
                ++pos;
                continue;
            }
        }
        if (token.lstrip) {
            // Stops at plainStart, so whitespace already given to the previous token is not taken
            // twice.
            while (begin > plainStart && isWhiteSpace(characterBefore(text, begin))) {
                --begin;
                while (begin > plainStart && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
            }
        }
        if (token.rstrip) {
            while (end < text.size()) {
                std::size_t after = end;
                if (!isWhiteSpace(utf8::next(text, after))) break;
                end = after;
            }
        }
        // With both strips set, "x <a> y" gives "x", " <a> " and "y".
        if (begin > plainStart) pieces.push_back({text.substr(plainStart, begin - plainStart), std::nullopt});
        pieces.push_back({text.substr(begin, end - begin), token.id});
        plainStart = pos = end;
    }
    if (plainStart < text.size()) pieces.push_back({text.substr(plainStart), std::nullopt});
    return pieces;
}

}  // namespace wyvra::llm
