/*
 * Checks the text steps behind typing suggestions: finding the word being typed at the end of the
 * text, giving a suggestion the case of that word, and merging candidates, word-list completions
 * and the typed text into one short list. The first two are tables of cases run through one loop
 * each; the third builds a small English list by hand and calls the merge with different limits.
 * No test here needs a file, a network or state left by another.
 */
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/keyboard/KeyboardWordList.h"
#include "Wyvra/keyboard/WordListText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// One text and the word expected at its end; word is empty when the text does not end in a word,
// as after a space, a digit or a full stop.
struct TrailingCase {
    QString text;
    KeyboardScript script;
    bool usesSpaces;
    QString locale;
    QString word;
};

TEST(TypingSuggestions, TheTrailingWordFollowsEachScriptsRules)
{
    // Apostrophes and hyphens depend on the script: the Cyrillic row keeps its hyphen, while the
    // Devanagari row starts after it and the Arabic row starts after its apostrophe. Even in Latin
    // such a mark counts only between letters, so rock- has no word and 'tis gives tis.
    const TrailingCase cases[] = {
        {u"I don't"_s, KeyboardScript::latin, true, u"en"_s, u"don't"_s},
        {u"I don\u2019t"_s, KeyboardScript::latin, true, u"en"_s, u"don\u2019t"_s},
        {u"rock-n"_s, KeyboardScript::latin, true, u"en"_s, u"rock-n"_s},
        {u"rock-"_s, KeyboardScript::latin, true, u"en"_s, QString()},
        {u"'tis"_s, KeyboardScript::latin, true, u"en"_s, u"tis"_s},
        {u"hello "_s, KeyboardScript::latin, true, u"en"_s, QString()},
        {u"abc1"_s, KeyboardScript::latin, true, u"en"_s, QString()},
        {u"hi."_s, KeyboardScript::latin, true, u"en"_s, QString()},
        {u""_s, KeyboardScript::latin, true, u"en"_s, QString()},
        {u"по-русски"_s, KeyboardScript::cyrillic, true, u"ru"_s, u"по-русски"_s},
        {u"कल-परसों"_s, KeyboardScript::devanagari, true, u"hi"_s, u"परसों"_s},
        {u"d'ici"_s, KeyboardScript::arabic, true, u"ar"_s, u"ici"_s},
        {u"نص كتاب"_s, KeyboardScript::arabic, true, u"ar"_s, u"كتاب"_s},
        {u"café\u0301"_s, KeyboardScript::latin, true, u"fr"_s, u"café\u0301"_s},
        // Thai is written without spaces: only the last word the segmenter finds.
        {u"ฉันกินข้าว"_s, KeyboardScript::thai, false, u"th"_s, u"ข้าว"_s},
        {u"สวัสดี"_s, KeyboardScript::thai, false, u"th"_s, u"สวัสดี"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordListText::trailingWord(c.text, c.locale, c.script, c.usesSpaces), c.word) << c.text.toStdString();
}

struct CaseCase {
    QString suggestion;
    QString typed;
    QString code;
    bool hasCase;
    QString result;
};

TEST(TypingSuggestions, SuggestionsTakeTheCaseOfWhatWasTyped)
{
    // Two typed capitals give all capitals, one leading capital gives a capitalised word, and hE
    // changes nothing. The language matters for i: Turkish turns it into İ, English into I.
    const CaseCase cases[] = {
        {u"hello"_s, u"HE"_s, u"en"_s, true, u"HELLO"_s},
        {u"hello"_s, u"He"_s, u"en"_s, true, u"Hello"_s},
        {u"hello"_s, u"H"_s, u"en"_s, true, u"Hello"_s},
        {u"hello"_s, u"hE"_s, u"en"_s, true, u"hello"_s},
        {u"hello"_s, u"HE"_s, u"hi"_s, false, u"hello"_s},
        {u"istanbul"_s, u"İS"_s, u"tr"_s, true, u"İSTANBUL"_s},
        {u"istanbul"_s, u"İ"_s, u"tr"_s, true, u"İstanbul"_s},
        {u"istanbul"_s, u"I"_s, u"en"_s, true, u"Istanbul"_s},
        {u"привет"_s, u"ПР"_s, u"ru"_s, true, u"ПРИВЕТ"_s},
        {u"άνθρωπος"_s, u"Ά"_s, u"el"_s, true, u"Άνθρωπος"_s},
        {u"don't"_s, u"D'"_s, u"en"_s, true, u"Don't"_s}, // one letter only
        {u""_s, u"H"_s, u"en"_s, true, u""_s},
        {u"hello"_s, u""_s, u"en"_s, true, u"hello"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WordListText::matchCase(c.suggestion, c.typed, c.code, c.hasCase), c.result)
            << c.suggestion.toStdString() << " after " << c.typed.toStdString();
}

TEST(TypingSuggestions, CandidatesCompletionsAndTheTypedTextMergeWithoutDuplicates)
{
    const KeyboardWordList list(u"en"_s, KeyboardScript::latin, {u"the"_s, u"that"_s, u"this"_s, u"there"_s});
    // Both candidates become The, which also covers the list's first word, so the list adds That
    // and This and the limit of 3 is reached.
    EXPECT_EQ(WordListText::suggestions(u"Th"_s, {u"The"_s, u"the"_s}, &list, u"en"_s, true, 3),
              (QStringList{u"The"_s, u"That"_s, u"This"_s}));
    // With two more places There fits, and the typed Th takes the last one.
    EXPECT_EQ(WordListText::suggestions(u"Th"_s, {u"The"_s, u"the"_s}, &list, u"en"_s, true, 5),
              (QStringList{u"The"_s, u"That"_s, u"This"_s, u"There"_s, u"Th"_s}));
    EXPECT_TRUE(WordListText::suggestions(QString(), {u"The"_s}, &list, u"en"_s, true, 5).isEmpty());
    // A language written without case keeps every suggestion as it stands.
    const auto hindi = KeyboardLanguageRegistry::language(u"hi"_s);
    ASSERT_TRUE(hindi);
    EXPECT_EQ(WordListText::suggestions(u"Th"_s, {u"the"_s}, nullptr, *hindi, 3), (QStringList{u"the"_s, u"Th"_s}));
    const auto english = KeyboardLanguageRegistry::language(u"en"_s);
    // Their and The fill both places, so the typed text is left out.
    EXPECT_EQ(WordListText::suggestions(u"Th"_s, {u"their"_s}, &list, *english, 2), (QStringList{u"Their"_s, u"The"_s}));
    EXPECT_EQ(WordListText::suggestions(u"th"_s, {u"TH"_s}, nullptr, u"en"_s, true, 5), QStringList{u"th"_s})
        << "a candidate equal to the typed text is never offered; the typed text comes last";
    EXPECT_EQ(WordListText::suggestions(u"cafe\u0301"_s, {}, nullptr, u"fr"_s, true, 2), QStringList{u"café"_s})
        << "the typed text is offered composed";
}

} // namespace
} // namespace wyvra
