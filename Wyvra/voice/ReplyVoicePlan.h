#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// In which language a reply is read aloud: from the letters of the reply, the recognition locale
// and the languages the user is known to use. Pure functions over built-in tables; the Latin-text
// case asks a language identifier (CLD2 here) limited to the user's Latin-script languages.
namespace wyvra::ReplyVoicePlan {

// A lower-case base language code, or nothing: read with the recognition locale's voice.
std::optional<QString> replyLanguage(const QString& text, const QString& localeIdentifier, const QStringList& candidates);
// The script with the most letters (at least two), kana counting the kanji beside them.
std::optional<QString> dominantScript(const QString& text);
std::optional<QString> scriptOfScalar(char32_t scalar);
QStringList tagParts(const QString& tag);
QString baseLanguage(const QString& tag);
std::optional<QString> script(const QString& tag);
std::optional<QString> fallbackLanguage(const QString& script);

struct Hypothesis {
    QString language;
    double probability = 0;
};
// The most likely language of `text` among `languages` (base codes), its share renormalised over
// them; nothing when none of them is recognised. Tests put their own in place.
using Identifier = std::function<std::optional<Hypothesis>(const QString& text, const QStringList& languages)>;
Identifier& identifier();
// CLD2's answer, filtered to `languages` and renormalised.
std::optional<Hypothesis> identifyWithCld2(const QString& text, const QStringList& languages);

} // namespace wyvra::ReplyVoicePlan

// A spoken request that starts with the assistant's name, perhaps after "hey": the request
// without the name.
namespace wyvra::VoiceWakeWord {

inline constexpr char16_t separators[] = u" ,.!?:;\u0964-\u060C";
const QStringList& leadIns();
const QStringList& builtInWakeWords();

std::optional<QString> command(const QString& text, const QStringList& extraWakeWords = {});
bool isWordCharacter(QStringView character);
QString dropLeadingSeparators(const QString& text);

} // namespace wyvra::VoiceWakeWord
