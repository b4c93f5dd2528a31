/*
 * Copies the first entry of the application's language list from its standard defaults to the
 * suite, or clears the copy when there is none.
 */
#include "Wyvra/appgroup/AppLanguageOverride.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/AppIdentity.h"

namespace wyvra::WyvraDataService {

void applyAppLanguageOverride()
{
    if (platform::AppIdentity::bundleId().isEmpty())
        return;
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;

    // An empty array counts as no choice; the test also guards first(), which needs a non-empty
    // list.
    std::optional<QString> current;
    if (const auto chosen = platform::Defaults::standard()->stringArray(QString::fromLatin1(appleLanguagesKey));
        chosen && !chosen->isEmpty())
        current = chosen->first();

    const QString key = QString::fromLatin1(appLanguageOverrideKey);
    const std::optional<QString> stored = defaults->string(key);
    if (current) {
        // An absent mirror compares unequal to any language, so this covers the first write too.
        if (stored != current)
            defaults->setString(key, *current);
    } else if (stored) {
        defaults->remove(key);
    }
}

} // namespace wyvra::WyvraDataService
