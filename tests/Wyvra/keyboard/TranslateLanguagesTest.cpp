/*
 * Pins the table of translation languages: its exact order, lookup by exact code, and search by
 * name or code. Results that are lists of entries go through codesOf, so the expectations are
 * plain code lists and a failure prints codes. The tests call static functions and share no state,
 * so they can run in any order.
 */
#include "Wyvra/keyboard/TranslateLanguages.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

QStringList codesOf(const QList<TranslateLanguages::Entry>& entries)
{
    QStringList codes;
    for (const auto& entry : entries)
        codes.append(entry.code);
    return codes;
}

TEST(TranslateLanguagesTest, EnglishThenIndianScriptsThenTheRestByEnglishName)
{
    // The pieces of the literal are joined before the split, so every piece but the last must end
    // in a space. Without the one after ml, "mlaf" would become one code and the count below would
    // be 80.
    const QStringList expected = u"en hi mr ne mai doi brx sa kok bn as pa gu or ta te kn ml "
                                 "af sq ar az eu be bs bg ca zh hr cs da nl et fil fi fr gl ka de el he hu is id ga it ja kk km "
                                 "ko ky lo lv lt mk ms mt mn nb fa pl pt ro ru sr sr-Latn si sk sl es sw sv th tr uk ur uz vi "
                                 "cy xh zu"_s.split(u' ');
    ASSERT_EQ(expected.size(), 81);
    EXPECT_EQ(codesOf(TranslateLanguages::all()), expected);
}

TEST(TranslateLanguagesTest, FindsEntriesByExactCode)
{
    EXPECT_EQ(TranslateLanguages::entry(u"sr-Latn"_s)->englishName, u"Serbian (Latin)"_s);
    EXPECT_FALSE(TranslateLanguages::entry(u"sr-latn"_s));
    const auto japanese = TranslateLanguages::entry(u"ja"_s);
    ASSERT_TRUE(japanese);
    EXPECT_EQ(*japanese, (TranslateLanguages::Entry{u"ja"_s, u"日本語"_s, u"Japanese"_s}));
    EXPECT_EQ(TranslateLanguages::entry(u"de"_s)->nativeName, u"Deutsch"_s);
    EXPECT_EQ(TranslateLanguages::englishName(u"zh"_s), u"Chinese"_s);
    EXPECT_FALSE(TranslateLanguages::englishName(u"xx"_s));
}

TEST(TranslateLanguagesTest, SearchesNamesAndCodes)
{
    struct Case {
        QString query;
        QStringList codes;
    };
    // A match inside a name counts: ta is Tamil's code and also sits inside Catalan and Italian.
    // The expected codes stand in table order.
    const std::vector<Case> cases = {
        {u"hindi"_s, {u"hi"_s}},
        {u"हिन्दी"_s, {u"hi"_s}},
        {u"FIL"_s, {u"fil"_s}},
        {u"ta"_s, {u"ta"_s, u"ca"_s, u"it"_s}},
        {u"\tserbian "_s, {u"sr"_s, u"sr-Latn"_s}},
        {u"zzz"_s, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codesOf(TranslateLanguages::search(c.query)), c.codes) << c.query.toStdString();
    EXPECT_EQ(TranslateLanguages::search(u"   "_s).size(), 81);
    EXPECT_EQ(TranslateLanguages::search(u""_s).size(), 81);
    // Line breaks are not trimmed.
    EXPECT_TRUE(TranslateLanguages::search(u"hindi\n"_s).isEmpty());
}

} // namespace
} // namespace wyvra
