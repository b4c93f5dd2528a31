#pragma once

#include <QList>
#include <QString>

#include <optional>

// The one spell checker of the process: Hunspell with Debian's en_US dictionary, opened on first
// use. Words are found with Unicode's word boundaries; words without a letter are never checked.
// Without a dictionary every word counts as spelled right.
namespace wyvra::SpellChecker {

struct WordRange {
    int location = 0;
    int length = 0;
    friend bool operator==(const WordRange&, const WordRange&) = default;
};

inline constexpr auto dictionaryFolder = "/usr/share/hunspell";

bool isAvailable();
// The words Hunspell does not know, in order, from `from` on.
QList<WordRange> misspelledWords(const QString& text, int from = 0);
bool isCorrect(const QString& word);
// Hunspell's first suggestion, nothing without one.
std::optional<QString> firstGuess(const QString& word);

// Tests open a dictionary of their own (nothing: the installed en_US again).
void useDictionaryForTesting(const QString& affPath, const QString& dicPath);

} // namespace wyvra::SpellChecker
