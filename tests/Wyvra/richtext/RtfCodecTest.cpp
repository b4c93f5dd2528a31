/*
 * Checks that styled text keeps its characters, runs and attributes when it is written as RTF,
 * stored as base64, put into a text document or edited in place. Many tests build an
 * AttributedText by hand, from Markdown or from HTML, send it through RtfCodec and back, and
 * compare the text first, because the positions and run indexes used afterwards only mean the same
 * on both sides if the characters agree. RTF from other writers goes the opposite way: it is read
 * first, probed at known words, and for the converter's fixtures written and read again. The tests
 * share helpers that build text and constant fixtures but no changing state, so they can run in
 * any order.
 */
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SystemColors.h"

#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// A text with every attribute the model carries, on several paragraphs.
AttributedText everything()
{
    AttributedText text;
    RichFont serif;
    // Braces and the backslash are RTF's own syntax, so a family name holding them survives only
    // if the writer escapes or encodes it.
    serif.family = u"Serif {odd\\name}"_s;
    serif.pointSize = 28;
    serif.bold = true;
    TextAttributes title{.font = serif, .paragraph = ParagraphStyle{TextAlignment::center, 0, 0, 16}};
    text.append(u"Title\n"_s, title);

    TextAttributes body{.foreground = RichColor::label()};
    text.append(u"Plain {braces} \\ back\tslash, caf\u00e9, \u05E9, \U0001F600 "_s, body);
    RichFont light;
    // RTF's \b only turns bold on or off, so a weight of 300 checks that a finer weight is carried
    // as well.
    light.weight = 300;
    light.italic = true;
    text.append(u"light italic "_s, TextAttributes{.font = light});
    RichFont mono;
    mono.monospace = true;
    // RTF counts font sizes in half-points, so 15.5 is the whole number 31 there; sizes that do
    // not fit are tried in OurOwnStyledTextsComeBackExactly.
    mono.pointSize = 15.5;
    text.append(u"code"_s, TextAttributes{.font = mono, .background = RichColor::fixed(QColor(120, 120, 128, 41))});
    text.append(u" "_s, body);
    // A HYPERLINK instruction puts its target in double quotes, so the quotes inside this one must
    // not end it early.
    text.append(u"link"_s, TextAttributes{.link = u"https://example.com/a?b=\"c\""_s});
    text.append(u"\n"_s, body);

    TextAttributes indented{.foreground = RichColor::fixed(QColor(255, 0, 0)), .underline = 1, .strike = 1,
                            .paragraph = ParagraphStyle{TextAlignment::natural, 20, 20, 3, 3}};
    text.append(u"\u2022 item\n"_s, indented);
    // An empty paragraph with no attributes between two styled ones: it must take over neither the
    // indents before it nor the spacing after it.
    text.append(u"\n"_s);
    text.append(u"\u250C\u2500\u2510\n"_s, TextAttributes{.paragraph = ParagraphStyle{.paragraphSpacing = 12, .wrapsByCharacter = true}});
    // No break closes this last paragraph, so its style has to survive without one.
    // TheLeadingParagraphsAreTheStartOfTheWholeBody also relies on the open end.
    text.append(u"right"_s, TextAttributes{.paragraph = ParagraphStyle{TextAlignment::right, 10, 30}});
    return text;
}

TEST(RtfCodec, OurAttributesRoundTrip)
{
    const AttributedText text = everything();
    const auto back = RtfCodec::read(RtfCodec::write(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), text.text());
    // The loop indexes both run lists with the same i, so a differing count has to stop the test
    // here. Comparing whole runs covers their start and length besides the attributes.
    ASSERT_EQ(back->runs().size(), text.runs().size());
    for (qsizetype i = 0; i < text.runs().size(); ++i)
        EXPECT_EQ(back->runs()[i], text.runs()[i]) << i << ": " << text.text().mid(text.runs()[i].start, text.runs()[i].length).toStdString();
}

TEST(RtfCodec, AnImportedAnswerKeepsItsParagraphSpacingWhenSaved)
{
    const AttributedText imported = RichTextController::importMarkdown(
        u"# Plan\n\nSome text.\n\n- one\n- two\n\n```\nlet x = 1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd."_s,
        RichTextController::baseFont());
    const auto back = RtfCodec::read(RtfCodec::write(imported));
    ASSERT_TRUE(back);
    // The loop below looks up the same position in both texts, which is only meaningful once the
    // characters are equal.
    ASSERT_EQ(back->text(), imported.text());
    for (int i = 0; i < imported.length(); ++i) {
        const auto& want = imported.attributesAt(i).paragraph;
        const auto& got = back->attributesAt(i).paragraph;
        SCOPED_TRACE(i);
        ASSERT_EQ(got.has_value(), want.has_value());
        // Neither side has a paragraph style at this point, as the check above compared their
        // presence, so there is nothing to read through the optionals.
        if (!want)
            continue;
        EXPECT_EQ(got->paragraphSpacing, want->paragraphSpacing);
        EXPECT_EQ(got->lineSpacing, want->lineSpacing);
        EXPECT_EQ(got->wrapsByCharacter, want->wrapsByCharacter);
        // A twip is a twentieth of a point, so rounding an indent to whole twips moves it by less
        // than the 0.05 allowed here.
        EXPECT_NEAR(got->headIndent, want->headIndent, 0.05); // indents are whole twips
    }
}

