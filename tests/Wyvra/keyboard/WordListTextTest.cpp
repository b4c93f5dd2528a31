/*
 * Checks how a word list text is parsed, how its words are case-mapped, classified and reduced to
 * lookup keys, and how installed list files are located and matched against stored digests. The
 * text tests are tables: each row pairs an input with its expected result, and one loop runs the
 * rows and prints the row's name or input on failure. The file tests run on a fixture that
 * supplies a container path and a settings suite. They change that state between checks, so the
 * order of their statements matters.
 */
#include "Wyvra/keyboard/WordListText.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/Wyvra/keyboard/KeyboardFixture.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Every word, the last one too, is followed by a line feed, so a count of 0 gives an empty text
// and the result can be joined directly to a header or to further lines.
QString words(int count, const QString& word = u"apple"_s)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += word + u'\n';
    return text;
}

struct ParseCase {
    const char* name;
    QString text;
    bool valid;
};

// The number of body lines must equal the number in the header, and 99 is refused even when both
// agree. Rows that probe another rule therefore keep the body at exactly 100 lines: 99 + 1 for the
// single odd word, 97 + 3 for joiners and marks, and 50 + 1 empty + 49 for the gap in the middle.
// Otherwise they would fail on the count and prove nothing about their own rule.
TEST(WordListTextParse, FollowsTheFormatToTheLetter)
{
    const QString good100 = u"#wyvra-words 1 en 100\n"_s + words(100);
    const ParseCase cases[] = {
        {"exactly 100 words", good100, true},
        {"no trailing line feed", good100.chopped(1), true},
        {"two trailing line feeds make an empty word", good100 + u'\n', false},
        {"99 announced and given", u"#wyvra-words 1 en 99\n"_s + words(99), false},
        {"100 announced, 101 given", u"#wyvra-words 1 en 100\n"_s + words(101), false},
        {"100 announced, 99 given", u"#wyvra-words 1 en 100\n"_s + words(99), false},
        {"carriage-return line ends", QString(good100).replace(u"\n"_s, u"\r\n"_s), false},
        {"several spaces and leading spaces in the header",
         u"   #wyvra-words   1  en    100  \n"_s + words(100), true},
        {"a tab between tokens", u"#wyvra-words 1 en\t100\n"_s + words(100), false},
        {"code in another case", u"#wyvra-words 1 EN 100\n"_s + words(100), false},
        {"version 2", u"#wyvra-words 2 en 100\n"_s + words(100), false},
        {"version 1.0", u"#wyvra-words 1.0 en 100\n"_s + words(100), false},
        {"another tag", u"#wyvra-word 1 en 100\n"_s + words(100), false},
        {"five header tokens", u"#wyvra-words 1 en 100 x\n"_s + words(100), false},
        {"count not a number", u"#wyvra-words 1 en hundred\n"_s + words(100), false},
        {"empty text", QString(), false},
        {"a lone line feed", u"\n"_s, false},
        {"a 49-character word", u"#wyvra-words 1 en 100\n"_s + words(99) + QString(49, u'a') + u'\n', false},
        {"a 48-character word", u"#wyvra-words 1 en 100\n"_s + words(99) + QString(48, u'a') + u'\n', true},
        {"a word with a digit", u"#wyvra-words 1 en 100\n"_s + words(99) + u"abc1\n"_s, false},
        {"a word with a trailing space", u"#wyvra-words 1 en 100\n"_s + words(99) + u"abc \n"_s, false},
        {"words with joiners and marks", u"#wyvra-words 1 en 100\n"_s + words(97) + u"don't\nrock-n\ncafe\u0301\n"_s, true},
        {"an empty line in the middle", u"#wyvra-words 1 en 100\n"_s + words(50) + u'\n' + words(49), false},
    };
    // The language asked for is "en" in every row, so the row with "EN" in its header shows that
    // the codes are compared with case.
    for (const auto& c : cases)
        EXPECT_EQ(WordListText::parse(c.text, u"en").has_value(), c.valid) << c.name;
}

