/*
 * Checks what Builder makes of HTML, as plain text and as text with attributes. Small helpers turn
 * a string of HTML into plain text, into merged pieces or into the attributes at a given word, and
 * the tests compare these with tables of expected values. Stored readings from the included header
 * pin nested and mismatched markup exactly, through the dump format. Further tests cover large
 * unclosed input, invalid UTF-8 and empty input.
 */
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "tests/Wyvra/richtext/RichHTMLBuilderDump.h"
#include "tests/Wyvra/richtext/RichHTMLBuilderReadings.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::RichHTML {
namespace {

QString plain(const QString& html)
{
    return Builder::plainText(html);
}

// The styled pieces: text and attributes, runs of equal attributes merged.
QList<std::pair<QString, TextAttributes>> pieces(const QString& html)
{
    // The text is held in a local because the runs carry only offsets into it; each piece is cut
    // out with its run's start and length.
    const AttributedText text = Builder::styledText(html);
    QList<std::pair<QString, TextAttributes>> out;
    for (const auto& run : text.runs())
        out.append({text.text().mid(run.start, run.length), run.attributes});
    return out;
}

// Looks up the first occurrence of the needle, so the needle must be present and its first match
// must be the place meant. The result is a reference, so a caller passing a temporary text has to
// use it within the same statement or copy it.
const TextAttributes& at(const AttributedText& text, const QString& needle)
{
    return text.attributesAt(int(text.text().indexOf(needle)));
}

TEST(RichHTMLBuilder, PlainTextOfTheSubset)
{
    struct Case {
        QString html;
        QString text;
    };
    // Line rules shown here: four breaks in a row shrink to one blank line, and white space at
    // both ends goes while inner spaces stay. Two adjacent ordered lists count on as 1 and 2, a
    // paragraph between them restarts at 1, a nested list counts by itself, and a start attribute
    // is ignored. Numeric references 128 to 159 follow Windows-1252, so 128 gives the euro sign,
    // while 129 has no mapping and stays U+0081. Zero, surrogates and values past 10FFFF give
    // U+FFFD. Named references need their semicolon.
    const Case cases[] = {
        {u""_s, u""_s},
        {u"Hello world"_s, u"Hello world"_s},
        {u"a < b and c > d"_s, u"a < b and c > d"_s},
        {u"x <b> y"_s, u"x <b> y"_s},
        {u"x <b>y</b>"_s, u"x y"_s},
        {u"<p>a</p><p>b</p>"_s, u"a\nb"_s},
        {u"<p>a</p>\n<p>b</p>"_s, u"a\n\nb"_s},
        {u"a<br><br><br><br>b"_s, u"a\n\nb"_s},
        {u"<br> \n a    b \n<br>"_s, u"a    b"_s},
        {u"<ul>\n  <li>one</li>\n  <li>two</li>\n</ul>"_s, u"\u2022 one\n\u2022 two"_s},
        {u"<ol><li>a</li><li>b</li></ol>"_s, u"1. a\n2. b"_s},
        {u"<ol><li>a</li></ol><ol><li>b</li></ol>"_s, u"1. a\n2. b"_s},
        {u"<ol><li>a</li></ol><p>p</p><ol><li>b</li></ol>"_s, u"1. a\np\n1. b"_s},
        {u"<ol start='5'><li>a</li></ol>"_s, u"1. a"_s},
        {u"<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"_s, u"\u2022 a\n\u2022 b\n\u2022 c"_s},
        {u"<ol><li>a<ol><li>b</li><li>c</li></ol></li><li>d</li></ol>"_s, u"1. a\n1. b\n2. c\n2. d"_s},
        {u"<li>loose</li>"_s, u"loose"_s},
        {u"<h1>Title</h1>Body"_s, u"Title\nBody"_s},
        {u"<blockquote>q</blockquote>x"_s, u"qx"_s},
        {u"<blockquote>q</blockquote><p>x</p>"_s, u"q\nx"_s},
        {u"a<hr>b"_s, u"ab"_s},
        {u"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"_s, u"ab\nc"_s},
        {u"<script>x</script>Hi"_s, u"Hi"_s},
        {u"<style>p{}</style>Hi"_s, u"Hi"_s},
        {u"<title>T</title>Hi"_s, u"Hi"_s},
        {u"<!-- c -->Hi"_s, u"Hi"_s},
        {u"<!DOCTYPE html>Hi"_s, u"Hi"_s},
        {u"Hi</p><script>secret"_s, u"Hi"_s},
        {u"<script>alert(1)"_s, u"<script>"_s}, // literal text: the tag shows, what follows is hidden
        {u"AT&amp;T"_s, u"AT&T"_s},
        {u"&AMP;"_s, u"&"_s},
        {u"&Amp; &amp x"_s, u"&Amp; &amp x"_s},
        {u"&#65;&#x42;&#X43;"_s, u"ABC"_s},
        {u"&#128;&#149;&#159;&#129;"_s, u"\u20AC\u2022\u0178\u0081"_s},
        {u"&#0;&#xD800;&#x110000;&#99999999999;"_s, u"\uFFFD\uFFFD\uFFFD\uFFFD"_s},
        {u"&#; &#x; &copy"_s, u"&#; &#x; &copy"_s},
        {u"&NotEqualTilde;"_s, u"\u2242\u0338"_s},
        {u"&fjlig;"_s, u"fj"_s},
        {u"<P>x</P><B>y</b>"_s, u"x\ny"_s},
        {u"<p/>x</p>"_s, u"x"_s},
        {u"<a title=\"a>b\" href='x'>t</a>"_s, u"t"_s},
        {u"<p>unterminated <b"_s, u"<p>unterminated <b"_s},
        {u"<!-- open <p>a</p>"_s, u"<!-- open \na"_s},
        {u"<p>a\r\nb</p>"_s, u"a\r\nb"_s},
        {u"<div>\u05E9</div>"_s, u"\u05E9"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plain(c.html), c.text) << c.html.toStdString();
}

// Names of known tags and attributes are shared, not made for each tag: in any case, and beside
// names that are long, unknown or not ASCII, they must read as when each was made apart.
TEST(RichHTMLBuilder, TagAndAttributeNamesReadTheSameInAnyCase)
{
    // The left side varies the case of ASCII letters. In the last pair the accented capital stays
    // the same on both sides, so nothing is claimed about folding letters outside ASCII. The link
    // pair also has a target attribute on the left alone, which must leave no trace in the result.
    const std::pair<QString, QString> same[] = {
        {u"<B>bold</B> <I>it</I><BR>next"_s, u"<b>bold</b> <i>it</i><br>next"_s},
        {u"<SPAN STYLE=\"color: #ff0000\">red</SPAN>"_s, u"<span style=\"color: #ff0000\">red</span>"_s},
        {u"<A HREF=\"https://example.com\" Target=\"_blank\">link</A>"_s, u"<a href=\"https://example.com\">link</a>"_s},
        {u"<P Style=\"text-align: center\">mid</P><Ul><Li>one</LI></uL>"_s, u"<p style=\"text-align: center\">mid</p><ul><li>one</li></ul>"_s},
        {u"<Blockquote>q</BLOCKQUOTE><abcdefghijklmnopqrstuvwxyz>x</ABCDEFGHIJKLMNOPQRSTUVWXYZ><br>"_s,
         u"<blockquote>q</blockquote><abcdefghijklmnopqrstuvwxyz>x</abcdefghijklmnopqrstuvwxyz><br>"_s},
        {u"<b\u00e9>x</B\u00c9><br>"_s, u"<b\u00e9>x</b\u00c9><br>"_s},
    };
    for (const auto& [upper, lower] : same) {
        SCOPED_TRACE(upper.toStdString());
        // This compares attributes as well as characters; the plain reading is a separate call and
        // is checked by itself.
        EXPECT_EQ(Builder::styledText(upper), Builder::styledText(lower));
        EXPECT_EQ(plain(upper), plain(lower));
    }
}

TEST(RichHTMLBuilder, InvalidUtf8BecomesReplacementCharacters)
{
    // The byte FF cannot occur in UTF-8, so it turns into a single U+FFFD and reading goes on
    // after it. In the literal, the less-than sign ends the hex escape; a hex digit in its place
    // would be taken into it.
    const auto result = Builder(QByteArray("a\xff<b>b</b>"), false).build();
    EXPECT_EQ(result.text, u"a\uFFFDb"_s);
}

TEST(RichHTMLBuilder, StylesNestAndInherit)
{
    const auto p = pieces(u"<b>bold <i>both</i></b> plain"_s);
    // The pieces are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(p[0].first, u"bold "_s);
    EXPECT_TRUE(p[0].second.font->bold);
    EXPECT_FALSE(p[0].second.font->italic);
    EXPECT_TRUE(p[1].second.font->bold && p[1].second.font->italic);
    EXPECT_EQ(p[2].first, u" plain"_s);
    // Text outside an element is not bare: it carries the body font and the label colour
    // explicitly.
    EXPECT_EQ(p[2].second.font, bodyFont());
    EXPECT_EQ(p[2].second.foreground, RichColor::label());

    const AttributedText red = Builder::styledText(u"<span style='color: red'>a<b>b</b></span>"_s);
    // The text is "ab", so the needle is found inside the inner element, which has to keep the
    // outer colour while adding bold.
    EXPECT_EQ(at(red, u"b"_s).foreground, RichColor::fixed(QColor(255, 0, 0)));
    EXPECT_TRUE(at(red, u"b"_s).font->bold);

    EXPECT_EQ(at(Builder::styledText(u"<mark>x</mark>"_s), u"x"_s).background, RichColor::fixed(QColor(255, 255, 0)));
    // Copied, because the temporary text is gone once this statement ends. A refused address
    // leaves the words in place as ordinary body text without a link.
    const TextAttributes rejected = at(Builder::styledText(u"<a href='x'>t</a>"_s), u"t"_s);
    EXPECT_EQ(rejected.link, std::nullopt);
    EXPECT_EQ(rejected.font, bodyFont());
    EXPECT_EQ(at(Builder::styledText(u"<a href=' https://a.b/c '>t</a>"_s), u"t"_s).link, u"https://a.b/c"_s);
}

TEST(RichHTMLBuilder, HeadingsAreBoldAtTheirSizes)
{
    const AttributedText text = Builder::styledText(u"<h1>Title</h1>Body<h3>Sub</h3>"_s);
    EXPECT_EQ(text.text(), u"Title\nBody\nSub"_s);
    // The heading sizes 34 and 20 are the points that pointSize is expected to give for 32 and
    // 18.72 px in the style tests.
    EXPECT_EQ(at(text, u"Title"_s).font->pointSize, 34);
    EXPECT_TRUE(at(text, u"Title"_s).font->bold);
    EXPECT_EQ(at(text, u"Body"_s).font, bodyFont());
    const RichFont sub = *at(text, u"Sub"_s).font;
    EXPECT_EQ(sub.pointSize, 20);
    EXPECT_TRUE(sub.bold);
    EXPECT_TRUE(sub.family.isEmpty()); // the system face at the subheading size
}

TEST(RichHTMLBuilder, ParagraphStylesComeFromTheInnermostBlock)
{
    struct Case {
        QString html;
        QString needle;
        std::optional<ParagraphStyle> style;
    };
    // Right alignment on Hebrew gives no style, since such a line starts at the right anyway. An
    // indent of 2em is 2 * 16 = 32 and applies to the first line and the following ones alike; a
    // negative one is dropped. Alignment passes from the outer block to the paragraph inside it,
    // but the indent does not. A first-level list item has no indent, and the second level has 20.
    const Case cases[] = {
        {u"<p style='text-align: right'>Latin</p>"_s, u"Latin"_s, ParagraphStyle{TextAlignment::right, 0, 0}},
        {u"<p style='text-align: right'>\u05E9\u05DC\u05D5\u05DD</p>"_s, u"\u05E9"_s, std::nullopt},
        {u"<div style='text-align: center'><p>x</p></div>"_s, u"x"_s, ParagraphStyle{TextAlignment::center, 0, 0}},
        {u"<p style='text-indent: 2em'>in</p>"_s, u"in"_s, ParagraphStyle{TextAlignment::natural, 32, 32}},
        {u"<p style='text-indent: -5px'>neg</p>"_s, u"neg"_s, std::nullopt},
        {u"<span style='text-align: center'>s</span>"_s, u"s"_s, std::nullopt},
        {u"<ul><li>a<ul><li>b</li></ul></li></ul>"_s, u"a"_s, std::nullopt},
        {u"<ul><li>a<ul><li>b</li></ul></li></ul>"_s, u"b"_s, ParagraphStyle{TextAlignment::natural, 20, 20}},
        {u"<div style='text-indent: 10px'><p>inner</p></div>"_s, u"inner"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        const AttributedText text = Builder::styledText(c.html);
        EXPECT_EQ(at(text, c.needle).paragraph, c.style) << c.html.toStdString();
    }
}

TEST(RichHTMLBuilder, AParagraphStyleCoversItsWholeLineWithItsBreak)
{
    const AttributedText text = Builder::styledText(u"<p style='text-align:center'>ab</p><p>c</p>"_s);
    // The offsets below depend on this text: "ab" takes 0 and 1, the break is 2 and "c" is 3.
    ASSERT_EQ(text.text(), u"ab\nc"_s);
    EXPECT_TRUE(text.attributesAt(2).paragraph); // the line break
    EXPECT_FALSE(text.attributesAt(3).paragraph);
}

TEST(RichHTMLBuilder, ListMarkersAreUnstyled)
{
    const AttributedText text = Builder::styledText(u"<ul><li><b>x</b></li></ul>"_s);
    // The bullet and its space take offsets 0 and 1, so the bold letter is at 2.
    ASSERT_EQ(text.text(), u"\u2022 x"_s);
    EXPECT_FALSE(text.attributesAt(0).font->bold);
    EXPECT_TRUE(text.attributesAt(2).font->bold);
}

TEST(RichHTMLBuilder, InputsFullOfUnclosedMarkupStayLinear)
{
    // A quadratic tokenizer would take minutes on these; they must simply come out as text.
    const QString lessThans = QString(200'000, u'<');
    // Only the br tag at the end is read as markup, and the break it makes is trimmed away.
    EXPECT_EQ(plain(lessThans + u"<br>"_s), lessThans);
    QString comments;
    for (int i = 0; i < 50'000; ++i)
        comments += u"<!--x"_s;
    EXPECT_EQ(plain(comments + u"<br>"_s), comments);
    const QString quotes = u"<a x=\""_s.repeated(50'000);
    // Each repeat is 6 characters, so 300,000 and the 4 of the end tag must come out, 300,004 in
    // all.
    EXPECT_EQ(plain(quotes + u"</b>"_s).size(), quotes.size() + 4);
    // Elements left open and end tags that close nothing; blocks and lists nested deep.
    EXPECT_EQ(plain(u"<b>"_s.repeated(20'000) + u"x"_s + u"</q>"_s.repeated(20'000)), u"x"_s);
    // Each list is nested in the item before it and so starts at 1 again; the break puts the next
    // marker on a new line.
    const QString deep = plain(u"<div style='text-align: center'><ol><li>x<br>"_s.repeated(5'000));
    EXPECT_EQ(deep.count(u"1. x"_s), 5'000);
}

TEST(RichHTMLBuilder, NestedAndMismatchedMarkupReadsAsItAlwaysHas)
{
    // Each reading was taken from an earlier reader (before it kept what the open elements hold
    // beside each one, or before it read the input in one pass); plain and styled readings must
    // stay exactly the same.
    for (const BuilderReading& reading : builderReadings) {
        SCOPED_TRACE(reading.html.toStdString());
        EXPECT_EQ(plain(reading.html), reading.plain);
        const AttributedText styled = Builder::styledText(reading.html);
        // The dump holds offsets but no characters, so the text needs its own comparison: a
        // swapped letter would leave the runs unchanged.
        EXPECT_EQ(styled.text(), reading.styledText);
        EXPECT_EQ(dump(styled), reading.runs);
    }
}

TEST(RichHTMLBuilder, EmptyInputGivesAnEmptyAttributedText)
{
    // Asking for attributes must give an attributed text that is present but empty, not an absent
    // one. The assertion on its presence has to come before the dereference. The comparison with
    // QString() accepts a null or an empty string alike.
    const auto result = Builder(QByteArray(), true).build();
    EXPECT_EQ(result.text, QString());
    ASSERT_TRUE(result.attributed);
    EXPECT_TRUE(result.attributed->isEmpty());
}

} // namespace
} // namespace wyvra::RichHTML
