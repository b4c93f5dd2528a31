/*
 * Text rules for writing in another language from Latin letters or English. They choose a sound
 * engine for a language code, cut sentences and Latin words out of field text, guess whether text
 * is English, word a translation request, and screen and punctuate the result. finishedSentence
 * and currentSentence share one set of sentence enders, and length limits count grapheme clusters,
 * not UTF-16 units. The only lasting data are constant tables built on first use; Track is a value
 * whose advanced returns a new one, so the caller holds any progress.
 */
#include "Wyvra/keyboard/WritesIn.h"

#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/keyboard/LatinScriptTransliterator.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/locid.h>
#include <unicode/unistr.h>

using namespace Qt::StringLiterals;

namespace wyvra::WritesIn {

namespace {

// The text's user-perceived characters.
QStringList characters(const QString& text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        clusters.append(text.mid(start, finder.position() - start));
        start = finder.position();
    }
    return clusters;
}

// No-break and ideographic spaces count through their category. Line breaks don't, so trimming
// leaves them in place.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

bool isCjk(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
        return true;
    default:
        return false;
    }
}

// The code point that ends just before `at`, moving `at` to its start; nothing at the start.
std::optional<char32_t> codePointBefore(QStringView text, qsizetype& at)
{
    if (at <= 0)
        return std::nullopt;
    // Both halves must be present to step back two units; an unpaired surrogate is returned alone.
    if (at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate()) {
        at -= 2;
        return QChar::surrogateToUcs4(text[at], text[at + 1]);
    }
    --at;
    return text[at].unicode();
}

// A letter standing alone just before `i` ("e" of "e.g."). A vowel sign, virama or nukta is part
// of the word it is written in, so the last consonant of ठीक or दोस्त is no lone letter.
bool afterLoneLetter(QStringView text, qsizetype i)
{
    // The first call moves `at` to the start of the letter, so the second reads what stands before
    // it. At the last stop of "e.g." the letter is g with a stop before it, so it's alone; in
    // "ok." an o precedes the k. A CJK character is excluded because it can be a whole word.
    qsizetype at = i;
    const std::optional<char32_t> letter = codePointBefore(text, at);
    if (!letter || !QChar::isLetter(*letter) || isCjk(*letter))
        return false;
    const std::optional<char32_t> before = codePointBefore(text, at);
    return !before || !(QChar::isLetterOrNumber(*before) || QChar::isMark(*before));
}

// Whether the full stop at `i` ends a sentence: at the end or before white space, not inside an
// ellipsis and not after a lone letter ("e.g.", "U.S."); in Chinese and Japanese also directly
// after a CJK character. Numbers, addresses and links keep their stops: those are followed by
// more of the token.
bool endsSentence(const QString& text, qsizetype i, bool cjk)
{
    const bool previousIsStop = i > 0 && text[i - 1] == u'.';
    const bool nextIsStop = i + 1 < text.size() && text[i + 1] == u'.';
    if (previousIsStop || nextIsStop)
        return false;
    if (afterLoneLetter(text, i))
        return false;
    if (i + 1 == text.size() || text[i + 1].isSpace())
        return true;
    // Reached when more text follows directly. In "3.14" the character before the stop is a digit,
    // so the stop stays; in "你好.再见" it is a CJK character, so with cjk set the sentence ends
    // there.
    qsizetype at = i;
    const std::optional<char32_t> previous = codePointBefore(text, at);
    return cjk && previous && isCjk(*previous);
}

QString replacingSentenceStops(const QString& text, QChar stop, bool cjk)
{
    // Decisions read the untouched text while changes go to the copy, so a replaced stop can't
    // alter the ellipsis test of its neighbour. Swapping one unit for one keeps the indexes
    // aligned.
    QString out = text;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'.' && endsSentence(text, i, cjk))
            out[i] = stop;
    return out;
}

// Also true for a piece with no letters at all, so acceptedReply asks hasLetter first.
bool isAsciiOnlyLetters(const QString& piece)
{
    for (const uint c : QStringView(piece).toUcs4())
        if (QChar::isLetter(c) && c > 127)
            return false;
    return true;
}

bool hasLetter(const QString& piece)
{
    for (const uint c : QStringView(piece).toUcs4())
        if (QChar::isLetter(c))
            return true;
    return false;
}

