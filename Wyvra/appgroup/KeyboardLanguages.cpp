/*
 * Keeps the chosen keyboard languages in the shared suite and works out which of them the keyboard
 * offers now. A stored list is normalised, then filtered by the kill switch, the registry's
 * status, the server's status and the show-hidden switch, and the result goes into a cache behind
 * a mutex. Reads come from that cache and rebuild it when it is empty. The filter's result holds
 * "en" in every case, so an empty cache can only mean that nothing is cached.
 */
#include "Wyvra/appgroup/KeyboardLanguages.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/appgroup/KeyboardLanguagePicker.h"
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "platform/defaults/Defaults.h"

#include <QLocale>
#include <QSet>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// The languages lock: held only to copy or replace the cache, never while the suite is used.
std::mutex languagesLock;
QStringList languagesCache; // the last visible list; empty when nothing is cached

const QString english = u"en"_s;

void cacheLanguages(const QStringList& visible)
{
    std::lock_guard guard(languagesLock);
    languagesCache = visible;
}

std::optional<QStringList> storedLanguages()
{
    const auto defaults = sharedDefaults();
    return defaults ? defaults->stringArray(QString::fromLatin1(keyboardLanguagesKey)) : std::nullopt;
}

bool isOffered(const KeyboardLanguageSpec& language, const AppConfigSnapshot& config, bool showHidden)
{
    // With showHidden on, a language the registry hides passes this test, yet a server status of
    // "hidden" still drops it: the switch overrides the registry, not the server.
    const bool builtInVisible = language.status != KeyboardLanguageStatus::hidden || showHidden;
    // The server can only hide a language; it cannot reveal one the registry keeps hidden.
    const bool serverHides = config.languageStatus.value(language.code) == u"hidden"_s;
    return builtInVisible && !serverHides;
}

std::optional<QString> currentRegion()
{
    const QLocale::Territory territory = QLocale::system().territory();
    // A locale without a territory gives nothing, which compares unequal to "IN", so the decision
    // falls to the other two tests.
    if (territory == QLocale::AnyTerritory)
        return std::nullopt;
    return QLocale::territoryToCode(territory);
}

} // namespace

QStringList keyboardLanguages()
{
    return normalizeKeyboardLanguages(storedLanguages().value_or(QStringList()));
}

void setKeyboardLanguages(const QStringList& codes)
{
    if (const auto defaults = sharedDefaults())
        defaults->setStringArray(QString::fromLatin1(keyboardLanguagesKey), normalizeKeyboardLanguages(codes));
    // The filter normalises its input itself, so the raw codes will do. Without a suite nothing is
    // stored, but this process still sees the new list until the cache is emptied or recomputed.
    cacheLanguages(visibleKeyboardLanguages(codes));
}

QStringList normalizeKeyboardLanguages(const QStringList& codes)
{
    // Seeding both the list and the set with "en" puts it first and drops a later "en" as a
    // duplicate: "hi", "en", "hi" becomes "en", "hi".
    QStringList normalized{english};
    QSet<QString> seen{english};
    for (const QString& code : codes) {
        if (seen.contains(code) || !KeyboardLanguageRegistry::language(code))
            continue;
        seen.insert(code);
        normalized.append(code);
    }
    return normalized;
}

QStringList filterKeyboardLanguages(const QStringList& codes, const AppConfigSnapshot& config, bool showHidden)
{
    if (config.killSwitches.contains(KillSwitch::keyboardLanguages))
        return {english};

    QStringList visible;
    for (const QString& code : normalizeKeyboardLanguages(codes)) {
        if (code == english) {
            visible.append(code);
            continue;
        }
        const auto language = KeyboardLanguageRegistry::language(code);
        if (language && isOffered(*language, config, showHidden))
            visible.append(code);
    }
    return visible;
}

QStringList visibleKeyboardLanguages(const QStringList& codes)
{
    return filterKeyboardLanguages(codes, currentAppConfig(), showHiddenLanguages());
}

QStringList enabledKeyboardLanguages()
{
    {
        // The inner scope releases the lock before the reload, which takes the same non-recursive
        // mutex in cacheLanguages; holding it across that call would deadlock.
        std::lock_guard guard(languagesLock);
        if (!languagesCache.isEmpty())
            return languagesCache;
    }
    return reloadKeyboardLanguages();
}

void setEnabledKeyboardLanguages(const QStringList& codes)
{
    setKeyboardLanguages(codes);
}

QStringList reloadKeyboardLanguages()
{
    // Called for its loading effect, with the result dropped: the recompute below filters with the
    // configuration in memory, so the load has to come first.
    appConfig();
    return recomputeKeyboardLanguages();
}

QStringList recomputeKeyboardLanguages()
{
    const QStringList visible = visibleKeyboardLanguages(storedLanguages().value_or(QStringList()));
    cacheLanguages(visible);
    return visible;
}

bool showHiddenLanguages()
{
    const auto defaults = sharedDefaults();
    return defaults && defaults->boolValue(QString::fromLatin1(showHiddenLanguagesKey));
}

void setShowHiddenLanguages(bool value)
{
    if (const auto defaults = sharedDefaults())
        defaults->setBool(QString::fromLatin1(showHiddenLanguagesKey), value);
    // The next read works the visible list out again.
    cacheLanguages({});
}

bool offersIndianLanguages()
{
    return offersIndianLanguages(currentRegion());
}

bool offersIndianLanguages(const std::optional<QString>& region)
{
    if (region == u"IN"_s)
        return true;
    if (hindiTransliterationEnabled())
        return true;
    return KeyboardLanguagePicker::hasIndicLanguage(enabledKeyboardLanguages());
}

void resetKeyboardLanguagesForTesting()
{
    cacheLanguages({});
}

} // namespace wyvra::WyvraDataService
