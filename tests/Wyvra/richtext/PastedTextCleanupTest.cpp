/*
 * Checks what happens to text pasted into the rich text editor: fonts, colours, links and pictures
 * from elsewhere are brought in line with the editor's own. The first tests write attributed text
 * into a bare document, run the clean-up on it directly and read the result back. The fixture
 * tests take the whole path instead: clipboard, editor, event loop, then the controller's
 * attributed text. They share a manual clock, because keys soon after a paste are cleaned as well.
 * The last tests paste long plain texts that go in over several turns of the event loop.
 */
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/ui/Contrast.h"
#include "Wyvra/ui/SystemColors.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <functional>
#include <limits>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Controller = RichTextController;

// An empty family stands for the editor's own font. The monospace flag isn't set here, so the
// Courier check has to get it from the trip through cleaned().
TextAttributes inFont(const QString& family, double size, bool bold = false, bool italic = false)
{
    RichFont font;
    font.family = family;
    font.pointSize = size;
    font.bold = bold;
    font.italic = italic;
    TextAttributes attributes;
    attributes.font = font;
    return attributes;
}

// Pastes `pasted` as it arrived into a document and brings it in line; gives the text as it ends.
AttributedText cleaned(const AttributedText& pasted, bool dark = false)
{
    QTextDocument document;
    pasted.writeTo(document, dark);
    // The range covers the whole document, so the dominant size is worked out from the pasted text
    // alone. The appearance goes to both calls because colours are judged against it.
    RichTextEditor::normalizePastedRange(document, {0, pasted.length()}, dark);
    return AttributedText::fromDocument(document);
}

// A run without a font counts as the base font, so a test passes whether the clean-up drops the
// font or writes it out. The needle has to occur in the text, since indexOf gives -1 otherwise.
RichFont fontOf(const AttributedText& text, const QString& needle)
{
    return text.attributesAt(int(text.text().indexOf(needle))).font.value_or(Controller::baseFont());
}

// The dominant size lands on 17 and the others scale with it, by 17/12 here: 18 gives 25.5,
// expected as 26. 36 would give 51 and is held at 27; 6 would give 8.5 and is raised to 14.
TEST(PastedTextCleanup, ForeignSizesFollowTheDominantSizeWithinLimits)
{
    struct Case {
        double size;
        double expected;
    };
    // Body text of 12 (the most characters) and one word in each other size.
    const Case cases[] = {{12, 17}, {18, 26}, {36, 27}, {6, 14}};
    AttributedText pasted(u"body text of the page "_s, inFont(u"Helvetica"_s, 12));
    // The loop also adds a "w12" word, so size 12 has 26 characters against at most 4 in another
    // size, and stays dominant.
    for (const Case& c : cases)
        pasted.append(u"w"_s + QString::number(int(c.size)) + u" "_s, inFont(u"Helvetica"_s, c.size));
    const AttributedText result = cleaned(pasted);
    for (const Case& c : cases) {
        const RichFont font = fontOf(result, c.size == 12 ? u"body"_s : u"w"_s + QString::number(int(c.size)));
        EXPECT_EQ(font.pointSize, c.expected) << c.size;
        EXPECT_TRUE(font.family.isEmpty()) << c.size; // the desktop's family
    }
}

// Family and size are replaced, but bold, italic and the fixed-width look carry meaning and have
// to come through. "slanted" is italic without bold, so traits that leak from the neighbouring run
// would show.
TEST(PastedTextCleanup, TraitsAndMonospaceSurviveAndTheEditorsOwnFontIsLeftAlone)
{
    AttributedText pasted(u"both "_s, inFont(u"Times"_s, 12, true, true));
    pasted.append(u"slanted "_s, inFont(u"Times"_s, 12, false, true));
    pasted.append(u"code "_s, inFont(u"Courier"_s, 12));
    // 30 lies above the limit of 27 that foreign text is held to, so finding 30 afterwards shows
    // that this run was skipped rather than scaled and capped.
    pasted.append(u"ours"_s, inFont(QString(), 30));
    const AttributedText result = cleaned(pasted);
    EXPECT_TRUE(fontOf(result, u"both"_s).bold && fontOf(result, u"both"_s).italic);
    EXPECT_TRUE(!fontOf(result, u"slanted"_s).bold && fontOf(result, u"slanted"_s).italic);
    EXPECT_TRUE(fontOf(result, u"code"_s).monospace);
    EXPECT_EQ(fontOf(result, u"ours"_s).pointSize, 30);
}

