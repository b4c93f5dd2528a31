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

    // Throws TokenizerError when the text is not JSON, nests deeper than kMaxJsonDepth or its
    // vocabulary or merges are malformed.
    static TokenizerJson parse(std::string_view text);
};

// How deep the JSON files of a tokenizer may nest (real ones nest about five levels): the trees
// are copied and walked recursively, so deeper files are refused rather than run the stack out.
constexpr int kMaxJsonDepth = 32;

// Another JSON file of the tokenizer folder (tokenizer_config.json), read with the same limit.
// `name` goes into the TokenizerError.
nlohmann::json parseTokenizerFile(std::string_view text, const char* name);

// A whole number within [min, max], else a TokenizerError naming `what`: JSON numbers from a
// download are not converted unchecked.
int64_t integerIn(const nlohmann::json& value, int64_t min, int64_t max, const std::string& what);

}  // namespace wyvra::llm
