/*
 * Loads the six comfort settings from the suite into one value and serves later reads from a copy
 * cached in this process. A read finds the cache or falls through to a reload, which decodes each
 * key by itself, so one bad value falls back to its default without touching the others. A write
 * compares the new value with the cached one, stores the differences and then replaces the cache.
 * The mutex guards only the cache.
 */
#include "Wyvra/appgroup/KeyboardComfort.h"

#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/PropertyList.h"

#include <cstdlib>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

using platform::PropertyList::Kind;

// The comfort lock: held only to copy or replace the cache, never while the suite is used.
std::mutex comfortLock;
// Empty means nothing has been loaded yet, which makes the next keyboardComfort() go to the suite.
std::optional<KeyboardComfort> comfortCache;

// Only a stored boolean counts: any other type reads as off.
bool storedSwitch(const platform::Defaults& defaults, const char* key)
{
    return storedBoolean(defaults, QString::fromLatin1(key)).value_or(false);
}

int storedHeight(const platform::Defaults& defaults)
{
    // Only an integer counts: a text "90" or a real 90.0 reads as unset.
    const QVariant stored = defaults.object(QString::fromLatin1(heightPercentKey));
    // Without the integer check toLongLong would convert a text "90" to 90 and accept it. An
    // integer outside the options is still used, but snapped: 97 becomes 100.
    if (platform::PropertyList::kindOf(stored) != Kind::integer)
        return KeyboardComfort::defaults().heightPercent;
    return KeyboardComfort::snapHeight(stored.toLongLong());
}

OneHandedMode storedOneHanded(const platform::Defaults& defaults)
{
    const std::optional<QString> stored = storedText(defaults, QString::fromLatin1(oneHandedKey));
    // Falls back to off twice: once for a missing text, once for a text that names no mode.
    return stored ? oneHandedMode(*stored).value_or(OneHandedMode::off) : OneHandedMode::off;
}

KeyboardComfort loadFromSuite()
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return KeyboardComfort::defaults();
    KeyboardComfort comfort;
    comfort.spaceCursor = storedSwitch(*defaults, spaceCursorKey);
    comfort.heightPercent = storedHeight(*defaults);
    comfort.largeKeys = storedSwitch(*defaults, largeKeysKey);
    comfort.highContrast = storedSwitch(*defaults, highContrastKey);
    comfort.oneHanded = storedOneHanded(*defaults);
    comfort.expandShortcutsOnSpace = storedSwitch(*defaults, expandShortcutsOnSpaceKey);
    return comfort;
}

void cacheComfort(const KeyboardComfort& comfort)
{
    std::lock_guard guard(comfortLock);
    comfortCache = comfort;
}

} // namespace

QString rawValue(OneHandedMode mode)
{
    switch (mode) {
    case OneHandedMode::off:
        return u"off"_s;
    case OneHandedMode::left:
        return u"left"_s;
    case OneHandedMode::right:
        return u"right"_s;
    }
    return u"off"_s;
}

std::optional<OneHandedMode> oneHandedMode(QStringView rawValue)
{
    for (const OneHandedMode mode : allOneHandedModes) {
        // The qualified name is needed because the parameter rawValue hides the function of the
        // same name.
        if (rawValue == WyvraDataService::rawValue(mode))
            return mode;
    }
    return std::nullopt;
}

int KeyboardComfort::snapHeight(qint64 percent)
{
    // Clamping first keeps the distances small whatever the input.
    if (percent <= heightOptions.front())
        return heightOptions.front();
    if (percent >= heightOptions.back())
        return heightOptions.back();
    // The value now lies between 86 and 124, so narrowing it to int loses nothing.
    const int height = int(percent);
    int nearest = heightOptions.front();
    for (const int option : heightOptions) {
        // The strict comparison over ascending options keeps the smaller one on a tie. For 105 the
        // search moves from 85 to 90 to 100 (distance 5) and stays there, as 110 is also 5 away.
        if (std::abs(option - height) < std::abs(nearest - height))
            nearest = option;
    }
    return nearest;
}

KeyboardComfort keyboardComfort()
{
    {
        // The inner block releases the lock before the reload, since cacheComfort takes the same
        // non-recursive mutex and would otherwise deadlock.
        std::lock_guard guard(comfortLock);
        if (comfortCache)
            return *comfortCache;
    }
    return reloadKeyboardComfort();
}

void setKeyboardComfort(const KeyboardComfort& comfort)
{
    // The comparison base is the cached value, not a fresh read of the suite, so another process's
    // change is unknown here until a reload.
    const KeyboardComfort current = keyboardComfort();
    KeyboardComfort next = comfort;
    // Snapped before comparing, so asking for 103 while 100 is current writes nothing.
    next.heightPercent = KeyboardComfort::snapHeight(comfort.heightPercent);

    // Only what changed is written, so a key the keyboard extension wrote meanwhile is kept.
    if (const auto defaults = sharedDefaults()) {
        const auto writeBool = [&](const char* key, bool before, bool after) {
            if (before != after)
                defaults->setBool(QString::fromLatin1(key), after);
        };
        writeBool(spaceCursorKey, current.spaceCursor, next.spaceCursor);
        writeBool(largeKeysKey, current.largeKeys, next.largeKeys);
        writeBool(highContrastKey, current.highContrast, next.highContrast);
        writeBool(expandShortcutsOnSpaceKey, current.expandShortcutsOnSpace, next.expandShortcutsOnSpace);
        if (next.heightPercent != current.heightPercent)
            defaults->setInteger(QString::fromLatin1(heightPercentKey), next.heightPercent);
        if (next.oneHanded != current.oneHanded)
            defaults->setString(QString::fromLatin1(oneHandedKey), rawValue(next.oneHanded));
    }
    // Runs even without a suite, in which case the new settings last only as long as this process
    // keeps its cache.
    cacheComfort(next);
}

KeyboardComfort reloadKeyboardComfort()
{
    const KeyboardComfort loaded = loadFromSuite();
    cacheComfort(loaded);
    return loaded;
}

void resetKeyboardComfortForTesting()
{
    std::lock_guard guard(comfortLock);
    comfortCache.reset();
}

} // namespace wyvra::WyvraDataService
