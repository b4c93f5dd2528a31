/*
 * Checks the shortcut rules on lists and strings in memory, without the file. Validation,
 * sanitising, the search for the trailing word, the lookup table, the preview, the inserted text,
 * the error messages and the JSON form are each tested apart, mostly by tables of named cases. Two
 * ideas run through them: lengths are counted in characters as a reader sees them, not in UTF-16
 * units, and shortcuts are compared without regard to case or to the way an accent is encoded.
 */
#include "Wyvra/appgroup/TextShortcuts.h"

#include "platform/json/Json.h"
#include "tests/Wyvra/appgroup/TextShortcutEntries.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::TextShortcut;
using WyvraDataService::TextShortcutError;
namespace TextShortcuts = WyvraDataService::TextShortcuts;
using testing::entry;
using testing::numbered;

// These three tell a count of characters from a count of units or code points: 32 family emoji are
// 256 units and 160 code points, yet they fit a limit of 32.
const QString grinning = u"\U0001F600"_s;                                   // two UTF-16 units, one character
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;     // one character of eight units
const QString accentedE = u"e\u0301"_s;                                     // e + combining acute: one character

QString times(const QString& piece, int count)
{
    return piece.repeated(count);
}

// One call of validate and its result; an expected value of nullopt means that the pair is
// accepted.
struct ValidateCase {
    const char* name;
    QString shortcut;
    QString phrase;
    std::optional<TextShortcutError> expected;
};

TEST(TextShortcutsTest, ValidateChecksShortcutThenPhraseInOrder)
{
    // Several cases break two rules at once to pin down which error is reported: empty, then
    // spaces, then length of the shortcut, and only then the phrase. Limits are tested on both
    // sides, 32 and 33 or 1000 and 1001. The phrase is measured with its outer spaces, so 1 + 999
    // + 1 is too long.
    const ValidateCase cases[] = {
        {"empty shortcut wins over empty phrase", u""_s, u""_s, TextShortcutError::emptyShortcut},
        {"spaces only", u"   "_s, u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"inner space", u"a b"_s, u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"tab", u"a\tb"_s, u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"line break", u"ab\n"_s, u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"no-break space", u"a\u00A0b"_s, u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"ideographic space", u"a\u3000b"_s, u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"line separator", u"a\u2028b"_s, u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"spaces win over length", times(u"a"_s, 40) + u' ', u"phrase"_s, TextShortcutError::shortcutHasSpaces},
        {"32 letters", times(u"a"_s, 32), u"phrase"_s, std::nullopt},
        {"33 letters", times(u"a"_s, 33), u"phrase"_s, TextShortcutError::shortcutTooLong},
        {"32 emoji", times(grinning, 32), u"phrase"_s, std::nullopt},
        {"33 emoji", times(grinning, 33), u"phrase"_s, TextShortcutError::shortcutTooLong},
        {"32 family emoji", times(family, 32), u"phrase"_s, std::nullopt},
        {"32 accented letters", times(accentedE, 32), u"phrase"_s, std::nullopt},
        {"too long wins over empty phrase", times(u"a"_s, 33), u""_s, TextShortcutError::shortcutTooLong},
        {"blank phrase", u"brb"_s, u" \n\t\r\n "_s, TextShortcutError::emptyPhrase},
        {"empty phrase", u"brb"_s, u""_s, TextShortcutError::emptyPhrase},
        {"1000 characters", u"brb"_s, times(u"x"_s, 1000), std::nullopt},
        {"1000 emoji", u"brb"_s, times(grinning, 1000), std::nullopt},
        {"1001 with spaces at the ends", u"brb"_s, u' ' + times(u"x"_s, 999) + u' ', TextShortcutError::phraseTooLong},
        {"1001 characters", u"brb"_s, times(u"x"_s, 1001), TextShortcutError::phraseTooLong},
        {"valid pair", u"brb"_s, u"be right back"_s, std::nullopt},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty list and the absent id keep the duplicate and limit rules out of these cases.
        EXPECT_EQ(TextShortcuts::validate(c.shortcut, c.phrase, {}, std::nullopt), c.expected);
    }
}

