#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

// The writing system a keyboard language produces, in the order of the ISO 15924 codes.
enum class KeyboardScript {
    arabic,
    bengali,
    cyrillic,
    devanagari,
    georgian,
    greek,
    gujarati,
    gurmukhi,
    hangul,
    hebrew,
    khmer,
    kannada,
    lao,
    latin,
    malayalam,
    odia,
    sinhala,
    tamil,
    telugu,
    thai,
};

enum class KeyboardTextDirection { ltr, rtl };

enum class KeyboardAutocorrectPolicy { on, offByDefault, never };

// A language's built-in release state; the server's "languageStatus" uses the same three words.
enum class KeyboardLanguageStatus { hidden, beta, ga };

// The raw strings that stand for the cases: a script's four-letter ISO 15924 code ("Deva"),
// "ltr"/"rtl", "on"/"off-by-default"/"never", "hidden"/"beta"/"ga".
QString rawValue(KeyboardScript script);
QString rawValue(KeyboardTextDirection direction);
QString rawValue(KeyboardAutocorrectPolicy policy);
QString rawValue(KeyboardLanguageStatus status);
inline QString isoCode(KeyboardScript script) { return rawValue(script); }

// The case whose raw string is exactly `raw` (case-sensitive, no trimming), or nothing.
std::optional<KeyboardScript> keyboardScript(QStringView raw);
std::optional<KeyboardTextDirection> keyboardTextDirection(QStringView raw);
std::optional<KeyboardAutocorrectPolicy> keyboardAutocorrectPolicy(QStringView raw);
std::optional<KeyboardLanguageStatus> keyboardLanguageStatus(QStringView raw);

// Hashed over the raw string, so equal cases hash equally in every process.
inline size_t qHash(KeyboardScript script, size_t seed = 0) { return qHash(rawValue(script), seed); }
inline size_t qHash(KeyboardLanguageStatus status, size_t seed = 0) { return qHash(rawValue(status), seed); }

// One built-in keyboard language: how it is written, which layout and key label the keyboard
// uses, how autocorrection, word lists and the wake word apply, and where it is at home.
struct KeyboardLanguageSpec {
    QString code; // "hi", "fil", "sr-Latn"
    QString englishName; // "German": how prompts name the language
    QString nativeName;
    KeyboardScript script = KeyboardScript::latin;
    QString layoutID;
    QString keyLabel;
    KeyboardTextDirection direction = KeyboardTextDirection::ltr;
    bool hasCase = true;
    bool usesSpaces = true;
    QString engine; // "none", "indic-translit", "hangul", "telex"
    std::optional<QStringList> nativeDigits;
    KeyboardAutocorrectPolicy autocorrect = KeyboardAutocorrectPolicy::never;
    QString wordList; // "download", "bundled", "own", "none"
    QStringList wakeWords;
    KeyboardLanguageStatus status = KeyboardLanguageStatus::hidden;
    QStringList regions; // upper-case ISO 3166-1 alpha-2
};

} // namespace wyvra
