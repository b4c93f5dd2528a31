#pragma once

#include "Wyvra/appgroup/KeyboardLanguage.h"
#include "Wyvra/appgroup/KeyboardLanguagePicker.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

// How a selected language is typed: with its own layout, in Latin letters transliterated, or both.
enum class KeyboardLanguageMode { native, phonetic, both };

QString rawValue(KeyboardLanguageMode mode);
std::optional<KeyboardLanguageMode> keyboardLanguageMode(QStringView raw);
inline size_t qHash(KeyboardLanguageMode mode, size_t seed = 0) { return qHash(rawValue(mode), seed); }

// The decisions behind the keyboard-languages screens: what is offered, ticked, suggested and
// saved. Pure functions over plain records; "en" is always saved first and never offered.
namespace KeyboardLanguagePicker {

inline constexpr int maximumSuggestions = 12;

struct Context {
    bool showHidden = false;
    QHash<QString, QString> serverStatus; // code to the server's status text; only "hidden" acts
    bool languagesKilled = false;
    bool offersIndian = false;
    std::optional<QString> region; // in any case
    QSet<QString> phoneticCodes;
};

struct State {
    QStringList stored;
    bool phoneticOn = false;
    QString phoneticTarget;

    // Nothing but English stored and phonetic typing off: the user never chose.
    bool isFresh() const;
    friend bool operator==(const State&, const State&) = default;
};

struct Signals {
    QStringList keyboards; // the desktop's enabled input sources, as locale-like identifiers
    QStringList preferred; // the user's preferred languages, most preferred first
    std::optional<QString> region;
};

struct Selection {
    Selection() = default;
    explicit Selection(QSet<QString> phoneticCodes)
        : phoneticCodes(std::move(phoneticCodes))
    {
    }

    QStringList codes;
    QHash<QString, KeyboardLanguageMode> modes;
    QSet<QString> phoneticCodes;

    // "en" does nothing; a selected code is removed, any other appended as native.
    void toggle(const QString& code);
    bool contains(const QString& code) const { return modes.contains(code); }
    KeyboardLanguageMode mode(const QString& code) const { return modes.value(code, KeyboardLanguageMode::native); }
    std::optional<QString> firstPhoneticCode() const;
    void resetMode(const QString& code);

    friend bool operator==(const Selection&, const Selection&) = default;
};

// The languages a screen may list, in table order.
QList<KeyboardLanguageSpec> offered(const Context& context, const QStringList& stored);
bool hasOffered(const Context& context, const QStringList& stored);
Selection initialSelection(const Context& context, const State& state, const std::optional<Signals>& deviceSignals);
State stateToSave(const Selection& selection, const Context& context, const State& original);
// At most twelve of `languages` for the region: India's own order for "IN", otherwise the
// languages at home there, in their order.
QList<KeyboardLanguageSpec> suggested(const QList<KeyboardLanguageSpec>& languages, const std::optional<QString>& region);
// Code equal to the query, or a name containing it; case and diacritics ignored.
bool matches(const KeyboardLanguageSpec& language, const QString& query);
// The registry code a locale or keyboard identifier denotes ("nn_NO" gives "nb"), or nothing.
std::optional<QString> languageCode(const QString& identifier);
QString phoneticTarget(const QStringList& codes, const std::optional<QString>& current, const QSet<QString>& phoneticCodes);
bool isIndic(const KeyboardLanguageSpec& language);
bool containsIndic(const QStringList& codes);

} // namespace KeyboardLanguagePicker

} // namespace wyvra
