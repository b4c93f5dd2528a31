#pragma once

#include <QList>
#include <QString>

#include <optional>

// The colour theme the application shares with the keyboard extension. It is kept twice, in the
// container file wyvra_theme.txt and under a global key of the suite; the file wins when it holds
// an id. Signing out does not touch it.
namespace wyvra::WyvraDataService {

inline constexpr auto themeFileName = "wyvra_theme.txt";
inline constexpr auto keyboardThemeKey = "wyvra_keyboard_theme";
inline constexpr auto themeChangedName = "com.orvane.wyvra.theme.changed";
inline constexpr auto defaultKeyboardThemeId = "classic";

struct KeyboardTheme {
    QString id;
    QString displayName;

    friend bool operator==(const KeyboardTheme&, const KeyboardTheme&) = default;
};

// The fourteen themes in the order the keyboard page shows them.
QList<KeyboardTheme> keyboardThemes();

// The theme file in the container; nothing without a container.
std::optional<QString> themeFileURL();

// The file's id (trimmed) when it holds one, else the key's text as stored, else "classic".
// Reads the file and the suite on every call.
QString keyboardTheme();

// Stores the id under the key and in the file, empties the theme cache and posts
// "com.orvane.wyvra.theme.changed". When the file cannot be written, an older file is removed so
// that it does not keep deciding over the key.
void setKeyboardTheme(const QString& id);

// The theme cache: the last loaded id, loaded on first use.
QString cachedKeyboardTheme();
QString reloadCachedKeyboardTheme();

// Empties the theme cache, as a new process would.
void resetThemeCacheForTesting();

} // namespace wyvra::WyvraDataService