bool isPunctuation(uint c)
{
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QString rawValue(SoundEngine engine)
{
    return engine == SoundEngine::indic ? u"indic"_s : u"cyrillic"_s;
}

std::optional<SoundEngine> soundEngine(QStringView raw)
{
    if (raw == u"indic")
        return SoundEngine::indic;
    if (raw == u"cyrillic")
        return SoundEngine::cyrillic;
    return std::nullopt;
}

const QString& sentenceEnders()
{
    // Each ender is a single UTF-16 unit, which is what lets isSentenceEnder test one QChar. The
    // newline is included, so a line break also closes a sentence.
    static const QString enders = QString::fromUtf16(u".!?\n\u0964\u0965\u3002\uFF01\uFF1F\u061F\u06D4\u1362\u104B\u17D4");
    return enders;
}

const QStringList& englishMarkers()
{
    // Entries must be lower case, because looksEnglish lower-cases the text before looking words
    // up. Those with an apostrophe match because it keeps ' inside a word.
    static const QStringList markers = {u"the"_s, u"you"_s, u"your"_s, u"you'd"_s, u"you're"_s, u"are"_s, u"this"_s, u"that"_s,
                                        u"what"_s, u"how"_s, u"please"_s, u"thank"_s, u"thanks"_s, u"hello"_s, u"with"_s, u"not"_s,
                                        u"and"_s, u"my"_s, u"to"_s, u"could"_s, u"would"_s, u"sure"_s, u"here"_s, u"message"_s};
    return markers;
}

std::optional<SoundEngine> soundEngine(const QString& code, bool showHidden, const QHash<QString, QString>& serverStatus,
                                       bool languagesKilled)
{
    if (languagesKilled)
        return std::nullopt;
    const auto& index = KeyboardLanguageRegistry::byCode();
    const auto language = index.constFind(code);
    if (language == index.cend())
        return std::nullopt;
    // showHidden lifts only the registry's own hidden status. The server's "hidden" below still
    // applies, and a code missing from serverStatus yields an empty string and passes.
    if (language->status == KeyboardLanguageStatus::hidden && !showHidden)
        return std::nullopt;
    if (serverStatus.value(code) == u"hidden"_s)
        return std::nullopt;
    // The registry's engine is tried before the transliterator's list, so a language in both gets
    // the indic engine.
    if (language->engine == u"indic-translit"_s)
        return SoundEngine::indic;
    if (LatinScriptTransliterator::supportedLanguages().contains(code))
        return SoundEngine::cyrillic;
    return std::nullopt;
}

bool isLatinScript(const QString& code)
{
    const auto& index = KeyboardLanguageRegistry::byCode();
    const auto language = index.constFind(code);
    return language != index.cend() && language->script == KeyboardScript::latin;
}

bool isSentenceEnder(QChar character)
{
    return sentenceEnders().contains(character);
}

std::optional<std::pair<QString, QString>> finishedSentence(const QString& text, qsizetype maximumLength)
{
    if (text.isEmpty() || !isSentenceEnder(text.back()))
        return std::nullopt;
    // Takes the closing run of enders as one piece. "Hi. How are you?!" gives the ender "?!" and,
    // walking back to the earlier stop and trimming, the sentence "How are you". Text made up only
    // of enders leaves an empty sentence and gives nothing.
    qsizetype enderStart = text.size();
    while (enderStart > 0 && isSentenceEnder(text[enderStart - 1]))
        --enderStart;
    const QString ender = text.mid(enderStart);
    qsizetype start = enderStart;
    while (start > 0 && !isSentenceEnder(text[start - 1]))
        --start;
    const QString sentence = trimmedSpacesAndTabs(QStringView(text).mid(start, enderStart - start));
    if (sentence.isEmpty() || characters(sentence).size() > maximumLength)
        return std::nullopt;
    return std::pair{sentence, ender};
}

QString currentSentence(const QString& text)
{
    qsizetype start = text.size();
    while (start > 0 && !isSentenceEnder(text[start - 1]))
        --start;
    // Skips the white space after the previous ender: "Hi. how a" gives "how a". Text that ends in
    // an ender gives an empty string.
    qsizetype first = start;
    while (first < text.size() && text[first].isSpace())
        ++first;
    return text.mid(first);
}

std::optional<QString> latinWord(const QString& token)
{
    // Addresses, hashtags, links and anything with a slash are refused whole, before their letters
    // are looked at.
    if (token.contains(u'@') || token.startsWith(u'#') || token.contains(u"http"_s, Qt::CaseInsensitive)
        || token.contains(u"www."_s, Qt::CaseInsensitive) || token.contains(u'/'))
        return std::nullopt;
    QString letters;
    qsizetype count = 0;
    // Keeps the letters and drops the rest: "don't!" gives "dont". One letter outside ASCII
    // refuses the token, so "café" gives nothing, and so does a single letter such as "a".
    for (const uint c : QStringView(token).toUcs4()) {
        if (!QChar::isLetter(c))
            continue;
        if (c > 127)
            return std::nullopt;
        letters.append(QChar(char16_t(c)));
        ++count;
    }
    if (count < 2)
        return std::nullopt;
    return letters;
}

QStringList latinWords(const QString& text)
{
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the end so that a word touching it is closed too; the size test comes
    // first and keeps text[i] in range.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text[i].isSpace();
        if (!space && start < 0)
            start = i;
        if (space && start >= 0) {
            if (auto word = latinWord(text.mid(start, i - start)))
                words.append(*word);
            start = -1;
        }
    }
    return words;
}

