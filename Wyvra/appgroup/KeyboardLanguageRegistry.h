#pragma once

#include "Wyvra/appgroup/KeyboardLanguage.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The built-in keyboard languages: the table in its fixed order and the views over it. Every
// value is built once on first use, from any thread, and never changes afterwards.
namespace wyvra::KeyboardLanguageRegistry {

// The 79 languages, English first and Hindi second.
const QList<KeyboardLanguageSpec>& languages();
// The same languages by their exact code.
const QHash<QString, KeyboardLanguageSpec>& byCode();
// The language with exactly this code (case-sensitive, no region part), or nothing.
std::optional<KeyboardLanguageSpec> language(const QString& code);

// The first row (English).
KeyboardLanguageSpec defaultLanguage();
// The codes whose built-in status is not hidden, in table order.
const QStringList& defaultVisibleCodes();
// "ta", "te", "kn", "ml".
const QSet<QString>& dravidianCodes();

// The ten digits of each CLDR numbering system the table uses ("deva", "arabext", "tamldec", ...).
const QHash<QString, QStringList>& nativeDigitSets();

// The nine scripts typed phonetically: Devanagari, Bengali, Gurmukhi, Gujarati, Odia, Tamil,
// Telugu, Kannada and Malayalam (not Sinhala).
bool isIndicScript(KeyboardScript script);

} // namespace wyvra::KeyboardLanguageRegistry
