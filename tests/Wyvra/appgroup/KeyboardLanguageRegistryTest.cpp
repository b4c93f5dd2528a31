/*
 * Checks the keyboard language registry against its tab-separated table, then the rules its
 * columns obey, lookup by code, the script and digit-set names, and the picker's search for Indic
 * scripts. The first test compares the registry with the table cell by cell, so its expectations
 * move with the table. The later tests spell their expectations out here, so a mistaken edit to
 * the table can still fail them. No test depends on another having run.
 */
#include "Wyvra/appgroup/KeyboardLanguagePicker.h"
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include "tests/support/KeyboardTables.h"
#include "WyvraTestPaths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Script = KeyboardScript;
using Status = KeyboardLanguageStatus;

// The language table as the product defines it, one tab-separated row a line.
std::vector<QStringList> tableRows()
{
    std::vector<QStringList> rows;
    // Empty cells are kept when a row is split; dropping them would shift the columns after them,
    // and the digits column, for one, may be empty.
    for (const QString& line : test::tableLines(QStringLiteral(WYVRA_TEST_ROOT "/Wyvra/appgroup/data/keyboard-languages.tsv")))
        rows.push_back(line.split(u'\t'));
    return rows;
}

TEST(KeyboardLanguageRegistryTest, TheTableHoldsEveryRowInItsOrder)
{
    const auto rows = tableRows();
    const auto& languages = KeyboardLanguageRegistry::languages();
    // Both sizes are asserted before the loop because rows is indexed by position in languages.
    // Adding a language means changing these counts and the one in the lookup test. Row i must
    // match entry i, so the order is checked as well.
    ASSERT_EQ(rows.size(), 79u);
    ASSERT_EQ(languages.size(), 79);
    for (qsizetype i = 0; i < languages.size(); ++i) {
        const QStringList& row = rows[size_t(i)];
        const KeyboardLanguageSpec& spec = languages[i];
        SCOPED_TRACE(row.join(u' ').toStdString());
        ASSERT_EQ(row.size(), 10);
        EXPECT_EQ(spec.code, row[0]);
        EXPECT_EQ(spec.englishName, row[1]);
        EXPECT_EQ(spec.nativeName, row[2]);
        EXPECT_EQ(test::scriptCaseName(spec.script), row[3]);
        EXPECT_EQ(spec.layoutID, row[4]);
        EXPECT_EQ(spec.keyLabel, row[5]);
        // An empty cell means the language has no native digits. Otherwise the cell holds the id
        // of a digit set, such as "deva", and the language must carry that set's digits.
        if (row[6].isEmpty())
            EXPECT_FALSE(spec.nativeDigits);
        else
            EXPECT_EQ(spec.nativeDigits, KeyboardLanguageRegistry::nativeDigitSets().value(row[6]));
        EXPECT_EQ(spec.wordList, row[7]);
        // This column gives the number of wake words, not the words, so a changed word with the
        // same count passes here.
        EXPECT_EQ(spec.wakeWords.size(), row[8].toInt());
        // Empty parts are skipped so that an empty cell yields an empty list, not a list with one
        // empty string.
        EXPECT_EQ(spec.regions, row[9].split(u' ', Qt::SkipEmptyParts));
    }
}

