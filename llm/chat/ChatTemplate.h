#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm {

namespace jinja {
struct Statement;
}

// A template that does not parse, fails while rendering (raise_exception included) or goes
// past one of its limits.
class ChatTemplateError : public std::runtime_error {
public:
    explicit ChatTemplateError(const std::string& what) : std::runtime_error(what) {}
};

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
};

struct ChatTemplateOptions {
    bool addGenerationPrompt = true;
    std::string bosToken;
    std::string eosToken;
    // Further variables the template may read (date_string, enable_thinking...).
    nlohmann::json extraContext = nlohmann::json::object();
};

// Bounds on what a downloaded template may cost: it can neither read files nor reach the
// network, and these stop runaway loops, recursion and output.
struct ChatTemplateLimits {
    std::size_t maxOutputBytes = 4 * 1024 * 1024;
    std::size_t maxLoopIterations = 100000;
    int maxDepth = 64;
};

// A model's chat template: the Jinja subset that model chat templates are written in.
class ChatTemplate final {
public:
    // Throws ChatTemplateError when the text does not parse.
    explicit ChatTemplate(std::string_view source, ChatTemplateLimits limits = {});
    ~ChatTemplate();
    ChatTemplate(ChatTemplate&&) noexcept;
    ChatTemplate& operator=(ChatTemplate&&) noexcept;

    // The prompt for a conversation. Throws ChatTemplateError.
    std::string render(const std::vector<ChatMessage>& messages, const ChatTemplateOptions& options) const;
    // The prompt for any context (messages, add_generation_prompt, bos_token, tools...).
    std::string render(const nlohmann::json& context) const;

private:
    std::unique_ptr<std::vector<jinja::Statement>> m_body;
    ChatTemplateLimits m_limits;
};

}  // namespace wyvra::llm
