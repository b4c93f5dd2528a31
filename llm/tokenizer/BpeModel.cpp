/*
 * Builds the id tables of a byte-pair vocabulary from JSON and then turns words into ids. fromJson
 * fills the vocabulary first, because merges, the unknown token and the byte tokens are all looked
 * up in it. encodeWord answers from the cache or hands the word to mergeWord, which cuts it into a
 * linked list of symbols and joins neighbours in the order a heap gives. Encoding is const and
 * guards the cache with a mutex; addToken and the moves change the tables without a lock, so they
 * must not run beside it.
 */
#include "llm/tokenizer/BpeModel.h"

#include "llm/tokenizer/TokenizerError.h"
#include "llm/tokenizer/TokenizerJson.h"
#include "llm/tokenizer/Utf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <queue>

namespace wyvra::llm {

namespace {

// Words longer than this are merged every time instead of being cached.
constexpr std::size_t kCacheableWordBytes = 256;
// The cache starts over when it holds this many words, so odd input cannot grow it forever.
constexpr std::size_t kCacheCapacity = 65536;

// A node of a doubly linked list kept in a vector: prev and next are indices into it, -1 at either
// end, so a merge relinks without moving other symbols.
struct Symbol {
    int32_t id;
    int32_t prev;
    int32_t next;
    int32_t length;  // bytes of the word it covers; 0 once merged into its left neighbour
};

struct Candidate {
    int32_t rank;
    int32_t pos;
    int32_t result;
    // The heap pops the best rank first and, among equal ranks, the leftmost pair.
    bool operator<(const Candidate& other) const
    {
        // std::priority_queue puts the greatest element on top, so the comparison is turned round:
        // rank 7 counts as less than rank 3, which is popped first.
        return rank != other.rank ? rank > other.rank : pos > other.pos;
    }
};

std::string optionalText(const nlohmann::json& model, const char* key)
{
    const auto it = model.find(key);
    return it == model.end() || it->is_null() ? std::string() : it->get<std::string>();
}

}  // namespace

// The mutex cannot be moved, hence the hand-written moves; the new object starts with an empty
// cache. A field added to the class has to be added here and in the assignment.
BpeModel::BpeModel(BpeModel&& other) noexcept
    : m_vocab(std::move(other.m_vocab))
    , m_tokens(std::move(other.m_tokens))
    , m_merges(std::move(other.m_merges))
    , m_unknown(other.m_unknown)
    , m_continuingPrefix(std::move(other.m_continuingPrefix))
    , m_endSuffix(std::move(other.m_endSuffix))
    , m_byteFallback(other.m_byteFallback)
    , m_fuseUnknown(other.m_fuseUnknown)
    , m_ignoreMerges(other.m_ignoreMerges)
{
    std::copy(std::begin(other.m_byteTokens), std::end(other.m_byteTokens), std::begin(m_byteTokens));
}

BpeModel& BpeModel::operator=(BpeModel&& other) noexcept
{
    if (this != &other) {
        m_vocab = std::move(other.m_vocab);
        m_tokens = std::move(other.m_tokens);
        m_merges = std::move(other.m_merges);
        m_unknown = other.m_unknown;
        m_continuingPrefix = std::move(other.m_continuingPrefix);
        m_endSuffix = std::move(other.m_endSuffix);
        m_byteFallback = other.m_byteFallback;
        m_fuseUnknown = other.m_fuseUnknown;
        m_ignoreMerges = other.m_ignoreMerges;
        std::copy(std::begin(other.m_byteTokens), std::end(other.m_byteTokens), std::begin(m_byteTokens));
        std::lock_guard lock(m_cacheMutex);
        // Cached ids belong to the vocabulary that was just replaced.
        m_cache.clear();
    }
    return *this;
}

BpeModel BpeModel::fromJson(const nlohmann::json& model, TokenizerJson& parts, int32_t idLimit)
{
    if (model.value("type", "BPE") != "BPE")
        throw TokenizerError("unsupported tokenizer model: " + model.value("type", std::string()));
    if (!parts.hasVocab || !parts.hasMerges) throw TokenizerError("tokenizer.json has no BPE vocabulary and merges");

    BpeModel bpe;
    bpe.m_vocab.reserve(parts.vocab.size());
    for (auto& [token, id] : parts.vocab) {
        // Checked before the resize, so a huge id cannot make the table allocate for it.
        if (id < 0 || id >= idLimit) throw TokenizerError("token id out of range in tokenizer.json");
        if (static_cast<std::size_t>(id) >= bpe.m_tokens.size()) bpe.m_tokens.resize(id + 1);
        // Copied here because the next line moves the string away. Ids the file skips keep an
        // empty string.
        bpe.m_tokens[id] = token;
        bpe.m_vocab.emplace(std::move(token), static_cast<int32_t>(id));
    }
    parts.vocab = {};

    bpe.m_merges.reserve(parts.merges.size());
    int32_t rank = 0;
    std::string joined;
    for (const auto& [left, right] : parts.merges) {
        joined.assign(left).append(right);
        const auto leftId = bpe.idOf(left);
        const auto rightId = bpe.idOf(right);
        const auto resultId = bpe.idOf(joined);
        if (!leftId || !rightId || !resultId) throw TokenizerError("merge of tokens outside the vocabulary: " + left + " " + right);
        // The rank is the position in the list, so earlier merges win; a pair listed twice keeps
        // its later rank.
        bpe.m_merges.insert_or_assign(pairKey(*leftId, *rightId), Merge{rank, *resultId});
        ++rank;
    }
    parts.merges = {};

    const std::string unknown = optionalText(model, "unk_token");
    if (!unknown.empty()) bpe.m_unknown = bpe.idOf(unknown);
    bpe.m_continuingPrefix = optionalText(model, "continuing_subword_prefix");
    bpe.m_endSuffix = optionalText(model, "end_of_word_suffix");
    bpe.m_byteFallback = model.value("byte_fallback", false);
    bpe.m_fuseUnknown = model.value("fuse_unk", false);
    bpe.m_ignoreMerges = model.value("ignore_merges", false);
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        // Byte 10 is looked up as <0x0A>; a byte without such a token gets -1, which mergeWord
        // tests for.
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        bpe.m_byteTokens[byte] = bpe.idOf(name).value_or(-1);
    }
    return bpe;
}

