#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Access to the reference implementations (npm packages run by node) that the runtime's
// tokenizers and templates are compared with.
namespace wyvra::llm::testing {

// The installed packages' node_modules folder, or nothing when they are not installed.
std::optional<std::filesystem::path> referenceModules();

// True under CI, where a missing reference is a failure rather than a reason to skip.
bool referenceRequired();

// Runs the reference script with the arguments and the request on its standard input and
// gives its JSON answer; throws std::runtime_error when node fails.
nlohmann::json runReference(const std::vector<std::string>& arguments, const nlohmann::json& request);

// Where a tokenizer package keeps its tokenizer.json and tokenizer_config.json.
std::filesystem::path tokenizerFolder(const std::string& packageName);

}  // namespace wyvra::llm::testing

// Skips the test when the reference packages are not installed, except under CI=true where
// that fails it.
#define WYVRA_REQUIRE_LLM_REFERENCE()                                                                  \
    do {                                                                                               \
        if (!::wyvra::llm::testing::referenceModules()) {                                              \
            if (::wyvra::llm::testing::referenceRequired())                                            \
                FAIL() << "reference packages missing: run tests/llm/reference/install (needs npm)";   \
            GTEST_SKIP() << "reference packages not installed: run tests/llm/reference/install";       \
        }                                                                                              \
    } while (false)