TEST(RtfCodec, ASavedAnswerKeepsBothColoursOfItsPairsAndReadsInTheDark)
{
    struct Case {
        const char* block;
        QString markdown;
    };
    const Case cases[] = {
        {"quote", u"> A quoted line of the answer\n> and its second line."_s},
        {"divider", u"Above\n\n---\n\nBelow"_s},
        {"nested list", u"- outer item\n  - inner item\n    1. deeper item"_s},
        {"table", u"| Name | Value |\n|------|-------|\n| one | 1 |\n| two | 2 |\n| three | 3 |"_s},
        {"code", u"```cpp\nint main() { return 0; }\n```"_s},
    };
    const QColor darkScreen = ui::SystemColors::of(ui::Scheme::dark).background;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const AttributedText imported = RichTextController::importMarkdown(c.markdown, RichTextController::baseFont());
        // This takes the path of opening a saved document: the stored form and the plain content
        // go in together, and the styled form counts only if its characters equal the content.
        const AttributedText reopened = RtfCodec::documentBody(RtfCodec::toBase64(imported), imported.text());
        ASSERT_EQ(reopened.text(), imported.text());
        // The text would match even if documentBody had fallen back to the plain content, so it is
        // the runs that show the styled form was really used.
        ASSERT_EQ(reopened.runs().size(), imported.runs().size());
        int colours = 0;
        for (qsizetype i = 0; i < imported.runs().size(); ++i) {
            const TextAttributes& want = imported.runs()[i].attributes;
            const TextAttributes& got = reopened.runs()[i].attributes;
            EXPECT_EQ(got.foreground, want.foreground) << i;
            EXPECT_EQ(got.background, want.background) << i;
            // Each optional counts as 0 or 1, so a run adds at most two. The sum guards against a
            // block that imports without colours and would pass the comparisons with nothing
            // compared.
            colours += want.foreground.has_value() + want.background.has_value();
        }
        EXPECT_GT(colours, 0) << "the block carries colours of its own";
        // Every letter and digit, as the dark appearance shows it, against what it is drawn on.
        for (int at = 0; at < reopened.length(); ++at) {
            // Spaces, breaks, bullets and rules are left out, since the contrast limit is applied
            // to readable characters only.
            if (!reopened.text()[at].isLetterOrNumber())
                continue;
            const TextAttributes& attributes = reopened.attributesAt(at);
            // A background may be translucent, so the contrast is taken against what results when
            // it lies over the dark screen; without a background the screen itself is the ground.
            const QColor ground = attributes.background ? ui::blendedOver(attributes.background->dark, darkScreen) : darkScreen;
            // Text without a colour of its own is measured as the label colour, in its dark half.
            const QColor text = attributes.foreground.value_or(RichColor::label()).dark;
            EXPECT_GE(ui::contrastRatio(text, ground), ui::readableContrast)
                << at << ": " << reopened.text().mid(at, 8).toStdString();
        }
    }
}

