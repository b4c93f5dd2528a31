// Whether a chat message asks for a picture: "draw a picture of a cat", "can you make me a logo for
// my bakery". A pure function of the text.

#include "Wyvra/imagestudio/ImageGenerationService.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Entries are lower case because isImageRequest lowers the message before comparing. Prefixes and
// verbs may hold a space, as they are matched against the running text; nouns, fillers and
// notSubjects are matched against one piece at a time, so an entry with a space there would never
// match.
struct RequestWords {
    QStringList prefixes{u"hey wyvra"_s, u"wyvra"_s, u"could you"_s, u"would you"_s, u"can you"_s, u"please"_s, u"pls"_s};
    // Looked up only for prefixes that were stripped, so an entry here has to stand in prefixes as
    // well.
    QSet<QString> polite{u"can you"_s, u"could you"_s, u"would you"_s};
    QStringList verbs{u"show me"_s, u"give me"_s, u"i want"_s, u"i need"_s, u"create"_s, u"generate"_s, u"make"_s,
                      u"draw"_s, u"render"_s, u"produce"_s, u"paint"_s, u"design"_s, u"illustrate"_s};
    QSet<QString> nouns{u"image"_s, u"picture"_s, u"photo"_s, u"photograph"_s, u"illustration"_s, u"drawing"_s,
                        u"artwork"_s, u"painting"_s, u"portrait"_s, u"wallpaper"_s, u"sketch"_s, u"logo"_s,
                        u"poster"_s, u"icon"_s, u"avatar"_s, u"banner"_s, u"thumbnail"_s};
    QSet<QString> fillers{
        u"a"_s, u"an"_s, u"the"_s, u"some"_s, u"another"_s, u"few"_s, u"several"_s, u"many"_s, u"multiple"_s,
        u"couple"_s, u"of"_s, u"and"_s, u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"five"_s, u"six"_s, u"seven"_s,
        u"eight"_s, u"nine"_s, u"ten"_s, u"single"_s, u"quick"_s, u"fast"_s, u"new"_s, u"simple"_s, u"nice"_s,
        u"cute"_s, u"cool"_s, u"beautiful"_s, u"pretty"_s, u"gorgeous"_s, u"funny"_s, u"fun"_s, u"realistic"_s,
        u"photorealistic"_s, u"photo-realistic"_s, u"hyperrealistic"_s, u"hyper-realistic"_s, u"detailed"_s,
        u"high-quality"_s, u"high-resolution"_s, u"high"_s, u"quality"_s, u"resolution"_s, u"res"_s, u"hd"_s, u"hq"_s,
        u"4k"_s, u"8k"_s, u"small"_s, u"big"_s, u"large"_s, u"little"_s, u"tiny"_s, u"huge"_s, u"wide"_s, u"tall"_s,
        u"square"_s, u"vertical"_s, u"horizontal"_s, u"landscape"_s, u"colorful"_s, u"colourful"_s, u"vibrant"_s,
        u"bright"_s, u"dark"_s, u"black"_s, u"white"_s, u"black-and-white"_s, u"monochrome"_s, u"minimal"_s,
        u"minimalist"_s, u"modern"_s, u"vintage"_s, u"retro"_s, u"abstract"_s, u"digital"_s, u"cartoon"_s,
        u"cartoonish"_s, u"anime"_s, u"manga"_s, u"pixel"_s, u"3d"_s, u"2d"_s, u"vector"_s, u"flat"_s, u"watercolor"_s,
        u"watercolour"_s, u"oil"_s, u"pastel"_s, u"pencil"_s, u"charcoal"_s, u"ink"_s, u"hand-drawn"_s, u"stylized"_s,
        u"stylised"_s, u"artistic"_s, u"aesthetic"_s, u"cinematic"_s, u"dramatic"_s, u"epic"_s, u"stunning"_s,
        u"amazing"_s, u"awesome"_s, u"fantasy"_s, u"sci-fi"_s, u"futuristic"_s, u"surreal"_s, u"dreamy"_s,
        u"whimsical"_s, u"professional"_s, u"clean"_s, u"elegant"_s, u"creative"_s, u"original"_s, u"unique"_s,
        u"custom"_s, u"good"_s, u"great"_s, u"perfect"_s, u"really"_s, u"very"_s, u"super"_s, u"extra"_s, u"more"_s,
        u"first"_s, u"second"_s, u"style"_s, u"styled"_s};
    QSet<QString> notSubjects{u"for"_s, u"me"_s, u"us"_s, u"my"_s, u"our"_s, u"here"_s, u"now"_s, u"please"_s,
                              u"too"_s, u"also"_s, u"as"_s, u"well"_s, u"in"_s, u"this"_s, u"chat"_s, u"app"_s,
                              u"wyvra"_s, u"you"_s, u"it"_s, u"that"_s, u"then"_s, u"right"_s, u"ok"_s, u"okay"_s};
};