TEST(TextShortcutsTest, DuplicatesAreFoundWithoutCaseExceptTheEntryBeingEdited)
{
    const TextShortcut stored = entry(u"brb"_s);
    const TextShortcut other = entry(u"omw"_s);
    // The matching entry comes second, so the search has to go past the first.
    const QList<TextShortcut> existing{other, stored};

    EXPECT_EQ(TextShortcuts::validate(u"BRB"_s, u"x"_s, existing, std::nullopt), TextShortcutError::duplicate);
    // Passing an id marks an edit, and the entry with that id is skipped in the comparison.
    EXPECT_EQ(TextShortcuts::validate(u"BRB"_s, u"x"_s, existing, stored.id), std::nullopt);
    // The exemption covers just the edited entry: renaming omw to Brb still collides with the
    // stored brb.
    EXPECT_EQ(TextShortcuts::validate(u"Brb"_s, u"x"_s, existing, other.id), TextShortcutError::duplicate);
    // Whole shortcuts are compared, so a longer one that merely begins with brb is free.
    EXPECT_EQ(TextShortcuts::validate(u"brbx"_s, u"x"_s, existing, std::nullopt), std::nullopt);

    // Canonically equal spellings are the same shortcut.
    const QList<TextShortcut> cafe{entry(u"caf\u00E9"_s)};
    // The stored form has a single code point for the accented letter, the new one a plain E
    // followed by a combining accent. Folding the case alone would leave them different.
    EXPECT_EQ(TextShortcuts::validate(u"CAFE\u0301"_s, u"x"_s, cafe, std::nullopt), TextShortcutError::duplicate);
}

TEST(TextShortcutsTest, TheLimitRefusesAddingButNeverEditing)
{
    const QList<TextShortcut> full = numbered(200);
    EXPECT_EQ(TextShortcuts::validate(u"new"_s, u"x"_s, full, std::nullopt), TextShortcutError::limitReached);
    // An edit does not make the list longer, so a full list is no obstacle.
    EXPECT_EQ(TextShortcuts::validate(u"renamed"_s, u"x"_s, full, full[10].id), std::nullopt);
    // S3 matches the stored s3 without case, and the list is full as well, so both rules apply at
    // once.
    EXPECT_EQ(TextShortcuts::validate(u"S3"_s, u"x"_s, full, std::nullopt), TextShortcutError::duplicate)
        << "a duplicate is reported before the limit";
    // With 199 stored there is room for exactly one more.
    EXPECT_EQ(TextShortcuts::validate(u"new"_s, u"x"_s, numbered(199), std::nullopt), std::nullopt);
}

TEST(TextShortcutsTest, SanitizedKeepsTheFirst200ValidEntriesWithDistinctShortcuts)
{
    const QList<TextShortcut> many = numbered(250);
    const QList<TextShortcut> kept = TextShortcuts::sanitized(many);
    ASSERT_EQ(kept.size(), 200);
    EXPECT_EQ(kept, many.mid(0, 200));

    const TextShortcut first = entry(u"Brb"_s, u"first"_s);
    // Apart from the one good entry, each breaks a different rule: empty shortcut, repeated
    // shortcut, blank phrase, space in the shortcut, 33 letters.
    const QList<TextShortcut> mixed{entry(u""_s), first, entry(u"brb"_s, u"second"_s), entry(u"ok"_s, u"  "_s),
                                    entry(u"a b"_s), entry(times(u"a"_s, 33))};
    // Of two equal shortcuts the earlier entry wins, with its own id and phrase.
    EXPECT_EQ(TextShortcuts::sanitized(mixed), QList<TextShortcut>{first});

    // Dropped entries do not count towards the limit.
    QList<TextShortcut> withInvalid{entry(u""_s), entry(u"x y"_s)};
    withInvalid += numbered(200);
    // The list holds 2 invalid and 200 valid entries. Cutting to 200 before dropping the invalid
    // ones would end at s197 and lose the last two.
    EXPECT_EQ(TextShortcuts::sanitized(withInvalid), withInvalid.mid(2));
}

