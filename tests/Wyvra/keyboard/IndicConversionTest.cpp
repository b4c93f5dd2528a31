/*
 * Checks how Devanagari text is turned into nine other Indic script variants, at two levels. The
 * lower level compares the registry's per-character tables with a tab-separated matrix and then
 * with a few fixed values. The upper level runs convertDevanagari on whole strings, where the
 * result of a letter can also depend on its neighbours and its place in the word. Tables are keyed
 * by script ("Beng/as" for the Assamese variant), while conversion takes a language code such as
 * "as".
 */
#include "Wyvra/keyboard/IndicConversion.h"

#include "WyvraTestPaths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Registry = KeyboardLanguageRegistry;

// Builds expected text from code point numbers, so that an assertion shows exactly which
// characters it wants, even where a font would draw two sequences alike. fromUcs4 yields one or
// two UTF-16 units as needed.
QString fromScalars(std::initializer_list<char32_t> scalars)
{
    QString text;
    for (char32_t c : scalars)
        text.append(QStringView(QChar::fromUcs4(c)));
    return text;
}

TEST(IndicConversionTablesTest, EveryTableMatchesTheDeviationMatrix)
{
    QFile file(QStringLiteral(WYVRA_TEST_ROOT "/Wyvra/keyboard/data/indic-conversion.tsv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The first header cell heads the code point column. Dropping it makes keys[k] line up with
    // cells[k + 1] in the rows below.
    const QStringList keys = lines.constFirst().split(u'\t').mid(1);
    // First code point of each target block. Bengali and Assamese share one block, so their
    // expected tables start out equal and differ only through the matrix.
    const QHash<QString, char32_t> blocks = {
        {u"Beng"_s, 0x0980}, {u"Beng/as"_s, 0x0980}, {u"Gujr"_s, 0x0A80}, {u"Guru"_s, 0x0A00}, {u"Knda"_s, 0x0C80},
        {u"Mlym"_s, 0x0D00}, {u"Orya"_s, 0x0B00}, {u"Taml"_s, 0x0B80}, {u"Telu"_s, 0x0C00},
    };
    ASSERT_EQ(keys.size(), 9);
    // Expected: the same offset in the target block unless the matrix says otherwise.
    QHash<QString, QHash<char32_t, QString>> expected;
    for (const QString& key : keys)
        for (char32_t offset = 0; offset < 0x80; ++offset)
            expected[key].insert(0x0900 + offset, fromScalars({blocks.value(key) + offset}));
    for (const QString& line : lines.mid(1)) {
        const QStringList cells = line.split(u'\t');
        ASSERT_EQ(cells.size(), 10) << line.toStdString();
        const char32_t codePoint = cells[0].toUInt(nullptr, 16);
        // A cell is "=" to keep the default, "none" for no output, or hex code points separated by
        // spaces. A cell "0995 09BC" would make one source character expand to two.
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const QString& cell = cells[k + 1];
            if (cell == u"="_s)
                continue;
            QString text;
            if (cell != u"none"_s)
                for (const QString& hex : cell.split(u' '))
                    text.append(QStringView(QChar::fromUcs4(hex.toUInt(nullptr, 16))));
            expected[keys[k]][codePoint] = text;
        }
    }
    const auto& tables = Registry::indicConversionTables();
    EXPECT_EQ(tables.size(), 9);
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(tables.contains(key));
        const auto& table = tables[key];
        EXPECT_EQ(table.size(), 128);
        // The "<missing>" fallback separates an absent entry from one that is present but empty; a
        // plain value() would give an empty string for both.
        for (auto it = expected[key].cbegin(); it != expected[key].cend(); ++it)
            EXPECT_EQ(table.value(it.key(), u"<missing>"_s), it.value()) << std::hex << uint(it.key());
        // The source range is U+0900 to U+097F, so U+0980 is the first code point past its end.
        EXPECT_FALSE(table.contains(0x0980));
        EXPECT_FALSE(table.contains(U'a'));
        // The danda is shared by these scripts. The offset default would move it, to U+09E4 for
        // Bengali, so each column of the matrix has to override that row.
        EXPECT_EQ(table.value(0x0964), u"।"_s);
    }
    // Fixed values that do not come from the matrix, so a wrong cell there cannot shift both sides
    // of the comparison unnoticed.
    EXPECT_EQ(tables[u"Beng"_s].value(0x0905), fromScalars({0x0985}));
    EXPECT_EQ(tables[u"Beng/as"_s].value(0x0930), fromScalars({0x09F0}));
    EXPECT_EQ(tables[u"Beng"_s].value(0x0930), fromScalars({0x09B0}));
    EXPECT_EQ(tables[u"Taml"_s].value(0x0917), fromScalars({0x0B95}));
    EXPECT_EQ(tables[u"Guru"_s].value(0x0950), fromScalars({0x0A74}));
    EXPECT_EQ(tables[u"Mlym"_s].value(0x0954), fromScalars({0x0D54}));
    // "none" is a present, empty entry.
    EXPECT_TRUE(tables[u"Taml"_s].contains(0x0900));
    EXPECT_TRUE(tables[u"Taml"_s].value(0x0900, u"x"_s).isEmpty());
    EXPECT_FALSE(tables.contains(u"Deva"_s));
    EXPECT_FALSE(tables.contains(u"Sinh"_s));
}

