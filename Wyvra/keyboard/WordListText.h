#pragma once

#include "Wyvra/appgroup/KeyboardLanguage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace wyvra {

class KeyboardWordList;

// Where the keyboard's downloaded word lists live in the app-group container, and how an installed
// file is recorded: "langdata/<code>.txt", with a record {"<code>": {"version", "sha256"}} stored
// under installedKey in the suite. Pure functions of the container and the suite; any thread.
namespace WordListFiles {

inline constexpr auto folderName = "langdata";
inline constexpr auto installedKey = "wyvra_wordlists";
// The largest file accepted, in bytes (decimal, not MiB).
inline constexpr qint64 maxBytes = 3'000'000;

// The "langdata" folder in the container; nothing without a container. Neither made nor checked.
std::optional<QString> directory();
// The folder and "<code>.txt"; the code goes in unchanged, callers pass validated codes only.
std::optional<QString> fileURL(const QString& code);
// Whether these bytes are the file recorded as installed for the code (digest compared in any case).
bool matchesInstalled(QByteArrayView bytes, const QString& code);

// Lower-case hexadecimal SHA-256 of the bytes, 64 characters.
QString sha256Hex(QByteArrayView bytes);

} // namespace WordListFiles

// The word-list text format ("#wyvra-words 1 <code> <count>" and one word a line) and the text rules
// every use of a word list shares: case mapping with the Turkish and Azerbaijani dotted and dotless
// i, word characters, search keys, and the typing suggestions built on them. Pure functions.
namespace WordListText {

// The words in file order, or nothing when the text is not a valid list for exactly this code.
std::optional<QStringList> parse(QStringView text, QStringView code);

// Full, locale-independent case mapping; for "tr" and "az" the dotted and dotless i map first.
QString lowercased(const QString& text, QStringView code);
QString uppercased(const QString& text, QStringView code);

// One character (grapheme cluster) whose every scalar is a letter or mark, or ZWNJ/ZWJ.
bool isWordCharacter(QStringView character);

// The search key: composed, lower-cased, the script's removable marks and the joiners taken out.
QString key(const QString& word, QStringView code, KeyboardScript script);

// Apostrophe, right single quotation mark and hyphen-minus: inside Latin and Cyrillic words.
inline constexpr char16_t innerJoiners[] = {u'\'', u'\u2019', u'-'};

// The word being typed at the end of the text; empty when the text ends in anything else. Without
// spaces between words (Thai, ...) only the last word that ICU's word breaks find at its end.
QString trailingWord(const QString& text, const QString& localeIdentifier, KeyboardScript script, bool usesSpaces);

// The suggestion re-cased after what was typed: all capitals after two or more capital letters, a
// capital first letter after a capital first character; unchanged without case.
QString matchCase(const QString& suggestion, const QString& typed, QStringView code, bool hasCase);

// The typed text's suggestions: the leading candidates, then the list's completions, then the typed
// text itself, at most `limit`, none twice once composed and lower-cased.
QStringList suggestions(const QString& typed, const QStringList& leading, const KeyboardWordList* list,
                        const QString& code, bool hasCase, int limit);
// The same with the language's code and case from its registry entry.
QStringList suggestions(const QString& typed, const QStringList& leading, const KeyboardWordList* list,
                        const KeyboardLanguageSpec& language, int limit);

} // namespace WordListText

} // namespace wyvra
