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

// Bounds on what a downloaded template may cost, all in this one place. It can neither read
// files nor reach the network; these bound its time, memory and stack, and a template that
// reaches one fails with a ChatTemplateError.
struct ChatTemplateLimits {
    // The prompt: far more text than the catalogue models' context windows take.
    std::size_t maxOutputBytes = 4 * 1024 * 1024;
    // Memory: every text and list the render builds (printed, copied, joined, repeated), added
    // up. The catalogue's templates build about four times their prompt.
    std::size_t maxBuiltBytes = 64 * 1024 * 1024;
    // Time: a step for each statement, expression, call, filter and loop pass, and one for each
    // kScanBytesPerStep bytes a text operation reads; a second or so at most. The catalogue's
    // templates take under 200 steps a message.
    std::size_t maxSteps = 4'000'000;
    static constexpr std::size_t kScanBytesPerStep = 16;
    // Loop passes in the whole render.
    std::size_t maxLoopIterations = 100000;
    // Nesting of blocks and expressions in the template, and of macro calls.
    int maxDepth = 64;
    // The stack: nested statements, expressions, calls and levels of the lists and dicts being
    // printed or compared, each a few frames on the rendering thread. The catalogue's templates
    // go a dozen levels deep.
    int maxRenderDepth = 400;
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
