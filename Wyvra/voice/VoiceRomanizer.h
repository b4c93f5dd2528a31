#pragma once

#include <QString>
#include <QStringView>

namespace wyvra::VoiceRomanizer {

// Final transcripts in Devanagari become plain unaccented Latin letters: each run of Devanagari is
// transliterated, loses the inherent a at a word's end and every diacritic. Text outside those runs
// (English words said in the same breath, accented names) is left exactly as it was.
QString romanize(const QString& text);

// At least one scalar in U+0900 to U+097F.
bool containsDevanagari(QStringView text);

} // namespace wyvra::VoiceRomanizer
