#include "Wyvra/voice/VoiceRomanizer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(VoiceRomanizer, FindsDevanagariOnlyInItsBlock)
{
    EXPECT_FALSE(VoiceRomanizer::containsDevanagari(u"café naïve"_s));
    EXPECT_TRUE(VoiceRomanizer::containsDevanagari(u"ok \u0900"_s));
    EXPECT_TRUE(VoiceRomanizer::containsDevanagari(u"\u097F"_s));
    EXPECT_FALSE(VoiceRomanizer::containsDevanagari(u"\u0980 \u08FF"_s)); // Bengali, Arabic extended
}

TEST(VoiceRomanizer, RomanizesDevanagariWords)
{
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {u"भारत"_s, u"bharat"_s},        // long first vowel loses its macron, the final a goes
        {u"कमल"_s, u"kamal"_s},          // three consonants each with the inherent a
        {u"न"_s, u"na"_s},                // one consonant keeps its vowel
        {u"भारत कमल"_s, u"bharat kamal"_s},
        {u"सिया"_s, u"siya"_s},           // a after a vowel-like y stays only after listed consonants
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceRomanizer::romanize(c.input), c.expected) << c.input.toStdString();
}

TEST(VoiceRomanizer, LeavesTextWithoutDevanagariAlone)
{
    for (const QString& text : {u"café naïve data"_s, u""_s, u"it's fine"_s})
        EXPECT_EQ(VoiceRomanizer::romanize(text), text);
}

// Only the Devanagari runs are rewritten: Latin words beside them keep their final a, their
// accents and their apostrophes.
TEST(VoiceRomanizer, LeavesLatinWordsBesideDevanagariAlone)
{
    EXPECT_EQ(VoiceRomanizer::romanize(u"मेरा data café it's"_s), u"mera data café it's"_s);
    EXPECT_EQ(VoiceRomanizer::romanize(u"pasta भारत"_s), u"pasta bharat"_s);
}

TEST(VoiceRomanizer, LeavesNoMarksOrApostrophesInRomanizedRuns)
{
    const QString result = VoiceRomanizer::romanize(u"क्षत्रिय हिंदी ज्ञान ऋषि"_s);
    for (QChar c : result) {
        EXPECT_NE(c.category(), QChar::Mark_NonSpacing) << result.toStdString();
        EXPECT_NE(c, u'\'');
    }
    EXPECT_FALSE(VoiceRomanizer::containsDevanagari(result));
}

} // namespace
} // namespace wyvra