bool hasLatinWords(const QString& text)
{
    return !latinWords(text).isEmpty();
}

bool looksEnglish(const QString& text)
{
    static const QSet<QString> markers(englishMarkers().cbegin(), englishMarkers().cend());
    const QString lower = text.toLower();
    qsizetype words = 0;
    qsizetype hits = 0;
    QString word;
    auto close = [&] {
        if (word.isEmpty())
            return;
        ++words;
        hits += markers.contains(word);
        word.clear();
    };
    for (const uint c : QStringView(lower).toUcs4()) {
        // Marks stay inside the word; treating them as breaks would split it and raise the word
        // count.
        if (QChar::isLetter(c) || QChar::isMark(c) || c == u'\'')
            word.append(QStringView(QChar::fromUcs4(c)));
        else
            close();
    }
    // The last word has no separator after it, so it is counted here.
    close();
    // Needs two marker words that make up at least a quarter of the text: two hits in eight words
    // pass, two in nine don't.
    return hits >= 2 && hits * 4 >= words;
}

QString translatePrompt(const QString& text, const QString& targetCode)
{
    return u"translate to "_s + targetName(targetCode) + u": "_s + text;
}

QList<TranslateLanguages::Entry> translateTargets()
{
    QList<TranslateLanguages::Entry> targets;
    for (const auto& entry : TranslateLanguages::all())
        if (entry.code != u"en"_s)
            targets.append(entry);
    return targets;
}

QString targetName(const QString& code)
{
    // The app's own table comes first, then ICU's English name for the code, and the code itself
    // if that name is empty.
    if (const auto entry = TranslateLanguages::entry(code))
        return entry->englishName;
    icu::UnicodeString name;
    icu::Locale(code.toUtf8().constData()).getDisplayLanguage(icu::Locale::getEnglish(), name);
    const QString display = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.getBuffer()), name.length());
    return display.isEmpty() ? code : display;
}

QString targetLabel(const TranslateLanguages::Entry& entry)
{
    // Avoids doubling a name that is the same in both languages; otherwise Deutsch and German read
    // "Deutsch (German)".
    if (entry.englishName == entry.nativeName)
        return entry.englishName;
    return entry.nativeName + u" ("_s + entry.englishName + u')';
}

