/*
 * Keeps the chosen keyboard theme in a container file and under a suite key, with a copy of the
 * last loaded id in memory. keyboardTheme() reads the stored places each time, while the cached
 * forms go through storeInCache(). setKeyboardTheme() stores first, then empties the cache and
 * moves its generation, and posts the change last. The cache and its generation are shared between
 * threads and touched only under themeCacheLock, which is never held while files or the suite are
 * read.
 */
#include "Wyvra/appgroup/Theme.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"
#include "platform/notify/NotifyCenter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringDecoder>

#include <array>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

struct CatalogueEntry {
    const char* id;
    const char* displayName;
};

// The size has to match the rows: with fewer rows the rest would be null pointers. The names are
// only marked here for translation, under the context that keyboardThemes() looks them up in.
constexpr std::array<CatalogueEntry, 14> catalogue = {{
    {"wyvra", QT_TRANSLATE_NOOP("KeyboardTheme", "Wyvra")},
    {"classic", QT_TRANSLATE_NOOP("KeyboardTheme", "Classic")},
    {"midnight", QT_TRANSLATE_NOOP("KeyboardTheme", "Midnight")},
    {"aurora", QT_TRANSLATE_NOOP("KeyboardTheme", "Aurora")},
    {"coral", QT_TRANSLATE_NOOP("KeyboardTheme", "Coral")},
    {"forest", QT_TRANSLATE_NOOP("KeyboardTheme", "Forest")},
    {"ocean", QT_TRANSLATE_NOOP("KeyboardTheme", "Ocean")},
    {"sunset", QT_TRANSLATE_NOOP("KeyboardTheme", "Sunset")},
    {"rose", QT_TRANSLATE_NOOP("KeyboardTheme", "Rose")},
    {"carbon", QT_TRANSLATE_NOOP("KeyboardTheme", "Carbon")},
    {"mocha", QT_TRANSLATE_NOOP("KeyboardTheme", "Mocha")},
    {"pistachio", QT_TRANSLATE_NOOP("KeyboardTheme", "Pistachio")},
    {"gold", QT_TRANSLATE_NOOP("KeyboardTheme", "Gold")},
    {"cherry", QT_TRANSLATE_NOOP("KeyboardTheme", "Cherry")},
}};

// The theme cache. The generation moves on every change of the theme, so that a load that raced a
// change does not put the older id back into the cache.
std::mutex themeCacheLock;
// Empty means not loaded yet, or emptied by a change.
std::optional<QString> themeCache;
quint64 themeCacheGeneration = 0;

QString themeKey()
{
    return QString::fromLatin1(keyboardThemeKey);
}

QString themeFile()
{
    return QString::fromLatin1(themeFileName);
}

// The file's id: its UTF-8 text trimmed; nothing when it is missing, unreadable, not UTF-8 or blank.
std::optional<QString> themeFromFile()
{
    // A theme id is a short word.
    constexpr qint64 maxThemeFileBytes = 4096;
    const auto bytes = ContainerFile::read(themeFile(), maxThemeFileBytes);
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts only when its result becomes a QString, so hasError() has to be asked
    // after this line.
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    QString id = text.trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

// The keyboard extension reads the file before the key, so an older file must not outlive a
// failed write: without it both sides fall back to the key, which already holds the new id.
void writeThemeFile(const QString& id)
{
    const auto path = themeFileURL();
    if (!path)
        return;
    if (ContainerFile::write(themeFile(), id.toUtf8()))
        return;
    // No older file is in the way, so readers already fall through to the key.
    if (!QFileInfo(*path).isFile()) {
        log::error(log::appgroup(), u"[WyvraDataService] theme file not written; the key decides"_s);
        return;
    }
    if (ContainerFile::remove(themeFile()))
        log::error(log::appgroup(), u"[WyvraDataService] theme file not written; removed the older one so the key decides"_s);
    else
        log::error(log::appgroup(), u"[WyvraDataService] theme file not written and the older one could not be removed"_s);
}

QString storeInCache(const QString& id, quint64 generation)
{
    std::lock_guard guard(themeCacheLock);
    // If a load noted generation 4 and a change moved it to 5 meanwhile, the id is still returned
    // to that caller but not cached, and the next cached read loads again.
    if (generation == themeCacheGeneration)
        themeCache = id;
    return id;
}

} // namespace

QList<KeyboardTheme> keyboardThemes()
{
    QList<KeyboardTheme> themes;
    themes.reserve(qsizetype(catalogue.size()));
    for (const CatalogueEntry& entry : catalogue)
        themes.append({QString::fromLatin1(entry.id), QCoreApplication::translate("KeyboardTheme", entry.displayName)});
    return themes;
}

std::optional<QString> themeFileURL()
{
    return ContainerFile::path(themeFile());
}

QString keyboardTheme()
{
    // Neither the file's id nor the key's is compared with the catalogue, so a caller may get an
    // id that keyboardThemes() does not list.
    if (auto fromFile = themeFromFile())
        return *std::move(fromFile);
    if (const auto defaults = sharedDefaults()) {
        if (auto stored = defaults->string(themeKey()))
            return *std::move(stored);
    }
    return QString::fromLatin1(defaultKeyboardThemeId);
}

void setKeyboardTheme(const QString& id)
{
    if (const auto defaults = sharedDefaults())
        defaults->setString(themeKey(), id);
    writeThemeFile(id);
    {
        // Emptied only after both places are written: done earlier, a load could read the old id
        // under the new generation and cache it.
        std::lock_guard guard(themeCacheLock);
        themeCache.reset();
        ++themeCacheGeneration;
    }
    // Posted outside the lock, which is not recursive, so that a handler run directly from here
    // could ask for the cached theme.
    platform::NotifyCenter::shared().post(QString::fromLatin1(themeChangedName));
}

QString cachedKeyboardTheme()
{
    quint64 generation = 0;
    {
        std::lock_guard guard(themeCacheLock);
        if (themeCache)
            return *themeCache;
        // Noted in the same locked block that found the cache empty, before the load starts, so
        // that any later change in this process shows.
        generation = themeCacheGeneration;
    }
    return storeInCache(keyboardTheme(), generation);
}

QString reloadCachedKeyboardTheme()
{
    quint64 generation = 0;
    {
        std::lock_guard guard(themeCacheLock);
        // The cached id is passed over on purpose: a change made by another process does not move
        // this process's generation, so only a fresh load can see it.
        generation = themeCacheGeneration;
    }
    return storeInCache(keyboardTheme(), generation);
}

void resetThemeCacheForTesting()
{
    std::lock_guard guard(themeCacheLock);
    themeCache.reset();
    // Moved here too, so that a load still under way cannot fill the cache again.
    ++themeCacheGeneration;
}

} // namespace wyvra::WyvraDataService
