#pragma once

#include <stdexcept>
#include <string>

namespace wyvra::llm {

// A tokenizer folder that cannot be used: a missing or malformed file, or a kind of tokenizer
// this runtime does not know. The text names what is wrong.
class TokenizerError : public std::runtime_error {
public:
    explicit TokenizerError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace wyvra::llm
