/*
 * Runs the assistant's spelling and grammar helpers on short texts with a tiny Hunspell dictionary
 * and compares the outcome with fixed tables. The main path turns a text into ranges with
 * spellingRanges, thins them with dropLinkTokens and dropWordAtEnd, and adds the words a grammar
 * pass changed with addGrammarRanges. Ranges are mostly compared as the words they cut out, so a
 * shifted offset shows up as a wrong word. The tests share one dictionary, so an edit to its data
 * can change several expectations.
 */
#include "Wyvra_Assistant/SpellingChecks.h"

#include "WyvraTestPaths.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra::assistant;

namespace {

// Built at the first call and kept until the process ends. WYVRA_TEST_ROOT must expand to a string
// literal, because it is joined to the path at compile time.
SpellDictionary& tinyDictionary()
{
    static SpellDictionary dictionary(QStringLiteral(WYVRA_TEST_ROOT "/Wyvra_Assistant/data/tiny.aff"),
                                      QStringLiteral(WYVRA_TEST_ROOT "/Wyvra_Assistant/data/tiny.dic"));
    return dictionary;
}

// Locations and lengths count UTF-16 units, as mid does: {0, 3} in "teh cat" gives "teh".
QStringList flaggedWords(const QString& text, const QList<TextRange>& ranges)
{
    QStringList out;
    for (const TextRange& r : ranges)
        out << text.mid(r.location, r.length);
    return out;
}

TEST(SpellingChecksTest, FlagsUnknownWordsWithTheirUtf16Places)
{
    // A dictionary that did not open flags nothing, so the rows below would fail for a misleading
    // reason; the assertion stops the test first.
    ASSERT_TRUE(tinyDictionary().isOpen());
    struct Case {
        QString text;
        QStringList flagged;
    };
    // The family emoji takes 8 UTF-16 units, three surrogate pairs and two joiners, so "helo"
    // starts at 9. An offset counted in visible characters would be 2 and cut out the wrong text.
    const Case cases[] = {
        {u"the cat sat on the mat"_s, {}},
        {u"teh cat sat on hte mat"_s, {u"teh"_s, u"hte"_s}},
        {u"The dogs sat"_s, {}},                         // affixes and capitals from Hunspell
        {u"don't write 42 times"_s, {u"times"_s}},        // numbers are not words
        {u"a naïve café"_s, {}},
        {u"👨‍👩‍👧 helo world"_s, {u"helo"_s}},             // places after a long emoji stay right
        {u"chai wala"_s, {u"wala"_s}},                   // "chai" is in the never-flag list
    };
    // The entry is "Chai" but the text has "chai": they meet because the parser lower-cases its
    // words.
    const QSet<QString> hinglish = parseHinglishWords(u"Chai  yaar\r\nbas\n"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(flaggedWords(c.text, spellingRanges(c.text, tinyDictionary(), hinglish)), c.flagged);
    }
}

TEST(SpellingChecksTest, StopsAtTwoHundredRanges)
{
    // Each "zzq" is unknown, so 250 could be flagged and the last 50 are left out.
    QString text;
    for (int i = 0; i < 250; ++i)
        text += u"zzq "_s;
    EXPECT_EQ(spellingRanges(text, tinyDictionary(), {}).size(), 200);
}

TEST(SpellingChecksTest, MissingDictionaryFlagsNothing)
{
    SpellDictionary none(u"/nonexistent.aff"_s, u"/nonexistent.dic"_s);
    EXPECT_FALSE(none.isOpen());
    EXPECT_TRUE(spellingRanges(u"qqqq zzzz"_s, none, {}).isEmpty());
}

TEST(SpellingChecksTest, HinglishListSplitsLinesAndSpaces)
{
    // The line separator U+2028 and the vertical tab split words too. Double spaces, the blank
    // line and the trailing space must not leave an empty string in the set.
    EXPECT_EQ(parseHinglishWords(u"Accha  theek\u2028hai\n\nNAHI\u000Bkya "_s),
              (QSet<QString>{u"accha"_s, u"theek"_s, u"hai"_s, u"nahi"_s, u"kya"_s}));
}

TEST(SpellingChecksTest, LinkLikeTokens)
{
    // A dot counts when text stands directly on both sides, so "e.g" passes as a link while "end."
    // and "a..b" do not. An at sign alone is not enough, as "me@host" shows.
    const std::pair<const char*, bool> cases[] = {
        {"https://x", true}, {"www.foo", true}, {"me@host.org", true}, {"me@host", false},
        {"/usr/bin", true}, {"~/notes", true}, {"word", false}, {"end.", false},
        {"example.com", true}, {"example.com/a/b", true}, {"e.g", true}, {"a..b", false}, {"héllo.wörld", true}, {"report.pdf", true},
    };
    for (const auto& [token, link] : cases)
        EXPECT_EQ(looksLikeLinkOrPath(QString::fromUtf8(token)), link) << token;
}

TEST(SpellingChecksTest, DropsLinksAndTheWordBeingTyped)
{
    // The tiny dictionary knows neither "see" nor "and", so both are flagged along with "speling".
    // The misspelled parts of the address go because the token around them looks like a link.
    const QString text = u"see exampel.com/pagge and speling"_s;
    const QList<TextRange> found = spellingRanges(text, tinyDictionary(), {});
    EXPECT_EQ(flaggedWords(text, dropLinkTokens(found, text)), (QStringList{u"see"_s, u"and"_s, u"speling"_s}));
    EXPECT_EQ(flaggedWords(text, dropWordAtEnd(dropLinkTokens(found, text), text)), (QStringList{u"see"_s, u"and"_s}));
    // "speling" covers 26 to 33, the end of the text, and so counts as still being typed. With the
    // full stop the text is 34 long, no range reaches its end, and the list comes back unchanged.
    const QString done = text + u"."_s;
    EXPECT_EQ(dropWordAtEnd(found, done), found);
    EXPECT_TRUE(dropWordAtEnd(found, QString()).isEmpty());
    // A range past the end of the text is dropped.
    EXPECT_TRUE(dropLinkTokens({{30, 10}}, text).isEmpty());
}

TEST(SpellingChecksTest, WordTokensAndSimilarity)
{
    EXPECT_EQ(wordTokens(u"It's a café, 42 naïve-ones!"_s),
              (QStringList{u"It's"_s, u"a"_s, u"café"_s, u"naïve"_s, u"ones"_s}));
    // The tolerance depends on length: two swapped letters pass in "recieve" but not in "teh".
    const std::tuple<const char*, const char*, bool> pairs[] = {
        {"cat", "cat", true}, {"teh", "the", false}, {"recieve", "receive", true}, {"a", "an", true},
        {"go", "went", false}, {"", "a", false}, {"abcdef", "abcdefghi", false},
    };
    for (const auto& [a, b, similar] : pairs)
        EXPECT_EQ(wordsAreSimilar(QString::fromUtf8(a), QString::fromUtf8(b)), similar) << a << " " << b;
    EXPECT_TRUE(textsAreSimilar(u"i has a apple"_s, u"I have an apple"_s));
    EXPECT_FALSE(textsAreSimilar(u"i has a apple"_s, u"Completely different words here now"_s));
    EXPECT_FALSE(textsAreSimilar(u"42"_s, u"text"_s));
}

TEST(SpellingChecksTest, FixesFromTheWordAlignment)
{
    const GrammarFixes fixes = grammarFixes(u"She go to school yesterday"_s, u"She went to school yesterday"_s);
    EXPECT_EQ(fixes.fixes, (QHash<QString, QString>{{u"go"_s, u"went"_s}}));
    EXPECT_TRUE(fixes.uneven.isEmpty());

    // Two changed words stand against two, so they are paired in order: has with have, went with
    // gone.
    const GrammarFixes uneven = grammarFixes(u"I has went home"_s, u"I have gone home"_s);
    EXPECT_EQ(uneven.fixes, (QHash<QString, QString>{{u"has"_s, u"have"_s}, {u"went"_s, u"gone"_s}}));

    const GrammarFixes phrase = grammarFixes(u"alot of fun"_s, u"a lot of fun"_s);
    EXPECT_EQ(phrase.fixes, (QHash<QString, QString>{{u"alot"_s, u"a lot"_s}}));
    EXPECT_EQ(phrase.uneven, (QSet<QString>{u"alot"_s}));

    EXPECT_TRUE(grammarFixes(u"very good"_s, u"good"_s).fixes.isEmpty());  // a deletion records nothing
    // One "go" was changed and the other kept. The result names words without places, so listing
    // "go" would mark the correct one too.
    EXPECT_EQ(changedWords(u"She go to go"_s, u"She went to go"_s), QSet<QString>());
    EXPECT_EQ(changedWords(u"She go there"_s, u"She went there"_s), (QSet<QString>{u"go"_s}));
}

TEST(SpellingChecksTest, GrammarRangesFollowTheSpellingOnesAndFindEveryOccurrence)
{
    const QString text = u"Cafe is naïve, a naïve cafe"_s;
    const QList<TextRange> spelling{{0, 4}};
    const QSet<QString> changed{u"cafe"_s, u"naïve"_s};
    const QList<TextRange> all = addGrammarRanges(spelling, text, changed, text);
    EXPECT_EQ(flaggedWords(text, all), (QStringList{u"Cafe"_s, u"naïve"_s, u"naïve"_s, u"cafe"_s}));
    // The last argument must equal the text being marked; otherwise the changed words belong to
    // another text and only the spelling ranges remain.
    EXPECT_EQ(addGrammarRanges(spelling, text, changed, u"other"_s), spelling);
    EXPECT_EQ(addGrammarRanges(spelling, text, {}, text), spelling);
}

TEST(SpellingChecksTest, CodeIsNotChecked)
{
    const std::pair<const char*, bool> cases[] = {
        {"```x```", true}, {"if (a) { b }", true}, {"only { open", false}, {"</p>", true}, {"<br/>", true},
        {"x => y", true}, {"call();", true}, {"Dear Sam, thanks (really).", false},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(looksLikeCode(QString::fromUtf8(text)), code) << text;
}

TEST(SpellingChecksTest, LocalCorrectionReplacesUpToFiveFromTheEnd)
{
    // Working from the end keeps earlier places right when a replacement changes the length, as
    // "matt" to "mat" does.
    const QString text = u"teh cat sat on teh matt"_s;
    const QList<TextRange> found = spellingRanges(text, tinyDictionary(), {});
    ASSERT_EQ(found.size(), 3);
    const std::optional<QString> corrected = spellCorrectedText(text, found, tinyDictionary());
    ASSERT_TRUE(corrected);
    EXPECT_EQ(*corrected, u"the cat sat on the mat"_s);
    EXPECT_FALSE(spellCorrectedText(text, {}, tinyDictionary()));
    EXPECT_FALSE(spellCorrectedText(text, {{20, 10}}, tinyDictionary()));   // past the end

    QString many;
    for (int i = 0; i < 7; ++i)
        many += u"teh "_s;
    // The limit takes the first five ranges in the text, so the last two "teh" stay.
    EXPECT_EQ(*spellCorrectedText(many, spellingRanges(many, tinyDictionary(), {}), tinyDictionary()),
              u"the the the the the teh teh "_s);
}

TEST(SpellingChecksTest, CorrectionCacheEvictsTheOldestKey)
{
    // store takes the value first and the key second; both are strings, so swapped arguments would
    // still compile.
    CorrectionCache cache;
    for (int i = 0; i < 100; ++i)
        cache.store(u"v%1"_s.arg(i), u"k%1"_s.arg(i));
    EXPECT_EQ(cache.value(u"k0"_s), u"v0"_s);                 // a read does not keep it
    cache.store(u"again"_s, u"k1"_s);                          // an overwrite keeps its place
    cache.store(u"v100"_s, u"k100"_s);
    EXPECT_EQ(cache.size(), 100);
    EXPECT_FALSE(cache.value(u"k0"_s));
    EXPECT_EQ(cache.value(u"k1"_s), u"again"_s);
    // k1 was overwritten but is still the oldest after k0 went, so it is the next to leave.
    cache.store(u"v101"_s, u"k101"_s);
    EXPECT_FALSE(cache.value(u"k1"_s));
}

} // namespace