TEST(KeyboardLanguageRegistryTest, ColumnsFollowTheirRulesOverTheWholeTable)
{
    const QSet<QString> rightToLeft = {u"he"_s, u"ar"_s, u"fa"_s, u"ur"_s};
    const QSet<QString> withoutSpaces = {u"th"_s, u"lo"_s, u"km"_s};
    for (const KeyboardLanguageSpec& spec : KeyboardLanguageRegistry::languages()) {
        SCOPED_TRACE(spec.code.toStdString());
        // Comparing two booleans checks both directions: a language in the set must be
        // right-to-left, and one outside it must not be.
        EXPECT_EQ(spec.direction == KeyboardTextDirection::rtl, rightToLeft.contains(spec.code));
        EXPECT_EQ(spec.hasCase, spec.script == Script::latin || spec.script == Script::cyrillic || spec.script == Script::greek);
        EXPECT_EQ(spec.usesSpaces, !withoutSpaces.contains(spec.code));
        // The script is looked at first and the code after it: "hi" gets indic-translit by its
        // script, "ko" and "vi" get hangul and telex by their codes, and "en" ends at none.
        const QString engine = KeyboardLanguageRegistry::isIndicScript(spec.script) ? u"indic-translit"_s
            : spec.code == u"ko"_s                                                     ? u"hangul"_s
            : spec.code == u"vi"_s                                                     ? u"telex"_s
                                                                                       : u"none"_s;
        EXPECT_EQ(spec.engine, engine);
        EXPECT_EQ(spec.autocorrect, spec.code == u"en"_s ? KeyboardAutocorrectPolicy::on : KeyboardAutocorrectPolicy::never);
        // Just English and Hindi are released. Giving another language a different status has to
        // be matched here and, if it becomes visible by default, in the derived views below.
        EXPECT_EQ(spec.status, spec.code == u"en"_s || spec.code == u"hi"_s ? Status::ga : Status::hidden);
        // Languages in Latin script have no wake words and the others have at least one, so "sr"
        // has some while "sr-Latn" has none.
        EXPECT_EQ(spec.wakeWords.isEmpty(), spec.script == Script::latin);
        EXPECT_LE(spec.wakeWords.size(), 3);
        EXPECT_FALSE(spec.keyLabel.isEmpty());
        // The size counts UTF-16 units, not visible characters, so a combining vowel sign in a
        // label uses up one of the three.
        EXPECT_LE(spec.keyLabel.size(), 3);
    }
}

