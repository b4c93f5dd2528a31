#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// Carrying Devanagari text over into the other Indian scripts of the keyboard languages.
namespace wyvra::KeyboardLanguageRegistry {

// Per target ("Beng", "Beng/as", "Gujr", "Guru", "Knda", "Mlym", "Orya", "Taml", "Telu"): what
// each Devanagari code point U+0900..U+097F becomes. An empty entry drops the code point.
using IndicConversionTable = QHash<char32_t, QString>;
const QHash<QString, IndicConversionTable>& indicConversionTables();

// The scripts whose anusvara and candrabindu are spelt out as the nasal of the following stop.
const QSet<QString>& homorganicNasalScripts();

// The text in the script of the keyboard language `languageCode`, in NFC; the text unchanged
// when the language is unknown, written in Devanagari, or has no conversion table.
QString convertDevanagari(const QString& text, const QString& languageCode);

// The per-script spelling rules applied after mapping (tippi and addak in Gurmukhi, ṉa in
// Tamil, final chillu in Malayalam, ẏa in Bengali and Odia); other scripts pass unchanged.
QList<char32_t> applyScriptFinishingRules(const QList<char32_t>& scalars, const QString& scriptCode);

} // namespace wyvra::KeyboardLanguageRegistry