const RequestWords& words()
{
    static const RequestWords lists;
    return lists;
}

// T starts with the whole word P: nothing, or neither a letter nor a number, follows it.
bool startsWithWord(QStringView text, const QString& word)
{
    if (!text.startsWith(word))
        return false;
    if (text.size() == word.size())
        return true;
    // Read as a whole code point, so a letter stored as a surrogate pair still counts as a letter.
    // With the word "draw", "draw, a logo" passes at the comma while "drawing" fails at the "i".
    const char32_t next = QStringView(text).mid(word.size()).toUcs4().value(0);
    return !QChar::isLetterOrNumber(next);
}

QStringView dropCommasAndSpaces(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u',' || text[i].isSpace()))
        ++i;
    return text.mid(i);
}

// Strips marks from both ends only, so "(logo)," becomes "logo" and "photo-realistic" keeps its
// hyphen. A piece made of marks alone comes back empty.
QString trimmedPunctuation(const QString& word)
{
    static const QString marks = u",.!?:;\"'()[]"_s;
    qsizetype start = 0, end = word.size();
    while (start < end && marks.contains(word[start]))
        ++start;
    while (end > start && marks.contains(word[end - 1]))
        --end;
    return word.mid(start, end - start);
}

bool isNoun(const QString& word)
{
    const QSet<QString>& nouns = words().nouns;
    if (nouns.contains(word))
        return true;
    // Both endings are tried because either can be the plural: "sketches" matches after losing
    // "es", while "images" gives "imag" here and matches only after losing just the "s".
    if (word.endsWith(u"es"_s) && nouns.contains(word.chopped(2)))
        return true;
    return word.endsWith(u's') && nouns.contains(word.chopped(1));
}

bool isAllNumbers(const QString& word)
{
    const QList<uint> scalars = word.toUcs4();
    return !scalars.isEmpty() && std::all_of(scalars.cbegin(), scalars.cend(), [](uint c) { return QChar::isNumber(char32_t(c)); });
}

} // namespace

// Reads the message from the front: prefixes, a verb, an optional "me", then filler words or
// numbers up to a noun. "draw a cat" fails since "cat" is neither filler nor noun; "draw 3 cute
// pictures" gets through. What follows the noun, and how the request was phrased, then decides.
bool ImageGenerationService::isImageRequest(const QString& text)
{
    const QString m = text.trimmed().toLower();
    if (m.isEmpty() || m.size() > 400)
        return false;
    const RequestWords& lists = words();
    // A view into m, so m has to stay alive and unchanged for as long as rest is used.
    QStringView rest(m);
    bool polite = false;
    // Starts over after each hit, so prefixes stack in any order: "hey wyvra, could you please
    // draw" loses three. Each hit shortens rest, which ends the loop.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const QString& prefix : lists.prefixes) {
            if (startsWithWord(rest, prefix)) {
                polite = polite || lists.polite.contains(prefix);
                rest = dropCommasAndSpaces(rest.mid(prefix.size()));
                stripped = true;
                break;
            }
        }
    }
    const auto verb = std::find_if(lists.verbs.cbegin(), lists.verbs.cend(),
                                   [&](const QString& candidate) { return startsWithWord(rest, candidate); });
    if (verb == lists.verbs.cend())
        return false;
    rest = dropCommasAndSpaces(rest.mid(verb->size()));
    // "show me" and "give me" already contain the word; this covers "make me a logo".
    if (startsWithWord(rest, u"me"_s))
        rest = dropCommasAndSpaces(rest.mid(2));

    const QStringList pieces = rest.toString().split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
    qsizetype after = -1;
    for (qsizetype i = 0; i < std::min<qsizetype>(8, pieces.size()); ++i) {
        const QString word = trimmedPunctuation(pieces[i]);
        if (isNoun(word)) {
            after = i + 1;
            break;
        }
        // Comes after the noun test, so "logo?" is still accepted as the noun.
        if (pieces[i].contains(u'?'))
            return false;
        if (lists.fillers.contains(word))
            continue;
        if (word.isEmpty() || !isAllNumbers(word))
            return false;
    }
    if (after < 0)
        return false;
    // A single word that is neither filler, number, noun nor listed in notSubjects is taken as the
    // subject and settles it: "can you draw a picture of a cat?" is true through "cat", question
    // mark or not.
    for (qsizetype i = after; i < pieces.size(); ++i) {
        const QString word = trimmedPunctuation(pieces[i]);
        if (word.isEmpty() || lists.fillers.contains(word) || isAllNumbers(word) || isNoun(word)
            || lists.notSubjects.contains(word))
            continue;
        return true;
    }
    // No subject was named. "can you make images" then reads as a question about ability, while
    // "please make a logo" goes on, as "please" is not in the polite set.
    if (polite)
        return false;
    return !m.contains(u'?');
}

} // namespace wyvra
