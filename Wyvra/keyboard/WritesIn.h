#pragma once

#include "Wyvra/keyboard/TranslateLanguages.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The rules for a user who writes a keyboard language in Latin letters (Hinglish, Russian typed
// in Latin): which sound engine converts it, where a sentence ends, which tokens are plain Latin
// words, whether a text looks English, translation prompts, checking an AI conversion, native
// punctuation and phrase keys. Pure functions; any thread.
namespace wyvra::WritesIn {

enum class SoundEngine { indic, cyrillic };
QString rawValue(SoundEngine engine);
std::optional<SoundEngine> soundEngine(QStringView raw);

// What a caller keeps while it follows one piece of typed text.
struct Track {
    QString source; // as the user typed it
    std::optional<QString> span; // the text expected at the start of the field
    bool optedOut = false;

    // The next track for the field's current text.
    Track advanced(const QString& fieldText) const;
    friend bool operator==(const Track&, const Track&) = default;
};

const QString& sentenceEnders();
const QStringList& englishMarkers();

std::optional<SoundEngine> soundEngine(const QString& code, bool showHidden, const QHash<QString, QString>& serverStatus,
                                       bool languagesKilled);
bool isLatinScript(const QString& code);
bool isSentenceEnder(QChar character);
// The last finished sentence and the run of enders after it, or nothing.
std::optional<std::pair<QString, QString>> finishedSentence(const QString& text, qsizetype maximumLength);
QString currentSentence(const QString& text);
std::optional<QString> latinWord(const QString& token);
QStringList latinWords(const QString& text);
bool hasLatinWords(const QString& text);
bool looksEnglish(const QString& text);
QString translatePrompt(const QString& text, const QString& targetCode);
QList<TranslateLanguages::Entry> translateTargets();
QString targetName(const QString& code);
QString targetLabel(const TranslateLanguages::Entry& entry);
std::optional<QString> acceptedReply(const QString& reply, const QString& input, bool allowLatin);
// Sentence punctuation of the language: dandas, the Khmer khan, Arabic and full-width marks.
// Only a full stop that ends a sentence changes, never one in a number, an address or an
// abbreviation.
QString nativePunctuation(const QString& text, const QString& code);
std::optional<std::pair<QString, QString>> tail(const QString& text, const QString& marker, qsizetype maximumLength);
// The lower-case words of the text separated by single spaces; apostrophes vanish.
QString phraseKey(const QString& text);

} // namespace wyvra::WritesIn
