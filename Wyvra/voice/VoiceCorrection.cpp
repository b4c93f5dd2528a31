#include "Wyvra/voice/VoiceCorrection.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra::VoiceCorrection {

namespace {

QList<Phrase> longestFirst(QList<Phrase> phrases)
{
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const Phrase& a, const Phrase& b) { return a.size() > b.size(); });
    return phrases;
}

bool isTrimmed(QChar c)
{
    switch (c.unicode()) {
    case u'.': case u',': case u'!': case u'?': case u';': case u':': case u'\'': case u'"':
    case 0x201D: case 0x2019:
        return true;
    default:
        return false;
    }
}

// The word as phrases are compared: lower case, without the punctuation around it. Taken once
// per word, never per comparison.
QString phraseKey(const QString& word)
{
    const QString lower = word.toLower();
    qsizetype begin = 0, end = lower.size();
    while (begin < end && isTrimmed(lower.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(lower.at(end - 1)))
        --end;
    return lower.mid(begin, end - begin);
}

QStringList phraseKeys(const QStringList& words)
{
    QStringList keys;
    keys.reserve(words.size());
    for (const QString& word : words)
        keys.append(phraseKey(word));
    return keys;
}

bool matchesAt(const QStringList& keys, qsizetype i, const Phrase& phrase)
{
    if (i < 0 || i + phrase.size() > keys.size())
        return false;
    for (qsizetype k = 0; k < phrase.size(); ++k)
        if (keys.at(i + k) != phrase.at(k))
            return false;
    return true;
}

bool endsScratchSentence(const QString& word)
{
    return word.endsWith(u'.') || word.endsWith(u'!') || word.endsWith(u'?');
}

// The last scalar, a surrogate pair read as one.
char32_t lastScalar(const QString& word)
{
    if (word.isEmpty())
        return 0;
    const QChar last = word.back();
    if (last.isLowSurrogate() && word.size() >= 2 && word.at(word.size() - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(word.at(word.size() - 2), last);
    return last.unicode();
}

char32_t firstScalar(const QString& word)
{
    if (word.isEmpty())
        return 0;
    if (word.at(0).isHighSurrogate() && word.size() >= 2 && word.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(word.at(0), word.at(1));
    return word.at(0).unicode();
}

bool endsCorrectionSentence(const QString& word)
{
    switch (lastScalar(word)) {
    case U'.': case U'!': case U'?': case 0x3002: case 0xFF01: case 0xFF1F:
        return true;
    default:
        return false;
    }
}

// A scratch command is one only where its last word closes the sentence or is the last word said.
bool isScratchCommandAt(const QStringList& words, const QStringList& keys, qsizetype i, const Phrase& phrase)
{
    if (!matchesAt(keys, i, phrase))
        return false;
    const qsizetype last = i + phrase.size() - 1;
    return last == words.size() - 1 || endsScratchSentence(words.at(last));
}

// The words kept so far, with their keys, in one pass. Every edit removes words at the end only,
// so the kept words before it never change and each word is looked at a bounded number of times.
struct Kept {
    QStringList words;
    QStringList keys;

    explicit Kept(qsizetype capacity)
    {
        words.reserve(capacity);
        keys.reserve(capacity);
    }
    void append(const QString& word)
    {
        words.append(word);
        keys.append(phraseKey(word));
    }
    void truncate(qsizetype size)
    {
        words.resize(size);
        keys.resize(size);
    }
    // Where `phrase` starts when the kept words end with it.
    std::optional<qsizetype> endingWith(const Phrase& phrase) const
    {
        const qsizetype at = keys.size() - phrase.size();
        return matchesAt(keys, at, phrase) ? std::optional(at) : std::nullopt;
    }
};

bool isUpperCase(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
}

} // namespace

const QList<Phrase>& scratchCommands()
{
    static const QList<Phrase> phrases = longestFirst({
        {u"scratch"_s, u"that"_s},
        {u"ignore"_s, u"that"_s},
        {u"delete"_s, u"that"_s},
        {u"forget"_s, u"that"_s},
        {u"strike"_s, u"that"_s},
    });
    return phrases;
}

const QList<Phrase>& correctionMarkers()
{
    static const QList<Phrase> phrases = longestFirst({
        {u"oh"_s, u"sorry"_s, u"i"_s, u"mean"_s},
        {u"oh"_s, u"sorry"_s, u"i"_s, u"meant"_s},
        {u"sorry"_s, u"i"_s, u"mean"_s},
        {u"sorry"_s, u"i"_s, u"meant"_s},
        {u"oh"_s, u"wait"_s},
        {u"no"_s, u"wait"_s},
        {u"wait"_s, u"no"_s},
        {u"or"_s, u"rather"_s},
    });
    return phrases;
}

bool containsScratchCommand(const QStringList& words)
{
    const QStringList keys = phraseKeys(words);
    for (qsizetype i = 0; i < words.size(); ++i)
        for (const Phrase& phrase : scratchCommands())
            if (isScratchCommandAt(words, keys, i, phrase))
                return true;
    return false;
}

// The first command, leftmost, goes with its sentence, then the words are looked at again; one
// pass does the same: a command is found when its last word arrives (all commands are as long,
// so the first to end is the leftmost), and the one that ends the words when they are all in.
QStringList dropScratchedSentences(QStringList words)
{
    Kept kept(words.size());
    const auto dropCommandAtEnd = [&kept](bool lastWordSaid) {
        for (const Phrase& phrase : scratchCommands()) {
            const std::optional<qsizetype> at = kept.endingWith(phrase);
            if (!at || !(lastWordSaid || endsScratchSentence(kept.words.back())))
                continue;
            qsizetype start = *at;
            while (start > 0 && !endsScratchSentence(kept.words.at(start - 1)))
                --start;
            kept.truncate(start);
            return true;
        }
        return false;
    };
    for (const QString& word : std::as_const(words)) {
        kept.append(word);
        dropCommandAtEnd(false);
    }
    while (!kept.words.isEmpty() && dropCommandAtEnd(true)) {
    }
    return kept.words;
}

// The leftmost marker with a word after it goes with the word before it, then the words are
// looked at again; in one pass a marker is found when its last word arrives (no marker holds
// another before its own end, so the first to end is the leftmost). Removing it and
// the word before leaves the words after untouched, so "a word after it" is one in the input.
QStringList applySelfCorrections(QStringList words)
{
    Kept kept(words.size());
    for (qsizetype k = 0; k < words.size(); ++k) {
        kept.append(words.at(k));
        if (k + 1 == words.size())
            break;
        for (const Phrase& phrase : correctionMarkers()) {
            const std::optional<qsizetype> at = kept.endingWith(phrase);
            if (!at || *at < 1)
                continue;
            if (endsCorrectionSentence(kept.words.at(*at - 1)) || isUpperCase(firstScalar(kept.words.at(*at))))
                continue;
            kept.truncate(*at - 1);
            break;
        }
    }
    return kept.words;
}

QString clean(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return text;
    const QStringList heard = trimmed.split(u' ', Qt::SkipEmptyParts);
    const QStringList kept = applySelfCorrections(dropScratchedSentences(heard));

    QString joined = kept.join(u' ');
    joined.replace(u"  "_s, u" "_s);
    qsizetype begin = 0, end = joined.size();
    auto spaceOrTab = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && spaceOrTab(joined.at(begin)))
        ++begin;
    while (end > begin && spaceOrTab(joined.at(end - 1)))
        --end;
    joined = joined.mid(begin, end - begin);
    if (joined.isEmpty())
        return trimmed;

    const qsizetype n = heard.size(), r = kept.size();
    if (!containsScratchCommand(heard) && n > 5 && n - r > (2 * n) / 5)
        return trimmed;
    return joined;
}

} // namespace wyvra::VoiceCorrection
