#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace wyvra {

// Hindi words as they are written in Latin letters, read once from the program's word file; the
// rich-text spell check passes over them.
class HinglishDictionary {
public:
    HinglishDictionary(QSet<QString> words, QSet<QString> signalWords);

    static const HinglishDictionary& shared();
    // The words of the first file of `candidates` that exists, lower case; empty when none can be read.
    static QSet<QString> loadWords(const QStringList& candidates = defaultLocations());
    // Where the word file is looked for, in order.
    static QStringList defaultLocations();
    // The 56 frequent words.
    static QSet<QString> defaultSignalWords();
    // Puts the shared word set behind the rich-text spell check (read on its first word).
    static void installForWritingCheck();

    const QSet<QString> words;
    const QSet<QString> signalWords;
};

// A word map and a Devanagari word list, with no operations.
class HindiTransliterator {
public:
    const QHash<QString, QString> dictionary;
    const QStringList devanagariWords;
};

} // namespace wyvra