struct Conversion {
    const char* why;
    QString language;
    QString text;
    QString expected;
};

// Codes without a conversion return the Devanagari unchanged. For the others the result is more
// than a table lookup: in Tamil "अंत" the anusvara before a stop is spelt as the matching nasal
// with virama, giving "அந்த", while before "श" it becomes "ம்". The output is composed, so "e"
// with U+0301 comes back as "é", but the Bengali nukta letters stay as two code points because
// Unicode excludes them from composition.
TEST(IndicConversionTest, ConvertsDevanagariIntoEachScript)
{
    // Expected strings depend on code point order: the addak stands before the consonant it
    // doubles, so "क्क" gives "ੱਕ". Escapes are used for ya with nukta because the one- and
    // two-code-point spellings look the same but compare unequal.
    const std::vector<Conversion> cases = {
        {"Devanagari language", u"hi"_s, u"नमस्ते"_s, u"नमस्ते"_s},
        {"empty code", u""_s, u"नमस्ते"_s, u"नमस्ते"_s},
        {"unknown code", u"xx"_s, u"नमस्ते"_s, u"नमस्ते"_s},
        {"not an Indic target", u"si"_s, u"नमस्ते"_s, u"नमस्ते"_s},
        {"empty text", u"bn"_s, u""_s, u""_s},
        {"Latin passes", u"ta"_s, u"Hello 42!"_s, u"Hello 42!"_s},
        {"composed on the way out", u"gu"_s, u"e\u0301"_s, u"é"_s},
        {"digits", u"gu"_s, u"१२३"_s, u"૧૨૩"_s},
        {"mixed scripts", u"te"_s, u"ok नमस्ते ok"_s, u"ok నమస్తే ok"_s},
        {"vowel signs and virama", u"kn"_s, u"कन्नड"_s, u"ಕನ್ನಡ"_s},
        // Tamil: nasal pre-pass, folded stops, ṉa.
        {"Tamil anusvara before a stop", u"ta"_s, u"अंत"_s, u"அந்த"_s},
        {"Tamil na after the first", u"ta"_s, u"नमन"_s, u"நமன"_s},
        {"Tamil voiced stop", u"ta"_s, u"गद"_s, u"கத"_s},
        {"Tamil anusvara elsewhere", u"ta"_s, u"अंश"_s, u"அம்ஶ"_s},
        // Gurmukhi: addak, kept and dropped viramas, tippi and bindi.
        {"addak", u"pa"_s, u"क्क"_s, u"ੱਕ"_s},
        {"virama before ra", u"pa"_s, u"क्र"_s, u"ਕ੍ਰ"_s},
        {"virama dropped", u"pa"_s, u"क्त"_s, u"ਕਤ"_s},
        {"closing virama", u"pa"_s, u"क्"_s, u"ਕ"_s},
        {"tippi after a consonant", u"pa"_s, u"कं"_s, u"ਕੰ"_s},
        {"tippi after i", u"pa"_s, u"किं"_s, u"ਕਿੰ"_s},
        {"tippi after u", u"pa"_s, u"कुं"_s, u"ਕੁੰ"_s},
        {"tippi after uu", u"pa"_s, u"कूं"_s, u"ਕੂੰ"_s},
        {"tippi after a", u"pa"_s, u"अं"_s, u"ਅੰ"_s},
        {"bindi after aa", u"pa"_s, u"कां"_s, u"ਕਾਂ"_s},
        {"bindi after ii", u"pa"_s, u"कीं"_s, u"ਕੀਂ"_s},
        {"bindi after a long vowel letter", u"pa"_s, u"आं"_s, u"ਆਂ"_s},
        {"bindi at the start", u"pa"_s, u"ं"_s, u"ਂ"_s},
        // Malayalam: only a final cluster becomes a chillu.
        {"final chillu", u"ml"_s, u"कन्"_s, u"കൻ"_s},
        {"inner cluster stays", u"ml"_s, u"कन्क"_s, u"കന്ക"_s},
        // Bengali and Assamese.
        {"Bengali ya gains nukta", u"bn"_s, u"कय"_s, u"ক\u09AF\u09BC"_s},
        {"Bengali ya after virama", u"bn"_s, u"क्य"_s, u"ক্য"_s},
        {"Bengali ya at the start", u"bn"_s, u"यक"_s, u"যক"_s},
        {"Bengali nukta letter stays decomposed", u"bn"_s, u"ड़"_s, u"\u09A1\u09BC"_s},
        {"Assamese ra and va", u"as"_s, u"रव"_s, u"ৰৱ"_s},
        {"Assamese nasal pre-pass", u"as"_s, u"अंक"_s, u"অঙ্ক"_s},
        {"every anusvara spelt out", u"bn"_s, u"संतंपंक"_s, u"সন্তম্পঙ্ক"_s},
        {"nasal before a semivowel stays", u"bn"_s, u"संयम"_s, u"সং\u09AF\u09BCম"_s},
        {"Odia ya", u"or"_s, u"कय"_s, u"କ\u0B2F\u0B3C"_s},
        // Text already in the target script still meets the finishing rules.
        {"Bengali text for bn", u"bn"_s, u"কয"_s, u"ক\u09AF\u09BC"_s},
        {"Tamil text for ta", u"ta"_s, u"நமந"_s, u"நமன"_s},
    };
    for (const Conversion& c : cases)
        EXPECT_EQ(Registry::convertDevanagari(c.text, c.language), c.expected) << c.why;
}

TEST(IndicConversionTest, LatinTextComesBackForEveryTarget)
{
    // A lone surrogate (text cut inside a pair) included: it is no character to convert.
    const QString cut = u"Plain "_s + QChar(0xD83D) + u"text 123."_s + QChar(0xDE00);
    for (const QString& code : {u"bn"_s, u"as"_s, u"pa"_s, u"gu"_s, u"or"_s, u"ta"_s, u"te"_s, u"kn"_s, u"ml"_s}) {
        EXPECT_EQ(Registry::convertDevanagari(u"Plain text 123."_s, code), u"Plain text 123."_s) << code.toStdString();
        EXPECT_EQ(Registry::convertDevanagari(cut, code), cut) << code.toStdString();
    }
    // A lone surrogate must not stop the letters before it from being converted.
    EXPECT_EQ(Registry::convertDevanagari(u"कन"_s + QChar(0xDC00), u"bn"_s), u"কন"_s + QChar(0xDC00));
}

} // namespace
} // namespace wyvra
