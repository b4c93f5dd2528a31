/*
 * Works out what dictation should listen for: candidateLanguages() turns the mode and the user's
 * languages into registry codes, and the locale functions turn such codes into recognizer tags. No
 * state is kept between calls; the keyboard language registry decides which codes count. System
 * language tags may come in with hyphens or underscores and leave with hyphens.
 */
#include "Wyvra/voice/VoiceLanguagePlan.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/keyboard/KeyboardLanguagePicker.h"
#include "Wyvra/keyboard/KeyboardLayout.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace wyvra::VoiceLanguagePlan {
namespace {

const QString english = u"en"_s;
const QString fallbackIdentifier = u"en-US"_s;

// Urdu is matched by its code because its Arabic-derived script is not an Indic one.
bool isIndianLanguage(const QString& code)
{
    if (code == u"ur"_s)
        return true;
    const auto language = KeyboardLanguageRegistry::language(code);
    return language && KeyboardLanguageRegistry::isIndicScript(language->script);
}

bool hasRegionPart(const QString& tag) { return tag.contains(u'-') || tag.contains(u'_'); }

QString hyphenated(QString tag) { return tag.replace(u'_', u'-'); }

} // namespace

QStringList candidateLanguages(const QString& mode, const std::optional<QString>& keyboardLanguage,
                               const QStringList& keyboardLanguages, const QStringList& preferredLanguages)
{
    // Order is kept and the first of any duplicates wins: with "xx" unknown to the registry,
    // {"hi", "xx", "hi", "en"} gives {"hi", "en"}.
    if (mode == u"all"_s) {
        QStringList taken;
        for (const QString& code : keyboardLanguages)
            if (!taken.contains(code) && KeyboardLanguageRegistry::language(code))
                taken.append(code);
        return taken.isEmpty() ? QStringList{english} : taken;
    }
    // A keyboard language the registry lacks falls through to the system's languages, where the
    // first tag that maps to a code wins.
    if (mode == u"follow"_s) {
        if (keyboardLanguage) {
            if (*keyboardLanguage == english)
                return {english};
            if (KeyboardLanguageRegistry::language(*keyboardLanguage))
                return {*keyboardLanguage};
        }
        for (const QString& tag : preferredLanguages)
            if (const auto code = KeyboardLanguagePicker::languageCode(tag))
                return {*code};
        return {english};
    }
    if (KeyboardLanguageRegistry::language(mode))
        return {mode};
    return {english};
}

QString localeIdentifier(const QString& code, const QStringList& preferredLanguages)
{
    // The first tag that starts with "en" settles it: "en_GB" gives "en-GB", while {"en", "en-GB"}
    // gives "en-US" because the bare "en" comes first.
    if (code == english) {
        for (const QString& tag : preferredLanguages) {
            if (!tag.toLower().startsWith(english))
                continue;
            return hasRegionPart(tag) ? hyphenated(tag) : fallbackIdentifier;
        }
        return fallbackIdentifier;
    }
    const auto language = KeyboardLanguageRegistry::language(code);
    if (!language)
        return fallbackIdentifier;
    for (const QString& tag : preferredLanguages) {
        if (KeyboardLanguagePicker::languageCode(tag) != code)
            continue;
        if (hasRegionPart(tag))
            return hyphenated(tag);
        // A matching tag without a region ends the search, and the registry's first region is used
        // instead.
        break;
    }
    // Keeps what stands before the first hyphen, so a code "sr-Latn" whose first region is "RS"
    // would become "sr-RS".
    const QString base = code.section(u'-', 0, 0);
    return language->regions.isEmpty() ? base : base + u'-' + language->regions.constFirst();
}

QString primaryLocaleIdentifier(const QStringList& candidates, const QStringList& preferredLanguages)
{
    if (candidates.isEmpty())
        return localeIdentifier(english, preferredLanguages);
    if (candidates.size() == 1)
        return localeIdentifier(candidates.constFirst(), preferredLanguages);
    bool anyIndian = false;
    for (const QString& code : candidates) {
        if (code == english)
            continue;
        // One candidate that is neither English nor Indian rules out the shared tag: {"en", "hi"}
        // gives "mul-IN", but {"hi", "fr"} gives the locale of "hi" alone.
        if (!KeyboardLanguageRegistry::language(code) || !isIndianLanguage(code))
            return localeIdentifier(candidates.constFirst(), preferredLanguages);
        anyIndian = true;
    }
    return anyIndian ? u"mul-IN"_s : localeIdentifier(candidates.constFirst(), preferredLanguages);
}

QStringList localeIdentifiers(const QStringList& candidates, const QStringList& preferredLanguages)
{
    QStringList identifiers;
    identifiers.reserve(candidates.size());
    for (const QString& code : candidates)
        identifiers.append(localeIdentifier(code, preferredLanguages));
    return identifiers;
}

bool keepsNativeScript(const std::optional<QString>& code)
{
    if (!code)
        return false;
    const auto language = KeyboardLanguageRegistry::language(*code);
    if (!language)
        return false;
    // Every layout that types Latin letters counts as Latin, not only plain QWERTY: French on
    // AZERTY or Serbian in Latin letters are not typed in a script of their own.
    const KeyboardLayoutSpec layout = KeyboardLanguageRegistry::layout(language->layoutID);
    return !layout.isLatin && layout.script != KeyboardScript::latin;
}

} // namespace wyvra::VoiceLanguagePlan