// Near-black and near-white count as "no particular colour" and become the label colour, which
// follows the appearance. Any other colour is taken as meant and stays fixed.
TEST(PastedTextCleanup, NeutralExtremesTakeTheLabelColourAndPlainBackgroundsGo)
{
    struct Case {
        QColor color;
        bool neutral;
    };
    // The test for an extreme allows a slight tint, as in (30, 30, 35), but not middle grey. Alpha
    // counts too: black at 20 of 255 isn't treated as black.
    const Case colours[] = {{QColor(0, 0, 0), true},        {QColor(255, 255, 255), true}, {QColor(30, 30, 35), true},
                            {QColor(200, 0, 0), false},     {QColor(128, 128, 128), false},
                            {QColor(0, 0, 0, 20), false}}; // nearly transparent
    for (const Case& c : colours)
        EXPECT_EQ(RichTextEditor::isNeutralExtreme(c.color), c.neutral) << c.color.name(QColor::HexArgb).toStdString();

    auto coloured = [](QColor foreground, std::optional<QColor> background) {
        TextAttributes attributes;
        attributes.foreground = RichColor::fixed(foreground);
        if (background)
            attributes.background = RichColor::fixed(*background);
        return attributes;
    };
    // The three words cover the background cases: opaque white goes, yellow stays as a highlight,
    // and a fully transparent one goes because it shows nothing.
    AttributedText pasted(u"black "_s, coloured(Qt::black, QColor(Qt::white)));
    pasted.append(u"red "_s, coloured(QColor(200, 0, 0), QColor(255, 230, 0)));
    pasted.append(u"grey "_s, coloured(QColor(128, 128, 128), QColor(0, 0, 0, 0)));
    const AttributedText result = cleaned(pasted);
    auto at = [&result](const QString& word) { return result.attributesAt(int(result.text().indexOf(word))); };
    EXPECT_EQ(at(u"black"_s).foreground, RichColor::label());
    EXPECT_FALSE(at(u"black"_s).background);
    EXPECT_EQ(at(u"red"_s).foreground, RichColor::fixed(QColor(200, 0, 0)));
    EXPECT_EQ(at(u"red"_s).background, RichColor::fixed(QColor(255, 230, 0)));
    EXPECT_EQ(at(u"grey"_s).foreground, RichColor::fixed(QColor(128, 128, 128)));
    EXPECT_FALSE(at(u"grey"_s).background);
}

