#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RtfCodec.h"

#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// A text with every attribute the model carries, on several paragraphs.
AttributedText everything()
{
    AttributedText text;
    RichFont serif;
    serif.family = u"Serif {odd\\name}"_s;
    serif.pointSize = 28;
    serif.bold = true;
    TextAttributes title{.font = serif, .paragraph = ParagraphStyle{TextAlignment::center, 0, 0, 16}};
    text.append(u"Title\n"_s, title);

    TextAttributes body{.foreground = RichColor::label()};
    text.append(u"Plain {braces} \\ back\tslash, caf\u00e9, \u05E9, \U0001F600 "_s, body);
    RichFont light;
    light.weight = 300;
    light.italic = true;
    text.append(u"light italic "_s, TextAttributes{.font = light});
    RichFont mono;
    mono.monospace = true;
    mono.pointSize = 15.5;
    text.append(u"code"_s, TextAttributes{.font = mono, .background = RichColor::fixed(QColor(120, 120, 128, 41))});
    text.append(u" "_s, body);
    text.append(u"link"_s, TextAttributes{.link = u"https://example.com/a?b=\"c\""_s});
    text.append(u"\n"_s, body);

    TextAttributes indented{.foreground = RichColor::fixed(QColor(255, 0, 0)), .underline = 1, .strike = 1,
                            .paragraph = ParagraphStyle{TextAlignment::natural, 20, 20, 3, 3}};
    text.append(u"\u2022 item\n"_s, indented);
    text.append(u"\n"_s);
    text.append(u"\u250C\u2500\u2510\n"_s, TextAttributes{.paragraph = ParagraphStyle{.paragraphSpacing = 12, .wrapsByCharacter = true}});
    text.append(u"right"_s, TextAttributes{.paragraph = ParagraphStyle{TextAlignment::right, 10, 30}});
    return text;
}

TEST(RtfCodec, OurAttributesRoundTrip)
{
    const AttributedText text = everything();
    const auto back = RtfCodec::read(RtfCodec::write(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), text.text());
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
    ASSERT_EQ(back->text(), imported.text());
    for (int i = 0; i < imported.length(); ++i) {
        const auto& want = imported.attributesAt(i).paragraph;
        const auto& got = back->attributesAt(i).paragraph;
        SCOPED_TRACE(i);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!want)
            continue;
        EXPECT_EQ(got->paragraphSpacing, want->paragraphSpacing);
        EXPECT_EQ(got->lineSpacing, want->lineSpacing);
        EXPECT_EQ(got->wrapsByCharacter, want->wrapsByCharacter);
        EXPECT_NEAR(got->headIndent, want->headIndent, 0.05); // indents are whole twips
    }
}

TEST(RtfCodec, StyledTextFromTheReaderRoundTrips)
{
    const AttributedText text = RichHTML::Builder::styledText(
        u"<h1>T</h1><p style='text-align:center'><b>b</b> <i>i</i> <mark>m</mark> <a href='mailto:a@b.c'>l</a></p>"
        u"<ol><li>one<ol><li>two</li></ol></li></ol>"_s);
    EXPECT_EQ(RtfCodec::read(RtfCodec::write(text)), text);
}

TEST(RtfCodec, TheStoredFormIsBase64AndFallsBackToThePlainContent)
{
    const AttributedText text(u"hello"_s, TextAttributes{.underline = 1});
    const QString stored = RtfCodec::toBase64(text);
    EXPECT_EQ(RtfCodec::fromBase64(stored), text);
    EXPECT_EQ(RtfCodec::documentBody(stored, u"hello"_s), text);
    // A rich body whose characters differ from the content, a broken one or none: the content.
    EXPECT_EQ(RtfCodec::documentBody(stored, u"hello!"_s), AttributedText(u"hello!"_s));
    EXPECT_EQ(RtfCodec::documentBody(u"%%%"_s, u"x"_s), AttributedText(u"x"_s));
    EXPECT_EQ(RtfCodec::documentBody(QString::fromLatin1(QByteArray("not rtf").toBase64()), u"x"_s), AttributedText(u"x"_s));
    EXPECT_EQ(RtfCodec::documentBody(std::nullopt, u"x"_s), AttributedText(u"x"_s));
}

