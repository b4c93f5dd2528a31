#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// One word typed in Latin letters turned into the Cyrillic of Russian, Ukrainian, Belarusian,
// Bulgarian, Serbian or Macedonian: longest chunk first, at most four letters.
namespace wyvra::LatinScriptTransliterator {

// "ru", "uk", "be", "bg", "sr", "mk".
const QSet<QString>& supportedLanguages();
// Per language: lower-case Latin chunk to its Cyrillic.
const QHash<QString, QHash<QString, QString>>& tables();

// The Cyrillic word, with an initial capital when the word began with one; nothing when the
// language is not supported, the word holds no letter, or nothing would change.
std::optional<QString> transliterate(const QString& word, const QString& languageCode);

} // namespace wyvra::LatinScriptTransliterator
