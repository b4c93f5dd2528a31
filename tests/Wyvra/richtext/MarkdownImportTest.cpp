/*
 * Checks the rich text that RichTextController::importMarkdown builds from Markdown, and which
 * texts looksLikeMarkdown takes for it. Each import test first compares the whole plain text, then
 * finds single lines by their opening characters and reads the font and paragraph style set there.
 * The expected sizes assume the default size of the shared base font, so a new default there means
 * new numbers here.
 */
#include "Wyvra/richtext/MarkdownImport.h"
#include "Wyvra/richtext/RichTextController.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

const RichFont base; // 17 pt body text

// The attributes of the first character of the line that starts with `start`.
const TextAttributes& lineAttributes(const AttributedText& text, const QString& start)
{
    // The newline in front ties the match to a line start, and the + 1 steps over it: in
    // "One\nBody", "\nBody" is found at 3 and the attributes are read at 4. The first line has no
    // newline before it, hence the separate check.
    const qsizetype at = text.text().startsWith(start) ? 0 : text.text().indexOf(u'\n' + start) + 1;
    EXPECT_GT(at, -1) << start.toStdString();
    return text.attributesAt(int(at));
}

// A missing style is recorded as a failure and replaced by a default one, so the caller's later
// checks still run. ASSERT macros can't be used in a function that returns a value.
ParagraphStyle paragraphOf(const AttributedText& text, const QString& start)
{
    const TextAttributes& attributes = lineAttributes(text, start);
    EXPECT_TRUE(attributes.paragraph) << start.toStdString();
    return attributes.paragraph.value_or(ParagraphStyle{});
}

TEST(MarkdownImport, HeadingsAreBoldAtTheirLevelsFactorWithSpacingByWhatFollows)
{
    const AttributedText text = RichTextController::importMarkdown(
        u"# One\nBody\n## Two\n### Three\n#### Four\n- item"_s, base);
    EXPECT_EQ(text.text(), u"One\nBody\nTwo\nThree\nFour\n• item"_s);
    // Sizes are whole points, so they are compared exactly. The spacing is 16 when another heading
    // comes next and 8 before a paragraph or list item.
    const struct {
        const char* line;
        double size;
        double spacingAfter;
    } headings[] = {
        {"One", 23, 8},    // 17 × 1.36 = 23.12; a paragraph follows
        {"Two", 20, 16},   // 17 × 1.18 = 20.06; a heading follows
        {"Three", 18, 16}, // 17 × 1.06 = 18.02
        {"Four", 18, 8},   // deeper levels keep the third factor
    };
    for (const auto& heading : headings) {
        SCOPED_TRACE(heading.line);
        const TextAttributes& attributes = lineAttributes(text, QString::fromLatin1(heading.line));
        ASSERT_TRUE(attributes.font);
        EXPECT_TRUE(attributes.font->bold);
        EXPECT_EQ(attributes.font->pointSize, heading.size);
        EXPECT_EQ(paragraphOf(text, QString::fromLatin1(heading.line)).paragraphSpacing, heading.spacingAfter);
    }
    const ParagraphStyle body = paragraphOf(text, u"Body"_s);
    EXPECT_EQ(body.lineSpacing, 3);
    EXPECT_EQ(body.paragraphSpacing, 16);
    EXPECT_EQ(lineAttributes(text, u"Body"_s).font->pointSize, 17);
    EXPECT_EQ(paragraphOf(text, u"• item"_s).paragraphSpacing, 0) << "the last block has no spacing after";
}

