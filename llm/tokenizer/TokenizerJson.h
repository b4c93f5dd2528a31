#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvra::llm {

// tokenizer.json read in one pass. The BPE vocabulary and merges (hundreds of thousands of entries
// in the large vocabularies) go straight into flat lists instead of a JSON tree, which would take
// several times the memory and most of the time; everything else, small, stays a JSON tree.
struct TokenizerJson {
    nlohmann::json rest;  // the document without model.vocab and model.merges
    bool hasVocab = false;
    bool hasMerges = false;
    std::vector<std::pair<std::string, int64_t>> vocab;
    std::vector<std::pair<std::string, std::string>> merges;

    // Throws TokenizerError when the text is not JSON or the vocabulary or merges are malformed.
    static TokenizerJson parse(std::string_view text);
};

}  // namespace wyvra::llm
