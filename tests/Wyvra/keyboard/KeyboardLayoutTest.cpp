/*
 * Compares the registry's keyboard layouts with two data tables and checks the rules that tie
 * their parts together. One table gives attributes and row lengths for every layout; the other
 * spells out four layouts key by key. Further tests derive what shifting must do to labels and
 * their alternates, and check that languages and layouts refer to each other without gaps. The
 * last test builds small layouts directly to show how the shift map is made from the base and
 * shift rows.
 */
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/keyboard/KeyboardLayout.h"

#include "tests/support/KeyboardTables.h"
#include "WyvraTestPaths.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Registry = KeyboardLanguageRegistry;

QStringList dataLines(const char* name)
{
    return test::tableLines(QString::fromUtf8(WYVRA_TEST_ROOT "/Wyvra/keyboard/data/") + QString::fromUtf8(name));
}

using test::scriptCaseName;

TEST(KeyboardLayoutTest, EveryLayoutHasItsAttributesAndRowLengths)
{
    const QStringList lines = dataLines("keyboard-layouts.tsv");
    ASSERT_EQ(lines.size(), 53);
    EXPECT_EQ(Registry::layouts().size(), 53);
    for (const QString& line : lines) {
        // Cells are id, script, whether shift opens a page, column count, and the row lengths
        // separated by spaces.
        const QStringList cells = line.split(u'\t');
        SCOPED_TRACE(line.toStdString());
        ASSERT_EQ(cells.size(), 5);
        ASSERT_TRUE(Registry::layouts().contains(cells[0]));
        const KeyboardLayoutSpec layout = Registry::layouts().value(cells[0]);
        EXPECT_EQ(layout.id, cells[0]);
        EXPECT_EQ(scriptCaseName(layout.script), cells[1]);
        EXPECT_EQ(layout.shiftIsPage, cells[2] == u"true"_s);
        EXPECT_EQ(layout.columns, cells[3].toLongLong());
        EXPECT_EQ(layout.isLatin, cells[0] == u"latin-qwerty"_s);
        // Rows of 10, 9 and 7 keys would give "10 9 7". The latin-qwerty layout holds no rows, so
        // its last cell must be empty but still present, or the count of five cells fails.
        QStringList lengths;
        qsizetype keys = 0;
        for (qsizetype row = 0; row < layout.baseRows.size(); ++row) {
            lengths.append(QString::number(layout.baseRows[row].size()));
            // value() gives an empty row when the shift row is missing, so the sizes differ and
            // the test reports it without indexing past the end.
            EXPECT_EQ(layout.shiftRows.value(row).size(), layout.baseRows[row].size());
            EXPECT_LE(layout.baseRows[row].size(), layout.columns);
            keys += layout.baseRows[row].size();
        }
        EXPECT_EQ(lengths.join(u' '), cells[4]);
        EXPECT_EQ(layout.shiftRows.size(), layout.baseRows.size());
        // No base label repeats, so the shift map has one entry per base key.
        EXPECT_EQ(layout.shiftMap.size(), keys);
        // Exactly these four layouts have no alternates; giving one of them alternates means
        // taking it off this list.
        const bool withoutAlternates = QSet<QString>{u"latin-qwerty"_s, u"hebrew"_s, u"hangul-2set"_s, u"lao"_s}.contains(layout.id);
        EXPECT_EQ(layout.alternates.isEmpty(), withoutAlternates);
    }
}

