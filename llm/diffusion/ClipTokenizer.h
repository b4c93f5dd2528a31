#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wyvra::llm {
class RegexSplitter;
}

namespace wyvra::llm::diffusion {

// CLIP's byte-level BPE over a folder's vocab.json and merges.txt: the text is lower-cased with
// its runs of white space made one space, split into words, each word's last symbol marked with
// "</w>", and merged by rank.
class ClipTokenizer {
public:
    // Throws ModelFileError for a missing or malformed vocabulary or merge list.
    static std::unique_ptr<ClipTokenizer> load(const std::string& folder);
    ~ClipTokenizer();

    // The start token, the text's tokens (cut to fit), the end token, then end tokens up to
    // `length` ids, the way the pipeline pads its prompts.
    std::vector<int> encode(std::string_view text, int length) const;
    // The text's tokens alone.
    std::vector<int> tokens(std::string_view text) const;

    int startId() const { return m_start; }
    int endId() const { return m_end; }
    int vocabularySize() const { return m_vocabularySize; }

private:
    ClipTokenizer();
    void bpe(const std::string& word, std::vector<int>& out) const;

    std::unordered_map<std::string, int> m_vocabulary;
    std::unordered_map<std::string, int> m_ranks; // "left right" → rank
    std::unique_ptr<RegexSplitter> m_splitter;
    int m_start = -1;
    int m_end = -1;
    int m_vocabularySize = 0;
};

} // namespace wyvra::llm::diffusion