// Texts of our own as the editors make them; each is read back as it was written, attribute for
// attribute, however often it is saved.
TEST(RtfCodec, OurOwnStyledTextsComeBackExactly)
{
    struct Case {
        const char* what;
        AttributedText text;
    };
    RichFont code;
    code.monospace = true;
    // The product need not be a whole number of half-points, so the exact size cannot rest on \fs
    // alone.
    code.pointSize = RichTextController::baseFont().pointSize * 0.94;
    AttributedText linkOverABreak(u"see "_s);
    // One run with one link spans two paragraphs. It has to come back as a single run, not as one
    // link on each side of the break.
    linkOverABreak.append(u"first line\nsecond line"_s, TextAttributes{.link = u"https://example.com/a"_s});
    linkOverABreak.append(u" after"_s);
    // None of these measures is a whole number of twips: 18.671875 points are 373.4375 twips and a
    // third of a point is about 6.67. Rounding to RTF's units would make the exact comparison
    // below fail.
    const ParagraphStyle item{TextAlignment::natural, 18.671875, 10.796875, 2.333, 1.0 / 3};
    // 13.3333 points are 26.6666 half-points, so \fs by itself would bring back 13 or 13.5.
    AttributedText finePoints(u"an odd size "_s, TextAttributes{.font = RichFont{.pointSize = 13.3333}, .paragraph = item});
    finePoints.append(u"list item\n"_s, TextAttributes{.paragraph = item});
    finePoints.append(u"inline code"_s, TextAttributes{.font = code});
    // QColor keeps 16 bits a channel, and 0.3 and 0.16 of 255 are 76.5 and 40.8. A round trip
    // through bytes would therefore return a slightly different colour.
    AttributedText fineColours(u"translucent "_s, TextAttributes{.foreground = RichColor::fixed(QColor::fromRgbF(0.2f, 0.3f, 0.4f, 0.16f))});
    // An entry of RTF's colour table holds one red, green and blue and no alpha, so both the
    // translucency and the second colour of a pair have to be carried beside it.
    fineColours.append(u"pair"_s, TextAttributes{.foreground = RichColor{QColor(10, 20, 30, 153), QColor(235, 235, 245, 153)},
                                                 .background = RichColor{QColor(1, 2, 3, 40), QColor(200, 210, 220, 41)}});
    // The light half equals that of the background just before, and only the dark half differs. A
    // writer that told colours apart by their light half would give both runs the same pair.
    fineColours.append(u" same light, other dark"_s,
                       TextAttributes{.background = RichColor{QColor(1, 2, 3, 40), QColor(9, 9, 9, 40)}});
    const Case cases[] = {
        {"every attribute", everything()},
        {"an imported answer",
         RichTextController::importMarkdown(u"# Plan\n\n> quoted\n\n- one\n  - `two`\n\n1. first\n\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                                            u"```\nlet x = 1\n```\n\nA [link](https://example.com) and `code`."_s,
                                            RichTextController::baseFont())},
        {"read from rich HTML",
         RichHTML::Builder::styledText(u"<h4><code>long</code></h4><p>x <span style='font-size: 13px'>small</span> "
                                       u"<a href='https://example.com'>one<br>two</a></p>"_s)},
        {"a link over a line break", linkOverABreak},
        {"sizes and indents finer than RTF's units", finePoints},
        {"colours finer than bytes and pairs", fineColours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto once = RtfCodec::fromBase64(RtfCodec::toBase64(c.text));
        ASSERT_TRUE(once);
        EXPECT_EQ(once->text(), c.text.text());
        ASSERT_EQ(once->runs().size(), c.text.runs().size());
        for (qsizetype i = 0; i < c.text.runs().size(); ++i)
            EXPECT_EQ(once->runs()[i], c.text.runs()[i])
                << i << ": " << c.text.text().mid(c.text.runs()[i].start, c.text.runs()[i].length).toStdString();
        // Equal bytes after one round mean that later saves cannot drift: each starts from the
        // same RTF and so reads the same text.
        EXPECT_EQ(RtfCodec::write(*once), RtfCodec::write(c.text)) << "a second save writes the same";
    }
}

// RTF written by pandoc 2.17 (Debian 12's) from lines 1-5 and 64-67 of
// /usr/share/doc/python3-pip/html/topics/local-project-installs.md: a footnote and a list whose
// last item sets its spacing just before its break.
constexpr char pipNotesFixture[] = R"rtf({\rtf1\ansi\deff0{\fonttbl{\f0 \fswiss Helvetica;}{\f1 \fmodern Courier;}}
{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}
\widowctrl\hyphauto

{\pard \ql \f0 \sa180 \li0 \fi0 \outlinelevel0 \b \fs36 Local project installs\par}
{\pard \ql \f0 \sa180 \li0 \fi0 It is extremely common to have a project, available in a folder/directory on your computer {\super\chftn}{\*\footnote\chftn\~\plain\pard {\pard \ql \f0 \sa180 \li0 \fi0 Specifically, the current machine\u8217's filesystem.\par}
} that you wish to install.\par}
{\pard \ql \f0 \sa180 \li0 \fi0 With pip, depending on your usecase, there are two ways to do this:\par}
{\pard \ql \f0 \sa0 \li360 \fi-360 \bullet \tx360\tab Certain build backends (eg: {\f1 setuptools}) will litter the project directory with secondary build artifacts (eg: {\f1 .egg-info} directories).\par}
{\pard \ql \f0 \sa0 \li360 \fi-360 \bullet \tx360\tab Certain build backends (eg: {\f1 setuptools}) may not be able to perform with parallel builds anymore, since they previously relied on the fact that pip invoked them in a separate directory for each build.\sa180\par}
})rtf";

// pandoc 2.17 from lines 1-10, 19, 20 and 543 of /usr/share/doc/zlib1g-dev/examples/zlib_how.html:
// a link and a line break inside italics.
constexpr char zlibLinkFixture[] = R"rtf({\rtf1\ansi\deff0{\fonttbl{\f0 \fswiss Helvetica;}{\f1 \fmodern Courier;}}
{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}
\widowctrl\hyphauto

{\pard \qc \f0 \sa180 \li0 \fi0 \b \fs36 zlib Usage Example\par}
{\pard \ql \f0 \sa180 \li0 \fi0 \par}
{\pard \ql \f0 \sa180 \li0 \fi0 \outlinelevel1 \b \fs32 zlib Usage Example\par}
{\pard \ql \f0 \sa180 \li0 \fi0 Without further adieu, here is the program {\field{\*\fldinst{HYPERLINK "zpipe.c"}}{\fldrslt{\ul
zpipe.c
}}}
: {\i Copyright (c) 2004, 2005 by Mark Adler\line Last modified 11 December 2005}\par}
})rtf";

// pandoc 2.17 (bare links made links) from lines 14-28 of /usr/share/doc/procps/bugs.md: links
// and code.
constexpr char procpsLinksFixture[] = R"rtf({\rtf1\ansi\deff0{\fonttbl{\f0 \fswiss Helvetica;}{\f1 \fmodern Courier;}}
{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}
\widowctrl\hyphauto