TEST(TextShortcutsTest, TrailingTokenIsTheLastWordOfAtMost32Characters)
{
    // A last word that is too long gives no token at all, not its last 32 characters, and a text
    // ending in white space has no trailing word. The long cases matter because only the end of
    // the text is looked at first: 30 characters of 21 units are 630 units and must still come
    // back whole, while 33 of them are refused for their number of characters.
    const struct {
        const char* name;
        QString text;
        std::optional<QString> expected;
    } cases[] = {
        {"word after a space", u"see you brb"_s, u"brb"_s},
        {"whole text", u"brb"_s, u"brb"_s},
        {"after a tab", u"ok\tbrb"_s, u"brb"_s},
        {"after a line break", u"ok\r\nbrb"_s, u"brb"_s},
        {"after a no-break space", u"ok\u00A0brb"_s, u"brb"_s},
        {"ends in a space", u"see you "_s, std::nullopt},
        {"ends in a line break", u"see you\n"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"32 characters", u"x "_s + times(u"a"_s, 32), times(u"a"_s, 32)},
        {"33 characters", u"x "_s + times(u"a"_s, 33), std::nullopt},
        {"33 characters, no space", times(u"a"_s, 33), std::nullopt},
        {"emoji", u"hi "_s + grinning + family, grinning + family},
        {"32 emoji", u"hi "_s + times(grinning, 32), times(grinning, 32)},
        {"33 emoji", u"hi "_s + times(grinning, 33), std::nullopt},
        {"accents", u"so "_s + times(accentedE, 3), times(accentedE, 3)},
        {"after a long text", times(u"lorem ipsum "_s, 2000) + u"brb"_s, u"brb"_s},
        {"long text without spaces", times(u"a"_s, 5000), std::nullopt},
        // 30 characters of 21 units each: longer than the part of the text looked at first.
        {"long characters", u"x "_s + times(u"a"_s + times(u"\u0301"_s, 20), 30), times(u"a"_s + times(u"\u0301"_s, 20), 30)},
        {"33 long characters", u"x "_s + times(u"a"_s + times(u"\u0301"_s, 20), 33), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextShortcuts::trailingToken(c.text), c.expected);
    }
}

TEST(TextShortcutsTest, MatchFindsTheTrailingWordWithoutCase)
{
    const TextShortcut brb = entry(u"brb"_s, u"be right back"_s);
    // The table is built from the sanitised list, so the repeated and the empty shortcut do not
    // get in and one entry is left.
    const auto table = TextShortcuts::lookupTable({brb, entry(u"BRB"_s, u"dropped duplicate"_s), entry(u""_s)});
    ASSERT_EQ(table.size(), 1);
    // The key is the case-folded shortcut; a lookup has to fold the typed word in the same way.
    EXPECT_EQ(table.value(u"brb"_s), brb);

    // The trailing word BRB is taken from the text, folded to brb and then looked up. The result
    // is the stored entry with its own spelling.
    EXPECT_EQ(TextShortcuts::match(u"ok BRB"_s, table), brb);
    EXPECT_EQ(TextShortcuts::match(u"brb"_s, table), brb);
    // The word has to match as a whole; a stored shortcut at its beginning is not enough.
    EXPECT_EQ(TextShortcuts::match(u"ok brbx"_s, table), std::nullopt);
    // Once a space follows, there is no trailing word and so nothing to expand.
    EXPECT_EQ(TextShortcuts::match(u"ok brb "_s, table), std::nullopt);
    EXPECT_EQ(TextShortcuts::match(u""_s, table), std::nullopt);
    EXPECT_EQ(TextShortcuts::match(u"brb"_s, {}), std::nullopt);

    const TextShortcut cafe = entry(u"caf\u00E9"_s);
    // The entry and the typed word encode the accent differently, so both the keys and the lookup
    // need the same normal form.
    EXPECT_EQ(TextShortcuts::match(u"at CAFE\u0301"_s, TextShortcuts::lookupTable({cafe})), cafe);
}

TEST(TextShortcutsTest, PreviewIsOneLineOfAtMost24Characters)
{
    // White space is joined and trimmed before the length is measured. In the case of 24 after
    // joining, five times "abc " and then "abcd" give 5 * 4 + 4 = 24 characters, so nothing is cut
    // although the raw phrase has 35. Longer text keeps 23 characters and the ellipsis takes the
    // 24th place, so 25 letters lose two.
    const struct {
        const char* name;
        QString phrase;
        QString expected;
    } cases[] = {
        {"white space runs", u"  Dear\n\n  Sir,\t\tthanks \r\n"_s, u"Dear Sir, thanks"_s},
        {"30 characters", times(u"a"_s, 30), times(u"a"_s, 23) + u"\u2026"_s},
        {"25 characters", times(u"a"_s, 25), times(u"a"_s, 23) + u"\u2026"_s},
        {"24 characters", times(u"a"_s, 24), times(u"a"_s, 24)},
        {"24 after joining", u"\n"_s + times(u"abc  \n"_s, 5) + u"abcd"_s, u"abc abc abc abc abc abcd"_s},
        {"30 emoji", times(grinning, 30), times(grinning, 23) + u"\u2026"_s},
        {"24 emoji", times(family, 24), times(family, 24)},
        {"blank", u" \n "_s, u""_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextShortcuts::preview(c.phrase), c.expected);
    }
}

