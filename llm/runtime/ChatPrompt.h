#pragma once

#include "llm/chat/ChatTemplate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvra::llm {

class Tokenizer;

// Turns a conversation into the token ids a model continues from: the model's own chat template,
// rendered with the tokenizer's special tokens and the generation prompt, then tokenised as it
// stands (the template writes BOS itself where the model wants one).
class ChatPrompt final {
public:
    // Parses the tokenizer's chat template. Throws ChatTemplateError when it does not parse; a
    // tokenizer without a template gives a prompt whose render() throws.
    explicit ChatPrompt(const Tokenizer& tokenizer);

    // The prompt text. Throws ChatTemplateError (no template, or the template fails).
    std::string render(const std::vector<ChatMessage>& messages, bool addGenerationPrompt = true) const;
    // Its token ids. Throws like render().
    std::vector<int32_t> tokens(const std::vector<ChatMessage>& messages, bool addGenerationPrompt = true) const;

private:
    const Tokenizer* m_tokenizer;
    std::optional<ChatTemplate> m_template;
};

} // namespace wyvra::llm
