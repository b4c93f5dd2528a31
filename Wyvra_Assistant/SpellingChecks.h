#pragma once

#include "Wyvra_Assistant/AXElementHelpers.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Hunspell;

namespace wyvra::assistant {

// Hunspell over one dictionary; Debian's en_US unless told otherwise. Without the files every word
// counts as spelled right (nothing is underlined rather than everything). Main thread only.
class SpellDictionary final {
public:
    static constexpr auto dictionaryFolder = "/usr/share/hunspell";

    SpellDictionary(const QString& affPath, const QString& dicPath);
    ~SpellDictionary();
    static std::shared_ptr<SpellDictionary> installed(const QString& language = QStringLiteral("en_US"));

    bool isOpen() const { return m_hunspell != nullptr; }
    bool isCorrect(const QString& word) const;
    QStringList guesses(const QString& word) const;

private:
    std::unique_ptr<Hunspell> m_hunspell;
};

// Lower-case words never flagged: one or more words a line, split at spaces.
QSet<QString> parseHinglishWords(const QString& text);

inline constexpr int mostSpellingRanges = 200;
// Misspelt words in text order, words found with ICU's word breaks; words of `neverFlag` are skipped.
QList<TextRange> spellingRanges(const QString& text, const SpellDictionary& dictionary, const QSet<QString>& neverFlag);

bool looksLikeLinkOrPath(const QString& token);
QList<TextRange> dropLinkTokens(const QList<TextRange>& ranges, const QString& text);
// The word still being typed at the end of the text is not underlined yet.
QList<TextRange> dropWordAtEnd(const QList<TextRange>& ranges, const QString& text);

// Words for the grammar comparison: runs of letters and "'", by user-perceived characters.
struct WordSpan {
    QString word;
    TextRange range;
};
QList<WordSpan> wordSpans(const QString& text);
QStringList wordTokens(const QString& text);
bool wordsAreSimilar(const QString& a, const QString& b);
bool textsAreSimilar(const QString& source, const QString& corrected);
QSet<QString> changedWords(const QString& source, const QString& corrected);

struct GrammarFixes {
    QHash<QString, QString> fixes;  // lower-case source word -> its fix
    QSet<QString> uneven;           // words whose segment changed its number of words
};
GrammarFixes grammarFixes(const QString& source, const QString& corrected);

// Appends every occurrence of the changed words not already flagged, found with the same
// tokeniser as the words themselves (so "café" or "naïve" are found too).
QList<TextRange> addGrammarRanges(const QList<TextRange>& ranges, const QString& text, const QSet<QString>& grammarWords,
                                  const std::optional<QString>& grammarSourceText);

// Code gets no underlines and no suggestions.
bool looksLikeCode(const QString& text);

// The text with up to five of the first misspellings replaced by the dictionary's first guess
// (processed from the last, so earlier ranges stay valid); nothing when no word changed.
std::optional<QString> spellCorrectedText(const QString& text, const QList<TextRange>& ranges, const SpellDictionary& dictionary);

// Corrected texts by key, first in first out, at most 100; overwriting a key keeps its place.
class CorrectionCache final {
public:
    static constexpr qsizetype capacity = 100;
    void store(const QString& value, const QString& key);
    std::optional<QString> value(const QString& key) const;
    qsizetype size() const { return m_values.size(); }

private:
    QHash<QString, QString> m_values;
    QStringList m_order;
};

} // namespace wyvra::assistant
