/*
 * Runs a reference script under node and hands its JSON answer to the tests. The packages' folder
 * comes from the environment or else a built-in default, the request reaches the script through a
 * temporary file on standard input, and the answer is read from a pipe.
 */
#include "WyvraTestPaths.h"
#include "tests/llm/LlmReference.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace wyvra::llm::testing {

namespace {

std::string quoted(const std::string& text)
{
    // A single-quoted shell word cannot hold a quote, so each one closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

std::optional<std::filesystem::path> referenceModules()
{
    const char* fromEnvironment = std::getenv("WYVRA_LLM_REFERENCE_MODULES");
    const std::filesystem::path folder = fromEnvironment && *fromEnvironment ? fromEnvironment : WYVRA_LLM_REFERENCE_MODULES;
    if (!std::filesystem::exists(folder / "@lenml" / "tokenizers") || !std::filesystem::exists(folder / "@huggingface" / "jinja"))
        return std::nullopt;
    return folder;
}

bool referenceRequired()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::filesystem::path tokenizerFolder(const std::string& packageName)
{
    // Needs referenceModules() to hold a folder, which WYVRA_REQUIRE_LLM_REFERENCE checks in a
    // test.
    return *referenceModules() / packageName / "models";
}

nlohmann::json runReference(const std::vector<std::string>& arguments, const nlohmann::json& request)
{
    char requestPath[] = "/tmp/wyvra-llm-reference-XXXXXX";
    const int fd = mkstemp(requestPath);
    if (fd < 0) throw std::runtime_error("cannot create the reference request file");
    close(fd);
    {
        // The inner scope closes the stream, so the request is written out before node reads the
        // file.
        std::ofstream out(requestPath, std::ios::binary);
        out << request.dump();
    }
    std::string command = "node " + quoted(WYVRA_LLM_REFERENCE_SCRIPT) + " " + quoted(referenceModules()->string());
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    command += " < " + quoted(requestPath);

    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::filesystem::remove(requestPath);
        throw std::runtime_error("cannot run node");
    }
    char buffer[65536];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    // Reading to the end comes first, as node could block on a full pipe while pclose waits for
    // it.
    const int status = pclose(pipe);
    std::filesystem::remove(requestPath);
    if (status != 0) throw std::runtime_error("the reference script failed: " + command);
    return nlohmann::json::parse(output);
}

}  // namespace wyvra::llm::testing
