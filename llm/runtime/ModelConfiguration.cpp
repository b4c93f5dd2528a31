/*
 * Matches the id exactly, case included, against a small table built on the first call, and
 * returns a copy, so a caller may change its configuration freely.
 */
#include "llm/runtime/ModelConfiguration.h"

namespace wyvra::llm {

std::optional<ModelConfiguration> ModelConfiguration::registered(const std::string& id)
{
    static const std::vector<ModelConfiguration> known = {
        {"mlx-community/gemma-3-1b-it-qat-4bit", "main", {"<end_of_turn>"}, "What is the gravity on Mars and the moon?"},
        {"mlx-community/Qwen2.5-1.5B-Instruct-4bit", "main", {}, "Why is the sky blue?"},
    };
    for (const auto& configuration : known)
        if (configuration.id == id)
            return configuration;
    return std::nullopt;
}

} // namespace wyvra::llm
