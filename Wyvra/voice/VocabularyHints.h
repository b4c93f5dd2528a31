#pragma once

#include <QStringList>

#include <functional>

// Phrases the user is likely to say, given to the recognizer as its prompt: the profile name, the
// headings of quick notes, document titles and a fixed list of technical and career terms. A list
// is reused for 300 s, but only for the user it was built for; signing out forgets it.
namespace wyvra::VocabularyHints {

inline constexpr int maximumCount = 100;
inline constexpr int minimumLength = 3;
inline constexpr int maximumLength = 60;
inline constexpr int scannedNotes = 40;
inline constexpr int scannedDocuments = 40;
inline constexpr double cacheSeconds = 300.0;

// The 67 built-in terms in their order.
const QStringList& builtInTerms();

// The texts of the signed-in user's quick notes, in stored order. The notes live in an area the
// voice area may not include, so the application hands their reader in at start; until then there
// are no notes.
using NoteTexts = std::function<QStringList()>;
void setNoteSource(NoteTexts source);

// The hints for the current user scope; safe from any thread.
QStringList contextualStrings();
// Forgets the cached list (sign-out, tests).
void clearCache();

} // namespace wyvra::VocabularyHints
