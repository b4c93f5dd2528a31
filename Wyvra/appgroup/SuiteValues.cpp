#include "Wyvra/appgroup/SuiteValues.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/PropertyList.h"

namespace wyvra::WyvraDataService {

using platform::PropertyList::Kind;
using platform::PropertyList::kindOf;

std::optional<QString> storedText(const platform::Defaults& store, const QString& key)
{
    const QVariant stored = store.object(key);
    if (kindOf(stored) != Kind::text)
        return std::nullopt;
    return stored.toString();
}

std::optional<QString> storedText(const QString& key)
{
    const auto defaults = sharedDefaults();
    return defaults ? storedText(*defaults, key) : std::nullopt;
}

void storeText(const QString& key, const QString& text)
{
    if (const auto defaults = sharedDefaults())
        defaults->setString(key, text);
}

bool storedBool(const QString& key)
{
    const auto defaults = sharedDefaults();
    return defaults && defaults->boolValue(key);
}

std::optional<bool> storedBoolean(const platform::Defaults& store, const QString& key)
{
    const QVariant stored = store.object(key);
    if (kindOf(stored) != Kind::boolean)
        return std::nullopt;
    return stored.toBool();
}

std::optional<bool> storedBoolean(const QString& key)
{
    const auto defaults = sharedDefaults();
    return defaults ? storedBoolean(*defaults, key) : std::nullopt;
}

void storeBool(const QString& key, bool value)
{
    if (const auto defaults = sharedDefaults())
        defaults->setBool(key, value);
}

} // namespace wyvra::WyvraDataService
