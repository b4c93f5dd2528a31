#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The keyboard languages: the stored list (global, shared with the keyboard extension), its
// normalised form ("en" first, then the registry's languages in stored order, each once) and the
// visible list that the keyboard offers now, kept in memory in the languages cache.
namespace wyvra::WyvraDataService {

struct AppConfigSnapshot;

inline constexpr auto keyboardLanguagesKey = "wyvra_kb_languages";
inline constexpr auto showHiddenLanguagesKey = "wyvra_kb_show_hidden_languages";

// The stored list, normalised; ["en"] when nothing is stored.
QStringList keyboardLanguages();
// Stores the normalised codes and caches their visible list.
void setKeyboardLanguages(const QStringList& codes);

// "en" first, then each code the registry knows, once, in order. No list reads as an empty one.
QStringList normalizeKeyboardLanguages(const QStringList& codes);
// The normalised codes the keyboard offers under this configuration: "en" alone while the kill
// switch "keyboard_languages" is on; otherwise "en" and every language that is released (or
// hidden ones while showHidden is on) unless the server marks it "hidden".
QStringList filterKeyboardLanguages(const QStringList& codes, const AppConfigSnapshot& config, bool showHidden);
// The filter with the current configuration and the stored show-hidden switch.
QStringList visibleKeyboardLanguages(const QStringList& codes);

// The languages cache, filled on first read.
QStringList enabledKeyboardLanguages();
void setEnabledKeyboardLanguages(const QStringList& codes);
// Loads the app configuration from the suite, then recomputes and caches the visible list.
QStringList reloadKeyboardLanguages();
// Recomputes and caches the visible list with the configuration already in memory (called right
// after a new configuration was stored and loaded).
QStringList recomputeKeyboardLanguages();

// Shows the languages that are not released yet; a write empties the languages cache.
bool showHiddenLanguages();
void setShowHiddenLanguages(bool value);

// Whether the keyboard should offer Indian languages: the region is India, Hindi transliteration
// is on, or a visible language is written in an Indic script.
bool offersIndianLanguages();
// The same with the given region identifier ("IN", ...) in place of the current locale's.
bool offersIndianLanguages(const std::optional<QString>& region);

// Forgets the languages cache, as a new process would.
void resetKeyboardLanguagesForTesting();

} // namespace wyvra::WyvraDataService
