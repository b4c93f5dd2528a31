/*
 * Turns a cloud AI provider into its raw value, label, icon name and model list, and a raw value
 * back into a provider. The raw value links the parts: it also picks the provider's entry out of
 * the backend's models, and models() falls back on the built-in list when that entry has nothing.
 * defaultModel() builds on models(), so both follow the same source. A new provider needs a case
 * in each switch here besides its entries in the header.
 */
#include "Wyvra/appgroup/CloudAIProvider.h"

#include "Wyvra/appgroup/BackendModels.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

QString rawValue(CloudAIProvider provider)
{
    return json::rawValue(provider);
}

std::optional<CloudAIProvider> cloudAIProviderFromRawValue(QStringView text)
{
    return json::fromRawValue<CloudAIProvider>(text);
}

QString displayName(CloudAIProvider provider)
{
    switch (provider) {
    case CloudAIProvider::groq:
        return u"Groq"_s;
    case CloudAIProvider::gemini:
        return u"Gemini (Google)"_s;
    case CloudAIProvider::openai:
        return u"ChatGPT (OpenAI)"_s;
    case CloudAIProvider::claude:
        return u"Claude (Anthropic)"_s;
    case CloudAIProvider::xai:
        return u"Grok (xAI)"_s;
    }
    // Only a value outside the enumeration, such as a cast integer, gets here.
    return {};
}

QString iconName(CloudAIProvider provider)
{
    switch (provider) {
    case CloudAIProvider::groq:
        return u"bolt.fill"_s;
    case CloudAIProvider::gemini:
        return u"sparkles"_s;
    case CloudAIProvider::openai:
        return u"brain"_s;
    case CloudAIProvider::claude:
        return u"waveform"_s;
    case CloudAIProvider::xai:
        return u"x.circle.fill"_s;
    }
    return {};
}

QStringList builtInModels(CloudAIProvider provider)
{
    // Each case must name at least one model, since defaultModel() takes the first element without
    // a check.
    switch (provider) {
    case CloudAIProvider::groq:
        return {u"llama-3.3-70b-versatile"_s, u"llama-3.1-8b-instant"_s, u"openai/gpt-oss-120b"_s,
                u"openai/gpt-oss-20b"_s};
    case CloudAIProvider::gemini:
        return {u"gemini-3.1-pro-preview"_s, u"gemini-3.1-flash-lite-preview"_s, u"gemini-2.5-pro"_s,
                u"gemini-2.5-flash"_s, u"gemini-2.5-flash-lite"_s};
    case CloudAIProvider::openai:
        return {u"gpt-5.5"_s, u"gpt-5.4-pro"_s, u"gpt-5.4-mini"_s, u"gpt-5.4-nano"_s, u"gpt-4.1"_s,
                u"gpt-4.1-mini"_s};
    case CloudAIProvider::claude:
        return {u"claude-opus-4-7"_s, u"claude-sonnet-4-6"_s, u"claude-haiku-4-5-20251001"_s};
    case CloudAIProvider::xai:
        return {u"grok-4"_s, u"grok-4-fast-reasoning"_s, u"grok-4-fast-non-reasoning"_s, u"grok-code-fast-1"_s};
    }
    return {};
}

QStringList models(CloudAIProvider provider)
{
    // A provider the backend does not list yields an empty list here, just like one listed with no
    // models.
    const QStringList fromBackend = backendModels().value(rawValue(provider));
    if (!fromBackend.isEmpty())
        return fromBackend;
    return builtInModels(provider);
}

QString defaultModel(CloudAIProvider provider)
{
    return models(provider).constFirst();
}

} // namespace wyvra::WyvraDataService