// A background is judged against the text colour as it will be shown after the clean-up. Black
// turns into the label colour, so the same panel goes in the light appearance and stays in the
// dark one.
TEST(PastedTextCleanup, ABackgroundThatWouldHideItsTextGoes)
{
    struct Case {
        const char* what;
        std::optional<QColor> text;
        QColor background;
        bool dark;
        bool kept;
    };
    const Case cases[] = {
        {"black text on a dark panel, light appearance", Qt::black, QColor(26, 26, 26), false, false},
        {"the same in the dark appearance", Qt::black, QColor(26, 26, 26), true, true},
        {"text without a colour on a dark panel", std::nullopt, QColor(40, 40, 60), false, false},
        {"yellow text on a dark panel", QColor(255, 220, 0), QColor(26, 26, 26), false, true},
        {"navy text on a navy panel", QColor(0, 0, 120), QColor(0, 0, 100), false, false},
        {"red text on a yellow highlight", QColor(200, 0, 0), QColor(255, 230, 0), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextAttributes attributes{.background = RichColor::fixed(c.background)};
        if (c.text)
            attributes.foreground = RichColor::fixed(*c.text);
        const AttributedText result = cleaned(AttributedText(u"words"_s, attributes), c.dark);
        EXPECT_EQ(result.attributesAt(0).background.has_value(), c.kept);
    }
}

TEST(PastedTextCleanup, OnlyLinksWeWouldOpenStay)
{
    auto linked = [](const QString& link) {
        TextAttributes attributes;
        attributes.link = link;
        return attributes;
    };
    AttributedText pasted(u"web "_s, linked(u"https://example.com"_s));
    pasted.append(u"mail "_s, linked(u"mailto:a@b.c"_s));
    pasted.append(u"script "_s, linked(u"javascript:alert(1)"_s));
    pasted.append(u"file"_s, linked(u"file:///etc/passwd"_s));
    const AttributedText result = cleaned(pasted);
    // A refused link loses its target but its words stay. Comparing the whole text first also
    // keeps the fixed offsets valid: 5 lies in "mail " (4 to 8) and 11 in "script " (9 to 15).
    EXPECT_EQ(result.text(), pasted.text());
    EXPECT_EQ(result.attributesAt(0).link, u"https://example.com"_s);
    EXPECT_EQ(result.attributesAt(5).link, u"mailto:a@b.c"_s);
    EXPECT_FALSE(result.attributesAt(11).link);
    EXPECT_FALSE(result.attributesAt(20).link);
}

// Each picture takes up one position in the document, so the caret has to drop by one for each
// picture in front of it. From 7 it passes two and ends at 5, from 4 it passes one and ends at 3,
// and at 1 it stays.
TEST(PastedTextCleanup, AttachmentsGoAndTheCaretMovesBackByThoseBeforeIt)
{
    struct Case {
        int caret;
        int expected;
    };
    // "ab" picture "cd" picture "ef": pictures at 2 and 5.
    for (const Case c : {Case{7, 5}, Case{4, 3}, Case{1, 1}}) {
        QTextEdit edit;
        QTextCursor cursor(edit.document());
        cursor.insertText(u"ab"_s);
        cursor.insertImage(QTextImageFormat());
        cursor.insertText(u"cd"_s);
        cursor.insertImage(QTextImageFormat());
        cursor.insertText(u"ef"_s);
        cursor.setPosition(c.caret);
        edit.setTextCursor(cursor);
        EXPECT_TRUE(RichTextEditor::removeAttachments(edit));
        EXPECT_EQ(edit.toPlainText(), u"abcdef"_s);
        EXPECT_EQ(edit.textCursor().position(), c.expected) << c.caret;
        // The return value tells whether something was removed, so a second call on the same
        // document gives false.
        EXPECT_FALSE(RichTextEditor::removeAttachments(edit));
    }
}

class PasteIntoEditorTest : public testing::AppGroupFixture {
protected:
    PasteIntoEditorTest()
    {
        editor.resize(500, 300);
        editor.show();
        // Six characters, so pasted text begins at position 6. The fixed offsets in the tests
        // below count from there.
        controller.loadAttributed(AttributedText(u"start "_s));
        editor.setFocus();
    }

    void paste(QMimeData* data)
    {
        // The clipboard takes ownership of the data, which is why the tests create it with new and
        // don't delete it.
        QApplication::clipboard()->setMimeData(data);
        editor.paste();
        // Gives work left to the event loop a turn before the test looks at the result.
        QCoreApplication::processEvents();
    }

    // The order matters: the editor holds a pointer to the controller, so it is built after it and
    // destroyed before it.
    testing::ScopedManualClock clock;
    Controller controller;
    RichTextEditor editor{&controller};
};

TEST_F(PasteIntoEditorTest, PastedMarkupIsBroughtInLineAndLoadsNoPicture)
{
    auto* data = new QMimeData;
    data->setHtml(u"<p><span style='font-family:Helvetica; font-size:12pt; color:#000000'>pasted "
                  "<img src='https://example.com/x.png'> words <a href='javascript:alert(1)'>here</a></span></p>"_s);
    paste(data);
    const AttributedText& text = controller.attributed();
    // The picture goes but the spaces on both sides of it stay, hence the two spaces before
    // "words".
    EXPECT_EQ(text.text(), u"start pasted  words here"_s);
    const TextAttributes pasted = text.attributesAt(int(text.text().indexOf(u"pasted"_s)));
    EXPECT_EQ(pasted.font.value_or(Controller::baseFont()).pointSize, 17);
    EXPECT_TRUE(pasted.font.value_or(Controller::baseFont()).family.isEmpty());
    // A missing colour and an explicit label colour look the same, so both are accepted for the
    // black text.
    EXPECT_EQ(pasted.foreground.value_or(RichColor::label()), RichColor::label());
    EXPECT_FALSE(text.attributesAt(int(text.text().indexOf(u"here"_s))).link);

    controller.undo(); // the paste and its clean-up are one step
    EXPECT_EQ(controller.attributed().text(), u"start "_s);
}

TEST_F(PasteIntoEditorTest, APictureAlonePastesNothing)
{
    auto* data = new QMimeData;
    data->setImageData(QImage(4, 4, QImage::Format_ARGB32));
    paste(data);
    EXPECT_EQ(controller.attributed().text(), u"start "_s);
    // With nothing inserted no paste window opens, so keys typed next aren't taken for part of a
    // paste.
    EXPECT_FALSE(editor.pasteWindowEndsAt());
}

TEST_F(PasteIntoEditorTest, KeysWithinASecondOfAPasteAreCleanedToo)
{
    auto* data = new QMimeData;
    data->setHtml(u"<span style='font-family:Helvetica; font-size:30pt'>big</span>"_s);
    paste(data);
    // 30 is the only size pasted and therefore the dominant one, so it becomes 17. Position 7 is
    // the "i" of "big", which fills 6 to 8.
    EXPECT_EQ(controller.attributed().attributesAt(7).font.value_or(Controller::baseFont()).pointSize, 17);

    QTextCursor cursor = editor.textCursor();
    // Inserted straight through a cursor, as foreign text arriving without a paste would be. It
    // lands at 9, right after "big", and is still cleaned because the manual clock hasn't moved.
    cursor.insertText(u"x"_s, AttributedText::charFormat(inFont(u"Helvetica"_s, 30)));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.attributed().attributesAt(9).font.value_or(Controller::baseFont()).pointSize, 17);

    // Exactly one second is already outside the window: the "y" at 10 keeps its 30 points although
    // its font is as foreign as that of the "x".
    clock->advance(1.0);
    cursor.insertText(u"y"_s, AttributedText::charFormat(inFont(u"Helvetica"_s, 30)));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.attributed().attributesAt(10).font.value_or(Controller::baseFont()).pointSize, 30);
}