TEST(TextShortcutsTest, InsertionTextJoinsLinesOnlyForSingleLineTargets)
{
    // Has spaces and tabs around the lines and empty lines at the end, to show that each line is
    // trimmed, blank ones are dropped and the rest are joined by one space.
    const QString twoLines = u"  Best regards, \n\t Ann Lee \t\n\n\n"_s;
    EXPECT_EQ(TextShortcuts::insertionText(twoLines, false), u"Best regards, Ann Lee"_s);
    // With true as second argument the phrase passes through untouched, outer spaces and final
    // line breaks included.
    EXPECT_EQ(TextShortcuts::insertionText(twoLines, true), twoLines);
    // Trimming belongs to the joining of lines. Without a line break the phrase keeps its outer
    // spaces even for a single-line target.
    EXPECT_EQ(TextShortcuts::insertionText(u"  no breaks  "_s, false), u"  no breaks  "_s);

    // Different break characters have to give the same result, and CR LF counts as one break. Only
    // the ends of each line are trimmed, so the double space in "a  b" survives the joining.
    const struct {
        const char* name;
        QString phrase;
        QString expected;
    } breaks[] = {
        {"CR LF", u"a\r\nb"_s, u"a b"_s},
        {"CR", u"a\rb"_s, u"a b"_s},
        {"next line", u"a\u0085b"_s, u"a b"_s},
        {"line separator", u"a\u2028b"_s, u"a b"_s},
        {"paragraph separator", u"a\u2029b"_s, u"a b"_s},
        {"form feed", u"a\u000Cb"_s, u"a b"_s},
        {"blank line dropped", u"a\n \t \nb"_s, u"a b"_s},
        {"no-break spaces trimmed", u"\u00A0a\u00A0\nb"_s, u"a b"_s},
        {"inner spaces kept", u"a  b\nc"_s, u"a  b c"_s},
    };
    for (const auto& c : breaks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextShortcuts::insertionText(c.phrase, false), c.expected);
    }
}

TEST(TextShortcutsTest, ErrorMessages)
{
    // The texts repeat the limits 32, 1000 and 200 that the tests above check by behaviour, so
    // changing a limit means changing its message too.
    const struct {
        TextShortcutError error;
        QString text;
    } cases[] = {
        {TextShortcutError::emptyShortcut, u"Type a shortcut."_s},
        {TextShortcutError::shortcutHasSpaces, u"A shortcut can't contain spaces."_s},
        {TextShortcutError::shortcutTooLong, u"Keep the shortcut to 32 characters."_s},
        {TextShortcutError::emptyPhrase, u"Type the phrase it should become."_s},
        {TextShortcutError::phraseTooLong, u"Keep the phrase to 1000 characters."_s},
        {TextShortcutError::duplicate, u"You already have this shortcut."_s},
        {TextShortcutError::limitReached, u"You can save up to 200 shortcuts."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WyvraDataService::message(c.error), c.text);
}

TEST(TextShortcutsTest, JsonForm)
{
    const TextShortcut shortcut{QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s), u"brb"_s, u"be right back"_s};
    // The bytes fix the order of the keys and the upper-case id. The id is given in lower case
    // above, so encoding has to convert it.
    const QByteArray bytes = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","shortcut":"brb","phrase":"be right back"})";
    EXPECT_EQ(json::encode(shortcut), bytes);
    // Decoding the upper-case id gives an equal QUuid, as case is not part of its value.
    EXPECT_EQ(json::decode<TextShortcut>(bytes).toOptional(), shortcut);
    EXPECT_EQ(json::decode<TextShortcut>(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","shortcut":"brb","phrase":"x","extra":1})")
                  .toOptional()
                  .value()
                  .phrase,
              u"x"_s)
        << "unknown keys are ignored";
    // A missing phrase makes decoding fail instead of yielding an empty one.
    EXPECT_FALSE(json::decode<TextShortcut>(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","shortcut":"brb"})"));
}

} // namespace
} // namespace wyvra
