#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which language dictation listens for, from the dictation mode ("follow", "all" or a code), the
// keyboard's current and enabled languages and the system's preferred languages; and whether a
// keyboard language is typed in its own script (then Devanagari dictation is not romanised).
// Pure functions over the keyboard language registry.
namespace wyvra::VoiceLanguagePlan {

// Ordered registry codes to listen for; never empty ("en" when nothing fits).
QStringList candidateLanguages(const QString& mode, const std::optional<QString>& keyboardLanguage,
                               const QStringList& keyboardLanguages, const QStringList& preferredLanguages);
// A recognizer locale identifier ("en-GB", "hi-IN") for a registry code.
QString localeIdentifier(const QString& code, const QStringList& preferredLanguages);
// One identifier covering every candidate: "mul-IN" when they are Indian languages beside English.
QString primaryLocaleIdentifier(const QStringList& candidates, const QStringList& preferredLanguages);
QStringList localeIdentifiers(const QStringList& candidates, const QStringList& preferredLanguages);
// True when the keyboard types the language on a layout that is not Latin.
bool keepsNativeScript(const std::optional<QString>& code);

} // namespace wyvra::VoiceLanguagePlan