TEST(WordListTextParse, GivesTheWordsAsTheyStandInFileOrder)
{
    // Three words plus 97 copies make the 100 that the header announces; the repeated word counts
    // twice.
    QString text = u"#wyvra-words 1 tr 100\n"_s + u"İstanbul\nırmak\nİstanbul\n"_s + words(97, u"kelime"_s);
    const auto parsed = WordListText::parse(text, u"tr");
    // These two must be ASSERTs: the lines below dereference the result and index into it, which
    // is only valid once it holds a value of the expected size.
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 100);
    EXPECT_EQ(parsed->at(0), u"İstanbul"_s);
    EXPECT_EQ(parsed->at(1), u"ırmak"_s);
    EXPECT_EQ(parsed->at(2), u"İstanbul"_s) << "duplicates stay";
    EXPECT_FALSE(WordListText::parse(text, u"en")) << "the header names another language";
}

// Both mappings start from the same text and need not undo each other: "straße" gives "STRASSE" in
// upper case, a letter longer than the input.
struct CaseMapping {
    QString text;
    QString code;
    QString lower;
    QString upper;
};

TEST(WordListTextCase, TurkishAndAzerbaijaniMapTheDottedAndDotlessI)
{
    // Outside Turkish and Azerbaijani, İ becomes i followed by U+0307, so a result can outgrow its
    // input: the 10 code units of "DİYARBAKIR" become 11 under "en" and stay 10 under "tr".
    const CaseMapping cases[] = {
        {u"DİYARBAKIR"_s, u"tr"_s, u"diyarbakır"_s, u"DİYARBAKIR"_s},
        {u"DİYARBAKIR"_s, u"en"_s, u"di\u0307yarbakir"_s, u"DİYARBAKIR"_s},
        {u"istanbul"_s, u"az"_s, u"istanbul"_s, u"İSTANBUL"_s},
        {u"istanbul"_s, u"en"_s, u"istanbul"_s, u"ISTANBUL"_s},
        {u"IRMAK"_s, u"tr"_s, u"ırmak"_s, u"IRMAK"_s},
        {u"IRMAK"_s, u"tr-TR"_s, u"irmak"_s, u"IRMAK"_s}, // only the bare codes
        {u"straße"_s, u"de"_s, u"straße"_s, u"STRASSE"_s},  // full mapping
        {u"ΆΝΘΡΩΠΟΣ"_s, u"el"_s, u"άνθρωπος"_s, u"ΆΝΘΡΩΠΟΣ"_s}, // final sigma
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WordListText::lowercased(c.text, c.code), c.lower) << c.text.toStdString() << " " << c.code.toStdString();
        EXPECT_EQ(WordListText::uppercased(c.text, c.code), c.upper) << c.text.toStdString() << " " << c.code.toStdString();
    }
}

TEST(WordListTextCharacters, LettersMarksAndJoinersAreWordCharacters)
{
    // An input is one character as the user sees it, which may be several code points: क्ष is
    // three. The apostrophe and the hyphen are refused here although the parser accepts "don't"
    // and "rock-n", so this check cannot stand in for the parser's rule about words.
    const std::pair<QString, bool> cases[] = {
        {u"a"_s, true},       {u"é"_s, true},  {u"e\u0301"_s, true}, {u"क्ष"_s, true}, {u"\u200D"_s, true},
        {u"\u200C"_s, true},  {u"'"_s, false}, {u"-"_s, false},      {u"1"_s, false},  {u" "_s, false},
        {u"."_s, false},      {u""_s, false},  {u"😀"_s, false},
    };
    for (const auto& [character, expected] : cases)
        EXPECT_EQ(WordListText::isWordCharacter(character), expected) << character.toStdString();
}

struct KeyCase {
    QString word;
    QString code;
    KeyboardScript script;
    QString key;
};

