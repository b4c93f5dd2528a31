#pragma once

#include "platform/json/Field.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>

// Text shortcuts: a short typed word that the keyboard expands into a longer phrase. This header
// holds the record and the rules that keep a list valid; TextShortcutsFile.h stores the list.
// Lengths count user-perceived characters: an emoji or a letter with its accents is one.
namespace wyvra::WyvraDataService {

struct TextShortcut {
    QUuid id;
    QString shortcut; // what the user types: at most 32 characters, no white space
    QString phrase;   // what replaces it: at most 1,000 characters, not blank

    friend bool operator==(const TextShortcut&, const TextShortcut&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &TextShortcut::id),
        json::field("shortcut", &TextShortcut::shortcut),
        json::field("phrase", &TextShortcut::phrase)};
};

// Why a shortcut may not be stored, in the order validate() checks.
enum class TextShortcutError {
    emptyShortcut,
    shortcutHasSpaces,
    shortcutTooLong,
    emptyPhrase,
    phraseTooLong,
    duplicate,
    limitReached,
};

// The user text of the error in the current language.
QString message(TextShortcutError error);

namespace TextShortcuts {

inline constexpr int maxCount = 200;
inline constexpr int maxShortcutLength = 32;
inline constexpr int maxPhraseLength = 1000;

// Lower-cased shortcut (in NFC, so canonically equal texts meet) -> its entry.
using LookupTable = QHash<QString, TextShortcut>;

// The first error that applies to storing the pair next to existing, or nothing when it may be
// stored. editingId names the entry being edited: it is not its own duplicate, and an edit is
// never refused for the count.
std::optional<TextShortcutError> validate(const QString& shortcut, const QString& phrase,
                                          const QList<TextShortcut>& existing,
                                          const std::optional<QUuid>& editingId);

// The valid part of a list: at most 200 valid entries, the first of two that differ only in case.
QList<TextShortcut> sanitized(const QList<TextShortcut>& list);
LookupTable lookupTable(const QList<TextShortcut>& list);

// The word at the end of the text (at most 32 characters), or nothing.
std::optional<QString> trailingToken(const QString& text);
// The entry whose shortcut ends the text, compared without case.
std::optional<TextShortcut> match(const QString& text, const LookupTable& table);

// The phrase on one line, cut to 24 characters with "…" when longer, for display.
QString preview(const QString& phrase);
// What replaces the typed shortcut; a target without line breaks gets the lines joined by spaces.
QString insertionText(const QString& phrase, bool multiline);

} // namespace TextShortcuts
} // namespace wyvra::WyvraDataService
