/*
 * Builds the key names for the cloud AI choices and reads or writes each one in its store. The
 * provider and model choices pass through perUserKey, the on/off switch uses its bare key, and API
 * keys go through readSecret and storeSecret with a keychain account plus the name of an older
 * suite copy. The suite and the scope are fetched anew for each read or write, so nothing here
 * holds on to a former user. Without a suite, the choices read as nothing or false and writes to
 * them are dropped without notice.
 */
#include "Wyvra/appgroup/CloudAISettings.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// The scope comes from the caller, so one lookup of it can serve several providers. For openai and
// "u42" the legacy name is "wyvra_cloud_key_openai_u42".
std::optional<QString> readAPIKey(CloudAIProvider provider, const QString& scope)
{
    // readSecret gives nothing for an empty keychain value or legacy copy.
    return readSecret(apiKeyAccount(provider, scope), legacyAPIKeyKey(provider) + u'_' + scope);
}

} // namespace

QString cloudModelKey(CloudAIProvider provider)
{
    return QString::fromLatin1(cloudModelKeyPrefix) + rawValue(provider);
}

QString legacyAPIKeyKey(CloudAIProvider provider)
{
    return QString::fromLatin1(legacyAPIKeyPrefix) + rawValue(provider);
}

QString apiKeyAccount(CloudAIProvider provider, const QString& scope)
{
    return QString::fromLatin1(apiKeyAccountPrefix) + rawValue(provider) + u'_' + scope;
}

std::optional<CloudAIProvider> cloudAIProvider()
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return std::nullopt;
    const auto stored = defaults->string(perUserKey(QString::fromLatin1(cloudAIProviderKey)));
    if (!stored)
        return std::nullopt;
    // A stored text that matches no raw value reads as unset but stays in the suite.
    return cloudAIProviderFromRawValue(*stored);
}

void setCloudAIProvider(const std::optional<CloudAIProvider>& provider)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    const QString key = perUserKey(QString::fromLatin1(cloudAIProviderKey));
    if (provider)
        defaults->setString(key, rawValue(*provider));
    else
        defaults->remove(key);
}

bool cloudAIEnabled()
{
    const auto defaults = sharedDefaults();
    return defaults && defaults->boolValue(QString::fromLatin1(cloudAIEnabledKey));
}

void setCloudAIEnabled(bool enabled)
{
    if (const auto defaults = sharedDefaults())
        defaults->setBool(QString::fromLatin1(cloudAIEnabledKey), enabled);
}

bool prefersOwnKey()
{
    return cloudAIEnabled();
}

void setPrefersOwnKey(bool prefers)
{
    setCloudAIEnabled(prefers);
}

std::optional<QString> cloudModel(CloudAIProvider provider)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return std::nullopt;
    return defaults->string(perUserKey(cloudModelKey(provider)));
}

void setCloudModel(const QString& model, CloudAIProvider provider)
{
    if (const auto defaults = sharedDefaults())
        defaults->setString(perUserKey(cloudModelKey(provider)), model);
}

std::optional<QString> apiKey(CloudAIProvider provider)
{
    return readAPIKey(provider, userScope());
}

bool setAPIKey(const std::optional<QString>& key, CloudAIProvider provider)
{
    // Read once, so that the keychain account and the legacy name belong to the same user even if
    // the scope changes meanwhile.
    const QString scope = userScope();
    return storeSecret(key, apiKeyAccount(provider, scope), legacyAPIKeyKey(provider) + u'_' + scope);
}

bool hasAnyAPIKey()
{
    const QString scope = userScope();
    return std::any_of(allCloudAIProviders.cbegin(), allCloudAIProviders.cend(),
                       [&](CloudAIProvider provider) { return readAPIKey(provider, scope).has_value(); });
}

} // namespace wyvra::WyvraDataService
