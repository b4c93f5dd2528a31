#pragma once

#include "platform/json/EnumNames.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

// The outside AI providers a user can reach with a key of their own. Coded in JSON (and stored in
// the suite) as the raw value.
namespace wyvra::WyvraDataService {

enum class CloudAIProvider { groq, gemini, openai, claude, xai };

constexpr auto jsonNames(CloudAIProvider)
{
    using enum CloudAIProvider;
    return json::enumNames<CloudAIProvider>({
        {groq, "groq"},
        {gemini, "gemini"},
        {openai, "openai"},
        {claude, "claude"},
        {xai, "xai"},
    });
}

// Every provider, in the order the settings list them and the sign-out wipe visits them.
inline constexpr std::array allCloudAIProviders = {
    CloudAIProvider::groq, CloudAIProvider::gemini, CloudAIProvider::openai,
    CloudAIProvider::claude, CloudAIProvider::xai,
};

QString rawValue(CloudAIProvider provider);
// The provider whose raw value is exactly `text` (case-sensitive), or nothing.
std::optional<CloudAIProvider> cloudAIProviderFromRawValue(QStringView text);

QString displayName(CloudAIProvider provider);
// A symbol name ("bolt.fill"); the views map it to an icon.
QString iconName(CloudAIProvider provider);

// The model identifiers we ship for the provider, the default first.
QStringList builtInModels(CloudAIProvider provider);
// The backend's list for the provider when it has a non-empty one, else the built-in list; never empty.
QStringList models(CloudAIProvider provider);
// The first of models(provider), so a backend list moves the default too.
QString defaultModel(CloudAIProvider provider);

} // namespace wyvra::WyvraDataService
