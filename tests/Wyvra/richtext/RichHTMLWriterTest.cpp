/*
 * Checks the HTML that Writer makes of an AttributedText by comparing whole strings, so a change
 * in tag order, number format or escaping shows up here. Small helpers build the attributed texts
 * and written() runs a new Writer on each; nullopt is the expected answer where there is no
 * styling worth keeping. Some tests go one way, from attributes to markup. Others go round through
 * Builder::styledText() and hold the two classes to the same list levels, sizes and colours. The
 * tests share no state, so they can run in any order.
 */
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichHTMLWriter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra::RichHTML {
namespace {

// Fields without a parameter keep their values from bodyFont(). The default size of 17 comes out
// without a font-size, so a test that asks only for bold gets only the bold tag.
TextAttributes withFont(bool bold, bool italic = false, double size = 17, bool mono = false)
{
    TextAttributes attributes;
    RichFont font = bodyFont();
    font.bold = bold;
    font.italic = italic;
    font.pointSize = size;
    font.monospace = mono;
    attributes.font = font;
    return attributes;
}

TextAttributes bold() { return withFont(true); }

// Without a background argument the attribute stays unset, which the writer treats differently
// from a colour that is there but too weak to write.
TextAttributes colored(QColor text, std::optional<QColor> background = std::nullopt)
{
    TextAttributes attributes;
    attributes.foreground = RichColor::fixed(text);
    if (background)
        attributes.background = RichColor::fixed(*background);
    return attributes;
}

// Lines of bullets with first-line indents: ("• a", 0), ("• b", 20) ...
AttributedText listLines(const QList<std::pair<QString, double>>& lines)
{
    AttributedText text;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        TextAttributes attributes;
        // Both indents get the same number, so the level of a line does not depend on which of the
        // two is read.
        attributes.paragraph = ParagraphStyle{TextAlignment::natural, lines[i].second, lines[i].second};
        // Each break carries the attributes of the line it ends. The last line gets none, which
        // keeps an empty paragraph from trailing the list.
        text.append(lines[i].first + (i + 1 < lines.size() ? u"\n"_s : QString()), attributes);
    }
    return text;
}

// Hands on nullopt as it is, so that a test can tell "nothing to write" from markup.
std::optional<QString> written(const AttributedText& text)
{
    return Writer(text).write();
}

AttributedText bolded(const QString& text)
{
    return AttributedText(text, bold());
}

TEST(RichHTMLWriter, UnstyledTextGivesNothing)
{
    EXPECT_EQ(written(AttributedText()), std::nullopt);
    EXPECT_EQ(written(AttributedText(u" \n\t "_s)), std::nullopt);
    EXPECT_EQ(written(AttributedText(u"Hello"_s)), std::nullopt);
    EXPECT_EQ(written(AttributedText(u"2. a"_s)), std::nullopt); // a number that starts no list is text
    // Plain black counts as the default text colour here, just as label() does. With a background
    // beside it the same black is written out, as the "black on blue" case further down shows.
    EXPECT_EQ(written(AttributedText(u"Hi"_s, colored(QColor(0, 0, 0)))), std::nullopt);
    EXPECT_EQ(written(AttributedText(u"Hi"_s, TextAttributes{.foreground = RichColor::label()})), std::nullopt);
}

TEST(RichHTMLWriter, ParagraphsListsAndMarkers)
{
    struct Case {
        const char* name;
        AttributedText text;
        QString html;
    };
    // Three breaks leave two empty lines between the words, and they come out as a single br
    // element.
    AttributedText helloWorld(u"Hello\n\n\n"_s);
    helloWorld.append(u"World"_s, bold());
    AttributedText italicHi(u"  Hi  "_s, withFont(false, true));
    // A number goes on with a list only if it follows the item directly before it: 3 after 1
    // becomes a paragraph that keeps its number as text, and so does 2 after an empty line. In
    // "empty marker" the spaces after the bullet stay while those after "1." go, because trimming
    // works on the ends of the whole text and not of each line. An attachment character is
    // dropped, and a line that held nothing else counts as empty.
    const Case cases[] = {
        {"bold", bolded(u"Hello"_s), u"<p><b>Hello</b></p>"_s},
        {"trimmed", italicHi, u"<p><i>Hi</i></p>"_s},
        {"empty lines", helloWorld, u"<p>Hello</p><br><p><b>World</b></p>"_s},
        {"bullets", bolded(u"\u2022 a\n\u25E6 b"_s), u"<ul><li><b>a</b></li><li><b>b</b></li></ul>"_s},
        {"numbers", bolded(u"1. a\n2. b"_s), u"<ol><li><b>a</b></li><li><b>b</b></li></ol>"_s},
        {"gap", bolded(u"1. a\n3. b"_s), u"<ol><li><b>a</b></li></ol><p><b>3. b</b></p>"_s},
        {"restart", bolded(u"1. a\n\n2. b"_s), u"<ol><li><b>a</b></li></ol><br><p><b>2. b</b></p>"_s},
        {"empty marker", bolded(u"\u2022   \n1.  "_s), u"<p><b>\u2022   </b></p><p><b>1.</b></p>"_s},
        {"not markers", bolded(u"1.a\n1234567890. b"_s), u"<p><b>1.a</b></p><p><b>1234567890. b</b></p>"_s},
        {"leading zero", bolded(u"01. a"_s), u"<ol><li><b>a</b></li></ol>"_s},
        {"kind change", bolded(u"\u2022 a\n1. b"_s), u"<ul><li><b>a</b></li></ul><ol><li><b>b</b></li></ol>"_s},
        {"escaping", bolded(u"a < b & 'c' \"d\" \u00A0>"_s),
         u"<p><b>a &lt; b &amp; &apos;c&apos; &quot;d&quot; &nbsp;&gt;</b></p>"_s},
        {"attachment", bolded(u"a\uFFFCb\n\uFFFC\nc"_s), u"<p><b>ab</b></p><br><p><b>c</b></p>"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.text), c.html) << c.name;
}

TEST(RichHTMLWriter, NestingFollowsTheFirstLineIndent)
{
    struct Case {
        QList<std::pair<QString, double>> lines;
        QString html;
    };
    // A nested list stands directly inside the outer list, between its items and not within one of
    // them. Indents of 0, 20 and 40 give levels 1, 2 and 3, and a part of a step counts as a whole
    // one. A change of kind on the same level closes the list and opens another.
    const Case cases[] = {
        {{{u"\u2022 a"_s, 0}, {u"\u2022 b"_s, 20}, {u"\u2022 c"_s, 0}},
         u"<ul><li>a</li><ul><li>b</li></ul><li>c</li></ul>"_s},
        // One level back closes exactly one list: d stays at level 2.
        {{{u"\u2022 a"_s, 0}, {u"\u2022 b"_s, 20}, {u"\u2022 c"_s, 40}, {u"\u2022 d"_s, 20}},
         u"<ul><li>a</li><ul><li>b</li><ul><li>c</li></ul><li>d</li></ul></ul>"_s},
        {{{u"\u2022 a"_s, 0}, {u"1. b"_s, 20}}, u"<ul><li>a</li><ol><li>b</li></ol></ul>"_s},
        {{{u"\u2022 a"_s, 0}, {u"\u2022 b"_s, 20}, {u"1. c"_s, 0}},
         u"<ul><li>a</li><ul><li>b</li></ul></ul><ol><li>c</li></ol>"_s},
        // 20.5 and 24 are both level 3: a jump of levels opens one list.
        {{{u"\u2022 a"_s, 0}, {u"\u2022 b"_s, 20.5}, {u"\u2022 c"_s, 24}}, u"<ul><li>a</li><ul><li>b</li><li>c</li></ul></ul>"_s},
    };
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i)
        EXPECT_EQ(written(listLines(cases[i].lines)), cases[i].html) << i;
}

