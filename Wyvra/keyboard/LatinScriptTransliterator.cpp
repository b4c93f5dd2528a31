/*
 * Turns one word into Cyrillic by walking its lower-case form from left to right and replacing the
 * longest chunk found at each position. transliterate() chooses between two walks over the same
 * data: walkUnits() looks up packed integers when each character is one UTF-16 unit, and the loop
 * inside transliterate() looks up strings made of grapheme clusters for other words. tables()
 * holds the chunks for each language and is built on first use; packedTable() derives its integer
 * form from it. The two walks apply the same matching and "y" rules, so a change to one must be
 * made in the other.
 */
#include "Wyvra/keyboard/LatinScriptTransliterator.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace wyvra::LatinScriptTransliterator {

namespace {

using Table = QHash<QString, QString>;

// A chunk listed twice keeps its last value, because QHash::insert replaces an existing entry.
Table pairs(std::initializer_list<std::pair<QStringView, QStringView>> list)
{
    Table table;
    for (const auto& [chunk, cyrillic] : list)
        table.insert(chunk.toString(), cyrillic.toString());
    return table;
}

// Entries of extra win over those of base, which is how a language overrides single letters:
// Ukrainian replaces "g" to г with "g" to ґ. The base is taken by value, so the caller's table
// stays as it was and can be merged again.
Table merged(Table base, const Table& extra)
{
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// The finder starts at position 0 and each boundary it reaches ends one cluster, so joining the
// list gives the text back. Empty text gives an empty list.
QStringList graphemes(const QString& text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

// Expects lower case. A vowel followed by a combining mark is a cluster of several units and does
// not count.
bool isVowel(const QString& cluster)
{
    return cluster.size() == 1 && QStringView(u"aeiouy").contains(cluster.front());
}

// A word whose characters are single UTF-16 units (no marks, joiners or surrogates), the common
// case, is walked by units with chunks packed into one integer.
bool unitPerCharacter(QStringView word)
{
    for (const QChar c : word) {
        // A carriage return is refused because CR and LF together form one grapheme cluster of two
        // units.
        if (c.isSurrogate() || c.isMark() || c == u'\r' || c.unicode() == 0x200D || c.unicode() == 0x200C)
            return false;
    }
    return true;
}

// A chunk of up to four units in one integer. Four units fill all 64 bits, so the chunk's length
// cannot be folded in: chunks of each length live in a table of their own.
quint64 packed(QStringView chunk)
{
    // Each unit takes 16 bits, first unit highest: "zh" becomes 0x007A0068. A fifth unit would
    // push the first one out of the integer.
    quint64 key = 0;
    for (const QChar c : chunk)
        key = (key << 16) | c.unicode();
    return key;
}

struct PackedTable {
    std::array<QHash<quint64, QString>, 4> byLength; // [n - 1]: chunks of n units

    // The length selects the array slot, so the chunk must have one to four units here and in
    // find(). packedTable() filters for that, and walkUnits() asks for no other lengths.
    void insert(QStringView chunk, const QString& value) { byLength[chunk.size() - 1].insert(packed(chunk), value); }
    // The pointer leads into the hash itself and holds only while the table is not changed; a
    // missing chunk gives nullptr.
    const QString* find(QStringView chunk) const
    {
        const QHash<quint64, QString>& table = byLength[chunk.size() - 1];
        const auto found = table.constFind(packed(chunk));
        return found == table.cend() ? nullptr : &*found;
    }
};

// The code must be a key of tables(), since the result of the lookup is dereferenced unchecked.
// transliterate() turns other codes away before it gets here.
const PackedTable& packedTable(const QString& languageCode)
{
    static const QHash<QString, PackedTable> all = [] {
        QHash<QString, PackedTable> byLanguage;
        for (auto table = tables().cbegin(); table != tables().cend(); ++table) {
            PackedTable packedChunks;
            // Chunks that walkUnits() could not ask for are left out; the cluster walk still reads
            // them from tables().
            for (auto entry = table->cbegin(); entry != table->cend(); ++entry)
                if (!entry.key().isEmpty() && entry.key().size() <= 4 && unitPerCharacter(entry.key()))
                    packedChunks.insert(entry.key(), entry.value());
            byLanguage.insert(table.key(), packedChunks);
        }
        return byLanguage;
    }();
    return *all.constFind(languageCode);
}

bool isVowelUnit(QChar c)
{
    return QStringView(u"aeiouy").contains(c);
}

// Trying four units before three, two and one lets "shch" become щ before "sh" can claim its first
// half. Russian "moy" runs m to м, o to о, then the y after a vowel at the end to й, giving "мой".
QString walkUnits(const QString& lower, const QString& languageCode, bool yRule)
{
    const PackedTable& table = packedTable(languageCode);
    QString output;
    // Some chunks grow, such as "x" to "кс", so a little extra room is reserved; the string can
    // still grow past it.
    output.reserve(lower.size() + 4);
    const qsizetype count = lower.size();
    qsizetype p = 0;
    while (p < count) {
        bool matched = false;
        for (qsizetype length = std::min<qsizetype>(4, count - p); length >= 1; --length) {
            const QStringView chunk = QStringView(lower).mid(p, length);
            // A "y" after a vowel is й unless another vowel follows, in which case the table
            // decides. The test waits for length 1 so that longer chunks such as "ya" go first:
            // "maya" gives "мая". Checking for the last position first keeps lower[p + 1] inside
            // the word.
            if (yRule && length == 1 && chunk.front() == u'y' && p > 0 && isVowelUnit(lower[p - 1])
                && (p == count - 1 || !isVowelUnit(lower[p + 1]))) {
                output += u"й"_s;
                p += 1;
                matched = true;
                break;
            }
            if (const QString* found = table.find(chunk)) {
                output += *found;
                p += length;
                matched = true;
                break;
            }
        }
        // Digits, hyphens and letters without a chunk pass through unchanged.
        if (!matched) {
            output += lower[p];
            p += 1;
        }
    }
    return output;
}

// Goes by code points, so that a letter stored as a surrogate pair counts too.
bool hasLetter(const QString& word)
{
    for (const uint c : QStringView(word).toUcs4())
        if (QChar::isLetter(c))
            return true;
    return false;
}

} // namespace

// These codes must match the keys of tables(): a code added here alone would pass the check in
// transliterate() and then fail to be found in packedTable().
const QSet<QString>& supportedLanguages()
{
    static const QSet<QString> codes = {u"ru"_s, u"uk"_s, u"be"_s, u"bg"_s, u"sr"_s, u"mk"_s};
    return codes;
}

// Keys must be lower case and at most four characters long, because words are lower-cased first
// and neither walk tries a longer chunk.
const QHash<QString, Table>& tables()
{
    static const QHash<QString, Table> all = [] {
        const Table base = pairs({
            {u"shch", u"щ"}, {u"sch", u"щ"}, {u"zh", u"ж"}, {u"kh", u"х"}, {u"ts", u"ц"}, {u"ch", u"ч"}, {u"sh", u"ш"},
            {u"yu", u"ю"}, {u"ju", u"ю"}, {u"ya", u"я"}, {u"ja", u"я"}, {u"yo", u"ё"}, {u"jo", u"ё"}, {u"eh", u"э"},
            {u"a", u"а"}, {u"b", u"б"}, {u"v", u"в"}, {u"w", u"в"}, {u"g", u"г"}, {u"d", u"д"}, {u"e", u"е"},
            {u"z", u"з"}, {u"i", u"и"}, {u"j", u"й"}, {u"y", u"ы"}, {u"k", u"к"}, {u"q", u"к"}, {u"l", u"л"},
            {u"m", u"м"}, {u"n", u"н"}, {u"o", u"о"}, {u"p", u"п"}, {u"r", u"р"}, {u"s", u"с"}, {u"t", u"т"},
            {u"u", u"у"}, {u"f", u"ф"}, {u"h", u"х"}, {u"c", u"ц"}, {u"x", u"кс"}, {u"'", u"ь"}, {u"\"", u"ъ"},
        });
        // Shared by Serbian and Macedonian. It has no entries for q, w, x and y, so those letters
        // stay Latin in both languages.
        const Table serbian = pairs({
            {u"lj", u"љ"}, {u"nj", u"њ"}, {u"dj", u"ђ"}, {u"dž", u"џ"}, {u"dz", u"џ"}, {u"ch", u"ч"}, {u"cj", u"ћ"},
            {u"sh", u"ш"}, {u"zh", u"ж"}, {u"č", u"ч"}, {u"ć", u"ћ"}, {u"š", u"ш"}, {u"ž", u"ж"}, {u"đ", u"ђ"},
            {u"a", u"а"}, {u"b", u"б"}, {u"v", u"в"}, {u"g", u"г"}, {u"d", u"д"}, {u"e", u"е"}, {u"z", u"з"},
            {u"i", u"и"}, {u"j", u"ј"}, {u"k", u"к"}, {u"l", u"л"}, {u"m", u"м"}, {u"n", u"н"}, {u"o", u"о"},
            {u"p", u"п"}, {u"r", u"р"}, {u"s", u"с"}, {u"t", u"т"}, {u"u", u"у"}, {u"f", u"ф"}, {u"h", u"х"},
            {u"c", u"ц"},
        });
        QHash<QString, Table> byLanguage;
        byLanguage.insert(u"ru"_s, merged(base, pairs({{u"iy", u"ий"}})));
        byLanguage.insert(u"uk"_s, merged(base, pairs({{u"h", u"г"}, {u"g", u"ґ"}, {u"y", u"и"}, {u"i", u"і"}, {u"yi", u"ї"},
                                                       {u"ye", u"є"}, {u"je", u"є"}, {u"e", u"е"}, {u"kh", u"х"}, {u"x", u"кс"},
                                                       {u"eh", u"е"}})));
        byLanguage.insert(u"be"_s, merged(base, pairs({{u"i", u"і"}, {u"w", u"ў"}, {u"h", u"г"}, {u"shch", u"шч"}, {u"sch", u"шч"},
                                                       {u"ia", u"я"}, {u"iu", u"ю"}, {u"io", u"ё"}, {u"ie", u"е"}})));
        byLanguage.insert(u"bg"_s, merged(base, pairs({{u"sht", u"щ"}, {u"shch", u"щ"}, {u"y", u"ъ"}, {u"eh", u"е"}, {u"yo", u"йо"},
                                                       {u"jo", u"йо"}})));
        byLanguage.insert(u"sr"_s, serbian);
        // The three-letter "dzh" is needed beside "dz": without it the walk would take "dz" as ѕ
        // and then "h" as х instead of giving џ.
        byLanguage.insert(u"mk"_s, merged(serbian, pairs({{u"gj", u"ѓ"}, {u"kj", u"ќ"}, {u"dz", u"ѕ"}, {u"dzh", u"џ"}, {u"dž", u"џ"},
                                                          {u"dj", u"ѓ"}, {u"cj", u"ќ"}, {u"ć", u"ќ"}, {u"đ", u"ѓ"}})));
        return byLanguage;
    }();
    return all;
}

std::optional<QString> transliterate(const QString& word, const QString& languageCode)
{
    if (!supportedLanguages().contains(languageCode) || !hasLetter(word))
        return std::nullopt;
    const QString lower = word.toLower();
    // Ukrainian reads "y" as и everywhere and gets й from "j"; the Serbian and Macedonian tables
    // have no "y" at all.
    const bool yRule = languageCode == u"ru"_s || languageCode == u"be"_s || languageCode == u"bg"_s;
    // Both forms are checked because lower-casing can turn one character into a letter and a
    // combining mark, as with the dotted capital I.
    if (unitPerCharacter(word) && unitPerCharacter(lower)) {
        QString output = walkUnits(lower, languageCode, yRule);
        // Only the first letter is raised, whatever the case of the rest: Russian "SHCHI" gives
        // "Щи".
        if (!output.isEmpty() && word.front().isUpper())
            output = QString(output.front()).toUpper() + output.mid(1);
        if (output == lower)
            return std::nullopt;
        return output;
    }
    // From here positions count grapheme clusters, so a letter is not matched apart from its
    // combining mark, and an unmatched cluster is copied whole.
    const QStringList characters = graphemes(lower);
    const Table table = tables().value(languageCode);

    QString output;
    const qsizetype count = characters.size();
    qsizetype p = 0;
    while (p < count) {
        bool matched = false;
        for (qsizetype length = std::min<qsizetype>(4, count - p); length >= 1 && !matched; --length) {
            const QString chunk = characters.mid(p, length).join(QString());
            if (yRule && chunk == u"y"_s && p > 0 && isVowel(characters[p - 1]) && (p == count - 1 || !isVowel(characters[p + 1]))) {
                output += u"й"_s;
                p += 1;
                matched = true;
                break;
            }
            const auto found = table.constFind(chunk);
            if (found != table.cend()) {
                output += *found;
                p += length;
                matched = true;
            }
        }
        if (!matched) {
            output += characters[p];
            p += 1;
        }
    }

    // The capital is read from the word as given, since lower no longer shows it. The output is
    // split again because its characters do not line up with those of the input: four letters may
    // have become one.
    const QStringList originalCharacters = graphemes(word);
    if (!originalCharacters.isEmpty() && !output.isEmpty()) {
        const QString first = originalCharacters.constFirst();
        const uint firstCode = QStringView(first).toUcs4().value(0);
        if (QChar::isUpper(firstCode)) {
            const QStringList outCharacters = graphemes(output);
            output = outCharacters.constFirst().toUpper() + outCharacters.mid(1).join(QString());
        }
    }
    if (output == lower)
        return std::nullopt;
    return output;
}

} // namespace wyvra::LatinScriptTransliterator
