#pragma once

#include "Wyvra/appgroup/CloudAIProvider.h"

#include <QString>

#include <optional>

// The user's cloud AI choices: the provider, the model per provider, the cloud AI switch and the
// user's own API key per provider. Keys live in the shared keychain, everything else in the suite.
// Per-user keys follow the user scope at the moment of each call.
namespace wyvra::WyvraDataService {

inline constexpr auto cloudAIProviderKey = "wyvra_cloud_ai_provider";  // suite, per-user: raw value
inline constexpr auto cloudAIEnabledKey = "wyvra_cloud_ai_enabled";    // suite, global: bool
inline constexpr auto cloudModelKeyPrefix = "wyvra_cloud_model_";      // + raw value; suite, per-user
inline constexpr auto legacyAPIKeyPrefix = "wyvra_cloud_key_";         // + raw value; suite, per-user (old copies)
inline constexpr auto apiKeyAccountPrefix = "cloud_key_";              // + raw value + "_" + scope; keychain

// Base names (without the user scope) of the model key and of the legacy copy of the API key.
QString cloudModelKey(CloudAIProvider provider);
QString legacyAPIKeyKey(CloudAIProvider provider);
// The keychain account of the provider's key for the scope: "cloud_key_openai_u42".
QString apiKeyAccount(CloudAIProvider provider, const QString& scope);

// Nothing without a suite, when unset, or when the stored text names no provider.
std::optional<CloudAIProvider> cloudAIProvider();
void setCloudAIProvider(const std::optional<CloudAIProvider>& provider);

// "Use my own API key" (the settings' switch): cloud requests are answered with the user's own
// provider key rather than by Wyvra AI. The same for every user of the device; false when unset or
// without a suite. Read and written in the suite directly, never through the flag cache; the two
// names are one stored value.
bool cloudAIEnabled();
void setCloudAIEnabled(bool enabled);
bool prefersOwnKey();
void setPrefersOwnKey(bool prefers);

// The stored choice as it is (not checked against models()), or nothing.
std::optional<QString> cloudModel(CloudAIProvider provider);
void setCloudModel(const QString& model, CloudAIProvider provider);

// The user's own key; nothing when unset, empty or while the keychain is locked.
std::optional<QString> apiKey(CloudAIProvider provider);
// Stores the key in the keychain; nothing or an empty text deletes it. Never written to the suite.
// False when the keychain did not take a key (none runs, it is locked, or it refused).
bool setAPIKey(const std::optional<QString>& key, CloudAIProvider provider);
// Whether any provider has a key for the current user (stops at the first one found).
bool hasAnyAPIKey();

} // namespace wyvra::WyvraDataService