TEST(RichHTMLWriter, ListLevelsReadBackAsWritten)
{
    // Goes in two levels, back out one at a time and in again, so a list closed too early or too
    // late shifts the lines after it.
    const QList<double> indents = {0, 20, 40, 20, 0, 20};
    QList<std::pair<QString, double>> lines;
    for (qsizetype i = 0; i < indents.size(); ++i)
        lines.append({u"\u2022 item"_s + QString::number(i), indents[i]});
    const auto html = written(listLines(lines));
    ASSERT_TRUE(html);
    const AttributedText back = Builder::styledText(*html);
    const QStringList texts = back.text().split(u'\n');
    ASSERT_EQ(texts.size(), indents.size());
    // Attributes are looked up by position in the joined text, so the start of each line is summed
    // up from the lines before it, plus one for each break: after a first line of 7 characters the
    // second starts at 8.
    int offset = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const auto paragraph = back.attributesAt(offset).paragraph;
        // A paragraph read back without a style stands for an indent of 0.
        EXPECT_EQ(paragraph ? paragraph->firstLineHeadIndent : 0.0, indents[i]) << texts[i].toStdString();
        offset += int(texts[i].size()) + 1;
    }
}

TEST(RichHTMLWriter, IndentsAndAlignment)
{
    auto paragraph = [](const QString& text, ParagraphStyle style) {
        TextAttributes attributes;
        attributes.paragraph = style;
        return AttributedText(text, attributes);
    };
    using A = TextAlignment;
    EXPECT_EQ(written(paragraph(u"x"_s, {A::center, 0, 0})), u"<p style=\"text-align: center;\">x</p>"_s);
    EXPECT_EQ(written(paragraph(u"x"_s, {A::right, 0, 0})), u"<p style=\"text-align: right;\">x</p>"_s);
    // Hebrew runs from right to left, so right is already its natural side and nothing is left to
    // write.
    EXPECT_EQ(written(paragraph(u"\u05E9\u05DC\u05D5\u05DD"_s, {A::right, 0, 0})), std::nullopt);
    // The digits in front have no strong direction. The Latin letters after them make the
    // paragraph left to right, so its right alignment has to be written.
    EXPECT_EQ(written(paragraph(u"\u0661\u0662 abc"_s, {A::right, 0, 0})), u"<p style=\"text-align: right;\">\u0661\u0662 abc</p>"_s);
    EXPECT_EQ(written(paragraph(u"x"_s, {A::justified, 0, 12.346})), u"<p style=\"text-align: justify; text-indent: 12.35px;\">x</p>"_s);
    EXPECT_EQ(written(paragraph(u"x"_s, {A::natural, 0, 30})), u"<p style=\"text-indent: 30.0px;\">x</p>"_s);
    // Indents are cut off at 2000, so 5000 comes out as 2000.0px.
    EXPECT_EQ(written(paragraph(u"x"_s, {A::natural, 0, 5000})), u"<p style=\"text-indent: 2000.0px;\">x</p>"_s);
    // Left is the natural side of Latin text and a negative indent is dropped, which leaves no
    // styling at all.
    EXPECT_EQ(written(paragraph(u"x"_s, {A::left, 0, -3})), std::nullopt);
    // An infinite indent neither reaches the CSS nor deepens the list. The list alone is reason
    // enough to write HTML.
    EXPECT_EQ(written(paragraph(u"\u2022 x"_s, {A::natural, 0, std::numeric_limits<double>::infinity()})),
              u"<ul><li>x</li></ul>"_s);
}

