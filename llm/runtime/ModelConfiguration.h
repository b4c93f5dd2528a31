#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wyvra::llm {

// Which model to run: its hub repository and revision, and the end-of-turn tokens the model's own
// files do not list as end tokens.
struct ModelConfiguration {
    std::string id; // hub repository, "owner/name"
    std::string revision = "main";
    std::vector<std::string> extraEOSTokens;
    std::string defaultPrompt = "hello";

    // The configurations the runtime knows by repository; none for any other repository.
    static std::optional<ModelConfiguration> registered(const std::string& id);
};

} // namespace wyvra::llm