TEST(RtfCodec, TheStoredFormIsExactlyTheBase64OfTheRtf)
{
    // The stored form is written without joining the RTF: every split of its bytes into groups of
    // three across the header, the body and the closing brace gives the same text.
    for (const QString& words : {u""_s, u"a"_s, u"ab"_s, u"abc"_s, u"abcd"_s, u"x\ny"_s, u"caf\u00e9 {b}"_s}) {
        for (int extra = 0; extra < 3; ++extra) {
            AttributedText text = everything();
            text.append(words + QString(extra, u'.'), TextAttributes{.underline = 1});
            EXPECT_EQ(RtfCodec::toBase64(text), QString::fromLatin1(RtfCodec::write(text).toBase64()))
                << words.toStdString() << " +" << extra;
            const AttributedText alone(words + QString(extra, u'.'));
            EXPECT_EQ(RtfCodec::toBase64(alone), QString::fromLatin1(RtfCodec::write(alone).toBase64()))
                << words.toStdString() << " +" << extra;
        }
    }
    EXPECT_EQ(RtfCodec::toBase64(AttributedText()), QString::fromLatin1(RtfCodec::write(AttributedText()).toBase64()));
}

TEST(RtfCodec, ForeignRtfIsReadAsFarAsItGoes)
{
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
    EXPECT_EQ(text->text(), u"Caf\u00e9 \u201cquoted\u201d bold \u20ac it\nmono\u00a0x\nafter"_s);
    EXPECT_TRUE(text->attributesAt(int(text->text().indexOf(u"bold"_s))).font->bold);
    EXPECT_TRUE(text->attributesAt(int(text->text().indexOf(u"it"_s))).font->italic);
    EXPECT_EQ(text->attributesAt(0).paragraph->alignment, TextAlignment::center);
    EXPECT_EQ(text->attributesAt(0).font->pointSize, 12);
    const TextAttributes mono = text->attributesAt(int(text->text().indexOf(u"mono"_s)));
    EXPECT_TRUE(mono.font->monospace);
    EXPECT_EQ(mono.foreground, RichColor::fixed(QColor(0, 0, 255)));
    EXPECT_FALSE(mono.paragraph);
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
        if (want.font) {
            ASSERT_TRUE(got.font);
            EXPECT_NEAR(got.font->pointSize, want.font->pointSize, 0.01);
            EXPECT_EQ(got.font->bold, want.font->bold);
            EXPECT_EQ(got.font->italic, want.font->italic);
            EXPECT_EQ(got.font->monospace, want.font->monospace);
        }
        if (want.foreground) {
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
        TextAttributes& paragraph = i % 3 == 0 ? centred : plain;
        text.append(u"line %1 "_s.arg(i), paragraph);
        text.append(u"bold across"_s, bold);
        text.append(u"\nand on "_s, bold); // the run goes on over the line end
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
    EXPECT_LE(changes.count(), 4); // the clearing and the writing, not one a run
    EXPECT_EQ(AttributedText::fromDocument(document).text(), text.text());
    const QTextBlock third = document.findBlockByNumber(3 * 2);
    EXPECT_EQ(AttributedText::paragraphOf(third.blockFormat())->alignment, TextAlignment::center);
    EXPECT_EQ(AttributedText::paragraphOf(document.findBlockByNumber(1).blockFormat()), std::nullopt);
}

TEST(RtfCodec, ManyLinesWithRunsAcrossThemRoundTrip)
{
    const AttributedText text = manyStyledLines(500);
    const auto back = RtfCodec::read(RtfCodec::write(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), text.text());
    for (const int at : {0, 9, int(text.text().indexOf(u"and on"_s)), int(text.text().lastIndexOf(u"end"_s))}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(back->attributesAt(at).font.value_or(RichFont{}).bold, text.attributesAt(at).font.value_or(RichFont{}).bold);
    }
    // A paragraph's style is its first character's.
    for (const int line : {0, int(text.text().indexOf(u"and on"_s)), int(text.text().lastIndexOf(u"line 498"_s))}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(back->attributesAt(line).paragraph.has_value(), text.attributesAt(line).paragraph.has_value());
    }
}

TEST(AttributedText, ModifyingARangeSplitsAndMergesRuns)
{
    AttributedText text(u"abcdef"_s);
    text.modify(2, 2, [](TextAttributes& a) { a.underline = 1; });
    ASSERT_EQ(text.runs().size(), 3);
    EXPECT_EQ(text.runs()[1], (AttributedText::Run{2, 2, TextAttributes{.underline = 1}}));
    text.modify(0, 6, [](TextAttributes& a) { a.underline = 1; });
    EXPECT_EQ(text.runs().size(), 1);
    text.replace(1, 4, AttributedText(u"XY"_s, TextAttributes{.strike = 1}));
    EXPECT_EQ(text.text(), u"aXYf"_s);
    EXPECT_EQ(text.runs().size(), 3);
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
        EXPECT_EQ(text, characterByCharacter(text));
        // Appending a text gives what appending its characters one by one gives.
        AttributedText joined = base;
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
    striped.modify(0, striped.length(), [](TextAttributes& a) { a.font.reset(); });
    EXPECT_EQ(striped.runs().size(), 1);
    EXPECT_EQ(striped.runs().first().length, 100);
}

} // namespace
} // namespace wyvra