// One line as a browser copies it from a page of Node.js's API documentation, whose stylesheet
// has `a code { color: inherit; background-color: inherit; }` (/usr/share/doc/nodejs/api/assets/style.css).
constexpr auto inheritedBackgroundFixture =
    u"<p>Call <a href=\"https://nodejs.org/api/fs.html\"><code style=\"color: inherit; background-color: inherit;\">fs.readFile()</code></a> to read a file.</p>";

// Checks the outcome rather than the rule: whichever colours the clean-up keeps or drops, every
// character from "Call" on has to reach the readable contrast in both appearances.
TEST_F(PasteIntoEditorTest, NoPastedTextIsLeftUnreadableOnItsOwnBackground)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        controller.loadAttributed(AttributedText(u"start "_s));
        controller.setDarkAppearance(dark);
        QTextCursor end = editor.textCursor();
        end.movePosition(QTextCursor::End);
        // The document is loaded afresh for each appearance, so the caret is put at the end to
        // make the paste follow "start ".
        editor.setTextCursor(end);
        auto* data = new QMimeData;
        data->setHtml(QString::fromUtf16(inheritedBackgroundFixture));
        paste(data);
        const AttributedText& text = controller.attributed();
        // Stops here if the paste didn't arrive, since the loop below would then have no pasted
        // characters to judge.
        ASSERT_TRUE(text.text().contains(u"fs.readFile()"_s)) << text.text().toStdString();
        const QColor screen = ui::SystemColors::of(dark ? ui::Scheme::dark : ui::Scheme::light).background;
        for (int at = int(text.text().indexOf(u"Call"_s)); at < text.length(); ++at) {
            const TextAttributes& attributes = text.attributesAt(at);
            const RichColor foreground = attributes.foreground.value_or(RichColor::label());
            // A background may be translucent, so it is blended over the screen colour first;
            // without one the text stands on the screen colour itself.
            const QColor ground =
                attributes.background ? ui::blendedOver(dark ? attributes.background->dark : attributes.background->light, screen) : screen;
            EXPECT_GE(ui::contrastRatio(dark ? foreground.dark : foreground.light, ground), ui::readableContrast)
                << at << ": " << text.text().mid(at, 6).toStdString();
        }
    }
}

