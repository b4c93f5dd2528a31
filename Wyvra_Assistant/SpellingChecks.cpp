/*
 * Finds misspelt words in a text, drops the ones not worth flagging, and compares a text with its
 * corrected version word by word. spellingRanges yields ranges that dropLinkTokens and
 * dropWordAtEnd can thin out, addGrammarRanges can extend and spellCorrectedText turns into a
 * corrected copy. The grammar side rests on wordSpans: changedWords, grammarFixes and
 * addGrammarRanges must cut words the same way, or a changed word would not be found again in the
 * text. Ranges count UTF-16 units of the text they were made from, so they are void once it
 * changes.
 */
#include "Wyvra_Assistant/SpellingChecks.h"

#include "platform/text/Characters.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <hunspell/hunspell.hxx>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra::assistant {

SpellDictionary::SpellDictionary(const QString& affPath, const QString& dicPath)
{
    // With either file absent m_hunspell stays null, which isCorrect answers with true and guesses
    // with an empty list.
    if (QFileInfo::exists(affPath) && QFileInfo::exists(dicPath))
        m_hunspell = std::make_unique<Hunspell>(QFile::encodeName(affPath).constData(), QFile::encodeName(dicPath).constData());
}

// Defined here because the header only forward-declares Hunspell, and unique_ptr needs the
// complete type to delete it.
SpellDictionary::~SpellDictionary() = default;

std::shared_ptr<SpellDictionary> SpellDictionary::installed(const QString& language)
{
    const QString base = QString::fromLatin1(dictionaryFolder) + u'/' + language;
    return std::make_shared<SpellDictionary>(base + u".aff"_s, base + u".dic"_s);
}

bool SpellDictionary::isCorrect(const QString& word) const
{
    return !m_hunspell || m_hunspell->spell(word.toStdString());
}

QStringList SpellDictionary::guesses(const QString& word) const
{
    QStringList out;
    if (!m_hunspell)
        return out;
    for (const std::string& guess : m_hunspell->suggest(word.toStdString()))
        out << QString::fromStdString(guess);
    return out;
}

QSet<QString> parseHinglishWords(const QString& text)
{
    static const QRegularExpression lineBreaks(u"[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]"_s);
    QSet<QString> words;
    for (const QString& line : text.split(lineBreaks, Qt::SkipEmptyParts))
        for (const QString& piece : line.split(u' ', Qt::SkipEmptyParts)) {
            // The same lower-casing and trimming as the lookup in spellingRanges; an entry stored
            // in another form would never match.
            const QString word = piece.toLower().trimmed();
            if (!word.isEmpty())
                words.insert(word);
        }
    return words;
}

QList<TextRange> spellingRanges(const QString& text, const SpellDictionary& dictionary, const QSet<QString>& neverFlag)
{
    QList<TextRange> found;
    if (text.isEmpty())
        return found;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !words)
        return found;
    // Borrows the text's buffer instead of copying it, so both the text and this object must
    // outlive the iteration. ICU and QString both count UTF-16 units, so the boundaries serve as
    // ranges unchanged.
    const icu::UnicodeString unicode(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    words->setText(unicode);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        // The status describes the segment that ends at the boundary just returned. Only letter
        // words pass; spaces, punctuation and numbers are skipped. In "a teh" the boundaries are
        // 0, 1, 2 and 5, and "teh" becomes {2, 3}.
        const int32_t rule = words->getRuleStatus();
        if (rule < UBRK_WORD_LETTER || rule >= UBRK_WORD_LETTER_LIMIT)
            continue;
        const QString word = text.mid(start, end - start);
        if (dictionary.isCorrect(word) || neverFlag.contains(word.toLower().trimmed()))
            continue;
        found.append({qsizetype(start), qsizetype(end - start)});
        if (found.size() >= mostSpellingRanges)
            break;
    }
    return found;
}

bool looksLikeLinkOrPath(const QString& token)
{
    if (token.contains(u"://"_s) || token.startsWith(u"www."_s))
        return true;
    if (token.contains(u'@') && token.contains(u'.'))
        return true;
    if (token.startsWith(u'/') || token.startsWith(u"~/"_s))
        return true;
    // A closing full stop is taken for the end of a sentence, so "done." is no domain.
    if (!token.contains(u'.') || token.endsWith(u'.'))
        return false;
    static const QRegularExpression domain(u"^[\\w\\-]+(\\.[\\w\\-]+)+(/\\S*)?$"_s, QRegularExpression::UseUnicodePropertiesOption);
    return domain.match(token).hasMatch();
}