TEST(MarkdownImport, ListsIndentFourteenPointsALevelWithAHangingMarkerColumn)
{
    const AttributedText text = RichTextController::importMarkdown(
        u"- first\n  - nested\n    - deeper\n\n1. one\n10. ten\n  2. inner\n\nAfter"_s, base);
    EXPECT_EQ(text.text(), u"• first\n◦ nested\n◦ deeper\n1. one\n10. ten\n2. inner\nAfter"_s);
    const double dot = MarkdownImport::markerWidth(u"• "_s, base);
    const double ring = MarkdownImport::markerWidth(u"◦ "_s, base);
    // Two zeros stand for the two digits of 10, the longest number; "2. inner" gets the same
    // column though it sits a level deeper.
    const double numbers = MarkdownImport::markerWidth(u"00. "_s, base);
    ASSERT_GT(numbers, MarkdownImport::markerWidth(u"0. "_s, base)) << "the column is as wide as the longest number";
    // The head indent is the level's 14-point steps plus the marker's width, so wrapped lines
    // start where the item's text does. Items keep 3 points between them, also where bullets turn
    // into numbers; the last has 10 before the paragraph.
    const struct {
        const char* line;
        double firstLine;
        double head;
        double spacingAfter;
    } items[] = {
        {"• first", 0, dot, 3},
        {"◦ nested", 14, 14 + ring, 3},
        {"◦ deeper", 28, 28 + ring, 3}, // a nested bullet before a numbered item
        {"1. one", 0, numbers, 3},
        {"10. ten", 0, numbers, 3},
        {"2. inner", 14, 14 + numbers, 10},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.line);
        const ParagraphStyle style = paragraphOf(text, QString::fromUtf8(item.line));
        EXPECT_DOUBLE_EQ(style.firstLineHeadIndent, item.firstLine);
        EXPECT_DOUBLE_EQ(style.headIndent, item.head);
        EXPECT_EQ(style.lineSpacing, 3);
        EXPECT_EQ(style.paragraphSpacing, item.spacingAfter);
    }
}

TEST(MarkdownImport, QuotesAndCodeBlocksKeepTheirIndentsSizesAndSpacing)
{
    const AttributedText text = RichTextController::importMarkdown(u"> said\n\n```\nab\nc\n```\n\nend"_s, base);
    EXPECT_EQ(text.text(), u"said\nab\nc \nend"_s) << "code lines are padded to a rectangle";
    const ParagraphStyle quote = paragraphOf(text, u"said"_s);
    EXPECT_EQ(quote.firstLineHeadIndent, 16);
    EXPECT_EQ(quote.headIndent, 16);
    EXPECT_EQ(quote.lineSpacing, 0);
    EXPECT_EQ(quote.paragraphSpacing, 12) << "a code block follows";
    EXPECT_TRUE(lineAttributes(text, u"said"_s).font->italic);

    // Looked up with its padding space, as c is filled up to the width of ab.
    const ParagraphStyle code = paragraphOf(text, u"c "_s);
    EXPECT_EQ(code.firstLineHeadIndent, 8);
    EXPECT_EQ(code.headIndent, 8);
    EXPECT_EQ(code.lineSpacing, 3);
    EXPECT_TRUE(code.wrapsByCharacter);
    EXPECT_EQ(code.paragraphSpacing, 12);
    EXPECT_EQ(paragraphOf(text, u"ab"_s).paragraphSpacing, 0) << "only a block's last line keeps the spacing";
    const RichFont codeFont = *lineAttributes(text, u"ab"_s).font;
    EXPECT_TRUE(codeFont.monospace);
    // 15.3 points: code isn't rounded to whole points as headings are.
    EXPECT_DOUBLE_EQ(codeFont.pointSize, 17 * 0.9);
}

TEST(MarkdownImport, LooksLikeMarkdownOnlyForItsMarkers)
{
    // Line markers count on later lines and after spaces or tabs too, but need a space behind
    // them: "12. twelfth" passes while "3.5 litres" and "1." don't. Paired markers need both ends.
    const struct {
        const char* text;
        bool markdown;
    } cases[] = {
        {"```\ncode\n```", true},
        {"| a |\n|---|", true},
        {"a **bold** word", true},
        {"__under__", true},
        {"~~gone~~", true},
        {"# Title", true},
        {"intro\n## Part", true},
        {"   ### indented", true},
        {"\t- tabbed item", true},
        {"* star item", true},
        {"+ plus item", true},
        {"12. twelfth", true},
        {"٣. Arabic-Indic digits", true}, // numeric characters, not only ASCII digits
        {"Plain words.", false},
        {"one **star pair", false},
        {"a ~~ b", false},
        {"#hashtag", false},
        {"-dash without space", false},
        {"3.5 litres", false},
        {"1.", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RichTextController::looksLikeMarkdown(QString::fromUtf8(c.text)), c.markdown) << c.text;
}

} // namespace
} // namespace wyvra