TEST_F(PasteIntoEditorTest, RichTextFormatIsReadWithOurCodec)
{
    auto* data = new QMimeData;
    // RTF is the only format offered, so the text can't come from HTML or plain text. \fs counts
    // half points: 24 is 12 points, which the clean-up turns into 17.
    data->setData(u"text/rtf"_s, QByteArray(R"({\rtf1\ansi{\fonttbl{\f0 Helvetica;}}\f0\fs24 from {\b rtf}})"));
    paste(data);
    const AttributedText& text = controller.attributed();
    EXPECT_EQ(text.text(), u"start from rtf"_s);
    // "from " fills 6 to 10 and "rtf" 11 to 13, so 12 checks the bold group and 7 the text before
    // it.
    EXPECT_TRUE(text.attributesAt(12).font->bold);
    EXPECT_EQ(text.attributesAt(7).font.value_or(Controller::baseFont()).pointSize, 17);
}

// Plain text of about `characters` in lines of a few words (CR LF breaks when asked), or in one line.
QString plainLines(qsizetype characters, bool crlf = false)
{
    QString text;
    // Whole lines are added until the length is reached, so the text overshoots by less than a
    // line and ends with a break. The running number makes lost or swapped lines show up in a
    // comparison.
    for (int line = 0; text.size() < characters; ++line)
        text += u"line %1 of plain words pasted"_s.arg(line) + (crlf ? u"\r\n"_s : u"\n"_s);
    return text;
}

