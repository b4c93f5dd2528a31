/*
 * Renders a conversation through the tokenizer's chat template, parsed once at construction, and
 * encodes the resulting text. The tokenizer is kept by pointer and read again on each call, so it
 * must outlive the prompt, while a missing template is reported only on rendering.
 */
#include "llm/runtime/ChatPrompt.h"

#include "llm/tokenizer/Tokenizer.h"

namespace wyvra::llm {

ChatPrompt::ChatPrompt(const Tokenizer& tokenizer) : m_tokenizer(&tokenizer)
{
    if (!tokenizer.chatTemplate().empty())
        m_template.emplace(tokenizer.chatTemplate());
}

std::string ChatPrompt::render(const std::vector<ChatMessage>& messages, bool addGenerationPrompt) const
{
    if (!m_template)
        throw ChatTemplateError("the model has no chat template");
    ChatTemplateOptions options;
    options.addGenerationPrompt = addGenerationPrompt;
    options.bosToken = m_tokenizer->bosToken();
    options.eosToken = m_tokenizer->eosToken();
    return m_template->render(messages, options);
}

std::vector<int32_t> ChatPrompt::tokens(const std::vector<ChatMessage>& messages, bool addGenerationPrompt) const
{
    return m_tokenizer->encode(render(messages, addGenerationPrompt), false);
}

} // namespace wyvra::llm