TEST(KeyboardLayoutTest, TheLayoutsGivenInFullAreHeldExactly)
{
    // Rows and alternates belong to the last "layout" line read, so that line must come before
    // them. A line that starts with neither "layout" nor "row" is taken as the alternates.
    QString current;
    QHash<QString, QList<QStringList>> rows;
    QHash<QString, QString> alternates;
    for (const QString& line : dataLines("keyboard-layouts-full.tsv")) {
        const QStringList cells = line.split(u'\t');
        if (cells[0] == u"layout"_s)
            current = cells[1];
        else if (cells[0] == u"row"_s)
            rows[current].append(cells.mid(1));
        else
            alternates[current] = cells[1];
    }
    ASSERT_EQ(rows.size(), 4);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const KeyboardLayoutSpec layout = Registry::layout(it.key());
        ASSERT_EQ(layout.baseRows.size(), it->size());
        for (qsizetype row = 0; row < it->size(); ++row) {
            const QStringList& cells = it->at(row);
            EXPECT_EQ(layout.baseRows[row].join(u' '), cells[0]);
            // A row line with a single cell stands for a cased row, whose shift labels are its
            // capitals.
            if (cells.size() > 1)
                EXPECT_EQ(layout.shiftRows[row].join(u' '), cells[1]);
            else
                EXPECT_EQ(layout.shiftRows[row].join(u' '), cells[0].toUpper());
        }
        QHash<QString, QStringList> expected;
        // Entries look like "n: ñ ń; s: ß". For the first, the colon is at 1, so the key is "n"
        // and the values start at 3. An entry without a key before its colon is skipped.
        for (const QString& entry : alternates.value(it.key()).split(u"; "_s, Qt::SkipEmptyParts)) {
            const qsizetype colon = entry.indexOf(u": "_s);
            if (colon > 0)
                expected.insert(entry.left(colon), entry.mid(colon + 2).split(u' '));
        }
        // Comparing the whole map also catches alternates that the layout has but the table lacks.
        EXPECT_EQ(layout.alternates, expected);
    }
    // Nukta forms are the consonant and U+093C; ऩ and ऴ are single code points.
    const auto deva = Registry::layout(u"devanagari-inscript"_s);
    EXPECT_EQ(deva.alternates.value(u"क"_s).value(1), QString::fromUtf16(u"\u0915\u093C"));
    EXPECT_EQ(deva.alternates.value(u"न"_s), QStringList{QString(QChar(0x0929))});
    EXPECT_EQ(deva.alternates.value(u"र"_s), (QStringList{QString::fromUtf16(u"\u0930\u094D"), QString::fromUtf16(u"\u094D\u0930")}));
}

TEST(KeyboardLayoutTest, CasedLayoutsShiftToCapitalsAndPairTheirAlternates)
{
    // Uppercasing these gives more than one character, "SS" for "ß", so they have no place among
    // the alternates of the shifted key.
    const QSet<QString> noSingleCapital = {u"ß"_s, u"ΐ"_s, u"ΰ"_s};
    for (const KeyboardLayoutSpec& layout : Registry::layouts()) {
        // On page layouts shift brings up other characters, not capitals, and latin-qwerty holds
        // no rows to check.
        if (layout.shiftIsPage || layout.isLatin)
            continue;
        SCOPED_TRACE(layout.id.toStdString());
        // toUpper ignores the locale and would turn "i" into "I". Turkish and Azerbaijani pair "i"
        // with "İ" and "ı" with "I", so both are handled by hand.
        const bool dottedI = layout.id == u"latin-tr"_s || layout.id == u"latin-qwerty-az"_s;
        auto capital = [&](const QString& label) {
            if (dottedI && label == u"i"_s)
                return u"İ"_s;
            if (dottedI && label == u"ı"_s)
                return u"I"_s;
            return label.toUpper();
        };
        for (auto it = layout.shiftMap.cbegin(); it != layout.shiftMap.cend(); ++it)
            EXPECT_EQ(it.value(), capital(it.key())) << it.key().toStdString();
        for (auto it = layout.alternates.cbegin(); it != layout.alternates.cend(); ++it) {
            if (!layout.shiftMap.contains(it.key()))
                continue; // the capital list itself
            QStringList capitals;
            for (const QString& small : *it)
                if (!noSingleCapital.contains(small))
                    capitals.append(capital(small));
            const QString shifted = layout.shiftMap.value(it.key());
            // If every alternate was left out, the shifted key must have no entry at all, not an
            // empty list.
            if (capitals.isEmpty())
                EXPECT_FALSE(layout.alternates.contains(shifted));
            else
                EXPECT_EQ(layout.alternates.value(shifted), capitals) << it.key().toStdString();
        }
    }
}

TEST(KeyboardLayoutTest, InscriptLayoutsEndTheirShiftedRowsWithTheDanda)
{
    for (const QString& id : {u"devanagari-inscript"_s, u"bengali-inscript"_s, u"assamese-inscript"_s, u"gurmukhi-inscript"_s,
                              u"gujarati-inscript"_s, u"odia-inscript"_s, u"telugu-inscript"_s, u"kannada-inscript"_s,
                              u"malayalam-inscript"_s}) {
        SCOPED_TRACE(id.toStdString());
        const KeyboardLayoutSpec layout = Registry::layout(id);
        // The third row must exist, since constLast needs a list that is not empty. All nine
        // layouts use the same Devanagari danda, with the double danda as its first alternate.
        EXPECT_EQ(layout.shiftRows.value(2).constLast(), u"।"_s);
        EXPECT_EQ(layout.alternates.value(u"।"_s).value(0), u"॥"_s);
    }
}

