#pragma once

#include <QString>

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

// A language's built-in release state; the server's "languageStatus" uses the same three words.
enum class KeyboardLanguageStatus { hidden, beta, ga };

// One built-in keyboard language. Only the fields the shared settings read are held so far.
struct KeyboardLanguage {
    QString code;
    KeyboardScript script = KeyboardScript::latin;
    KeyboardLanguageStatus status = KeyboardLanguageStatus::hidden;
    QString englishName; // "German": how prompts name the language

    friend bool operator==(const KeyboardLanguage&, const KeyboardLanguage&) = default;
};

} // namespace wyvra