TEST(WordListTextKey, StripsWhatEachScriptLetsTheUserLeaveOut)
{
    // Lower-casing follows the language code and the stripping follows the script. "IRMAK" under
    // "tr" keeps its dotless ı, while "İstanbul" under "en" first gains U+0307, which is then
    // dropped as a mark. Devanagari and Thai keep their vowel signs, since these spell the word,
    // but lose joiners. A word made only of strippable characters gives an empty key, which
    // callers must expect.
    const KeyCase cases[] = {
        {u"Café"_s, u"fr"_s, KeyboardScript::latin, u"cafe"_s},
        {u"Cafe\u0301"_s, u"fr"_s, KeyboardScript::latin, u"cafe"_s},
        {u"IRMAK"_s, u"tr"_s, KeyboardScript::latin, u"ırmak"_s},
        {u"İstanbul"_s, u"tr"_s, KeyboardScript::latin, u"istanbul"_s},
        {u"İstanbul"_s, u"en"_s, KeyboardScript::latin, u"istanbul"_s},
        {u"Ёлка"_s, u"ru"_s, KeyboardScript::cyrillic, u"елка"_s},
        {u"йод"_s, u"ru"_s, KeyboardScript::cyrillic, u"иод"_s},
        {u"Άνθρωπος"_s, u"el"_s, KeyboardScript::greek, u"ανθρωπος"_s},
        {u"كِتَابٌ"_s, u"ar"_s, KeyboardScript::arabic, u"كتاب"_s},
        {u"كـتـاب"_s, u"ar"_s, KeyboardScript::arabic, u"كتاب"_s},
        {u"שָׁלוֹם"_s, u"he"_s, KeyboardScript::hebrew, u"שלום"_s},
        {u"हिंदी"_s, u"hi"_s, KeyboardScript::devanagari, u"हिंदी"_s},
        {u"ภาษาไทย"_s, u"th"_s, KeyboardScript::thai, u"ภาษาไทย"_s},
        {u"क्\u200Dष"_s, u"hi"_s, KeyboardScript::devanagari, u"क्ष"_s},
        {u"\u0301\u0308"_s, u"en"_s, KeyboardScript::latin, QString()},
        {u"\u200C\u200D"_s, u"hi"_s, KeyboardScript::devanagari, QString()},
        {u"\u064B\u0640"_s, u"ar"_s, KeyboardScript::arabic, QString()},
    };
    // QString compares a null string equal to an empty one, so the rows expecting QString() accept
    // either.
    for (const auto& c : cases)
        EXPECT_EQ(WordListText::key(c.word, c.code, c.script), c.key) << c.word.toStdString();
}

class WordListFilesTest : public testing::KeyboardFixture {};

TEST_F(WordListFilesTest, FilesLiveInTheLangdataFolderOfTheContainer)
{
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(WordListFiles::directory());
    EXPECT_EQ(*WordListFiles::directory(), containerPath() + u"/langdata"_s);
    EXPECT_EQ(*WordListFiles::fileURL(u"sr-Latn"_s), containerPath() + u"/langdata/sr-Latn.txt"_s);
}

TEST_F(WordListFilesTest, InstalledRecordsMatchTheBytesTheyDescribe)
{
    // Only a header, with none of the 100 words it announces: matching compares digests and does
    // not parse the list.
    const QByteArray bytes = "#wyvra-words 1 de 100\n";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    EXPECT_FALSE(WordListFiles::matchesInstalled(bytes, u"de"_s)) << "no records";

    // Data that is not JSON counts as no record, rather than as an error the caller has to handle.
    suite().setData(u"wyvra_wordlists"_s, "not json");
    EXPECT_FALSE(WordListFiles::matchesInstalled(bytes, u"de"_s));

    // toHex() gives lower-case digits, so the digest is raised to upper case here to show that the
    // comparison ignores case.
    suite().setData(u"wyvra_wordlists"_s, (u"{\"de\":{\"version\":3,\"sha256\":\"%1\"}}"_s).arg(digest.toUpper()).toUtf8());
    EXPECT_TRUE(WordListFiles::matchesInstalled(bytes, u"de"_s)) << "an upper-case digest still matches";
    // One extra byte changes the digest, so the record no longer describes these bytes.
    EXPECT_FALSE(WordListFiles::matchesInstalled(bytes + "x", u"de"_s));
    EXPECT_FALSE(WordListFiles::matchesInstalled(bytes, u"nl"_s)) << "a record for another code never matches";
}

TEST_F(WordListFilesTest, WithoutAContainerThereIsNoFolder)
{
    // With no container both calls give an empty optional and no substitute path, so callers have
    // to test the result before use.
    withoutContainer();
    EXPECT_FALSE(WordListFiles::directory());
    EXPECT_FALSE(WordListFiles::fileURL(u"de"_s));
}

} // namespace
} // namespace wyvra
