#pragma once

#include "Wyvra/appgroup/CloudAIProvider.h"

#include <QString>

#include <optional>

namespace wyvra::CloudAIService {

// "Groq", "Gemini (Google)", "ChatGPT (OpenAI)", "Claude (Anthropic)", "Grok (xAI)".
QString providerDisplayName(WyvraDataService::CloudAIProvider provider);
// The display name of the provider the signed-in user chose, or nothing (no suite, no choice, or
// a stored text that is not exactly a raw value).
std::optional<QString> selectedProviderName();

} // namespace wyvra::CloudAIService
