/*
 * Checks the style helpers one at a time, without building a document: reading colours, lengths,
 * links and declarations, then turning the resulting Inline into fonts, colours and paragraph
 * styles. Most tests walk a table of inputs and expected values, where an empty optional means
 * that the input is refused or that no attribute is set. Declarations and tag styles both write
 * into the same Inline, so their order matters. Expected sizes rest on 16 px and 17 points for
 * body text.
 */
#include "Wyvra/richtext/RichHTMLStyle.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::RichHTML {

// googletest finds this by argument-dependent lookup through the namespace of RGBA, so it cannot
// move into the unnamed namespace below. It makes a failed colour comparison print its channels.
void PrintTo(const RGBA& c, std::ostream* os) { *os << "rgba(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")"; }

namespace {

TEST(RichHTMLStyle, ColoursReadInEveryNotationWeAccept)
{
    struct Case {
        QString text;
        std::optional<RGBA> expected;
    };
    const RGBA red{255, 0, 0, 1.0};
    // Channels are clamped and rounded: 300 becomes 255, -5 becomes 0, and 50% is 127.5, which
    // gives 128. Hex alpha is expected to two decimals: 80 is 128/255, about 0.502, hence 0.5, and
    // a single 8 doubles to 88, 136/255, hence 0.53. An alpha that does not parse counts as
    // opaque, whereas a bad or absent colour channel refuses the whole value.
    const Case cases[] = {
        {u"#f00"_s, red},
        {u"#ff0000"_s, red},
        {u"rgb(255, 0, 0)"_s, red},
        {u"rgb(100% 0% 0%)"_s, red},
        {u" Red "_s, red},
        {u"#ff000080"_s, RGBA{255, 0, 0, 0.5}},
        {u"#f008"_s, RGBA{255, 0, 0, 0.53}},
        {u"rgb(300, -5, 50%)"_s, RGBA{255, 0, 128, 1.0}},
        {u"rgba(0, 0, 255, 50%)"_s, RGBA{0, 0, 255, 0.5}},
        {u"rgb(0 0 255 / 0.5)"_s, RGBA{0, 0, 255, 0.5}},
        {u"rgba(0,0,255,x)"_s, RGBA{0, 0, 255, 1.0}},
        {u"transparent"_s, RGBA{0, 0, 0, 0.0}},
        {u"#\uFF46\uFF10\uFF10"_s, red}, // full-width hex digits
        {u"#12345"_s, std::nullopt},
        {u"crimson"_s, std::nullopt},
        {u"hsl(0, 100%, 50%)"_s, std::nullopt},
        {u"rgb(1, 2)"_s, std::nullopt},
        {u"rgb)1,2,3("_s, std::nullopt},
        {u"rgb(a, 0, 0)"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseColor(c.text), c.expected) << c.text.toStdString();
}

TEST(RichHTMLStyle, LengthsNeedAUnitAndAreClamped)
{
    struct Case {
        QString text;
        std::optional<double> px;
    };
    // Relative units count from 16 px, so 1.5em is 24 and 50% is 8. A point is taken as 1.333 px,
    // which makes 12pt 15.996. Zero is the one number accepted without a unit, and 9000px is held
    // to 2000.
    const Case cases[] = {
        {u"0"_s, 0.0},      {u"1.5em"_s, 24.0},  {u"2rem"_s, 32.0},     {u"12pt"_s, 15.996},
        {u"50%"_s, 8.0},    {u"-3px"_s, -3.0},   {u"9000px"_s, 2000.0}, {u"12"_s, std::nullopt},
        {u"larger"_s, std::nullopt}, {u"px"_s, std::nullopt}, {u" 10 PX "_s, 10.0},
    };
    for (const Case& c : cases) {
        const auto px = parseLength(c.text);
        // Presence must agree before the values are read, since the expected optional is
        // dereferenced below.
        ASSERT_EQ(px.has_value(), c.px.has_value()) << c.text.toStdString();
        if (px) {
            EXPECT_NEAR(*px, *c.px, 1e-9) << c.text.toStdString();
        }
    }
}

TEST(RichHTMLStyle, OnlyWebAndMailLinksAreAccepted)
{
    // Outer white space is removed, but the scheme keeps the case it was written in.
    EXPECT_EQ(acceptedLink(u"  HTTPS://example.com/a \n"_s), u"HTTPS://example.com/a"_s);
    EXPECT_EQ(acceptedLink(u"mailto:a@b.c"_s), u"mailto:a@b.c"_s);
    EXPECT_EQ(acceptedLink(u"http://x"_s), u"http://x"_s);
    for (const QString& refused : {u"tel:123"_s, u"data:text/html,x"_s, u"/relative"_s, u"page.html"_s, u"javascript:alert(1)"_s})
        EXPECT_EQ(acceptedLink(refused), std::nullopt) << refused.toStdString();
}

TEST(RichHTMLStyle, PixelSizesMapToPoints)
{
    struct Case {
        double px;
        std::optional<double> points;
    };
    // Most sizes fit px * 17 / 16 rounded to half a point: 24 gives 25.5, and 12 gives 12.75,
    // hence 13. The sizes 26 and 22 do not follow this; they give 28 and 24 instead of 27.5 and
    // 23.5. No value at 16 means that the body size stands, and 0.1 gives none either.
    for (const Case& c : {Case{16, std::nullopt}, Case{26, 28.0}, Case{22, 24.0}, Case{19, 20.0}, Case{32, 34.0},
                          Case{24, 25.5}, Case{18.72, 20.0}, Case{17.92, 19.0}, Case{13.28, 14.0}, Case{12, 13.0},
                          Case{12.8, 13.5}, Case{10, 10.5}, Case{0.1, std::nullopt}})
        EXPECT_EQ(pointSize(c.px), c.points) << c.px;
}

TEST(RichHTMLStyle, DeclarationsChangeOnlyWhatParses)
{
    Inline style;
    // Both flags start set, so that the declarations below have something to clear.
    style.bold = true;
    style.underline = true;
    applyDeclarations(parseStyle(u"color: #00f !important; font-weight: 400; text-decoration: none; font-size: 0;"
                                 u" background-color: teal; background: nonsense; font-style: oblique"_s),
                      style);
    EXPECT_EQ(style.color, (RGBA{0, 0, 255, 1.0}));
    EXPECT_FALSE(style.bold);
    EXPECT_FALSE(style.underline);
    EXPECT_EQ(style.px, std::nullopt);        // 0 is not a size
    EXPECT_EQ(style.background, std::nullopt); // "background" wins and does not parse
    EXPECT_TRUE(style.italic);

    Inline weights;
    // One value may carry several keywords, and each sets its own flag. A weight of 650 does not
    // yet count as bold.
    applyDeclarations(parseStyle(u"font-weight: 650; text-decoration-line: underline line-through"_s), weights);
    EXPECT_FALSE(weights.bold);
    EXPECT_TRUE(weights.underline);
    EXPECT_TRUE(weights.strike);

    Inline b;
    // The order is what is tested: the declarations clear bold first, then the tag sets it again.
    // Swapped, the text would end up not bold.
    applyDeclarations(parseStyle(u"font-weight: normal"_s), b);
    applyTagStyle(u"b"_s, {}, b);
    EXPECT_TRUE(b.bold); // the element's meaning wins over its style attribute
}

TEST(RichHTMLStyle, TextAttributesKeepTextReadableInBothAppearances)
{
    struct Case {
        RGBA color;
        std::optional<RGBA> background;
        bool colourApplied;
        bool backgroundApplied;
    };
    // Near-black, black and white without a background are dropped, and mid grey is kept only when
    // opaque, while half-transparent red stays. A light blue background is applied together with
    // the black text on it. A near-white one is dropped along with its text colour, and so is one
    // with an alpha of 0.04.
    const Case cases[] = {
        {{0, 0, 0, 1.0}, std::nullopt, false, false},
        {{255, 255, 255, 1.0}, std::nullopt, false, false},
        {{40, 40, 40, 1.0}, std::nullopt, false, false},
        {{128, 128, 128, 1.0}, std::nullopt, true, false},
        {{128, 128, 128, 0.9}, std::nullopt, false, false},
        {{255, 0, 0, 0.5}, std::nullopt, true, false},
        {{0, 0, 0, 1.0}, RGBA{173, 216, 230, 1.0}, true, true},
        {{0, 0, 0, 1.0}, RGBA{240, 240, 240, 1.0}, false, false},
        {{0, 0, 0, 1.0}, RGBA{255, 0, 0, 0.04}, false, false},
    };
    for (const Case& c : cases) {
        Inline style;
        style.color = c.color;
        style.background = c.background;
        FontCache fonts;
        const TextAttributes attributes = textAttributes(style, fonts);
        // Only the presence of each colour is compared, not the light and dark values chosen for
        // it.
        EXPECT_EQ(attributes.foreground.has_value(), c.colourApplied) << c.color.r << "," << c.color.a;
        EXPECT_EQ(attributes.background.has_value(), c.backgroundApplied) << c.color.r << "," << c.color.a;
    }
}

TEST(RichHTMLStyle, FontsFollowSizeAndTraits)
{
    // One cache serves the three styles in turn, so a font stored for the heading must not come
    // back for the code or the body text.
    FontCache fonts;
    Inline heading;
    heading.px = 26;
    heading.bold = true;
    const RichFont title = *textAttributes(heading, fonts).font;
    EXPECT_EQ(title.pointSize, 28);
    EXPECT_TRUE(title.bold);

    Inline code;
    code.code = true;
    const RichFont mono = *textAttributes(code, fonts).font;
    EXPECT_TRUE(mono.monospace);
    // Code text is set at 0.94 of the 17 point body size, 15.98; the tolerance absorbs
    // floating-point error.
    EXPECT_NEAR(mono.pointSize, 0.94 * 17, 1e-9);

    Inline body;
    body.px = 16;
    EXPECT_EQ(textAttributes(body, fonts).font, bodyFont());
}

TEST(RichHTMLStyle, ParagraphStylesFollowTheLineDirection)
{
    using A = Alignment;
    // The second argument says whether the line runs right to left. Right on such a line, or left
    // on the other kind, is where text starts anyway, so with no indent there is nothing to set.
    // The third argument becomes both indents.
    EXPECT_EQ(paragraphStyle(A::right, false, 0), (ParagraphStyle{TextAlignment::right, 0, 0}));
    EXPECT_EQ(paragraphStyle(A::right, true, 0), std::nullopt);
    EXPECT_EQ(paragraphStyle(A::left, false, 0), std::nullopt);
    EXPECT_EQ(paragraphStyle(A::left, true, 0), (ParagraphStyle{TextAlignment::left, 0, 0}));
    EXPECT_EQ(paragraphStyle(std::nullopt, false, 20), (ParagraphStyle{TextAlignment::natural, 20, 20}));
    EXPECT_EQ(paragraphStyle(A::justify, false, 0), (ParagraphStyle{TextAlignment::justified, 0, 0}));
}

TEST(RichHTMLStyle, DirectionIsTheFirstStrongCharacters)
{
    struct Case {
        QString text;
        bool rtl;
    };
    // Digits and punctuation have no strong direction, Arabic-Indic digits included, so the search
    // passes over them; if it finds no strong character, the answer is left to right. With 3999
    // digits in front, the Hebrew letter is the 4000th character and still counts; with 4000 it
    // lies just past the limit.
    const Case cases[] = {
        {u"\u05E9\u05DC\u05D5\u05DD"_s, true},            // Hebrew
        {u"  \u0645\u0631\u062D\u0628\u0627"_s, true},     // Arabic after spaces
        {u"\u0661\u0662\u0663 abc"_s, false},              // Arabic-Indic digits, then Latin
        {u"123 !?"_s, false},
        {u""_s, false},
        {u"abc \u05E9"_s, false},
        {QString(4000, u'1') + u"\u05E9"_s, false},        // only the first 4000 are looked at
        {QString(3999, u'1') + u"\u05E9"_s, true},
    };
    // The message is cut to 20 characters because two of the inputs are about 4000 long.
    for (const Case& c : cases)
        EXPECT_EQ(isRightToLeft(c.text), c.rtl) << c.text.left(20).toStdString();
}

} // namespace
} // namespace wyvra::RichHTML
