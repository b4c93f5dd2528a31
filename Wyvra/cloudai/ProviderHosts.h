#pragma once

#include <QUrl>

// Where the outside AI providers live. Each is a setting: an environment variable replaces the
// default (tests point them at a fake provider on 127.0.0.1). Read on every call, no trailing slash.
namespace wyvra::ProviderHosts {

inline constexpr auto openAIVariable = "WYVRA_OPENAI_URL";
inline constexpr auto groqVariable = "WYVRA_GROQ_URL";
inline constexpr auto xAIVariable = "WYVRA_XAI_URL";
inline constexpr auto geminiVariable = "WYVRA_GEMINI_URL";
inline constexpr auto anthropicVariable = "WYVRA_ANTHROPIC_URL";

QUrl openAI();     // https://api.openai.com
QUrl groq();       // https://api.groq.com
QUrl xAI();        // https://api.x.ai
QUrl gemini();     // https://generativelanguage.googleapis.com
QUrl anthropic();  // https://api.anthropic.com

// The chat-completion endpoints of the OpenAI-compatible providers, as text.
QString openAIChatCompletions();  // /v1/chat/completions
QString groqChatCompletions();    // /openai/v1/chat/completions
QString xAIChatCompletions();     // /v1/chat/completions

} // namespace wyvra::ProviderHosts