// Judges each range by the whole unbroken token around it, since the word breaker cuts links into
// pieces. In "see foo.com/teh now" the range of "teh" widens to "foo.com/teh" and is dropped.
QList<TextRange> dropLinkTokens(const QList<TextRange>& ranges, const QString& text)
{
    const auto joins = [&](qsizetype i) {
        const QChar c = text.at(i);
        // Either half of a surrogate pair ends the token, so an emoji next to a link does not
        // become part of it.
        return !c.isSpace() && !c.isSurrogate();
    };
    QList<TextRange> kept;
    for (const TextRange& range : ranges) {
        if (range.location < 0 || (range.location + range.length) > text.size())
            continue;
        qsizetype start = range.location;
        qsizetype end = (range.location + range.length);
        while (start > 0 && joins(start - 1))
            --start;
        while (end < text.size() && joins(end))
            ++end;
        if (!looksLikeLinkOrPath(text.mid(start, end - start)))
            kept.append(range);
    }
    return kept;
}

// If the text ends in a letter or digit, ranges that reach its end are dropped. In "helo wrld" the
// range {5, 4} ends at 9, the text's size, and goes; after a trailing space it stays.
QList<TextRange> dropWordAtEnd(const QList<TextRange>& ranges, const QString& text)
{
    if (text.isEmpty())
        return {};
    // A character outside the basic plane takes two units, and both are needed to tell whether it
    // is a letter.
    const QString last = text.right(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
    const char32_t scalar = last.size() == 2 ? QChar::surrogateToUcs4(last[0], last[1]) : last[0].unicode();
    if (!QChar::isLetterOrNumber(scalar))
        return ranges;
    QList<TextRange> kept;
    for (const TextRange& range : ranges)
        if ((range.location + range.length) < text.size())
            kept.append(range);
    return kept;
}

QList<WordSpan> wordSpans(const QString& text)
{
    QList<WordSpan> spans;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype wordStart = -1;
    qsizetype start = 0;
    const auto close = [&](qsizetype end) {
        if (wordStart >= 0 && end > wordStart)
            spans.append({text.mid(wordStart, end - wordStart), {wordStart, end - wordStart}});
        wordStart = -1;
    };
    while (start < text.size()) {
        qsizetype end = graphemes.toNextBoundary();
        // The finder returns -1 when it has no further boundary; jumping to the end keeps the loop
        // from running backwards.
        if (end < 0)
            end = text.size();
        const char32_t first = text.at(start).isHighSurrogate() && start + 1 < text.size()
                                   ? QChar::surrogateToUcs4(text.at(start), text.at(start + 1))
                                   : text.at(start).unicode();
        // The cluster's first code point decides, so a letter followed by combining accents stays
        // whole. Digits, hyphens and curly apostrophes end a word.
        if (QChar::isLetter(first) || first == U'\'') {
            if (wordStart < 0)
                wordStart = start;
        } else {
            close(start);
        }
        start = end;
    }
    // A word that runs to the end of the text has no separator after it to close it.
    close(text.size());
    return spans;
}

QStringList wordTokens(const QString& text)
{
    QStringList words;
    for (const WordSpan& span : wordSpans(text))
        words << span.word;
    return words;
}

namespace {

QStringList graphemes(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

QStringList lowered(const QStringList& words)
{
    QStringList out;
    for (const QString& w : words)
        out << w.toLower();
    return out;
}

} // namespace

// Edit distance over user-perceived characters, case-sensitive, so callers lower both words first.
// Different words longer than 24 characters, or more than 2 apart in length, are refused before
// any table is filled.
bool wordsAreSimilar(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QStringList x = graphemes(a);
    const QStringList y = graphemes(b);
    if (x.isEmpty() || y.isEmpty() || x.size() > 24 || y.size() > 24 || std::abs(x.size() - y.size()) > 2)
        return false;
    std::vector<qsizetype> row(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // One row serves for the whole table: diagonal keeps the previous row's value at j - 1,
        // which the loop has already overwritten.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const qsizetype above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    const qsizetype m = std::min(x.size(), y.size());
    // "recieve" and "receive" are 2 edits apart with a limit of 7 / 3 = 2, so they are similar;
    // "teh" and "the" are also 2 apart but the limit is 1. Any two one-letter words pass.
    const qsizetype threshold = m < 3 ? 1 : m / 3;
    return row[y.size()] <= threshold;
}

bool textsAreSimilar(const QString& source, const QString& corrected)
{
    const QStringList s = lowered(wordTokens(source));
    const QStringList c = lowered(wordTokens(corrected));
    if (s.isEmpty() || c.isEmpty())
        return false;
    qsizetype matched = 0;
    // Several source words may match the same corrected word, and repeats count each time. Of four
    // source words three must match, as 0.6 * 4 is 2.4.
    for (const QString& w : s)
        if (std::any_of(c.begin(), c.end(), [&](const QString& v) { return wordsAreSimilar(w, v); }))
            ++matched;
    return double(matched) >= 0.6 * double(s.size());
}

QSet<QString> changedWords(const QString& source, const QString& corrected)
{
    const QStringList s = lowered(wordTokens(source));
    const QStringList c = lowered(wordTokens(corrected));
    // A set difference, so a word that only moved or lost a repeat does not show.
    return QSet<QString>(s.begin(), s.end()) - QSet<QString>(c.begin(), c.end());
}

GrammarFixes grammarFixes(const QString& source, const QString& corrected)
{
    GrammarFixes result;
    const QStringList s = wordTokens(source);
    const QStringList c = wordTokens(corrected);
    const QStringList ls = lowered(s);
    const QStringList lc = lowered(c);
    const qsizetype n = s.size();
    const qsizetype m = c.size();
    // The table grows with n * m; 200 by 200 words is the largest square still compared.
    if (n == 0 || m == 0 || n * m > 40000)
        return result;
    // L[i][j] is the longest common word sequence of the source from i and the correction from j.
    // The extra row and column stay zero, so the walk below may look one past either end.
    std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1, 0));
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            L[i][j] = ls[i] == lc[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        if (ls[i] == lc[j]) {
            ++i;
            ++j;
            continue;
        }
        qsizetype i2 = i;
        qsizetype j2 = j;
        while (i2 < n && j2 < m && ls[i2] != lc[j2]) {
            // Skips the word whose loss keeps the longer common sequence ahead, the source word on
            // a tie. From "he go home" to "he goes home" it passes "go", then "goes", and stops at
            // "home".
            if (L[i2 + 1][j2] >= L[i2][j2 + 1])
                ++i2;
            else
                ++j2;
        }
        const qsizetype sourceCount = i2 - i;
        const qsizetype correctedCount = j2 - j;
        // Equal counts pair the words in order, as "go" with "goes". Keys are lower-case while
        // fixes keep the correction's case, and a later fix for the same word replaces the earlier
        // one.
        if (sourceCount == correctedCount) {
            for (qsizetype t = 0; t < sourceCount; ++t)
                result.fixes.insert(ls[i + t], c[j + t]);
        } else if (sourceCount > 0 && correctedCount > 0) {
            // With "alot" against "a lot", every source word of the segment maps to the whole
            // phrase and is marked uneven. A segment with words on one side only leaves no entry.
            const QString phrase = c.mid(j, correctedCount).join(u' ');
            for (qsizetype t = i; t < i2; ++t) {
                result.fixes.insert(ls[t], phrase);
                result.uneven.insert(ls[t]);
            }
        }
        i = i2;
        j = j2;
    }
    return result;
}

QList<TextRange> addGrammarRanges(const QList<TextRange>& ranges, const QString& text, const QSet<QString>& grammarWords,
                                  const std::optional<QString>& grammarSourceText)
{
    // The words belong to one exact text; after any edit, or with no source text, they add
    // nothing.
    if (grammarWords.isEmpty() || grammarSourceText != text)
        return ranges;
    QList<TextRange> out = ranges;
    for (const WordSpan& span : wordSpans(text)) {
        // Only an identical range counts as already flagged. Additions go behind the given ranges,
        // so the result need not be in text order.
        if (grammarWords.contains(span.word.toLower()) && !ranges.contains(span.range))
            out.append(span.range);
    }
    return out;
}

bool looksLikeCode(const QString& text)
{
    if (text.contains(u"```"_s) || (text.contains(u'{') && text.contains(u'}')))
        return true;
    if (text.contains(u"</"_s) || text.contains(u"/>"_s) || text.contains(u"=>"_s))
        return true;
    return text.contains(u"();"_s);
}

std::optional<QString> spellCorrectedText(const QString& text, const QList<TextRange>& ranges, const SpellDictionary& dictionary)
{
    if (ranges.isEmpty())
        return std::nullopt;
    QString out = text;
    bool changed = false;
    // Going backwards works only for ranges in text order without overlap: a replacement of
    // another length then shifts nothing still to be replaced. A word without a usable guess still
    // uses up one of the five places.
    for (qsizetype i = std::min<qsizetype>(5, ranges.size()) - 1; i >= 0; --i) {
        const TextRange& range = ranges[i];
        if (range.location < 0 || range.length < 0 || range.location + range.length > text.size())
            continue;
        const QString word = text.mid(range.location, range.length);
        const QStringList guesses = dictionary.guesses(word);
        if (guesses.isEmpty() || guesses.front() == word)
            continue;
        out.replace(range.location, range.length, guesses.front());
        changed = true;
    }
    return changed ? std::optional<QString>(out) : std::nullopt;
}

void CorrectionCache::store(const QString& value, const QString& key)
{
    // Only a new key may evict, and it enters both containers, which must hold the same keys for
    // the size check to bound the cache. The value comes before the key, and swapped arguments
    // would still compile.
    if (!m_values.contains(key)) {
        if (m_order.size() >= capacity)
            m_values.remove(m_order.takeFirst());
        m_order.append(key);
    }
    m_values.insert(key, value);
}

// Reading does not renew an entry's age.
std::optional<QString> CorrectionCache::value(const QString& key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

} // namespace wyvra::assistant
