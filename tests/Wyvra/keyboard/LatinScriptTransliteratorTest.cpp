/*
 * Checks the conversion of Latin-typed words to Cyrillic, first through whole words and then
 * through the sizes of the tables behind it. A result of nullopt means there is nothing to offer:
 * the language has no table, or the word comes out unchanged.
 */
#include "Wyvra/keyboard/LatinScriptTransliterator.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(LatinScriptTransliteratorTest, TurnsLatinWordsIntoCyrillic)
{
    struct Case {
        QString word;
        QString language;
        std::optional<QString> expected;
    };
    // Longer chunks win over shorter ones: "shchi" gives "щи" in Russian, but Belarusian reads it
    // as sh, ch, i. Russian y becomes й after a vowel, as in "moy", unless it opens a chunk such
    // as the "ya" in "maya"; otherwise it is ы. Only the first letter's case is kept, so "PRIVET"
    // gives "Привет". Language codes must be lower case, and unmapped characters such as "!" pass
    // through.
    const std::vector<Case> cases = {
        {u"privet"_s, u"ru"_s, u"привет"_s},
        {u"Privet"_s, u"ru"_s, u"Привет"_s},
        {u"PRIVET"_s, u"ru"_s, u"Привет"_s},
        {u"moy"_s, u"ru"_s, u"мой"_s},
        {u"tayna"_s, u"ru"_s, u"тайна"_s},
        {u"maya"_s, u"ru"_s, u"мая"_s},
        {u"yes"_s, u"ru"_s, u"ыес"_s},
        {u"shchi"_s, u"ru"_s, u"щи"_s},
        {u"shchi"_s, u"be"_s, u"шчі"_s},
        {u"yabloko"_s, u"uk"_s, u"яблоко"_s},
        {u"yi"_s, u"uk"_s, u"ї"_s},
        {u"y"_s, u"uk"_s, u"и"_s},
        {u"moy"_s, u"bg"_s, u"мой"_s},
        {u"byk"_s, u"bg"_s, u"бък"_s},
        {u"dževap"_s, u"sr"_s, u"џевап"_s},
        {u"Ljubav"_s, u"sr"_s, u"Љубав"_s},
        {u"xy"_s, u"sr"_s, std::nullopt},
        {u"dzhem"_s, u"mk"_s, u"џем"_s},
        {u"dz"_s, u"mk"_s, u"ѕ"_s},
        {u"dz"_s, u"sr"_s, u"џ"_s},
        {u"mat'"_s, u"ru"_s, u"мать"_s},
        {u"x"_s, u"ru"_s, u"кс"_s},
        {u"X"_s, u"ru"_s, u"Кс"_s},
        {u"privet!"_s, u"ru"_s, u"привет!"_s},
        {u"2024"_s, u"ru"_s, std::nullopt},
        {u"privet"_s, u"en"_s, std::nullopt},
        {u"privet"_s, u"RU"_s, std::nullopt},
        {u"privet"_s, u"kk"_s, std::nullopt},
        {u"ww"_s, u"sr"_s, std::nullopt},
        {u"Ww"_s, u"sr"_s, u"Ww"_s}, // compared with the lower-cased word
        {u""_s, u"ru"_s, std::nullopt},
        // Four units whose first fills the top bits are no three-unit chunk ("sch").
        {u"\uC000sch"_s, u"ru"_s, u"\uC000щ"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LatinScriptTransliterator::transliterate(c.word, c.language), c.expected)
            << c.word.toStdString() << " " << c.language.toStdString();
}

TEST(LatinScriptTransliteratorTest, TablesAreBuiltFromTheBaseAndSerbianMaps)
{
    const auto& tables = LatinScriptTransliterator::tables();
    EXPECT_EQ(tables.size(), 6);
    EXPECT_EQ(tables[u"ru"_s].size(), 43);
    EXPECT_EQ(tables[u"uk"_s].size(), 45); // yi, ye, je added; the rest replace
    EXPECT_EQ(tables[u"be"_s].size(), 46);
    EXPECT_EQ(tables[u"bg"_s].size(), 43);
    EXPECT_EQ(tables[u"sr"_s].size(), 36);
    EXPECT_EQ(tables[u"mk"_s].size(), 39);
    EXPECT_EQ(LatinScriptTransliterator::supportedLanguages().size(), 6);
    // Neither table has an entry for these letters, which is why "xy" and "ww" give nullopt in
    // Serbian above.
    for (const QString& letter : {u"y"_s, u"q"_s, u"w"_s, u"x"_s}) {
        EXPECT_FALSE(tables[u"sr"_s].contains(letter));
        EXPECT_FALSE(tables[u"mk"_s].contains(letter));
    }
}

} // namespace
} // namespace wyvra