TEST(KeyboardLayoutTest, LookupsFallBackToQwerty)
{
    const auto qwerty = Registry::layout(u"latin-qwerty"_s);
    EXPECT_TRUE(qwerty.isLatin);
    EXPECT_EQ(qwerty.columns, 10);
    // The qwerty entry carries no keys of its own, so code that receives it, also as the fallback,
    // must not expect rows or a shift map.
    EXPECT_TRUE(qwerty.baseRows.isEmpty() && qwerty.shiftRows.isEmpty() && qwerty.alternates.isEmpty() && qwerty.shiftMap.isEmpty());
    // Ids are matched with their case, so the capital spelling is unknown and only reaches qwerty
    // through the fallback.
    for (const QString& id : {u"nope"_s, u""_s, u"LATIN-QWERTY"_s})
        EXPECT_EQ(Registry::layout(id).id, u"latin-qwerty"_s) << id.toStdString();
    EXPECT_EQ(Registry::layout(u"latin-qwertz-de"_s).id, u"latin-qwertz-de"_s);
    // isLatin marks the latin-qwerty layout alone, not the Latin script: a French layout answers
    // false.
    EXPECT_FALSE(Registry::layout(u"latin-azerty-fr"_s).isLatin);

    struct Shift {
        QString layout, base, shifted;
    };
    // A Hebrew key shifts to itself but still has its entry in the map. On the Devanagari layout
    // shift gives a different sign, such as the danda for the nukta.
    for (const Shift& s : std::vector<Shift>{{u"cyrillic-ru"_s, u"й"_s, u"Й"_s},
                                             {u"devanagari-inscript"_s, u"ौ"_s, u"औ"_s},
                                             {u"devanagari-inscript"_s, u"़"_s, u"।"_s},
                                             {u"hebrew"_s, u"ק"_s, u"ק"_s},
                                             {u"latin-tr"_s, u"i"_s, u"İ"_s},
                                             {u"latin-tr"_s, u"ı"_s, u"I"_s}})
        EXPECT_EQ(Registry::layout(s.layout).shiftMap.value(s.base), s.shifted) << s.layout.toStdString();
    EXPECT_EQ(Registry::layout(u"devanagari-inscript"_s).shiftMap.size(), 31);
    EXPECT_EQ(Registry::layout(u"hebrew"_s).shiftMap.size(), 27);
    const auto german = Registry::layout(u"latin-qwertz-de"_s);
    EXPECT_EQ(german.alternates.value(u"s"_s), (QStringList{u"ß"_s, u"ś"_s, u"š"_s}));
    EXPECT_EQ(german.alternates.value(u"S"_s), (QStringList{u"Ś"_s, u"Š"_s}));

    // Every language names a layout of the table, and every layout is named.
    QHash<QString, int> named;
    for (const KeyboardLanguageSpec& language : Registry::languages()) {
        EXPECT_TRUE(Registry::layouts().contains(language.layoutID)) << language.code.toStdString();
        ++named[language.layoutID];
        EXPECT_EQ(Registry::isLatinLayout(language), language.layoutID == u"latin-qwerty"_s);
    }
    // Each name was found in the table above, so 53 distinct names for 53 layouts means that none
    // is unused.
    EXPECT_EQ(named.size(), 53);
    EXPECT_EQ(named.value(u"latin-qwerty"_s), 19);
    EXPECT_EQ(named.value(u"latin-qwertz-hr"_s), 2);
}

TEST(KeyboardLayoutTest, ShorterShiftRowsLeaveExtraBaseLabelsUnmapped)
{
    // Labels are paired by position. "c" has no partner in the shorter shift row and "d" has no
    // shift row at all, so both are left out of the map.
    const KeyboardLayoutSpec layout(u"x"_s, KeyboardScript::latin, false, false, 3, {{u"a"_s, u"b"_s, u"c"_s}, {u"d"_s}},
                                    {{u"A"_s, u"B"_s}}, {});
    EXPECT_EQ(layout.shiftMap, (QHash<QString, QString>{{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}}));
    // With a repeated base label the later pair replaces the earlier one: "a" first gets "1", then
    // "2". The map then holds fewer entries than there are keys, which is what the size check on
    // the real layouts would reveal.
    const KeyboardLayoutSpec repeated(u"y"_s, KeyboardScript::latin, false, false, 2, {{u"a"_s, u"a"_s}}, {{u"1"_s, u"2"_s}}, {});
    EXPECT_EQ(repeated.shiftMap.value(u"a"_s), u"2"_s);
}

} // namespace
} // namespace wyvra
