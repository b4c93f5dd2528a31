#include "Wyvra/voice/VoiceCorrection.h"

#include <algorithm>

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

bool wordMatches(const QString& word, const QString& phraseWord)
{
    const QString lower = word.toLower();
    qsizetype begin = 0, end = lower.size();
    while (begin < end && isTrimmed(lower.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(lower.at(end - 1)))
        --end;
    return QStringView(lower).mid(begin, end - begin) == phraseWord;
}

bool matchesAt(const QStringList& words, qsizetype i, const Phrase& phrase)
{
    if (i + phrase.size() > words.size())
        return false;
    for (qsizetype k = 0; k < phrase.size(); ++k)
        if (!wordMatches(words.at(i + k), phrase.at(k)))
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
bool isScratchCommandAt(const QStringList& words, qsizetype i, const Phrase& phrase)
{
    if (!matchesAt(words, i, phrase))
        return false;
    const qsizetype last = i + phrase.size() - 1;
    return last == words.size() - 1 || endsScratchSentence(words.at(last));
}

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
    for (qsizetype i = 0; i < words.size(); ++i)
        for (const Phrase& phrase : scratchCommands())
            if (isScratchCommandAt(words, i, phrase))
                return true;
    return false;
}

QStringList dropScratchedSentences(QStringList words)
{
    for (;;) {
        bool removed = false;
        for (qsizetype i = 0; i < words.size() && !removed; ++i) {
            for (const Phrase& phrase : scratchCommands()) {
                if (!isScratchCommandAt(words, i, phrase))
                    continue;
                qsizetype start = i;
                while (start > 0 && !endsScratchSentence(words.at(start - 1)))
                    --start;
                words.remove(start, i + phrase.size() - start);
                removed = true;
                break;
            }
        }
        if (!removed || words.isEmpty())
            return words;
    }
}

QStringList applySelfCorrections(QStringList words)
{
    for (;;) {
        bool removed = false;
        for (qsizetype i = 1; i < words.size() && !removed; ++i) {
            for (const Phrase& phrase : correctionMarkers()) {
                if (!matchesAt(words, i, phrase) || i + phrase.size() >= words.size())
                    continue;
                if (endsCorrectionSentence(words.at(i - 1)) || isUpperCase(firstScalar(words.at(i))))
                    continue;
                words.remove(i - 1, phrase.size() + 1);
                removed = true;
                break;
            }
        }
        if (!removed || words.isEmpty())
            return words;
    }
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