TEST(RichHTMLWriter, ColoursSizesAndHighlights)
{
    struct Case {
        const char* name;
        TextAttributes attributes;
        QString html;
    };
    // Two different colours in one foreground: no single rgba() value could stand for both, and
    // the expected result is no markup.
    TextAttributes appearance;
    appearance.foreground = RichColor{QColor(10, 10, 10), QColor(240, 240, 240)};
    // An empty QString in the last column stands for nullopt. Alpha is written as a fraction, 128
    // / 255 giving 0.5. Sizes turn from points into pixels by 16/17, so 14 gives 13.18 and 19
    // gives 17.88, but 20 and 28 come out as the whole numbers 19 and 26. Code one point above the
    // body size needs no font-size, while two points above it does.
    const Case cases[] = {
        {"red", colored(QColor(255, 0, 0)), u"<p><span style=\"color: rgba(255, 0, 0, 1.0);\">t</span></p>"_s},
        {"half red", colored(QColor(255, 0, 0, 128)), u"<p><span style=\"color: rgba(255, 0, 0, 0.5);\">t</span></p>"_s},
        {"black on blue", colored(QColor(0, 0, 0), QColor(173, 216, 230)),
         u"<p><span style=\"color: rgba(0, 0, 0, 1.0); background: rgba(173, 216, 230, 1.0);\">t</span></p>"_s},
        {"mid grey", colored(QColor(128, 128, 128)), u"<p><span style=\"color: rgba(128, 128, 128, 1.0);\">t</span></p>"_s},
        {"translucent grey", colored(QColor(128, 128, 128, 230)), QString()},
        {"appearance colour", appearance, QString()},
        {"yellow", TextAttributes{.background = RichColor::fixed(QColor(255, 255, 0))}, u"<p><mark>t</mark></p>"_s},
        {"near white", TextAttributes{.background = RichColor::fixed(QColor(240, 240, 240))}, QString()},
        {"faint", TextAttributes{.background = RichColor::fixed(QColor(255, 0, 0, 10))}, QString()},
        {"20pt", withFont(false, false, 20), u"<p><span style=\"font-size: 19.0px;\">t</span></p>"_s},
        {"28pt", withFont(false, false, 28), u"<p><span style=\"font-size: 26.0px;\">t</span></p>"_s},
        {"14pt", withFont(false, false, 14), u"<p><span style=\"font-size: 13.18px;\">t</span></p>"_s},
        {"code +1", withFont(false, false, 18, true), u"<p><code>t</code></p>"_s},
        {"code +3", withFont(false, false, 20, true), u"<p><code style=\"font-size: 19.0px;\">t</code></p>"_s},
        {"code +2, as in a heading", withFont(false, false, 19, true), u"<p><code style=\"font-size: 17.88px;\">t</code></p>"_s},
    };
    for (const Case& c : cases) {
        const auto html = written(AttributedText(u"t"_s, c.attributes));
        EXPECT_EQ(html.value_or(QString()), c.html) << c.name;
    }
}