{\pard \ql \f0 \sa180 \li0 \fi0 \outlinelevel1 \b \fs32 Where to send\par}
{\pard \ql \f0 \sa180 \li0 \fi0 You can raise issues on the GitLab issues tracker which is located at {\field{\*\fldinst{HYPERLINK "https://gitlab.com/procps-ng/procps/issues"}}{\fldrslt{\ul
https://gitlab.com/procps-ng/procps/issues
}}}
 You will need a GitLab login to do so.\par}
{\pard \ql \f0 \sa180 \li0 \fi0 Alternatively send comments, bug reports, patches, etc. to the email list {\field{\*\fldinst{HYPERLINK "mailto:procps@freelists.org"}}{\fldrslt{\ul
procps@freelists.org
}}}
\par}
{\pard \ql \f0 \sa180 \li0 \fi0 \outlinelevel1 \b \fs32 What to send\par}
{\pard \ql \f0 \sa180 \li0 \fi0 It is much more useful to us if a program really crashes to recompile it with make {\f1 CFLAGS=-ggdb -O}, run it with {\f1 gdb prog} and {\f1 run} and send me a stack trace ({\f1 bt} command). That said, any bug report is still better than none.\par}
})rtf";

TEST(RtfCodec, RtfFromAConverterKeepsItsNotesLinksAndSpacingAndRoundTrips)
{
    struct Case {
        const char* what;
        const char* rtf;
    };
    const Case cases[] = {{"pip", pipNotesFixture}, {"zlib", zlibLinkFixture}, {"procps", procpsLinksFixture}};
    // Keyed by the case's name, so the checks after the loop can look into each text. A failed
    // read leaves the test at once, so those checks never meet a missing entry.
    std::map<std::string, AttributedText> read;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = RtfCodec::read(c.rtf);
        ASSERT_TRUE(text);
        // Every paragraph has one style, its break's too.
        for (int at = 1; at < text->length(); ++at) {
            // The character after a break opens a new paragraph, which may be styled differently.
            // The break itself is not skipped and must match the character before it.
            if (text->text()[at - 1] == u'\n')
                continue;
            EXPECT_EQ(text->attributesAt(at).paragraph, text->attributesAt(at - 1).paragraph) << at;
        }
        // What we read, we write and read back as it was.
        EXPECT_EQ(RtfCodec::read(RtfCodec::write(*text)), text);
        read[c.what] = *text;
    }
    auto at = [](const AttributedText& text, const QString& needle) {
        const qsizetype index = text.text().indexOf(needle);
        EXPECT_GE(index, 0) << needle.toStdString();
        // A missing word has already failed the expectation above; clamping its index of -1 to 0
        // keeps the lookup in range, so the remaining checks still run.
        return text.attributesAt(int(std::max<qsizetype>(index, 0)));
    };

    const AttributedText& pip = read["pip"];
    // The footnote's mark stays where it stood, as a number in brackets, while its text is moved
    // out of the sentence.
    EXPECT_TRUE(pip.text().contains(u"on your computer [1] that you wish to install.\n"_s)) << pip.text().toStdString();
    EXPECT_TRUE(pip.text().endsWith(u"build.\n[1] Specifically, the current machine\u2019s filesystem."_s)) << pip.text().toStdString();
    // In \bullet \tx360\tab the blank only ends the control word and \tx360 sets a tab stop, so
    // nothing but the bullet and the tab becomes text.
    EXPECT_EQ(pip.text().count(u"\u2022\tCertain build backends"_s), 2);
    // The word stands in a group set in \f1, which the font table declares as \fmodern Courier.
    EXPECT_TRUE(at(pip, u"setuptools"_s).font->monospace);
    EXPECT_TRUE(at(pip, u"Local project"_s).font->bold);
    const int lastItem = int(pip.text().lastIndexOf(u"\u2022"_s));
    // The note placed after the list ensures that a break follows the last item, so this search
    // finds one.
    const int lastItemBreak = int(pip.text().indexOf(u'\n', lastItem));
    // The item opens with \sa0 and sets \sa180 only just before its \par. The value in force at
    // the end counts for the whole paragraph, bullet included: 180 twips are 9 points.
    EXPECT_EQ(pip.attributesAt(lastItem).paragraph->paragraphSpacing, 9);
    EXPECT_EQ(pip.attributesAt(lastItemBreak).paragraph->paragraphSpacing, 9);
    // The first bullet belongs to the item that keeps \sa0 up to its end, so its spacing stays 0;
    // the 360 twips of \li360 are 18 points.
    EXPECT_EQ(at(pip, u"\u2022"_s).paragraph->paragraphSpacing, 0);
    EXPECT_EQ(at(pip, u"\u2022"_s).paragraph->headIndent, 18);

    const AttributedText& zlib = read["zlib"];
    // The target comes from the quoted part of the field instruction and the shown words from the
    // field result; here the two happen to be equal.
    EXPECT_EQ(at(zlib, u"zpipe.c"_s).link, u"zpipe.c"_s);
    // The link ends with the field's group. The line ends around it in the bytes are no text, so
    // the colon follows the file name directly.
    EXPECT_FALSE(at(zlib, u": Copyright"_s).link);
    const QString lines = u"Copyright (c) 2004, 2005 by Mark Adler\nLast modified 11 December 2005"_s;
    const int copyright = int(zlib.text().indexOf(lines));
    ASSERT_GE(copyright, 0) << zlib.text().toStdString();
    // The range includes the break made from \line, which must be italic like the words on both
    // sides of it.
    for (int i = copyright; i < copyright + lines.size(); ++i)
        EXPECT_TRUE(zlib.attributesAt(i).font->italic) << i;
    // The heading occurs twice in the fixture; the search finds the first, which is set with \qc,
    // not the later one with \ql.
    EXPECT_EQ(at(zlib, u"zlib Usage"_s).paragraph->alignment, TextAlignment::center);

    const AttributedText& procps = read["procps"];
    EXPECT_EQ(at(procps, u"https://gitlab.com/procps-ng/procps/issues"_s).link, u"https://gitlab.com/procps-ng/procps/issues"_s);
    // The shown address lacks the scheme, so this match proves that the link is taken from the
    // instruction and not from the visible text.
    EXPECT_EQ(at(procps, u"freelists.org"_s).link, u"mailto:procps@freelists.org"_s);
    // The fixture line after the field begins with a blank. The line end before it is dropped but
    // the blank is text, and it lies outside the link.
    EXPECT_FALSE(at(procps, u" You will need"_s).link);
    EXPECT_TRUE(at(procps, u"CFLAGS=-ggdb -O"_s).font->monospace);
}

