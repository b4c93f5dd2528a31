/*
 * Holds one scoped setting for each listed variable for as long as the object lives: host
 * variables get the closed local address, and sign-in client variables are removed. The two lists
 * decide what is covered, and the constructor only walks through them.
 */
#include "tests/support/OfflineHosts.h"

#include "Wyvra/auth/ProviderSettings.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "platform/network/Hosts.h"

namespace wyvra::testing {

OfflineHosts::OfflineHosts()
{
    for (const char* variable : hostVariables())
        m_settings.push_back(std::make_unique<ScopedSetting>(variable, QByteArray(nowhere)));
    // No value at all, rather than the closed address, is what leaves a client unconfigured.
    for (const char* variable : clientVariables())
        m_settings.push_back(std::make_unique<ScopedSetting>(variable, std::nullopt));
}

const QList<const char*>& OfflineHosts::hostVariables()
{
    // A host variable left out of this list keeps its ordinary value, so a newly added provider
    // has to be entered here too.
    static const QList<const char*> variables{
        platform::Hosts::backendVariable,
        platform::Hosts::webVariable,
        platform::Hosts::modelHubVariable,
        ProviderHosts::openAIVariable,
        ProviderHosts::groqVariable,
        ProviderHosts::xAIVariable,
        ProviderHosts::geminiVariable,
        ProviderHosts::anthropicVariable,
        ProviderSettings::googleAuthorizationUrlVariable,
        ProviderSettings::googleTokenUrlVariable,
        ProviderSettings::facebookAuthorizationUrlVariable,
        ProviderSettings::facebookTokenUrlVariable,
    };
    return variables;
}

const QList<const char*>& OfflineHosts::clientVariables()
{
    static const QList<const char*> variables{
        ProviderSettings::googleClientIdVariable,
        ProviderSettings::googleClientSecretVariable,
        ProviderSettings::facebookAppIdVariable,
    };
    return variables;
}

} // namespace wyvra::testing