std::optional<QString> acceptedReply(const QString& reply, const QString& input, bool allowLatin)
{
    QString text = reply.trimmed();
    static const std::pair<QChar, QChar> quotes[] = {
        {u'"', u'"'}, {QChar(0x201C), QChar(0x201D)}, {QChar(0x00AB), QChar(0x00BB)}, {u'\'', u'\''}, {QChar(0x300C), QChar(0x300D)},
    };
    for (const auto& [open, close] : quotes) {
        // The size test stops a lone " or ' from serving as both its opening and closing mark. The
        // pairs are tried in table order on the shortened text, so "'hi'" loses the double quotes
        // and then the single ones.
        if (text.size() >= 2 && text.front() == open && text.back() == close)
            text = trimmedSpacesAndTabs(QStringView(text).mid(1, text.size() - 2));
    }
    if (text.isEmpty() || text == input)
        return std::nullopt;
    if (text.contains(u'\n') && !input.contains(u'\n'))
        return std::nullopt;
    // The fixed part gives short inputs room: 10 characters allow a reply of up to 70.
    if (characters(text).size() > 3 * characters(input).size() + 40)
        return std::nullopt;
    if (allowLatin)
        return text;
    qsizetype worded = 0;
    qsizetype latin = 0;
    for (const QString& piece : text.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts)) {
        if (!hasLetter(piece))
            continue;
        ++worded;
        latin += isAsciiOnlyLetters(piece);
    }
    // Without this a reply of digits or symbols alone would pass, since zero pieces satisfy the
    // test below.
    if (worded == 0)
        return std::nullopt;
    // At most half of the pieces with letters may be purely ASCII: two of four pass, two of three
    // don't. This lets names and borrowed words stand while refusing a reply that stayed mostly in
    // Latin letters.
    return worded >= 2 * latin ? std::optional(text) : std::nullopt;
}

QString nativePunctuation(const QString& text, const QString& code)
{
    const auto& index = KeyboardLanguageRegistry::byCode();
    const auto language = index.constFind(code);
    if (language != index.cend()) {
        switch (language->script) {
        case KeyboardScript::devanagari:
        case KeyboardScript::bengali:
        case KeyboardScript::gurmukhi:
        case KeyboardScript::odia:
            return replacingSentenceStops(text, QChar(0x0964), false);
        case KeyboardScript::arabic: {
            QString out = text;
            // Only the question mark changes for this script; full stops stay as they are.
            return out.replace(u'?', QChar(0x061F));
        }
        default:
            break;
        }
    }
    if (code == u"km"_s)
        return replacingSentenceStops(text, QChar(0x17D4), false);
    if (code == u"ja"_s || code == u"zh"_s) {
        // Passing true lets a stop between CJK characters count without a space after it: "你好.再见!"
        // becomes "你好。再见！".
        QString out = replacingSentenceStops(text, QChar(0x3002), true);
        return out.replace(u'?', QChar(0xFF1F)).replace(u'!', QChar(0xFF01));
    }
    return text;
}

std::optional<std::pair<QString, QString>> tail(const QString& text, const QString& marker, qsizetype maximumLength)
{
    // The last occurrence counts, so an earlier copy of the marker ends up in the text before it.
    const qsizetype at = text.lastIndexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QString after = text.mid(at + marker.size());
    if (characters(after).size() > maximumLength)
        return std::nullopt;
    // One symbol, such as an emoji or a currency sign, is enough to refuse the whole tail.
    for (const uint c : QStringView(after).toUcs4()) {
        if (!(QChar::isLetterOrNumber(c) || QChar::isMark(c) || QChar::isSpace(c) || isPunctuation(c)))
            return std::nullopt;
    }
    const QStringList before = characters(text.left(at));
    // Keeps at most the last 16 characters before the marker: with 20 there, the first 4 are
    // dropped. Counting clusters means no character is cut in half.
    const QString context = before.mid(std::max<qsizetype>(0, before.size() - 16)).join(QString());
    return std::pair{context, after};
}

QString phraseKey(const QString& text)
{
    QString key;
    bool gap = false;
    for (const uint c : QStringView(text.toLower()).toUcs4()) {
        // Apostrophes vanish without opening a gap, so "Don't  stop!" and "dont stop" share the
        // key "dont stop".
        if (c == u'\'' || c == 0x2019)
            continue;
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) { // marks belong to their letter
            // The space is written only when another word begins, so the key has none at either
            // end and a run of separators gives just one.
            if (gap && !key.isEmpty())
                key.append(u' ');
            gap = false;
            key.append(QStringView(QChar::fromUcs4(c)));
        } else {
            gap = true;
        }
    }
    return key;
}

Track Track::advanced(const QString& fieldText) const
{
    // While the field still begins with the span, only what follows it is added to the source:
    // source "namaste", span "नमस्ते" and field "नमस्ते ji" give "namaste ji". The source must
    // therefore stand for the span alone when this is called. If the span was edited or is unset,
    // the whole field becomes the source and the span is dropped; optedOut carries over either
    // way.
    if (span && fieldText.startsWith(*span))
        return Track{source + fieldText.mid(span->size()), span, optedOut};
    return Track{fieldText, std::nullopt, optedOut};
}

} // namespace wyvra::WritesIn