TEST(KeyboardLanguageRegistryTest, LooksLanguagesUpByTheirExactCode)
{
    struct Case {
        QString code;
        std::optional<QString> englishName;
    };
    // Codes are taken as they stand: " en" is not trimmed, "en-US" is not cut back to "en", and
    // "sr-latn" fails on the case of one letter.
    const std::vector<Case> cases = {
        {u"en"_s, u"English"_s},
        {u"hi"_s, u"Hindi"_s},
        {u"sr"_s, u"Serbian"_s},
        {u"sr-Latn"_s, u"Serbian (Latin)"_s},
        {u"fil"_s, u"Filipino"_s},
        {u"sr-latn"_s, std::nullopt},
        {u"EN"_s, std::nullopt},
        {u"en-US"_s, std::nullopt},
        {u" en"_s, std::nullopt},
        {u"tl"_s, std::nullopt}, // another code for Filipino; mapping such codes is the picker's business
        {u"zz"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    // As many keys as there are languages means no code occurs twice, since duplicates would
    // collapse into one key.
    EXPECT_EQ(KeyboardLanguageRegistry::byCode().size(), 79);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        const auto language = KeyboardLanguageRegistry::language(c.code);
        EXPECT_EQ(language ? std::optional(language->englishName) : std::nullopt, c.englishName);
    }
    const auto serbian = KeyboardLanguageRegistry::language(u"sr"_s);
    const auto serbianLatin = KeyboardLanguageRegistry::language(u"sr-Latn"_s);
    ASSERT_TRUE(serbian && serbianLatin);
    EXPECT_EQ(serbian->script, Script::cyrillic);
    EXPECT_EQ(serbianLatin->script, Script::latin);
    // The two Serbian entries differ in script, so they also need different layouts, and different
    // key labels to tell them apart.
    EXPECT_NE(serbian->layoutID, serbianLatin->layoutID);
    EXPECT_NE(serbian->keyLabel, serbianLatin->keyLabel);
}

TEST(KeyboardLanguageRegistryTest, DerivedViews)
{
    EXPECT_EQ(KeyboardLanguageRegistry::defaultLanguage().code, u"en"_s);
    EXPECT_EQ(KeyboardLanguageRegistry::defaultVisibleCodes(), (QStringList{u"en"_s, u"hi"_s}));
    const auto& dravidian = KeyboardLanguageRegistry::dravidianCodes();
    EXPECT_EQ(dravidian, (QSet<QString>{u"ta"_s, u"te"_s, u"kn"_s, u"ml"_s}));
    // Sinhala is not counted among these languages, and membership goes by the exact code, so
    // "ta-IN" is not found either.
    EXPECT_FALSE(dravidian.contains(u"si"_s));
    EXPECT_FALSE(dravidian.contains(u"ta-IN"_s));

    int onQwerty = 0, onInscript = 0;
    for (const KeyboardLanguageSpec& spec : KeyboardLanguageRegistry::languages()) {
        // A true comparison adds one. The totals change as soon as a language moves to or from one
        // of these shared layouts.
        onQwerty += spec.layoutID == u"latin-qwerty"_s;
        onInscript += spec.layoutID == u"devanagari-inscript"_s;
    }
    EXPECT_EQ(onQwerty, 19);
    EXPECT_EQ(onInscript, 8);
    EXPECT_EQ(KeyboardLanguageRegistry::language(u"hr"_s)->layoutID, KeyboardLanguageRegistry::language(u"bs"_s)->layoutID);
    const auto sinhala = KeyboardLanguageRegistry::language(u"si"_s);
    EXPECT_FALSE(sinhala->nativeDigits);
    EXPECT_EQ(sinhala->engine, u"none"_s);
}

TEST(KeyboardScriptsTest, RawValuesRoundTripExactly)
{
    EXPECT_EQ(keyboardScript(u"Deva"), Script::devanagari);
    EXPECT_EQ(keyboardScript(u"Laoo"), Script::lao);
    // The raw value is the four-letter code in its exact spelling: other capitals, the script's
    // full name, the shortened "Lao" and an empty string give no script.
    for (QStringView raw : {u"deva", u"DEVA", u"Devanagari", u"Lao", u""})
        EXPECT_FALSE(keyboardScript(raw)) << raw.toString().toStdString();
    // Here the raw value and the enumerator are spelled differently, and the hyphenated form is
    // the one that is recognised.
    EXPECT_EQ(keyboardAutocorrectPolicy(u"off-by-default"), KeyboardAutocorrectPolicy::offByDefault);
    EXPECT_FALSE(keyboardAutocorrectPolicy(u"offByDefault"));
    EXPECT_EQ(keyboardLanguageStatus(u"ga"), Status::ga);
    EXPECT_FALSE(keyboardLanguageStatus(u"GA"));
    EXPECT_FALSE(keyboardLanguageStatus(u""));
    EXPECT_EQ(keyboardTextDirection(u"rtl"), KeyboardTextDirection::rtl);
    EXPECT_FALSE(keyboardTextDirection(u"RTL"));

    // Twenty scripts, declared in the order of their codes, each code round-tripping.
    QStringList codes;
    // Counts from zero up to thai, so the enumerators must be consecutive and thai the last. A
    // script added after it would need a new bound here.
    for (int i = 0; i <= int(Script::thai); ++i) {
        const auto script = Script(i);
        codes.append(isoCode(script));
        EXPECT_EQ(keyboardScript(rawValue(script)), script);
        // A script must hash like its raw value under the same seed, so its hash does not depend
        // on its position in the enumeration. The 7 is just a seed used on both sides.
        EXPECT_EQ(qHash(script, 7), qHash(rawValue(script), 7));
    }
    EXPECT_EQ(codes.size(), 20);
    QStringList sorted = codes;
    sorted.sort();
    EXPECT_EQ(codes, sorted);
    for (auto status : {Status::hidden, Status::beta, Status::ga})
        EXPECT_EQ(keyboardLanguageStatus(rawValue(status)), status);
    for (auto policy : {KeyboardAutocorrectPolicy::on, KeyboardAutocorrectPolicy::offByDefault, KeyboardAutocorrectPolicy::never})
        EXPECT_EQ(keyboardAutocorrectPolicy(rawValue(policy)), policy);
}

TEST(KeyboardScriptsTest, NativeDigitSetsAreTenConsecutiveDigits)
{
    // Each entry gives the code point of the digit zero, and the other nine follow from it: for
    // "deva", 0x0966 leads to 0x096F for nine.
    const std::vector<std::pair<QString, char32_t>> sets = {
        {u"deva"_s, 0x0966}, {u"arab"_s, 0x0660}, {u"arabext"_s, 0x06F0}, {u"beng"_s, 0x09E6}, {u"guru"_s, 0x0A66},
        {u"gujr"_s, 0x0AE6}, {u"orya"_s, 0x0B66}, {u"tamldec"_s, 0x0BE6}, {u"telu"_s, 0x0C66}, {u"knda"_s, 0x0CE6},
        {u"mlym"_s, 0x0D66}, {u"thai"_s, 0x0E50}, {u"laoo"_s, 0x0ED0}, {u"khmr"_s, 0x17E0},
    };
    const auto& digits = KeyboardLanguageRegistry::nativeDigitSets();
    EXPECT_EQ(digits.size(), 14);
    for (const auto& [id, zero] : sets) {
        SCOPED_TRACE(id.toStdString());
        // An unknown id yields an empty list, so the size assertion below also reports a missing
        // set, and it guards the indexing in the loop.
        const QStringList set = digits.value(id);
        ASSERT_EQ(set.size(), 10);
        for (int d = 0; d < 10; ++d)
            EXPECT_EQ(set[d].toUcs4(), QList<uint>{uint(zero + char32_t(d))});
    }
    EXPECT_FALSE(digits.contains(u"taml"_s));
    EXPECT_FALSE(digits.contains(u"sinh"_s));
    // Persian and Arabic digits look alike in part but are separate code points, starting at
    // 0x06F0 and 0x0660, so the two sets must not be swapped.
    EXPECT_EQ(KeyboardLanguageRegistry::language(u"fa"_s)->nativeDigits, digits.value(u"arabext"_s));
    EXPECT_EQ(KeyboardLanguageRegistry::language(u"ar"_s)->nativeDigits, digits.value(u"arab"_s));
}

TEST(KeyboardLanguagePickerTest, FindsALanguageWrittenInAnIndicScript)
{
    struct Case {
        QStringList codes;
        bool indic;
    };
    // One language in an Indic script is enough, wherever it stands in the list. "HI" is unknown
    // because of its capitals, so with "zz" it gives false, and adding "ml" turns the answer to
    // true.
    const std::vector<Case> cases = {
        {{}, false},
        {{u"en"_s}, false},
        {{u"en"_s, u"hi"_s}, true},
        // One language of each of the nine Indic scripts.
        {{u"mr"_s}, true},
        {{u"as"_s}, true},
        {{u"pa"_s}, true},
        {{u"gu"_s}, true},
        {{u"or"_s}, true},
        {{u"ta"_s}, true},
        {{u"te"_s}, true},
        {{u"kn"_s}, true},
        {{u"ml"_s}, true},
        // Spoken in India or nearby, but not in one of those scripts.
        {{u"ur"_s, u"si"_s, u"en"_s}, false},
        // Unknown codes are passed over, not taken as a reason to stop.
        {{u"zz"_s, u"HI"_s, u"ml"_s}, true},
        {{u"zz"_s, u"HI"_s}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.join(u',').toStdString());
        EXPECT_EQ(KeyboardLanguagePicker::hasIndicLanguage(c.codes), c.indic);
    }
}

} // namespace
} // namespace wyvra
