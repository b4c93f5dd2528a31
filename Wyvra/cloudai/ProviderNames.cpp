/*
 * Supplies the display name of a provider, or of the one currently chosen, by forwarding to
 * WyvraDataService; without a choice there is no name.
 */
#include "Wyvra/cloudai/ProviderNames.h"

#include "Wyvra/appgroup/CloudAISettings.h"

namespace wyvra::CloudAIService {

QString providerDisplayName(WyvraDataService::CloudAIProvider provider)
{
    return WyvraDataService::displayName(provider);
}

std::optional<QString> selectedProviderName()
{
    const auto provider = WyvraDataService::cloudAIProvider();
    return provider ? std::optional(providerDisplayName(*provider)) : std::nullopt;
}

} // namespace wyvra::CloudAIService
