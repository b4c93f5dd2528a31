/*
 * Turns a prompt into token ids with a vocabulary and a ranked merge list read from a folder.
 * Loading fills both tables, looks up the start and end ids and builds the word splitter; after
 * that the object is only read. A text is cut to a byte limit, cleaned and lower-cased, split into
 * words, and each word is byte-encoded and merged into symbols that are looked up as ids. The
 * fixed-length form then adds the start id and fills the rest with the end id, which also stands
 * in for symbols the vocabulary lacks.
 */
#include "llm/diffusion/ClipTokenizer.h"

#include "llm/chat/JinjaText.h"
#include "llm/diffusion/ModelFolder.h"
#include "llm/model/ModelFileError.h"
#include "llm/tokenizer/ByteLevel.h"
#include "llm/tokenizer/RegexSplitter.h"
#include "llm/tokenizer/Utf8.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

namespace wyvra::llm::diffusion {

namespace {

// CLIP's own word pattern; the text is lower-cased first, so its contractions need no other case.
constexpr const char* kPattern = R"(<\|startoftext\|>|<\|endoftext\|>|'s|'t|'re|'ve|'m|'ll|'d|[\p{L}]+|[\p{N}]|[^\s\p{L}\p{N}]+)";
// CLIP's merge list stops here whatever the file holds after it.
constexpr size_t kMaxMerges = 49152 - 256 - 2;
// A prompt longer than this cannot add tokens the encoder would see.
constexpr size_t kMaxTextBytes = 16 * 1024;
constexpr int64_t kMaxFileBytes = 64 << 20;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ModelFileError("cannot read " + path);
    in.seekg(0, std::ios::end);
    const auto size = int64_t(in.tellg());
    // A failed tellg gives -1, which has to be caught before the size is cast to an unsigned type.
    if (size < 0 || size > kMaxFileBytes)
        throw ModelFileError(path + " is too large for a tokenizer file");
    in.seekg(0);
    std::string bytes(size_t(size), '\0');
    in.read(bytes.data(), size);
    return bytes;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One space for every run of white space, none at either end.
std::string cleanSpaces(std::string_view text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (isSpace(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // space is never noted and trailing space never written, so " a \t b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

} // namespace

ClipTokenizer::ClipTokenizer() = default;
ClipTokenizer::~ClipTokenizer() = default;

std::unique_ptr<ClipTokenizer> ClipTokenizer::load(const std::string& folder)
{
    std::unique_ptr<ClipTokenizer> t(new ClipTokenizer);
    const std::string vocabPath = folder + "/vocab.json";
    const nlohmann::json vocab = readJsonFile(vocabPath);
    if (vocab.empty())
        throw ModelFileError(vocabPath + " is not a vocabulary");
    for (const auto& [piece, id] : vocab.items()) {
        if (!id.is_number_integer() || id.get<int64_t>() < 0 || id.get<int64_t>() >= (1 << 24))
            throw ModelFileError(vocabPath + " gives " + piece + " an id out of range");
        const int value = id.get<int>();
        t->m_vocabulary[utf8::sanitized(piece)] = value;
        // One past the highest id, not the number of entries: ids 0, 1 and 5 give 6. The pipeline
        // compares this with the text encoder's vocabulary, so gaps must count.
        t->m_vocabularySize = std::max(t->m_vocabularySize, value + 1);
    }
    auto special = [&](const char* name) {
        auto it = t->m_vocabulary.find(name);
        if (it == t->m_vocabulary.end())
            throw ModelFileError(vocabPath + " lacks " + name);
        return it->second;
    };
    t->m_start = special("<|startoftext|>");
    t->m_end = special("<|endoftext|>");

    const std::string mergesPath = folder + "/merges.txt";
    std::istringstream merges(readFile(mergesPath));
    std::string line;
    bool first = true;
    // The limit counts stored merges, so the header and blank lines do not use it up.
    while (std::getline(merges, line) && t->m_ranks.size() < kMaxMerges) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first line can be the header; a later line that starts this way is read as a
        // merge.
        if (first && line.rfind("#version", 0) == 0) {
            first = false;
            continue;
        }
        first = false;
        if (line.empty())
            continue;
        const size_t space = line.find(' ');
        // Exactly one space with text on both sides: "a b" passes, while " b", "a " and "a b c"
        // are refused. The line itself becomes the lookup key, so bpe() must join its pairs with
        // one space too.
        if (space == std::string::npos || space == 0 || space + 1 == line.size()
            || line.find(' ', space + 1) != std::string::npos)
            throw ModelFileError(mergesPath + " holds a line that is not two symbols: " + utf8::sanitized(line));
        // The rank is the number of merges stored before, so earlier lines win. A repeated pair
        // keeps its first rank and uses up no number.
        t->m_ranks.emplace(utf8::sanitized(line), int(t->m_ranks.size()));
    }
    t->m_splitter = std::make_unique<RegexSplitter>(kPattern);
    return t;
}

// Appends the word's ids to `out`. With the merges "l o" at rank 0 and "lo w</w>" at rank 1, "low"
// starts as l, o, w</w>, becomes lo, w</w> and ends as the single symbol low</w>.
void ClipTokenizer::bpe(const std::string& word, std::vector<int>& out) const
{
    // The word's symbols: its characters, the last one marked as the word's end.
    std::vector<std::string> symbols;
    for (size_t pos = 0; pos < word.size();) {
        const size_t begin = pos;
        utf8::next(word, pos);
        symbols.push_back(word.substr(begin, pos - begin));
    }
    if (symbols.empty())
        return;
    symbols.back() += "</w>";
    while (symbols.size() > 1) {
        int best = std::numeric_limits<int>::max();
        size_t at = 0;
        // Looks for the adjacent pair with the lowest rank; a pair missing from the table cannot
        // merge.
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            auto it = m_ranks.find(symbols[i] + " " + symbols[i + 1]);
            if (it != m_ranks.end() && it->second < best) {
                best = it->second;
                at = i;
            }
        }
        if (best == std::numeric_limits<int>::max())
            break;
        // Every occurrence of the best pair, left to right, as CLIP merges them.
        const std::string left = symbols[at], right = symbols[at + 1];
        std::vector<std::string> merged;
        for (size_t i = 0; i < symbols.size(); ++i) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                // Skips the right half, which is now used up, so pairs never overlap: a, a, a, b
                // with the pair "a a" becomes aa, a, b.
                ++i;
            } else {
                merged.push_back(symbols[i]);
            }
        }
        symbols = std::move(merged);
    }
    for (const std::string& symbol : symbols) {
        auto it = m_vocabulary.find(symbol);
        out.push_back(it == m_vocabulary.end() ? m_end : it->second);
    }
}

