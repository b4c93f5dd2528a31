/*
 * Decides which shortcuts may be stored and finds the one that ends a typed text. validate() holds
 * the rules for one entry, sanitized() applies them to a whole list, and lookupTable() builds the
 * hash that match() searches with the word trailingToken() cuts from the text. Storing and looking
 * up both go through comparisonKey(), so they agree on which spellings are equal. Nothing here
 * keeps state between calls; the table belongs to the caller, who has to build it again after the
 * list changes.
 */
#include "Wyvra/appgroup/TextShortcuts.h"

#include <QCoreApplication>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// Lower-cased and in NFC, so that canonically equal spellings meet: how shortcuts are compared.
QString comparisonKey(const QString& shortcut)
{
    // Normalising comes last so that whatever lower-casing yields ends up in NFC too: "É" as one
    // code point and as "E" with a combining accent both become the single "é".
    return shortcut.toLower().normalized(QString::NormalizationForm_C);
}

// User-perceived characters (grapheme clusters). Every limit here counts in them.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each step moves to the end of the next cluster and -1 follows the last one, so "abc" counts
    // 3 and an empty text 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// More than limit characters? A character is at least one UTF-16 unit, so short texts need no count.
bool exceeds(const QString& text, qsizetype limit)
{
    return text.size() > limit && characterCount(text) > limit;
}

QString firstCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        // The end only ever rests on a cluster boundary, so the cut cannot split an accent or a
        // surrogate pair from its character; a shorter text comes back whole.
        end = next;
    }
    return text.left(end);
}

bool hasWhiteSpace(const QString& text)
{
    // The same isSpace() test ends the word in scanTrailingToken(), so a shortcut holding such a
    // character could never be found as one word.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    // U+000A to U+000D are line feed, vertical tab, form feed and carriage return; the others are
    // next line, line separator and paragraph separator.
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// Spaces (category Zs) and tabs, what a line of an inserted phrase is trimmed of.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedOfSpacesAndTabs(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    // Both loops stop when the ends meet, so a line of nothing but spaces becomes empty and
    // insertionText() drops it.
    while (begin < end && isSpaceOrTab(line[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin).toString();
}

// Only a scan that starts inside the text can end undecided; a scan from offset 0 always settles
// the question.
enum class Scan { token, noToken, undecided };

struct TokenScan {
    Scan result = Scan::noToken;
    qsizetype start = 0; // of the token, in the scanned range
};

// Walks back over the characters of text[offset, end) from its end. When the range does not start
// at the beginning of the text, its first character may be cut from a longer one: reaching it
// leaves the answer undecided.
TokenScan scanTrailingToken(const QString& text, qsizetype offset)
{
    const qsizetype length = text.size() - offset;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + offset, length);
    finder.toEnd();
    const bool partial = offset > 0;
    qsizetype tokenStart = length;
    int passed = 0;
    for (qsizetype start = finder.toPreviousBoundary(); start != -1; start = finder.toPreviousBoundary()) {
        // Checked before the white space and length tests, because what looks like the first
        // character here may be only the tail of a longer one.
        if (partial && start == 0)
            return {Scan::undecided};
        // A cluster is judged by its first unit, which also covers a carriage return and line feed
        // pair.
        if (text[offset + start].isSpace())
            break;
        if (passed == TextShortcuts::maxShortcutLength)
            return {Scan::noToken}; // a 33rd character: too long for a shortcut
        ++passed;
        tokenStart = start;
    }
    // The text is empty or ends in white space, so there is no word at the cursor.
    if (passed == 0)
        return {Scan::noToken};
    // The offset is added back because trailingToken() cuts the whole text at this index: in a
    // text of 600 units scanned from 72, a word at 520 of the range starts at 592.
    return {Scan::token, offset + tokenStart};
}

QString translated(const char* text)
{
    return QCoreApplication::translate("TextShortcuts", text);
}

QString withNumber(const char* text, int number)
{
    // The placeholder is replaced after translation, so every translation has to keep "%lld" as it
    // stands.
    return translated(text).replace(u"%lld"_s, QString::number(number));
}

} // namespace