// Headings written in code keep their size through what the sync uploads and reads back.
TEST(RichHTMLWriter, CodeInAHeadingReadsBackAtTheHeadingsSize)
{
    // The same %1 stands twice in the pattern, and one arg() call fills both, the opening and the
    // closing tag.
    for (const QString& level : {u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s, u"h5"_s, u"h6"_s}) {
        SCOPED_TRACE(level.toStdString());
        const AttributedText read = Builder::styledText(u"<%1><code>long</code></%1>"_s.arg(level));
        const auto html = written(read);
        ASSERT_TRUE(html);
        const AttributedText back = Builder::styledText(*html);
        ASSERT_EQ(back.text(), read.text());
        EXPECT_EQ(back.attributesAt(0).font, read.attributesAt(0).font) << html->toStdString();
    }
}

TEST(RichHTMLWriter, TitleNestingAndInnerTags)
{
    TextAttributes title = withFont(true, false, 28);
    title.paragraph = ParagraphStyle{TextAlignment::center, 0, 0};
    // The alignment belongs to the paragraph, the size to a span inside it, and the bold tag lies
    // innermost around the text.
    EXPECT_EQ(written(AttributedText(u"Title"_s, title)),
              u"<p style=\"text-align: center;\"><span style=\"font-size: 26.0px;\"><b>Title</b></span></p>"_s);

    TextAttributes all = withFont(true, true);
    all.background = RichColor::fixed(QColor(255, 255, 0));
    all.underline = 1;
    all.strike = 1;
    // The tags nest in this fixed order, whatever order the attributes were set in.
    EXPECT_EQ(written(AttributedText(u"text"_s, all)), u"<p><b><i><mark><u><s>text</s></u></mark></i></b></p>"_s);

    TextAttributes semibold;
    semibold.font = bodyFont();
    semibold.font->weight = 600;
    AttributedText merged(u"a"_s, bold());
    merged.append(u"b"_s, semibold);
    // A weight of 600 is written as bold even with the bold flag off. Neighbouring runs that give
    // the same tags share one element, so the two pieces do not become two bold elements.
    EXPECT_EQ(written(merged), u"<p><b>ab</b></p>"_s);
}