void BpeModel::addToken(int32_t id, const std::string& token)
{
    if (id < 0) return;
    if (static_cast<std::size_t>(id) >= m_tokens.size()) m_tokens.resize(static_cast<std::size_t>(id) + 1);
    // Only m_tokens changes: the id gains a text, but idOf and encodeWord search m_vocab and are
    // unaffected.
    if (m_tokens[id].empty()) m_tokens[id] = token;
}

std::optional<int32_t> BpeModel::idOf(std::string_view token) const
{
    const auto it = m_vocab.find(token);
    if (it == m_vocab.end()) return std::nullopt;
    return it->second;
}

const std::string* BpeModel::tokenOf(int32_t id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_tokens.size()) return nullptr;
    return &m_tokens[id];
}

void BpeModel::encodeWord(std::string_view word, std::vector<int32_t>& ids) const
{
    if (word.empty()) return;
    const bool cacheable = word.size() <= kCacheableWordBytes;
    if (cacheable) {
        std::lock_guard lock(m_cacheMutex);
        const auto it = m_cache.find(word);
        if (it != m_cache.end()) {
            ids.insert(ids.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    // Merging runs without the lock, so two threads may work out the same word at once; both get
    // the same ids and emplace keeps the first. The separate vector keeps ids of earlier words out
    // of the cache entry.
    std::vector<int32_t> merged;
    mergeWord(word, merged);
    ids.insert(ids.end(), merged.begin(), merged.end());
    if (cacheable) {
        std::lock_guard lock(m_cacheMutex);
        if (m_cache.size() >= kCacheCapacity) m_cache.clear();
        m_cache.emplace(std::string(word), std::move(merged));
    }
}

void BpeModel::mergeWord(std::string_view word, std::vector<int32_t>& ids) const
{
    if (m_ignoreMerges) {
        if (const auto whole = idOf(word)) {
            ids.push_back(*whole);
            return;
        }
    }

    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    auto add = [&symbols](int32_t id, int32_t length) {
        const auto index = static_cast<int32_t>(symbols.size());
        if (!symbols.empty()) symbols.back().next = index;
        symbols.push_back({id, index - 1, -1, length});
    };
    std::optional<Symbol> pendingUnknown;
    auto flushUnknown = [&] {
        if (pendingUnknown) add(pendingUnknown->id, pendingUnknown->length);
        pendingUnknown.reset();
    };

    std::string piece;
    std::size_t pos = 0;
    while (pos < word.size()) {
        const std::size_t begin = pos;
        utf8::next(word, pos);
        const auto length = static_cast<int32_t>(pos - begin);
        piece.assign(word.substr(begin, pos - begin));
        // With prefix ## and suffix </w>, the word ab is looked up as a and ##b</w>; a
        // one-character word takes only the suffix.
        if (begin > 0 && !m_continuingPrefix.empty()) piece.insert(0, m_continuingPrefix);
        if (pos == word.size() && !m_endSuffix.empty()) piece += m_endSuffix;

        if (const auto id = idOf(piece)) {
            flushUnknown();
            add(*id, length);
            continue;
        }
        if (m_byteFallback) {
            bool allBytesKnown = true;
            // All or nothing: é becomes the tokens of C3 and A9 only if both exist.
            for (const char byte : piece) allBytesKnown = allBytesKnown && m_byteTokens[static_cast<unsigned char>(byte)] >= 0;
            if (allBytesKnown) {
                flushUnknown();
                for (const char byte : piece) add(m_byteTokens[static_cast<unsigned char>(byte)], 1);
                continue;
            }
        }
        // Without an unknown token the character adds nothing. With fusing, a run of unknown
        // characters grows one pending symbol and yields a single id; the flush before every known
        // symbol keeps the order.
        if (m_unknown) {
            if (pendingUnknown && m_fuseUnknown) {
                pendingUnknown->length += length;
            } else {
                flushUnknown();
                pendingUnknown = Symbol{*m_unknown, -1, -1, length};
            }
        }
    }
    flushUnknown();

    std::priority_queue<Candidate> queue;
    auto consider = [&](int32_t pos) {
        const Symbol& left = symbols[pos];
        if (left.next < 0) return;
        const auto it = m_merges.find(pairKey(left.id, symbols[left.next].id));
        if (it != m_merges.end()) queue.push({it->second.rank, pos, it->second.result});
    };
    for (int32_t i = 0; i + 1 < static_cast<int32_t>(symbols.size()); ++i) consider(i);

    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[top.pos];
        // Skips a position already merged into its left neighbour, or one that has become the last
        // symbol.
        if (left.length == 0 || left.next < 0) continue;
        // The pair may have changed since it was queued: merge only what is still there.
        const Symbol right = symbols[left.next];
        const auto it = m_merges.find(pairKey(left.id, right.id));
        if (it == m_merges.end() || it->second.result != top.result) continue;

        // The right symbol is marked dead through left.next before that link is overwritten. With
        // merges u+g and h+ug, the word hug first joins positions 1 and 2, then queues position 0
        // again, because its right neighbour is now ug, and ends as one symbol.
        symbols[left.next].length = 0;
        left.id = top.result;
        left.length += right.length;
        left.next = right.next;
        if (right.next >= 0) symbols[right.next].prev = top.pos;
        if (left.prev >= 0) consider(left.prev);
        consider(top.pos);
    }

    // A merge keeps the left symbol, so index 0 survives and the links from it reach every
    // remaining one.
    for (int32_t i = symbols.empty() ? -1 : 0; i >= 0; i = symbols[i].next) ids.push_back(symbols[i].id);
}

}  // namespace wyvra::llm
