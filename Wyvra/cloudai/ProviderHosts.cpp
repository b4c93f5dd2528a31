/*
 * Resolves the base address of each AI provider by asking platform::Hosts for the setting with the
 * built-in address as fallback. The chat-completion functions build on these lookups, so a
 * replaced host carries over to the full endpoint.
 */
#include "Wyvra/cloudai/ProviderHosts.h"

#include "platform/network/Hosts.h"
#include "platform/network/Urls.h"

using namespace Qt::StringLiterals;

namespace wyvra::ProviderHosts {

QUrl openAI()
{
    return platform::Hosts::fromSetting(openAIVariable, "https://api.openai.com");
}

QUrl groq()
{
    return platform::Hosts::fromSetting(groqVariable, "https://api.groq.com");
}

QUrl xAI()
{
    return platform::Hosts::fromSetting(xAIVariable, "https://api.x.ai");
}

QUrl gemini()
{
    return platform::Hosts::fromSetting(geminiVariable, "https://generativelanguage.googleapis.com");
}

QUrl anthropic()
{
    return platform::Hosts::fromSetting(anthropicVariable, "https://api.anthropic.com");
}

QString openAIChatCompletions()
{
    return platform::appendingPath(openAI(), u"/v1/chat/completions"_s).toString();
}

QString groqChatCompletions()
{
    // Groq's OpenAI-compatible API sits below /openai, so its path differs from the /v1 one used
    // for OpenAI and xAI.
    return platform::appendingPath(groq(), u"/openai/v1/chat/completions"_s).toString();
}

QString xAIChatCompletions()
{
    return platform::appendingPath(xAI(), u"/v1/chat/completions"_s).toString();
}

} // namespace wyvra::ProviderHosts