std::vector<int> ClipTokenizer::tokens(std::string_view text) const
{
    // The cut counts bytes and may split a character, so it is made before the text is sanitized.
    std::string clean = utf8::sanitized(text.substr(0, std::min(text.size(), kMaxTextBytes)));
    clean = jinja::text::lower(cleanSpaces(clean));
    std::vector<int> ids;
    // The matches are byte ranges into `clean`. Text between them, such as the spaces, yields no
    // tokens.
    for (const auto& [begin, end] : m_splitter->matches(clean))
        bpe(byteLevel::encode(std::string_view(clean).substr(begin, end - begin)), ids);
    return ids;
}

// Returns exactly `length` ids. For a length of 5, one token gives start, token, end, end, end,
// and six tokens are cut to three between start and end.
std::vector<int> ClipTokenizer::encode(std::string_view text, int length) const
{
    if (length < 2)
        throw std::invalid_argument("a prompt needs room for its start and end tokens");
    std::vector<int> ids = tokens(text);
    // Cutting to length - 2 before the start id goes in means the resize below always adds at
    // least one end id.
    if (int(ids.size()) > length - 2)
        ids.resize(size_t(length - 2));
    ids.insert(ids.begin(), m_start);
    ids.resize(size_t(length), m_end);
    return ids;
}

} // namespace wyvra::llm::diffusion
