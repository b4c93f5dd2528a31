/*
 * Pins down the in-memory word list and the store that holds several of them. The list tests build
 * a list straight from words and check its packed keys, its sorted index and the completions drawn
 * from them. A word's position in the input is its rank, and the sorted index holds those
 * positions. The store tests add an app-group fixture: loadIfNeeded asks for a list, waitForLoads
 * waits, and only then is the result read.
 */
#include "Wyvra/keyboard/KeyboardWordList.h"

#include "Wyvra/keyboard/WordListText.h"
#include "tests/Wyvra/keyboard/KeyboardFixture.h"
#include "tests/support/WordListHost.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

KeyboardWordList latin(const QStringList& words, const QString& code = u"en"_s)
{
    return KeyboardWordList(code, KeyboardScript::latin, words);
}

TEST(KeyboardWordList, AnEmptyListHasOneOffsetAndNoCompletions)
{
    const auto list = latin({});
    EXPECT_EQ(list.count(), 0);
    // There is one offset more than there are words, so an empty list still holds the closing 0.
    EXPECT_EQ(list.keyStart(), std::vector<std::int32_t>{0});
    EXPECT_TRUE(list.completions(u"a"_s, 5).isEmpty());
}

TEST(KeyboardWordList, KeysArePackedAndSortedByBytesThenRank)
{
    // Ranks follow the input: résumé 0, b 1, resume 2, Ab 3, a 4. Folding drops accents and case,
    // so ranks 0 and 2 share a six-byte key and only the rank separates them.
    const auto list = latin({u"résumé"_s, u"b"_s, u"resume"_s, u"Ab"_s, u"a"_s});
    // Keys: resume, b, resume, ab, a.
    EXPECT_EQ(list.keyStart(), (std::vector<std::int32_t>{0, 6, 7, 13, 15, 16}));
    EXPECT_EQ(list.sorted(), (std::vector<std::int32_t>{4, 3, 1, 0, 2})) << "a < ab < b < resume(0) < resume(2)";
    // The first argument is a rank, not a place in the sorted order: 3 is "ab" and 4 is "a". Zero
    // means that the key starts with the prefix, so the empty prefix below matches too.
    EXPECT_EQ(list.comparePrefix(3, "a"), 0);
    EXPECT_EQ(list.comparePrefix(4, "ab"), -1) << "the key ends first";
    EXPECT_EQ(list.comparePrefix(1, "a"), 1);
    EXPECT_EQ(list.comparePrefix(1, ""), 0);
}

TEST(KeyboardWordList, UnsignedBytesOrderNonAsciiAfterAscii)
{
    // ß starts with byte 0xC3 in UTF-8, which is negative as a signed char and would then sort
    // before 'z'.
    const auto list = latin({u"ßa"_s, u"za"_s});
    EXPECT_EQ(list.sorted(), (std::vector<std::int32_t>{1, 0})) << "0xC3 sorts after 'z'";
    EXPECT_EQ(list.completions(u"ß"_s, 3), QStringList{u"ßa"_s});
}

// Keys are sorted by their first eight bytes before whole keys are compared: keys that share those
// bytes, end within them, are prefixes of each other or repeat must still come in byte order, then
// rank.
TEST(KeyboardWordList, TheOrderIsThatOfWholeKeysWhateverTheirFirstEightBytes)
{
    // Folding creates the hard cases: ranks 0 and 4 get the same key, as do 2 and 17, while
    // "abcdefgé" becomes the eight bytes "abcdefge". The two z words differ only in their twelfth
    // byte.
    const QStringList words{u"abcdefghij"_s, u"abcdefghi"_s, u"abcdefgh"_s, u"abcdefg"_s, u"ABCDEFGHIJ"_s,
                            u"abcdefghz"_s, u"abcdefghé"_s, u"abcdefgé"_s, u"été"_s, u"ete"_s,
                            u"a"_s, u"b"_s, u"abcdefghiJ"_s, u"zzzzzzzzzzzz"_s, u"zzzzzzzzzzzy"_s, u"ßa"_s,
                            u"za"_s, u"abcdefgh"_s};
    const auto list = latin(words);
    std::vector<std::pair<std::string, std::int32_t>> keys;
    for (std::int32_t i = 0; i < list.count(); ++i) {
        // Key i runs from its offset up to the next one; the closing offset makes i + 1 valid for
        // the last word as well.
        const auto start = list.keyBytes().begin() + list.keyStart()[size_t(i)];
        keys.emplace_back(std::string(start, list.keyBytes().begin() + list.keyStart()[size_t(i) + 1]), i);
    }
    // Pairs compare by key and then by index, which gives the rank order for equal keys.
    std::sort(keys.begin(), keys.end()); // std::string orders its bytes as unsigned
    std::vector<std::int32_t> expected;
    for (const auto& key : keys)
        expected.push_back(key.second);
    EXPECT_EQ(list.sorted(), expected);
}

struct CompletionCase {
    const char* name;
    QStringList words;
    QString code;
    KeyboardScript script;
    QString typed;
    int limit;
    QStringList expected;
};