// A long plain text pasted goes in over several turns and ends as the same editor's paste at once
// of the same text into the same document: the same characters, looks and paragraphs, the caret
// after it, and one undo step.
TEST_F(PasteIntoEditorTest, ALongPlainPasteGoesInStepsAndEndsAsAPasteAtOnce)
{
    struct Case {
        const char* what;
        AttributedText before;
        TextRange selection;
        QString pasted;
    };
    const AttributedText styled = [] {
        AttributedText text(u"A first paragraph,\nthe middle one in "_s);
        text.append(u"bold"_s, inFont(u"Helvetica"_s, 30, true));
        text.append(u" and a last one.\nEnd."_s);
        return text;
    }();
    // Selections are location and length. In the styled text 25 falls inside "middle"; 10 with
    // length 28 runs from "paragraph" in the first paragraph to 38, just after the "b" of "bold";
    // 41 is the position right behind "bold".
    const Case cases[] = {
        {"2 MB of plain text in lines, at the end", AttributedText(u"start "_s), {6, 0}, plainLines(2 << 20)},
        {"many lines with CR LF breaks at the caret in the middle of a paragraph", styled, {25, 0}, plainLines(200'000, true)},
        {"lines over a selection across paragraphs, in bold", styled, {10, 28}, plainLines(100'000)},
        {"a line longer than a slice, then lines", styled, {41, 0},
         QString(3 * editor.pasteStepCharacters(), u'w') + u"\n"_s + plainLines(60'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock->advance(2.0); // the last case's paste is over
        const auto select = [&c](QTextEdit& edit) {
            QTextCursor at(edit.document());
            at.setPosition(c.selection.location);
            at.setPosition(c.selection.end(), QTextCursor::KeepAnchor);
            edit.setTextCursor(at);
        };
        auto* data = new QMimeData;
        data->setText(c.pasted);
        QApplication::clipboard()->setMimeData(data);
        // The same editor pasting all at once.
        Controller atOnceController;
        RichTextEditor atOnce(&atOnceController);
        atOnce.resize(500, 300);
        atOnce.show();
        // A step far longer than any of the texts here, so this editor puts everything in at once
        // and serves as the reference.
        atOnce.setPasteStepCharacters(std::numeric_limits<int>::max() / 2);
        atOnceController.loadAttributed(c.before);
        select(atOnce);
        atOnce.paste();
        QCoreApplication::processEvents();
        ASSERT_FALSE(atOnce.isPasting());

        controller.loadAttributed(c.before);
        select(editor);
        editor.paste();
        EXPECT_TRUE(editor.isPasting()) << "the rest goes in from the event loop";
        // The first slice is in and the rest isn't, so the document is still shorter than the
        // finished one.
        EXPECT_LT(editor.document()->characterCount(), atOnce.document()->characterCount());
        int turns = 0;
        // Nothing but the event loop moves the paste on. More than one turn has to pass, or the
        // text went in without letting other events through.
        while (editor.isPasting()) {
            QCoreApplication::processEvents();
            ++turns;
        }
        QCoreApplication::processEvents();
        EXPECT_GT(turns, 1);
        // The raw text keeps paragraph separators and other special characters as stored, so a
        // different kind of break would show.
        EXPECT_EQ(editor.document()->toRawText(), atOnce.document()->toRawText());
        EXPECT_EQ(controller.attributed(), atOnceController.attributed());
        EXPECT_EQ(editor.textCursor().position(), atOnce.textCursor().position());
        controller.undo();
        // Slices mustn't leave undo steps of their own; for the third case the undo also has to
        // bring back the selected text that the paste replaced.
        EXPECT_EQ(controller.attributed(), c.before) << "one undo step takes all of it out";
        controller.redo();
        EXPECT_EQ(controller.attributed(), atOnceController.attributed());
    }
}

// A key, a click or a command while a long paste goes in puts the rest in first: the key lands
// after the pasted text, as after a paste at once.
TEST_F(PasteIntoEditorTest, InputWhileALongPasteGoesInComesAfterIt)
{
    const QString pasted = plainLines(100'000);
    struct Case {
        const char* what;
        std::function<void()> input;
        QString expected;
    };
    // The pasted text ends with a break, so the caret comes to stand in an empty last paragraph;
    // the "z" and the bullet go there. The click adds nothing, and the whole paste still has to be
    // in.
    const Case cases[] = {
        {"a key", [this] { QTest::keyClick(&editor, Qt::Key_Z); }, u"start "_s + pasted + u"z"_s},
        {"a command", [this] { controller.toggleList(Controller::ListKind::bullet); },
         u"start "_s + pasted + u"\u2022 "_s},
        {"a click", [this] { QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, QPoint(5, 5)); }, u"start "_s + pasted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.loadAttributed(AttributedText(u"start "_s));
        auto* data = new QMimeData;
        data->setText(pasted);
        QApplication::clipboard()->setMimeData(data);
        editor.paste();
        ASSERT_TRUE(editor.isPasting());
        c.input();
        // The test doesn't run the event loop itself after the input, so handling the input has to
        // finish the paste. The text is compared right away for the same reason.
        EXPECT_FALSE(editor.isPasting());
        EXPECT_EQ(controller.attributed().text(), c.expected);
    }
}

} // namespace
} // namespace wyvra
