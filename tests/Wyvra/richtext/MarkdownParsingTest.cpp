/*
 * Checks Markdown parsing from raw text to what is shown and copied. parseBlocks turns the text
 * into a list of block variants, blockItems gives each one an id and a top gap and adds dividers,
 * and cachedItems must return the same items. plainText, tablePlainText and stripInlineMarkers
 * cover the way back to text without markers. Further tests hold tables to their cell and column
 * limits and MarkdownMemo to its size.
 */
#include "Wyvra/richtext/MarkdownMemo.h"
#include "Wyvra/richtext/MarkdownParsing.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::MarkdownParsing {
namespace {

// An id is the item's place and a tag for its kind, and an added divider takes a place of its own:
// "para\n## A" gives 0|p, 1|hr, 2|h.
QStringList ids(const QString& raw)
{
    QStringList out;
    for (const MDBlockItem& item : blockItems(parseBlocks(raw)))
        out << item.id;
    return out;
}

QList<double> gaps(const QString& raw)
{
    QList<double> out;
    for (const MDBlockItem& item : blockItems(parseBlocks(raw)))
        out << item.topGap;
    return out;
}

TEST(MarkdownParsing, BlocksOfEveryKind)
{
    struct Case {
        const char* name;
        QString raw;
        QList<Kind> blocks;
    };
    // Some rules are easy to miss here. An unclosed fence is already a code block, so a
    // half-received answer shows as code. Alignments come from the separator line alone and can be
    // fewer than the columns, as in "dash separator". A bold line becomes a heading only when no
    // text line follows it directly, and lines end at \n only, so a line holding just \r isn't
    // blank.
    const Case cases[] = {
        {"empty", u""_s, {}},
        {"streaming fence", u"```json\n{\n  \"a\": 1"_s, {CodeBlock{u"json"_s, u"{\n  \"a\": 1"_s}}},
        {"closed fence", u"```  \n  indented\n```rest ignored\nafter"_s,
         {CodeBlock{std::nullopt, u"  indented"_s}, Paragraph{u"after"_s}}},
        {"empty fence", u"```\n```"_s, {CodeBlock{std::nullopt, u""_s}}},
        {"table", u"| a | b |\n|:--|--:|\n| 1 | 2 | 3 |\nafter"_s, // the header's columns only
         {MDTable{{u"a"_s, u"b"_s}, {{u"1"_s, u"2"_s}}, {MDAlignment::leading, MDAlignment::trailing}},
          Paragraph{u"after"_s}}},
        {"dash separator", u"a | b\n---"_s, {MDTable{{u"a"_s, u"b"_s}, {}, {MDAlignment::leading}}}},
        {"escaped bar", u"h | i\n:-:|---\n| x \\| y | z |\n\nnext"_s,
         {MDTable{{u"h"_s, u"i"_s}, {{u"x | y"_s, u"z"_s}}, {MDAlignment::center, MDAlignment::leading}}, Paragraph{u"next"_s}}},
        {"dividers", u"---\n* * * *\n___\n--\n-*-"_s, {Divider{}, Divider{}, Divider{}, Paragraph{u"--\n-*-"_s}}},
        {"headings", u"# Big\n## Results ##\n# C#\n#Title\n####### Seven\n# "_s,
         {Heading{1, u"Big"_s}, Heading{2, u"Results"_s}, Heading{1, u"C"_s}, Paragraph{u"#Title\n####### Seven\n#"_s}}},
        {"lists", u"Intro\n- one\n  - two\n\t\t\t\t- deep\n* star\n+ plus\n\u2022 dot\n-item"_s,
         {Paragraph{u"Intro"_s}, Bullet{0, u"one"_s}, Bullet{1, u"two"_s}, Bullet{3, u"deep"_s}, Bullet{0, u"star"_s},
          Bullet{0, u"plus"_s}, Bullet{0, u"dot"_s}, Paragraph{u"-item"_s}}},
        {"numbers", u"10. Ten\n1. one\n1. one\n-3. minus\n1.5. x\nHello. World\n1."_s,
         {Numbered{0, 10, u"Ten"_s}, Numbered{0, 1, u"one"_s}, Numbered{0, 1, u"one"_s}, Numbered{0, -3, u"minus"_s},
          Paragraph{u"1.5. x\nHello. World\n1."_s}}},
        {"quotes", u"> a\n>\n>b\n>> c"_s, {Quote{u"a"_s}, Quote{u""_s}, Paragraph{u">b\n>> c"_s}}},
        {"bold line", u"**Key points:**\n\n**Key points:**\nmore\n\n***Both***\n\n**Bold** and more"_s,
         {Heading{3, u"Key points"_s}, Paragraph{u"**Key points:**\nmore"_s}, Paragraph{u"***Both***"_s},
          Paragraph{u"**Bold** and more"_s}}},
        {"paragraph lines", u"  first\n   second  \n\n"_s, {Paragraph{u"first\n   second"_s}}},
        {"carriage return", u"a\r\n\r\nb"_s, {Paragraph{u"a\r\n\r\nb"_s}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBlocks(c.raw), c.blocks) << c.name;
}

TEST(MarkdownParsing, BoldLinesBecomeHeadings)
{
    for (const QString& text : {u"**Steps**"_s, u"**Steps:**"_s, u"**Steps**:"_s, u"*Steps*"_s})
        EXPECT_EQ(boldLineHeading(text), u"Steps"_s) << text.toStdString();
    // The last case has 139 letters between its stars, too long for a heading.
    for (const QString& text : {u"**Bold** and more"_s, u"***Both***"_s, u"**"_s, u"**a\nb**"_s,
                                u"**"_s + QString(139, u'x') + u"**"_s})
        EXPECT_EQ(boldLineHeading(text), std::nullopt) << text.left(20).toStdString();
}

TEST(MarkdownParsing, DividersBeforeMajorHeadingsAndGaps)
{
    EXPECT_EQ(ids(u"para\n## A"_s), (QStringList{u"0|p"_s, u"1|hr"_s, u"2|h"_s}));
    EXPECT_EQ(gaps(u"para\n## A"_s), (QList<double>{0, 16, 16}));
    EXPECT_EQ(ids(u"para\n#### A"_s), (QStringList{u"0|p"_s, u"1|h"_s}));
    EXPECT_EQ(gaps(u"para\n#### A"_s), (QList<double>{0, 18}));
    // No divider is added between two headings, before the first item, or where the text has its
    // own.
    EXPECT_EQ(ids(u"# A\n## B\n---\n# C"_s), (QStringList{u"0|h"_s, u"1|h"_s, u"2|hr"_s, u"3|h"_s}));
    // 8 under a heading, 12 from text to a list or from bullets to numbers, 7 between bullets, 14
    // around code.
    EXPECT_EQ(gaps(u"# A\ntext\n- a\n- b\n1. c\n```\nx\n```\n> q"_s), (QList<double>{0, 8, 12, 7, 12, 14, 14}));
    EXPECT_EQ(gaps(u"a | b\n--|--\n\ntext"_s), (QList<double>{0, 14}));
}

TEST(MarkdownParsing, PlainTextForCopying)
{
    EXPECT_EQ(plainText(u"# Title\n\nSome **bold** and [a link](page).\n\n- one\n  - two"_s),
              u"Title\nSome bold and a link.\n\n\u2022 one\n    \u2022 two"_s);
    EXPECT_EQ(plainText(u""_s), u""_s);
    // The divider leaves no dashes, and code keeps its own indent but loses its fences and
    // language.
    EXPECT_EQ(plainText(u"3. x\n---\n```py\n  code\n```\n> *quoted*"_s), u"3. x\n\n  code\n\nquoted"_s);
    // Columns are as wide as their longest cell, with two spaces between: Name is filled to the
    // five letters of Apple, so three spaces come before Qty.
    EXPECT_EQ(plainText(u"| Name | Qty |\n|---|---|\n| Apple | 3 |"_s), u"Name   Qty\n-----  ---\nApple  3"_s);
}

TEST(MarkdownParsing, InlineMarkersAreUnwrapped)
{
    struct Case {
        QString text;
        QString plain;
    };
    // A target with spaces isn't a link, underscores inside a word aren't markers, and
    // strikethrough doesn't cross a line break. The invisible word joiner U+2060 is dropped.
    const Case cases[] = {
        {u"[label](https://x.y/z)"_s, u"label"_s},
        {u"[x](not a url)"_s, u"[x](not a url)"_s},
        {u"`code` and ***bi*** and **b** and *i* and __u__ and _e_"_s, u"code and bi and b and i and u and e"_s},
        {u"snake_case_name"_s, u"snake_case_name"_s},
        {u"~~old~~ ~~a\nb~~"_s, u"old ~~a\nb~~"_s},
        {u"**open"_s, u"**open"_s},
        {u"wo\u2060rd"_s, u"word"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripInlineMarkers(c.text), c.plain) << c.text.toStdString();
}

TEST(MarkdownParsing, TablesAsPlainTextPadEveryColumn)
{
    EXPECT_EQ(columnCount({u"a"_s}, {{u"1"_s, u"2"_s}, {}}), 2);
    EXPECT_EQ(columnCount({}, {}), 0);
    EXPECT_EQ(tablePlainText({}, {}), u""_s);
    // Widths are taken after the markers are removed, so the bold x counts as one character. Cells
    // beyond the header get a column here, while parseBlocks cuts them off.
    EXPECT_EQ(tablePlainText({u"\u00E9t\u00E9"_s, u"b"_s}, {{u"**x**"_s}, {u"1"_s, u"2"_s, u"3"_s}}),
              u"\u00E9t\u00E9  b\n---  -  -\nx\n1    2  3"_s);
}

// A long row of bare bars over many short rows once made a cell for every bar in every row.
TEST(MarkdownParsing, TablesKeepTheHeadersColumnsAndABoundedNumberOfCells)
{
    QString raw = u"| a | b |\n|---|---|\n"_s + QString(1000, u'|') + u'\n';
    for (int i = 0; i < 250; ++i)
        raw += u"| %1 | x |\n"_s.arg(i);
    const QList<Kind> blocks = parseBlocks(raw);
    qsizetype rows = 0;
    for (const Kind& block : blocks) {
        const auto* table = std::get_if<MDTable>(&block);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->header, (QStringList{u"a"_s, u"b"_s}));
        // The header counts as a row towards the limit.
        EXPECT_LE((table->rows.size() + 1) * table->header.size(), tableCellLimit);
        for (const QStringList& row : table->rows)
            EXPECT_LE(row.size(), 2);
        rows += table->rows.size();
    }
    EXPECT_EQ(rows, 251); // every row is still there, in tables of the same header
    EXPECT_EQ(std::get<MDTable>(blocks.last()).rows.last(), (QStringList{u"249"_s, u"x"_s}));

    // Many rows of a wide table come in several tables, none over the limit.
    QString wide = u"|"_s + QString(u" h |"_s).repeated(50) + u"\n|"_s + QString(u"---|"_s).repeated(50) + u'\n';
    // 100 rows and the header, 50 cells each, make 5050; the check for several tables holds only
    // while tableCellLimit is below that.
    for (int i = 0; i < 100; ++i)
        wide += u"|"_s + QString(u" c |"_s).repeated(50) + u'\n';
    const QList<Kind> wideBlocks = parseBlocks(wide);
    EXPECT_GT(wideBlocks.size(), 1);
    for (const Kind& block : wideBlocks)
        EXPECT_LE((std::get<MDTable>(block).rows.size() + 1) * 50, tableCellLimit);

    // A header of more columns than a table may have is text.
    const QString tooWide = u"|"_s + QString(u" h |"_s).repeated(tableColumnLimit + 1) + u"\n|"_s
                            + QString(u"---|"_s).repeated(tableColumnLimit + 1) + u"\n| 1 |\n"_s;
    for (const Kind& block : parseBlocks(tooWide))
        EXPECT_FALSE(std::holds_alternative<MDTable>(block));
}

TEST(MarkdownMemo, EmptiesItselfAtTheLimit)
{
    MarkdownMemo<int> memo(3);
    for (int i = 0; i < 3; ++i)
        memo.insert(i, QString::number(i));
    EXPECT_EQ(memo.lookup(u"2"_s), 2);
    // A fourth key goes past the limit of 3: the old entries are all dropped and only x is kept,
    // which leaves a size of 1.
    memo.insert(9, u"x"_s);
    EXPECT_EQ(memo.size(), 1);
    EXPECT_EQ(memo.lookup(u"0"_s), std::nullopt);
    EXPECT_EQ(memo.lookup(u"x"_s), 9);
}

TEST(MarkdownParsing, CachedItemsAreTheParsedItems)
{
    const QString raw = u"# Cached\n- a"_s;
    // Asked twice, so that a result kept from the first call is compared as well as a new one.
    EXPECT_EQ(cachedItems(raw), blockItems(parseBlocks(raw)));
    EXPECT_EQ(cachedItems(raw), blockItems(parseBlocks(raw)));
}

} // namespace
} // namespace wyvra::MarkdownParsing