QString message(TextShortcutError error)
{
    switch (error) {
    case TextShortcutError::emptyShortcut:
        return translated("Type a shortcut.");
    case TextShortcutError::shortcutHasSpaces:
        return translated("A shortcut can't contain spaces.");
    case TextShortcutError::shortcutTooLong:
        return withNumber("Keep the shortcut to %lld characters.", TextShortcuts::maxShortcutLength);
    case TextShortcutError::emptyPhrase:
        return translated("Type the phrase it should become.");
    case TextShortcutError::phraseTooLong:
        return withNumber("Keep the phrase to %lld characters.", TextShortcuts::maxPhraseLength);
    case TextShortcutError::duplicate:
        return translated("You already have this shortcut.");
    case TextShortcutError::limitReached:
        return withNumber("You can save up to %lld shortcuts.", TextShortcuts::maxCount);
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn about an enumerator without a text.
    return {};
}

namespace TextShortcuts {

std::optional<TextShortcutError> validate(const QString& shortcut, const QString& phrase,
                                          const QList<TextShortcut>& existing,
                                          const std::optional<QUuid>& editingId)
{
    if (shortcut.isEmpty())
        return TextShortcutError::emptyShortcut;
    if (hasWhiteSpace(shortcut))
        return TextShortcutError::shortcutHasSpaces;
    if (exceeds(shortcut, maxShortcutLength))
        return TextShortcutError::shortcutTooLong;
    // Only the test is trimmed; the phrase itself is neither changed nor returned, so its outer
    // spaces stay and count towards the limit below.
    if (phrase.trimmed().isEmpty())
        return TextShortcutError::emptyPhrase;
    if (exceeds(phrase, maxPhraseLength))
        return TextShortcutError::phraseTooLong;

    const QString key = comparisonKey(shortcut);
    for (const TextShortcut& entry : existing) {
        if (editingId && *editingId == entry.id)
            continue;
        if (comparisonKey(entry.shortcut) == key)
            return TextShortcutError::duplicate;
    }
    // Checked last, so a repeated shortcut in a full list is reported as a duplicate. With 199
    // entries one more passes, with 200 it does not.
    if (!editingId && existing.size() >= maxCount)
        return TextShortcutError::limitReached;
    return std::nullopt;
}

QList<TextShortcut> sanitized(const QList<TextShortcut>& list)
{
    QList<TextShortcut> kept;
    QSet<QString> seen;
    for (const TextShortcut& entry : list) {
        // Counts the entries kept, not those read, so invalid or repeated ones do not use up
        // places.
        if (kept.size() >= maxCount)
            break;
        // The empty list leaves only the rules about the entry itself; repeats are found through
        // the set below instead of comparing each entry with all kept ones.
        if (validate(entry.shortcut, entry.phrase, {}, std::nullopt))
            continue;
        const QString key = comparisonKey(entry.shortcut);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(entry);
    }
    return kept;
}

LookupTable lookupTable(const QList<TextShortcut>& list)
{
    LookupTable table;
    for (const TextShortcut& entry : sanitized(list))
        table.insert(comparisonKey(entry.shortcut), entry);
    return table;
}

std::optional<QString> trailingToken(const QString& text)
{
    // Called on every keystroke with whatever precedes the cursor: look at the end of it only,
    // and at the whole text just when its last characters are unusually long.
    constexpr qsizetype window = (maxShortcutLength + 1) * 16;
    // The window is 33 * 16 = 528 units, room for 33 characters of 16 units each. "say brb" is
    // shorter, so it is scanned from 0: the walk passes three letters, stops at the space and
    // gives "brb".
    TokenScan scan = scanTrailingToken(text, std::max<qsizetype>(0, text.size() - window));
    if (scan.result == Scan::undecided)
        scan = scanTrailingToken(text, 0);
    if (scan.result != Scan::token)
        return std::nullopt;
    return text.mid(scan.start);
}

std::optional<TextShortcut> match(const QString& text, const LookupTable& table)
{
    if (table.isEmpty())
        return std::nullopt;
    const auto token = trailingToken(text);
    if (!token)
        return std::nullopt;
    const auto found = table.constFind(comparisonKey(*token));
    if (found == table.cend())
        return std::nullopt;
    return *found;
}

QString preview(const QString& phrase)
{
    constexpr qsizetype cutFrom = 25;
    constexpr qsizetype kept = 23;
    const QString oneLine = phrase.simplified();
    // The unit count comes first as the cheap test. A phrase of 24 characters stays whole, while
    // one of 25 becomes 23 characters and the ellipsis, 24 in all.
    if (oneLine.size() < cutFrom || characterCount(oneLine) < cutFrom)
        return oneLine;
    return firstCharacters(oneLine, kept) + u'\u2026';
}

QString insertionText(const QString& phrase, bool multiline)
{
    if (multiline || std::none_of(phrase.cbegin(), phrase.cend(), isLineBreak))
        return phrase;
    QStringList lines;
    qsizetype lineStart = 0;
    // Runs one step past the last character so that the final line, which no break ends, is
    // collected too.
    for (qsizetype i = 0; i <= phrase.size(); ++i) {
        if (i < phrase.size() && !isLineBreak(phrase[i]))
            continue;
        // In "a\r\n b" the carriage return ends "a", the line feed ends an empty line that is
        // dropped, and the last line is trimmed to "b", which gives "a b".
        const QString line = trimmedOfSpacesAndTabs(QStringView(phrase).sliced(lineStart, i - lineStart));
        if (!line.isEmpty())
            lines.append(line);
        lineStart = i + 1;
    }
    return lines.join(u' ');
}

} // namespace TextShortcuts
} // namespace wyvra::WyvraDataService