// What a long body shows first is exactly the start of what it reads as whole: whole paragraphs,
// styled as they are there, from only the start of the stored form.
TEST(RtfCodec, TheLeadingParagraphsAreTheStartOfTheWholeBody)
{
    AttributedText many;
    for (int i = 0; i < 400; ++i) {
        many.append(everything());
        // everything() ends without a break, so this one keeps its last paragraph from running
        // into the next copy's title.
        many.append(u"\n"_s);
    }
    AttributedText oneParagraph;
    // The underline alternates so that the pieces do not merge: 2,000 runs of 33 characters make
    // 66,000 characters without a single break.
    for (int i = 0; i < 2'000; ++i)
        oneParagraph.append(u"a long paragraph without a break "_s, TextAttributes{.underline = i % 2});
    const AttributedText withNote = *RtfCodec::read(pipNotesFixture);
    struct Case {
        const char* what;
        QString stored;
        int characters;
        // A positive number is the exact length wanted, 0 leaves the length to the general checks
        // at the end of the loop, and -1 means that no leading part may be returned.
        qsizetype expected; // characters shown; 0: nothing
    };
    const AttributedText whole = everything();
    // "Title" has five characters, so the first break is at 5, and a limit of 2 is stretched to
    // the end of that paragraph.
    const int firstBreak = int(whole.text().indexOf(u'\n'));
    // Even a limit far beyond the body stops at its last break: the open paragraph "right" is left
    // out. For the body with a note, the part ends before the break that introduces the note's
    // text.
    const Case cases[] = {
        {"a long styled body", RtfCodec::toBase64(many), 2'000, 0},
        {"a limit within the first paragraph", RtfCodec::toBase64(many), 2, firstBreak},
        {"a body shorter than the limit", RtfCodec::toBase64(whole), 100'000, whole.text().lastIndexOf(u'\n')},
        {"a body with a note", QString::fromLatin1(QByteArray(pipNotesFixture).toBase64()), 100'000,
         withNote.text().indexOf(u"\n[1]"_s)},
        {"one paragraph longer than the reach", RtfCodec::toBase64(oneParagraph), 100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<AttributedText> full = RtfCodec::fromBase64(c.stored);
        ASSERT_TRUE(full);
        const std::optional<AttributedText> leading = RtfCodec::leadingParagraphsFromBase64(c.stored, c.characters);
        // No break lies within reach of the limit, and a cut through the middle of a paragraph is
        // not offered instead.
        if (c.expected < 0) {
            EXPECT_FALSE(leading);
            continue;
        }
        ASSERT_TRUE(leading);
        if (c.expected > 0) {
            EXPECT_EQ(leading->length(), c.expected);
        }
        // At least as many characters as asked for, up to the break they reach.
        EXPECT_GE(leading->length() + 1, std::min<qsizetype>(c.characters, full->text().lastIndexOf(u'\n')));
        // Being strictly shorter than the whole also means that the position looked up next is
        // still inside the full text.
        EXPECT_LT(leading->length(), full->length());
        EXPECT_EQ(full->text().at(leading->length()), u'\n') << "it ends where a paragraph does";
        // mid keeps the attributes, so this compares the styling of the leading part as well as
        // its characters.
        EXPECT_EQ(*leading, full->mid(0, leading->length()));
    }
}

TEST(RtfCodec, StyledTextFromTheReaderRoundTrips)
{
    const AttributedText text = RichHTML::Builder::styledText(
        u"<h1>T</h1><p style='text-align:center'><b>b</b> <i>i</i> <mark>m</mark> <a href='mailto:a@b.c'>l</a></p>"
        u"<ol><li>one<ol><li>two</li></ol></li></ol>"_s);
    // An empty optional never equals a text, so this one comparison also fails when nothing could
    // be read.
    EXPECT_EQ(RtfCodec::read(RtfCodec::write(text)), text);
}

TEST(RtfCodec, TheStoredFormIsBase64AndFallsBackToThePlainContent)
{
    const AttributedText text(u"hello"_s, TextAttributes{.underline = 1});
    const QString stored = RtfCodec::toBase64(text);
    EXPECT_EQ(RtfCodec::fromBase64(stored), text);
    // The content agrees character for character with the stored form, so the styled text wins.
    EXPECT_EQ(RtfCodec::documentBody(stored, u"hello"_s), text);
    // A rich body whose characters differ from the content, a broken one or none: the content.
    EXPECT_EQ(RtfCodec::documentBody(stored, u"hello!"_s), AttributedText(u"hello!"_s));
    // These bodies fail at different stages: characters outside the base64 alphabet, valid base64
    // of bytes that are no RTF, and no stored form at all.
    EXPECT_EQ(RtfCodec::documentBody(u"%%%"_s, u"x"_s), AttributedText(u"x"_s));
    EXPECT_EQ(RtfCodec::documentBody(QString::fromLatin1(QByteArray("not rtf").toBase64()), u"x"_s), AttributedText(u"x"_s));
    EXPECT_EQ(RtfCodec::documentBody(std::nullopt, u"x"_s), AttributedText(u"x"_s));
}

TEST(RtfCodec, TheStoredFormIsExactlyTheBase64OfTheRtf)
{
    // The stored form is written without joining the RTF: every split of its bytes into groups of
    // three across the header, the body and the closing brace gives the same text.
    for (const QString& words : {u""_s, u"a"_s, u"ab"_s, u"abc"_s, u"abcd"_s, u"x\ny"_s, u"caf\u00e9 {b}"_s}) {
        // Each dot adds one byte to the RTF, so three lengths in a row leave every remainder by
        // three, and with it each possible padding of none, two or one equals signs.
        for (int extra = 0; extra < 3; ++extra) {
            AttributedText text = everything();
            text.append(words + QString(extra, u'.'), TextAttributes{.underline = 1});
            EXPECT_EQ(RtfCodec::toBase64(text), QString::fromLatin1(RtfCodec::write(text).toBase64()))
                << words.toStdString() << " +" << extra;
            // The same words without attributes, so the alignment is also tried with no styled
            // text in front of them; the first round has an empty text.
            const AttributedText alone(words + QString(extra, u'.'));
            EXPECT_EQ(RtfCodec::toBase64(alone), QString::fromLatin1(RtfCodec::write(alone).toBase64()))
                << words.toStdString() << " +" << extra;
        }
    }
    EXPECT_EQ(RtfCodec::toBase64(AttributedText()), QString::fromLatin1(RtfCodec::write(AttributedText()).toBase64()));
}

TEST(RtfCodec, ForeignRtfIsReadAsFarAsItGoes)
{
    // The font table here lists its fonts without a group for each, unlike the converter's. The
    // information, the picture and the unknown starred group must leave no text behind.
    const QByteArray foreign =
        "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2709\n"
        "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fmodern\\fcharset0 Courier;}\n"
        "{\\colortbl;\\red255\\green255\\blue255;\\red0\\green0\\blue255;}\n"
        "{\\*\\expandedcolortbl;;\\csgenericrgb\\c0\\c0\\c100000;}\n"
        "{\\info{\\author Someone}}\n"
        "\\pard\\tx560\\pardirnatural\\qc\\partightenfactor0\n"
        "\\f0\\fs24 \\cf0 Caf\\'e9 \\'93quoted\\'94 \\b bold\\b0  \\uc0\\u8364  {\\i it}\\\n"
        "\\pard\\f1 \\cf2 mono\\~x{\\*\\unknown skipped}\\par\n"
        "{\\pict\\pngblip 89504e47}after}";
    const auto text = RtfCodec::read(foreign);
    ASSERT_TRUE(text);
    // Of two blanks after a control word the first only ends the word and the second is text. The
    // codes 93 and 94 are curly quotes in code page 1252, and a backslash before a line end is a
    // paragraph break.
    EXPECT_EQ(text->text(), u"Caf\u00e9 \u201cquoted\u201d bold \u20ac it\nmono\u00a0x\nafter"_s);
    EXPECT_TRUE(text->attributesAt(int(text->text().indexOf(u"bold"_s))).font->bold);
    EXPECT_TRUE(text->attributesAt(int(text->text().indexOf(u"it"_s))).font->italic);
    EXPECT_EQ(text->attributesAt(0).paragraph->alignment, TextAlignment::center);
    // \fs24 counts half-points, which makes 12 points.
    EXPECT_EQ(text->attributesAt(0).font->pointSize, 12);
    const TextAttributes mono = text->attributesAt(int(text->text().indexOf(u"mono"_s)));
    EXPECT_TRUE(mono.font->monospace);
    // The colour table opens with an empty entry, number 0 for the automatic colour, so \cf2 is
    // the second written out colour: blue.
    EXPECT_EQ(mono.foreground, RichColor::fixed(QColor(0, 0, 255)));
    // \pard cleared the centring of the paragraph before and nothing was set after it, so there is
    // no style at all, not one filled with defaults.
    EXPECT_FALSE(mono.paragraph);
    // Bytes that do not begin as RTF give no result, while groups left open at the end, as in the
    // next check, still give one.
    EXPECT_EQ(RtfCodec::read("plain text"), std::nullopt);
    EXPECT_TRUE(RtfCodec::read("{\\rtf1 unbalanced {{{"));
}

TEST(RtfCodec, TextBetweenControlsKeepsItsFallbackSkipsAndLineEnds)
{
    // Fallback characters after \u are skipped by the count \uc sets, a control word ends the
    // skipping, and line ends in the bytes are no text.
    const auto text = RtfCodec::read("{\\rtf1\\uc2\\u8364 EUabc\\u233?\\uc1\\u233?de\r\nf{\\b gh}i\\'e9}");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), u"\u20acabc\u00e9\u00e9defghi\u00e9"_s);
    EXPECT_TRUE(text->attributesAt(int(text->text().indexOf(u"gh"_s))).font->bold);
    // The letter follows the bold group directly. Closing the group brings back the state before
    // it, which had no font, so none may be recorded.
    EXPECT_FALSE(text->attributesAt(int(text->text().indexOf(u"i"_s))).font);
}

TEST(AttributedText, TheTextDocumentFormKeepsTheAttributes)
{
    const AttributedText text = everything();
    QTextDocument document;
    text.writeTo(document);
    EXPECT_EQ(document.toPlainText(), text.text());
    const AttributedText back = AttributedText::fromDocument(document);
    EXPECT_EQ(back.text(), text.text());
    struct Probe {
        QString needle;
    };
    for (const QString& needle : {u"Title"_s, u"light"_s, u"code"_s, u"link"_s, u"item"_s, u"right"_s}) {
        const int at = int(text.text().indexOf(needle));
        const TextAttributes& want = text.attributesAt(at);
        const TextAttributes& got = back.attributesAt(at);
        SCOPED_TRACE(needle.toStdString());
        EXPECT_EQ(got.paragraph, want.paragraph);
        EXPECT_EQ(got.link, want.link);
        EXPECT_EQ(got.underline, want.underline);
        EXPECT_EQ(got.strike, want.strike);
        // Fonts are compared only where the source text set one.
        if (want.font) {
            ASSERT_TRUE(got.font);
            EXPECT_NEAR(got.font->pointSize, want.font->pointSize, 0.01);
            EXPECT_EQ(got.font->bold, want.font->bold);
            EXPECT_EQ(got.font->italic, want.font->italic);
            EXPECT_EQ(got.font->monospace, want.font->monospace);
        }
        if (want.foreground) {
            // Only the light half of the pair is checked here; of the words probed, "item" is the
            // one with a text colour.
            EXPECT_EQ(got.foreground->light, want.foreground->light);
        }
    }
}

// Text of many lines whose runs cross line ends, as a long styled document is.
AttributedText manyStyledLines(int lines)
{
    AttributedText text;
    TextAttributes plain;
    TextAttributes bold;
    bold.font = RichFont{.bold = true};
    TextAttributes centred;
    centred.paragraph = ParagraphStyle{.alignment = TextAlignment::center};
    for (int i = 0; i < lines; ++i) {
        // Each turn writes two lines, so turn i starts at block 2 * i, and the centred turns are
        // 0, 3, 6 and so on.
        TextAttributes& paragraph = i % 3 == 0 ? centred : plain;
        text.append(u"line %1 "_s.arg(i), paragraph);
        text.append(u"bold across"_s, bold);
        text.append(u"\nand on "_s, bold); // the run goes on over the line end
        // In a centred turn this stretch asks for centring although its line began with the bold
        // run, which has no paragraph style. The start of the line decides, so such a line is not
        // centred.
        text.append(u"end\n"_s, paragraph);
    }
    return text;
}

// A whole document goes into a text document as one edit: Qt lays it out once, not after every run.
TEST(AttributedText, WritingADocumentIsOneEditWhateverItsRuns)
{
    const AttributedText text = manyStyledLines(300);
    QTextDocument document;
    document.documentLayout(); // laid out, as a shown document is
    QSignalSpy changes(&document, &QTextDocument::contentsChange);
    text.writeTo(document);
    // Each of the 300 turns has three stretches, and 100 times a plain end joins the plain line
    // after it, which leaves 800 runs. An edit for each would give hundreds of signals.
    EXPECT_LE(changes.count(), 4); // the clearing and the writing, not one a run
    EXPECT_EQ(AttributedText::fromDocument(document).text(), text.text());
    // Block 6 is the first line of turn 3, a centred one.
    const QTextBlock third = document.findBlockByNumber(3 * 2);
    EXPECT_EQ(AttributedText::paragraphOf(third.blockFormat())->alignment, TextAlignment::center);
    // Block 1 is "and on end" of the centred turn 0; it starts in the bold run and so has no style
    // of its own.
    EXPECT_EQ(AttributedText::paragraphOf(document.findBlockByNumber(1).blockFormat()), std::nullopt);
}

TEST(RtfCodec, ManyLinesWithRunsAcrossThemRoundTrip)
{
    const AttributedText text = manyStyledLines(500);
    const auto back = RtfCodec::read(RtfCodec::write(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), text.text());
    // Whole runs are not compared, because a paragraph read back has one style throughout, while
    // here the bold stretch of a centred line carries none. Position 9 lies in the first "bold",
    // which starts at 7.
    for (const int at : {0, 9, int(text.text().indexOf(u"and on"_s)), int(text.text().lastIndexOf(u"end"_s))}) {
        SCOPED_TRACE(at);
        // A missing font counts as not bold, so it does not matter whether a side leaves the font
        // out or gives a plain one.
        EXPECT_EQ(back->attributesAt(at).font.value_or(RichFont{}).bold, text.attributesAt(at).font.value_or(RichFont{}).bold);
    }
    // A paragraph's style is its first character's.
    for (const int line : {0, int(text.text().indexOf(u"and on"_s)), int(text.text().lastIndexOf(u"line 498"_s))}) {
        // Only starts of lines are probed. Turn 498 divides by three, so the last of them is
        // centred, while "and on" has no style.
        SCOPED_TRACE(line);
        EXPECT_EQ(back->attributesAt(line).paragraph.has_value(), text.attributesAt(line).paragraph.has_value());
    }
}

TEST(AttributedText, ModifyingARangeSplitsAndMergesRuns)
{
    AttributedText text(u"abcdef"_s);
    // The single run is cut at both ends of the range, into "ab", "cd" and "ef".
    text.modify(2, 2, [](TextAttributes& a) { a.underline = 1; });
    ASSERT_EQ(text.runs().size(), 3);
    EXPECT_EQ(text.runs()[1], (AttributedText::Run{2, 2, TextAttributes{.underline = 1}}));
    // Now all three runs are equal again and have to merge into one.
    text.modify(0, 6, [](TextAttributes& a) { a.underline = 1; });
    EXPECT_EQ(text.runs().size(), 1);
    // "bcde" is replaced, while "a" and "f" keep their underline. The struck run between them
    // keeps them apart, hence three runs.
    text.replace(1, 4, AttributedText(u"XY"_s, TextAttributes{.strike = 1}));
    EXPECT_EQ(text.text(), u"aXYf"_s);
    EXPECT_EQ(text.runs().size(), 3);
    // The equality includes run positions, so mid has to count them from the start of the piece:
    // the run at 1 becomes one at 0.
    EXPECT_EQ(text.mid(1, 2), AttributedText(u"XY"_s, TextAttributes{.strike = 1}));
}

// The same text put together one character at a time: every run as append would make it.
AttributedText characterByCharacter(const AttributedText& text)
{
    AttributedText out;
    for (int i = 0; i < text.length(); ++i)
        out.append(text.text().mid(i, 1), text.attributesAt(i));
    return out;
}

TEST(AttributedText, ReplacingAndAppendingKeepOneRunPerStretchOfEqualAttributes)
{
    const TextAttributes plain;
    const TextAttributes bold{.font = RichFont{.bold = true}};
    const TextAttributes struck{.strike = 1};
    // The base is "aabbccdd" in four runs: plain from 0, bold from 2, plain from 4 and struck from
    // 6. The starts and lengths in the cases refer to these positions.
    AttributedText base(u"aa"_s, plain);
    base.append(u"bb"_s, bold);
    base.append(u"cc"_s, plain);
    base.append(u"dd"_s, struck);
    struct Case {
        const char* what;
        int start;
        int length;
        AttributedText with;
        QString text;
        qsizetype runs;
    };
    const Case cases[] = {
        {"the bold run made plain joins both neighbours", 2, 2, AttributedText(u"BB"_s, plain), u"aaBBccdd"_s, 2},
        {"a plain middle removed joins nothing", 4, 2, AttributedText(), u"aabbdd"_s, 3},
        {"the whole middle removed joins the ends", 2, 4, AttributedText(), u"aadd"_s, 2},
        {"struck text at the start", 0, 1, AttributedText(u"X"_s, struck), u"Xabbccdd"_s, 5},
        {"struck text before the struck end joins it", 6, 0, AttributedText(u"Y"_s, struck), u"aabbccYdd"_s, 4},
        {"inside one run, split around a different run", 0, 1, AttributedText(u"Z"_s, bold), u"Zabbccdd"_s, 5},
        {"everything replaced", 0, 8, AttributedText(u"new"_s, bold), u"new"_s, 1},
        {"two runs in, the first joining the run before", 1, 1, [&] {
             // The plain "p" joins the "a" before it and the bold "q" the "bb" after it, leaving
             // "ap", "qbb", "cc" and "dd": four runs.
             AttributedText two(u"p"_s, plain);
             two.append(u"q"_s, bold);
             return two;
         }(), u"apqbbccdd"_s, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttributedText text = base;
        text.replace(c.start, c.length, c.with);
        EXPECT_EQ(text.text(), c.text);
        EXPECT_EQ(text.runs().size(), c.runs);
        // The rebuilt text has merged runs with correct starts, so equality also catches a stale
        // offset behind the replaced range, which the text and the run count would not show.
        EXPECT_EQ(text, characterByCharacter(text));
        // Appending a text gives what appending its characters one by one gives.
        AttributedText joined = base;
        // Where the added text starts with the struck attributes, its first run has to join the
        // closing "dd"; where it is empty, the base stays as it was.
        joined.append(c.with);
        AttributedText byCharacter = base;
        for (int i = 0; i < c.with.length(); ++i)
            byCharacter.append(c.with.text().mid(i, 1), c.with.attributesAt(i));
        EXPECT_EQ(joined, byCharacter);
    }
    // Merging many equal neighbours at once leaves one run.
    AttributedText striped;
    for (int i = 0; i < 100; ++i)
        striped.append(u"x"_s, i % 2 ? bold : plain);
    // Without their fonts, all 100 one-character runs have equal attributes, so the merging has to
    // run through the whole list and not stop at the edges of the range.
    striped.modify(0, striped.length(), [](TextAttributes& a) { a.font.reset(); });
    EXPECT_EQ(striped.runs().size(), 1);
    EXPECT_EQ(striped.runs().first().length, 100);
}

} // namespace
} // namespace wyvra
