#pragma once

#include <stdexcept>
#include <string>

namespace wyvra::llm {

// A model folder's config.json or weights file that cannot be used: missing, malformed, out of
// range or of a kind this runtime does not run. The text names what is wrong.
class ModelFileError : public std::runtime_error {
public:
    explicit ModelFileError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace wyvra::llm