TEST(RichHTMLWriter, LinksAreCheckedAndReplaceColourAndUnderline)
{
    TextAttributes link = colored(QColor(0, 0, 255));
    link.underline = 1;
    link.link = u"  https://example.com/a'b\"c  "_s;
    // The address loses its outer spaces and its double quote is escaped, while the apostrophe
    // stays, unlike in running text. The link's blue and underline are not written.
    EXPECT_EQ(written(AttributedText(u"site"_s, link)),
              u"<p><a href=\"https://example.com/a'b&quot;c\" target=\"_blank\">site</a></p>"_s);
    // This scheme is not accepted as a link, so the run falls back on its own colour and
    // underline.
    link.link = u"ftp://example.com"_s;
    EXPECT_EQ(written(AttributedText(u"site"_s, link)),
              u"<p><span style=\"color: rgba(0, 0, 255, 1.0);\"><u>site</u></span></p>"_s);
    // Within a link the code tag is left out, and the size moves to the anchor's own style: 22 *
    // 16 / 17 gives 20.71.
    TextAttributes codeLink = withFont(false, false, 22, true);
    codeLink.link = u"mailto:a@b.c"_s;
    EXPECT_EQ(written(AttributedText(u"m"_s, codeLink)),
              u"<p><a href=\"mailto:a@b.c\" target=\"_blank\" style=\"font-size: 20.71px;\">m</a></p>"_s);
}

TEST(RichHTMLWriter, NumbersInCss)
{
    struct Case {
        double x;
        QString text;
    };
    // At least one decimal and at most two. 0.125 is exact in binary, so it is a true tie, and it
    // rounds up to 0.13.
    for (const Case& c : {Case{16, u"16.0"_s}, Case{1, u"1.0"_s}, Case{0.5, u"0.5"_s}, Case{13.18, u"13.18"_s},
                          Case{12.346, u"12.35"_s}, Case{0.125, u"0.13"_s}})
        EXPECT_EQ(Writer::cssNumber(c.x), c.text) << c.x;
}

TEST(RichHTMLWriter, WhatItWritesReadsBackWithTheSameStyling)
{
    // This has to be in the exact form the writer gives, down to the spaces within a style and the
    // order of the attributes, since the result is compared as a string.
    const QString html = u"<p style=\"text-align: center;\"><span style=\"font-size: 26.0px;\"><b>Title</b></span></p>"
                         u"<p>Plain and <b>bold</b> and <i>italic</i> and <code>code</code> and "
                         u"<a href=\"https://example.com\" target=\"_blank\">a link</a>.</p>"
                         u"<ul><li>one</li><ul><li>two</li></ul><li>three</li></ul>"
                         u"<ol><li><span style=\"color: rgba(255, 0, 0, 1.0);\">red</span></li><li><mark>marked</mark></li></ol>"
                         u"<br><p style=\"text-indent: 30.0px;\"><u>under</u> <s>struck</s> "
                         u"<span style=\"background: rgba(173, 216, 230, 1.0);\">blue</span></p>"_s;
    const AttributedText read = Builder::styledText(html);
    EXPECT_EQ(Writer(read).write(), html);
}

} // namespace
} // namespace wyvra::RichHTML
