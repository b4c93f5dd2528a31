/*
 * Reads and writes the keyboard's settings, each under its own key. The transliteration target
 * goes to the suite and is also recorded in memory under a mutex, the active language lives in the
 * standard defaults, and the touch offset and panel choice use keys made per user. Defaults are
 * applied when reading and not written back.
 */
#include "Wyvra/appgroup/KeyboardSettings.h"

#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// As in the bool accessor: none of our programs runs as an app extension, the only place where a
// read is served from the cached target. Writes still record it.
constexpr bool isAppExtension = false;

// Guards the cached target, as the flag-cache lock guards the flags beside it.
std::mutex transliterationTargetLock;
std::optional<QString> cachedTransliterationTarget;

void cacheTransliterationTarget(const QString& code)
{
    std::lock_guard guard(transliterationTargetLock);
    cachedTransliterationTarget = code;
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

QString transliterationTarget()
{
    if (isAppExtension) {
        // The guard ends with this block, because cacheTransliterationTarget below locks the same
        // non-recursive mutex.
        std::lock_guard guard(transliterationTargetLock);
        if (cachedTransliterationTarget)
            return *cachedTransliterationTarget;
    }
    // "hi" is filled in only here, so transliterationTargetIfSet can still tell an unset target
    // from a stored "hi".
    const QString target = transliterationTargetIfSet().value_or(u"hi"_s);
    if (isAppExtension)
        cacheTransliterationTarget(target);
    return target;
}

void setTransliterationTarget(const QString& code)
{
    storeText(key(transliterationTargetKey), code);
    cacheTransliterationTarget(code);
}

std::optional<QString> transliterationTargetIfSet()
{
    return storedText(key(transliterationTargetKey));
}

QString transliterationTargetLabel()
{
    // A fixed text that doesn't follow the stored target.
    return u"हिन्दी / मराठी (Devanagari)"_s;
}

QString activeKeyboardLanguage()
{
    return storedText(*platform::Defaults::standard(), key(activeKeyboardLanguageKey)).value_or(u"en"_s);
}

void setActiveKeyboardLanguage(const QString& code)
{
    platform::Defaults::standard()->setString(key(activeKeyboardLanguageKey), code);
}

TouchOffset touchOffset()
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return {};
    // The keys are derived anew on each call, so the values are those of the user perUserKey
    // resolves at that moment.
    return {defaults->doubleValue(perUserKey(key(touchOffsetXKey))),
            defaults->doubleValue(perUserKey(key(touchOffsetYKey))),
            defaults->integer(perUserKey(key(touchOffsetSamplesKey)))};
}

void setTouchOffset(const TouchOffset& offset)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    // The offset is stored as three separate values, so a reader in between can see a new x beside
    // an old y or sample count.
    defaults->setDouble(perUserKey(key(touchOffsetXKey)), offset.x);
    defaults->setDouble(perUserKey(key(touchOffsetYKey)), offset.y);
    defaults->setInteger(perUserKey(key(touchOffsetSamplesKey)), offset.samples);
}

void resetTouchOffset()
{
    // Resetting writes zeros over the three values and leaves the keys in place; a reader gets the
    // same all-zero offset as when nothing was stored.
    setTouchOffset({});
}

bool keyboardPanelGlass()
{
    return storedBool(perUserKey(key(keyboardPanelGlassKey)));
}

void setKeyboardPanelGlass(bool value)
{
    storeBool(perUserKey(key(keyboardPanelGlassKey)), value);
}

void resetKeyboardSettingsForTesting()
{
    std::lock_guard guard(transliterationTargetLock);
    cachedTransliterationTarget.reset();
}

} // namespace wyvra::WyvraDataService