TEST(KeyboardWordList, CompletionsPreferLiteralMatchesThenRank)
{
    // In the French case "résu" folds to "resu" and matches all three words; the one that has the
    // accent as typed comes first and the others keep their rank. Marks alone fold to nothing and
    // must give no words, although an empty prefix compares equal to every key.
    const CompletionCase cases[] = {
        {"equal keys keep file order", {u"resume"_s, u"résumé"_s}, u"en"_s, KeyboardScript::latin, u"resu"_s, 5,
         {u"resume"_s, u"résumé"_s}},
        {"an accent typed puts the literal match first", {u"result"_s, u"resume"_s, u"résumé"_s}, u"fr"_s,
         KeyboardScript::latin, u"résu"_s, 5, {u"résumé"_s, u"result"_s, u"resume"_s}},
        {"the typed word itself is never offered", {u"The"_s, u"there"_s, u"the"_s}, u"en"_s, KeyboardScript::latin,
         u"the"_s, 5, {u"there"_s}},
        {"a prefix of marks only", {u"cafe"_s}, u"en"_s, KeyboardScript::latin, u"\u0301"_s, 5, {}},
        {"limit 0", {u"cafe"_s}, u"en"_s, KeyboardScript::latin, u"c"_s, 0, {}},
        {"limit cuts", {u"ca"_s, u"cb"_s, u"cc"_s}, u"en"_s, KeyboardScript::latin, u"c"_s, 2, {u"ca"_s, u"cb"_s}},
        {"Turkish capital I is dotless", {u"istanbul"_s, u"ırmak"_s}, u"tr"_s, KeyboardScript::latin, u"I"_s, 5,
         {u"ırmak"_s}},
        {"Turkish capital İ is dotted", {u"istanbul"_s, u"ırmak"_s}, u"tr"_s, KeyboardScript::latin, u"İ"_s, 5,
         {u"istanbul"_s}},
        {"Cyrillic without the breve", {u"йогурт"_s, u"иволга"_s}, u"ru"_s, KeyboardScript::cyrillic, u"и"_s, 5,
         {u"йогурт"_s, u"иволга"_s}},
        {"Devanagari keeps its vowel signs", {u"किताब"_s, u"कमल"_s}, u"hi"_s, KeyboardScript::devanagari, u"कि"_s, 5,
         {u"किताब"_s}},
    };
    for (const auto& c : cases) {
        const KeyboardWordList list(c.code, c.script, c.words);
        EXPECT_EQ(list.completions(c.typed, c.limit), c.expected) << c.name;
    }
}

TEST(KeyboardWordList, OnlyTheFortyBestRankedMatchesCanAppear)
{
    QStringList words;
    // The suffix counts down, from "prech" at rank 0 to "preaa" at rank 59, so rank order is the
    // reverse of byte order. Taking the first forty in byte order would return ranks 59 to 20 and
    // fail.
    for (int i = 0; i < 60; ++i)
        words.append(u"pre"_s + QChar(u'a' + (59 - i) / 26) + QChar(u'a' + (59 - i) % 26));
    const auto list = latin(words);
    // The limit of 100 exceeds the 60 matches, so only the list's own cap can bring the result
    // down to 40.
    const QStringList found = list.completions(u"pre"_s, 100);
    EXPECT_EQ(found, words.mid(0, 40));
}

class KeyboardWordListStoreTest : public testing::KeyboardFixture {};

TEST_F(KeyboardWordListStoreTest, LoadsOnlyAnInstalledFileThatMatchesItsRecord)
{
    const QByteArray bytes = testing::WordListHost::listText(u"nl"_s, 120, u"woord"_s);
    createFile(u"langdata/nl.txt"_s, bytes);
    KeyboardWordListStore store;
    store.loadIfNeeded(u"nl"_s, KeyboardScript::latin);
    store.waitForLoads();
    EXPECT_EQ(store.list(u"nl"_s), nullptr) << "no installed record";

    // The record must carry the SHA-256 of the very bytes on disk. The same store then loads the
    // file, so the earlier refusal does not stick.
    suite().setData(u"wyvra_wordlists"_s,
                    (u"{\"nl\":{\"version\":1,\"sha256\":\"%1\"}}"_s).arg(WordListFiles::sha256Hex(bytes)).toUtf8());
    store.loadIfNeeded(u"nl"_s, KeyboardScript::latin);
    store.waitForLoads();
    const auto list = store.list(u"nl"_s);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 120);
    EXPECT_TRUE(store.loadedAt(u"nl"_s).isValid());
}

TEST_F(KeyboardWordListStoreTest, KeepsTheMostRecentlyUsedLists)
{
    KeyboardWordListStore store;
    // The store keeps three lists, so the fourth insert pushes out "a1".
    for (const QString& code : {u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s})
        store.insert(std::make_shared<const KeyboardWordList>(code, KeyboardScript::latin, QStringList{u"x"_s}));
    EXPECT_EQ(store.list(u"a1"_s), nullptr);
    // This lookup counts as a use and moves "a2" ahead of "a3"; without it the next insert would
    // drop "a2" instead.
    EXPECT_NE(store.list(u"a2"_s), nullptr);
    store.insert(std::make_shared<const KeyboardWordList>(u"a5"_s, KeyboardScript::latin, QStringList{u"x"_s}));
    EXPECT_NE(store.list(u"a2"_s), nullptr) << "used just before";
    EXPECT_EQ(store.list(u"a3"_s), nullptr);
}

} // namespace
} // namespace wyvra
