/*
 * Drives a RichTextController through a real RichTextEditor and checks the published text, the
 * selection and the traits after commands, key presses and edits made straight on the document. A
 * typical test loads a text with setText(), which also places the selection, then acts and reads
 * the outcome from controller.attributed() or from the document. Controller and editor work on the
 * same document, so an edit made by a bare QTextCursor must reach the controller as well. Several
 * tests check cost besides the result, by counting characters read, signals or timer events. The
 * tests in the Alone suite construct no editor.
 */
#include "Wyvra/richtext/ParagraphData.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "tests/support/AppGroupFixture.h"

#include <QClipboard>
#include <QApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Controller = RichTextController;

// A controller on a real editor, offscreen.
class RichTextControllerTest : public testing::AppGroupFixture {
protected:
    RichTextControllerTest()
    {
        // The fixed size matters to the tests that wrap long lines and to those that need the
        // caret to be out of sight.
        editor.resize(500, 300);
        editor.show();
    }

    // The selection has to come after the load, because loading puts the caret at the end of the
    // text and would override a selection made earlier.
    void setText(const AttributedText& text, TextRange selection = {})
    {
        controller.loadAttributed(text);
        select(selection);
    }
    void setText(const QString& text, TextRange selection = {}) { setText(AttributedText(text), selection); }

    // The anchor goes to the start and the caret to the end of the range. The cursor is a copy, so
    // nothing moves in the editor until setTextCursor() hands it over.
    void select(TextRange range)
    {
        QTextCursor cursor(editor.document());
        cursor.setPosition(range.location);
        cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
    }

    // Gives start and length whichever way the selection was drawn, so a caret comes out as a
    // length of 0.
    TextRange selection() const
    {
        const QTextCursor cursor = editor.textCursor();
        return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    }

    const QString& text() const { return controller.attributed().text(); }
    // A run without a font of its own is shown in the base font, so that is what the tests compare
    // with.
    RichFont fontAt(int index) const
    {
        return controller.attributed().attributesAt(index).font.value_or(Controller::baseFont());
    }
    // Reads the block format in the document and not the published text. An empty text has no run
    // that could carry a paragraph style, but it still has a block.
    ParagraphStyle paragraphAt(int position) const
    {
        return AttributedText::paragraphOf(editor.document()->findBlock(position).blockFormat()).value_or(ParagraphStyle{});
    }

    Controller controller;
    // The editor holds a pointer to the controller. Declared after it, the editor is built later
    // and destroyed first.
    RichTextEditor editor{&controller};
};

AttributedText boldPiece(const QString& text)
{
    RichFont bold;
    bold.bold = true;
    TextAttributes attributes;
    attributes.font = bold;
    return AttributedText(text, attributes);
}

TEST_F(RichTextControllerTest, BoldOverAMixedSelectionFlipsEachRun)
{
    // "plain " takes positions 0 to 5 and "bold" 6 to 9, so 5 and 6 below are the two sides of the
    // border between the runs.
    AttributedText mixed(u"plain "_s);
    mixed.append(boldPiece(u"bold"_s));
    setText(mixed, {0, 10});

    // Each run turns to the opposite of what it was. This differs from underline and strike, where
    // a mixed selection is set throughout.
    controller.toggleTrait(Controller::Trait::bold);

    EXPECT_TRUE(fontAt(0).bold);
    EXPECT_TRUE(fontAt(5).bold);
    EXPECT_FALSE(fontAt(6).bold);
    EXPECT_FALSE(fontAt(9).bold);
    EXPECT_EQ(selection(), (TextRange{0, 10}));
    EXPECT_FALSE(controller.activeTraits().bold); // the selection is not bold throughout
}

TEST_F(RichTextControllerTest, TraitsFollowTheCaretAndTheSelection)
{
    AttributedText mixed(u"plain "_s);
    mixed.append(boldPiece(u"bold"_s));
    setText(mixed, {6, 4});
    // Brings the traits up to date at once. The test of loading a long text gets the same by
    // letting the event loop run.
    controller.refreshTraits();
    EXPECT_TRUE(controller.activeTraits().bold);

    select({2, 0});
    controller.toggleTrait(Controller::Trait::italic); // the caret: the typing attributes only
    EXPECT_TRUE(controller.activeTraits().italic);
    EXPECT_EQ(text(), u"plain bold"_s);
    // The letter goes in at position 2 and takes the italic that was set on the caret, though no
    // character in the text had it until then.
    QTest::keyClicks(&editor, u"x"_s);
    EXPECT_TRUE(fontAt(2).italic);
}

TEST_F(RichTextControllerTest, UnderlineAndStrikeAreSetUnlessEveryRunHasThem)
{
    // Only "one" is underlined at first, so the wider selection that follows is mixed and gets the
    // underline everywhere. The third toggle finds it on all of the text and takes it off.
    setText(u"one two"_s, {0, 3});
    controller.toggleAttribute(Controller::LineStyle::underline);
    EXPECT_EQ(controller.attributed().attributesAt(0).underline, 1);
    select({0, 7});
    controller.toggleAttribute(Controller::LineStyle::underline); // mixed: set over all
    EXPECT_EQ(controller.attributed().attributesAt(5).underline, 1);
    controller.toggleAttribute(Controller::LineStyle::underline); // all set: removed
    EXPECT_EQ(controller.attributed().attributesAt(0).underline, 0);
    controller.toggleAttribute(Controller::LineStyle::strike);
    EXPECT_EQ(controller.attributed().attributesAt(3).strike, 1);
    EXPECT_TRUE(controller.activeTraits().strike);
}

TEST_F(RichTextControllerTest, ListsAddMarkersNumberLinesAndComeOffWhenAllAreMarked)
{
    struct Case {
        QString before;
        Controller::ListKind kind;
        QString after;
    };
    // A new number comes from the line's place in the selection: "c" is the third line and gets 3,
    // although the line above it says 7. Lines that have a marker of the kind keep it as it is, so
    // a checked box stays checked when its neighbour gets an empty one. The markers come off only
    // when all of the lines have one.
    const Case cases[] = {
        {u"a\n7. b\nc"_s, Controller::ListKind::numbered, u"1. a\n7. b\n3. c"_s},
        {u"1. a\n2. b\n3. c"_s, Controller::ListKind::numbered, u"a\nb\nc"_s},
        {u"a\nb"_s, Controller::ListKind::bullet, u"• a\n• b"_s},
        {u"• a\n• b"_s, Controller::ListKind::bullet, u"a\nb"_s},
        {u"a\n☑ b"_s, Controller::ListKind::checklist, u"☐ a\n☑ b"_s},
        {u"☐ a\n☑ b"_s, Controller::ListKind::checklist, u"a\nb"_s},
        {u"◦ a"_s, Controller::ListKind::bullet, u"• ◦ a"_s}, // an imported nested marker is no bullet here
    };
    for (const Case& c : cases) {
        setText(c.before, {0, int(c.before.size())});
        controller.toggleList(c.kind);
        EXPECT_EQ(text(), c.after) << c.before.toStdString();
    }
}

TEST_F(RichTextControllerTest, AListOnAnEmptyTextLeavesTheCaretAfterItsMarker)
{
    setText(QString());
    controller.toggleList(Controller::ListKind::bullet);
    EXPECT_EQ(text(), u"• "_s);
    // The marker is the bullet and a space, two characters, so typing goes on at position 2.
    EXPECT_EQ(selection(), (TextRange{2, 0}));
}

TEST_F(RichTextControllerTest, ChecklistBoxesFollowTheFirstSelectedBox)
{
    setText(u"☑ a\n☐ b"_s, {0, 7});
    // The first box is checked, so the toggle unchecks it and gives the second line the same
    // state, which it already has.
    controller.toggleChecklistBox();
    EXPECT_EQ(text(), u"☐ a\n☐ b"_s);
    setText(u"☐ a\n☑ b"_s, {0, 7});
    controller.toggleChecklistBox();
    EXPECT_EQ(text(), u"☑ a\n☑ b"_s);
    // One box replaces another of the same length, so positions in the text do not shift and the
    // selection can stay.
    EXPECT_EQ(selection(), (TextRange{0, 7}));

    // A caret anywhere in the line will do: position 1 is behind the box, and the trait still
    // reports it.
    select({1, 0});
    controller.refreshTraits();
    EXPECT_EQ(controller.activeTraits().checklistBox, QChar(u'☑'));
    setText(u"plain"_s, {2, 0});
    controller.toggleChecklistBox(); // no box: nothing
    EXPECT_EQ(text(), u"plain"_s);
    EXPECT_FALSE(controller.activeTraits().checklistBox);
}

TEST_F(RichTextControllerTest, ReturnContinuesOrEndsLists)
{
    struct Case {
        QString line;
        bool handled;
        QString after;
        int caret;
    };
    // An unhandled Return leaves text and caret untouched, for the editor to treat as an ordinary
    // key. A new checklist item starts unchecked even after a checked one. "9. nine" has 7
    // characters, so with the break and the 4 characters of "10. " the caret stands at 12. The
    // last number is the largest a signed 64-bit integer holds, so there is no next one to write.
    const Case cases[] = {
        {u"• milk"_s, true, u"• milk\n• "_s, 9},
        {u"• "_s, true, u""_s, 0},
        {u"☑ done"_s, true, u"☑ done\n☐ "_s, 9},
        {u"9. nine"_s, true, u"9. nine\n10. "_s, 12},
        {u"٣. three"_s, true, u"٣. three\n1. "_s, 12}, // a number that does not read as decimal counts as 0
        {u"◦ nested"_s, false, u"◦ nested"_s, 8},
        {u"plain"_s, false, u"plain"_s, 5},
        {u"9223372036854775807. last"_s, false, u"9223372036854775807. last"_s, 25},
    };
    for (const Case& c : cases) {
        setText(c.line, {int(c.line.size()), 0});
        EXPECT_EQ(controller.handleReturn(selection()), c.handled) << c.line.toStdString();
        EXPECT_EQ(text(), c.after) << c.line.toStdString();
        EXPECT_EQ(selection(), (TextRange{c.caret, 0})) << c.line.toStdString();
    }
}

TEST_F(RichTextControllerTest, ReturnKeyInTheEditorGoesThroughTheController)
{
    setText(u"• a"_s, {3, 0});
    editor.setFocus();
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, u"b"_s);
    EXPECT_EQ(text(), u"• a\n• b"_s);
    // The first Return makes an empty item, and the second removes its marker without adding a
    // line. So "c" lands on the line where that item stood.
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClick(&editor, Qt::Key_Return); // an empty item ends the list
    QTest::keyClicks(&editor, u"c"_s);
    EXPECT_EQ(text(), u"• a\n• b\nc"_s);
}

TEST_F(RichTextControllerTest, FontSizesStayBetween8And48)
{
    struct Case {
        double size;
        double delta;
        double after;
    };
    // The result is held to the range and the step is not refused: 47 + 2 stops at 48 and 9 - 2
    // stops at 8. At the limits themselves the size stays as it is.
    for (const Case c : {Case{47, 2, 48}, Case{48, 2, 48}, Case{9, -2, 8}, Case{8, -2, 8}, Case{17, 2, 19}}) {
        RichFont font;
        font.pointSize = c.size;
        TextAttributes attributes;
        attributes.font = font;
        setText(AttributedText(u"size"_s, attributes), {0, 4});
        controller.adjustFontSize(c.delta);
        EXPECT_EQ(fontAt(0).pointSize, c.after) << c.size << " " << c.delta;
    }
}

TEST_F(RichTextControllerTest, IndentsStayBetween0And80)
{
    setText(u"indented"_s, {0, 0});
    // Five steps of 20 ask for 100 and stop at 80. The same five back reach 0 after four, and the
    // fifth must not take the indent below it.
    for (int press = 0; press < 5; ++press)
        controller.adjustIndent(20);
    EXPECT_EQ(paragraphAt(0).headIndent, 80);
    EXPECT_EQ(paragraphAt(0).firstLineHeadIndent, 80);
    for (int press = 0; press < 5; ++press)
        controller.adjustIndent(-20);
    EXPECT_EQ(paragraphAt(0).headIndent, 0);

    setText(QString());
    controller.adjustIndent(20); // no paragraph: ignored, no undo step
    EXPECT_EQ(paragraphAt(0).headIndent, 0);
}

TEST_F(RichTextControllerTest, AlignmentCyclesCentreRightLeft)
{
    // Alignment works on an empty text, unlike the indent in the test before. It can only be read
    // from the block here, as there is no run to carry it.
    setText(QString());
    controller.cycleAlignment();
    EXPECT_EQ(paragraphAt(0).alignment, TextAlignment::center);

    // Starts from an explicit left, so that the third press closes the cycle at the value it began
    // with.
    ParagraphStyle left;
    left.alignment = TextAlignment::left;
    TextAttributes attributes;
    attributes.paragraph = left;
    setText(AttributedText(u"words"_s, attributes), {2, 0});
    QList<TextAlignment> seen;
    for (int press = 0; press < 3; ++press) {
        controller.cycleAlignment();
        seen.append(paragraphAt(0).alignment);
    }
    EXPECT_EQ(seen, (QList<TextAlignment>{TextAlignment::center, TextAlignment::right, TextAlignment::left}));
    // The published text must carry the alignment too, not only the block format that
    // paragraphAt() reads.
    EXPECT_EQ(controller.attributed().attributesAt(0).paragraph->alignment, TextAlignment::left);
}

TEST_F(RichTextControllerTest, ALinkAtTheCaretIsTheAddressItself)
{
    setText(u"see "_s, {4, 0});
    // With no selection the address is inserted as the linked text. "see " has 4 characters and
    // the address 21, which puts the caret at 25.
    controller.applyLink(QUrl(u"https://example.com/a"_s));
    EXPECT_EQ(text(), u"see https://example.com/a"_s);
    EXPECT_EQ(controller.attributed().attributesAt(6).link, u"https://example.com/a"_s);
    EXPECT_FALSE(controller.attributed().attributesAt(2).link);
    EXPECT_EQ(selection(), (TextRange{25, 0}));

    // With a selection the words stay as they are and the link is laid over them, so the selection
    // stays as well.
    select({0, 3});
    controller.applyLink(QUrl(u"mailto:a@b.c"_s));
    EXPECT_EQ(controller.attributed().attributesAt(0).link, u"mailto:a@b.c"_s);
    EXPECT_EQ(selection(), (TextRange{0, 3}));
}

TEST_F(RichTextControllerTest, LinksWithOtherSchemesNeverEnter)
{
    for (const QString& link : {u"javascript:alert(1)"_s, u"file:///etc/passwd"_s, u"ftp://example.com"_s}) {
        setText(u"word"_s, {0, 4});
        const quint64 revision = controller.revision();
        controller.applyLink(QUrl(link));
        EXPECT_FALSE(controller.attributed().attributesAt(0).link) << link.toStdString();
        // An unchanged revision shows that the refused link did not count as an edit, beyond
        // leaving no link in the text.
        EXPECT_EQ(controller.revision(), revision);
    }
}

TEST_F(RichTextControllerTest, ColoursStylesAndClearing)
{
    setText(u"colour me"_s, {0, 6});
    controller.setTextColor(QColor(200, 0, 0));
    controller.setHighlightColor(QColor(255, 230, 0));
    controller.applyTextStyle(TextStyle::title);
    // The three commands add up on the same run: the text style changes the font and leaves both
    // colours alone.
    const TextAttributes styled = controller.attributed().attributesAt(0);
    EXPECT_EQ(styled.foreground, RichColor::fixed(QColor(200, 0, 0)));
    EXPECT_EQ(styled.background, RichColor::fixed(QColor(255, 230, 0)));
    EXPECT_EQ(styled.font->pointSize, 28);
    EXPECT_TRUE(styled.font->bold);
    // No colour means removing the highlight, so the attribute must be absent afterwards.
    controller.setHighlightColor(std::nullopt);
    EXPECT_FALSE(controller.attributed().attributesAt(0).background);
    controller.applyTextStyle(TextStyle::body);
    EXPECT_EQ(fontAt(0), textStyleFont(TextStyle::body));
    EXPECT_FALSE(fontAt(0).bold);

    controller.applyLink(QUrl(u"https://example.com"_s));
    controller.clearFormatting();
    TextAttributes cleared = controller.attributed().attributesAt(0);
    cleared.paragraph.reset();
    // A cleared run may have no font at all or carry the base font explicitly, and either counts
    // as cleared.
    EXPECT_EQ(cleared.font.value_or(Controller::baseFont()), Controller::baseFont());
    EXPECT_FALSE(cleared.foreground);
    EXPECT_FALSE(cleared.link);
}

TEST_F(RichTextControllerTest, TextStylesHaveTheirFontsAndRawValues)
{
    struct Case {
        TextStyle style;
        QString raw;
        double size;
        bool bold;
    };
    for (const Case& c : {Case{TextStyle::body, u"body"_s, 17, false}, Case{TextStyle::subheading, u"subheading"_s, 20, true},
                          Case{TextStyle::heading, u"heading"_s, 24, true}, Case{TextStyle::title, u"title"_s, 28, true}}) {
        EXPECT_EQ(rawValue(c.style), c.raw);
        EXPECT_EQ(textStyleFromRawValue(c.raw), c.style);
        EXPECT_EQ(textStyleFont(c.style).pointSize, c.size);
        EXPECT_EQ(textStyleFont(c.style).bold, c.bold);
    }
    // The lookup heeds case, so a raw value has to be spelled exactly as rawValue() gives it.
    EXPECT_FALSE(textStyleFromRawValue(u"Body"_s));
}

TEST_F(RichTextControllerTest, UndoAndRedoGoThroughWholeSnapshots)
{
    setText(u"one two"_s, {0, 3});
    // Kept as a copy, so that it still holds the old text and styling after the controller has
    // moved on.
    const AttributedText before = controller.attributed();
    controller.toggleTrait(Controller::Trait::bold);
    EXPECT_TRUE(controller.canUndo());
    EXPECT_FALSE(controller.canRedo());
    const AttributedText bolded = controller.attributed();

    controller.undo();
    EXPECT_EQ(controller.attributed(), before);
    // A snapshot brings back the selection together with the text.
    EXPECT_EQ(selection(), (TextRange{0, 3}));
    EXPECT_TRUE(controller.canRedo());
    controller.redo();
    EXPECT_EQ(controller.attributed(), bolded);

    controller.toggleList(Controller::ListKind::bullet);
    controller.undo();
    EXPECT_EQ(controller.attributed(), bolded);
    EXPECT_FALSE(editor.document()->isUndoAvailable()); // the document keeps no undo of its own
}

TEST_F(RichTextControllerTest, ARunOfTypingIsOneUndoStep)
{
    setText(u"Hello"_s, {5, 0});
    editor.setFocus();
    QTest::keyClicks(&editor, u" world"_s);
    EXPECT_EQ(text(), u"Hello world"_s);
    select({0, 0}); // the caret moves away: new typing is a new step
    QTest::keyClicks(&editor, u"Oh "_s);
    EXPECT_EQ(text(), u"Oh Hello world"_s);

    // The first undo takes back all three characters typed at the start and the second all six
    // typed at the end. Redo then returns only the step undone last, so the "Oh " stays away.
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), u"Hello world"_s);
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), u"Hello"_s);
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(), u"Hello world"_s);
}

TEST_F(RichTextControllerTest, EveryEditIsPublishedWithANewRevision)
{
    setText(u"abc"_s, {3, 0});
    // The spy is set up after the text is loaded, so the signals of loading do not count.
    QSignalSpy published(&controller, &Controller::attributedChanged);
    const quint64 revision = controller.revision();
    editor.setFocus();
    QTest::keyClicks(&editor, u"d"_s);
    EXPECT_EQ(text(), u"abcd"_s);
    EXPECT_GT(controller.revision(), revision);
    EXPECT_GE(published.count(), 1);
}

// The word count follows every kind of edit by the paragraphs it touches, and always matches a
// count of the whole text.
TEST_F(RichTextControllerTest, TheWordCountFollowsEveryEdit)
{
    // Counts from scratch on the document's text, independent of the sums that the controller
    // keeps for its paragraphs.
    auto wholeCount = [this] {
        const QString all = editor.document()->toPlainText();
        return int(all.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts).size());
    };
    setText(u"one two\nthree\n\nfour five six"_s, {7, 0});
    EXPECT_EQ(controller.wordCount(), 6);
    editor.setFocus();
    QTest::keyClicks(&editor, u" seven"_s);
    EXPECT_EQ(controller.wordCount(), 7);
    QTest::keyClick(&editor, Qt::Key_Return); // a paragraph splits
    QTest::keyClicks(&editor, u"eight"_s);
    EXPECT_EQ(controller.wordCount(), wholeCount());
    select({0, 0});
    QTest::keyClick(&editor, Qt::Key_End);
    QTest::keyClick(&editor, Qt::Key_Delete); // paragraphs join: "two" and " seven" meet
    EXPECT_EQ(controller.wordCount(), wholeCount());
    // characterCount() includes the separator that closes the last paragraph, so one less is the
    // end of the text.
    select({0, int(editor.document()->characterCount() - 1)});
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(controller.wordCount(), 0);
    EXPECT_TRUE(controller.isEmpty());
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(controller.wordCount(), wholeCount());
    EXPECT_GT(controller.wordCount(), 0);
    // The number markers stand between white space, so they count as words like others, and the
    // count has to take them in.
    controller.toggleList(Controller::ListKind::numbered);
    EXPECT_EQ(controller.wordCount(), wholeCount());
}

// A key in a long paragraph reads what it changes, not the paragraph, and the words stay counted
// as a count of the whole text finds them.
TEST_F(RichTextControllerTest, AKeyInALongParagraphReadsOnlyWhatItChanges)
{
    // The raw text has one character for each position in the document, so an index found in it
    // can serve as a cursor position.
    auto wholeCount = [this] { return ParagraphData::countWords(editor.document()->toRawText()); };
    QString paragraph;
    while (paragraph.size() < 200'000)
        paragraph += u"words in one long paragraph "_s;
    // The first line and its break take 13 characters, so the long paragraph begins at 13 and the
    // caret at 20'000 lies well inside it.
    setText(u"A short one.\n"_s + paragraph + u"\nAnd after."_s, {20'000, 0});
    editor.setFocus();
    QTest::keyClick(&editor, Qt::Key_X); // the first edit of the paragraph reads it once
    ASSERT_EQ(controller.wordCount(), wholeCount());
    struct Case {
        const char* what;
        TextRange selection;
        std::function<void()> edit;
    };
    // The cases run in this order on one text and build on each other: the first three follow the
    // caret on from the letter typed above, at 20'001, 20'002 and 20'003. The limit below holds
    // for each of them alone.
    const Case cases[] = {
        {"a letter in a word", {20'001, 0}, [&] { QTest::keyClick(&editor, Qt::Key_Y); }},
        {"a space that splits a word", {20'002, 0}, [&] { QTest::keyClick(&editor, Qt::Key_Space); }},
        {"a backspace that joins two words", {20'003, 0}, [&] { QTest::keyClick(&editor, Qt::Key_Backspace); }},
        {"a delete that joins two words", {30'004, 0}, [&] {
             const int space = int(editor.document()->toRawText().indexOf(u' ', 30'004));
             select({space, 0});
             QTest::keyClick(&editor, Qt::Key_Delete);
         }},
        {"typing over a selection", {40'000, 30}, [&] { QTest::keyClicks(&editor, u"new words"_s); }},
        {"a letter at the paragraph's end", {0, 0}, [&] {
             const QTextBlock block = editor.document()->findBlockByNumber(1);
             // The length of a block includes its separator, so the end of its text is one
             // position before that.
             select({block.position() + block.length() - 1, 0});
             QTest::keyClick(&editor, Qt::Key_Z);
         }},
        {"a space at the paragraph's start", {13, 0}, [&] { QTest::keyClick(&editor, Qt::Key_Space); }},
        {"a word made bold", {50'000, 5}, [&] { controller.toggleTrait(Controller::Trait::bold); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.selection);
        // The counter runs on over the whole life of the controller, so only its growth during the
        // edit says what the edit read. It is taken after the selection is set, to leave that out.
        const quint64 before = controller.charactersRead();
        c.edit();
        // The paragraph has over 200'000 characters, so reading it even once would go far beyond
        // this limit.
        EXPECT_LT(controller.charactersRead() - before, 200u);
        EXPECT_EQ(controller.wordCount(), wholeCount());
    }
    // Undo puts the whole text back, which is read again: the words are those of the text then.
    controller.undo();
    EXPECT_EQ(controller.wordCount(), wholeCount());
}

// Typing costs what it changes: the published text is read from the document when asked for, and
// is then what the document holds; undo still finds the text from before the typing.
TEST_F(RichTextControllerTest, TypedTextIsPublishedWhenAskedFor)
{
    setText(u"Hello"_s, {5, 0});
    editor.setFocus();
    const quint64 revision = controller.revision();
    QTest::keyClicks(&editor, u" there"_s);
    // Each of the six characters is a revision of its own, although the text has not been asked
    // for in between.
    EXPECT_EQ(controller.revision(), revision + 6);
    EXPECT_EQ(controller.attributed(), AttributedText::fromDocument(*editor.document()));
    // Asking for the text does not end the run of typing: " there" and " you" go away in one undo.
    // Moving the caret does end it, so "Oh " is a step of its own.
    QTest::keyClicks(&editor, u" you"_s);
    select({0, 0});
    QTest::keyClicks(&editor, u"Oh "_s);
    EXPECT_EQ(text(), u"Oh Hello there you"_s);
    controller.undo();
    EXPECT_EQ(text(), u"Hello there you"_s);
    controller.undo();
    EXPECT_EQ(text(), u"Hello"_s);
}

// The published text is read again only around what changed, and is always what a whole read of
// the document gives: edits of every kind, one at a time and several between two reads, near the
// start, in the middle, at the end, over paragraph breaks and runs of empty paragraphs.
TEST_F(RichTextControllerTest, APublishedTextReadAroundItsEditsIsTheWholeReading)
{
    AttributedText styled;
    TextAttributes red;
    red.foreground = RichColor::fixed(QColor(200, 0, 0));
    TextAttributes linked;
    linked.link = u"https://example.com"_s;
    linked.underline = 1;
    ParagraphStyle centred;
    centred.alignment = TextAlignment::center;
    // Takes the bold attributes from the single run of a bold piece, then adds the centred
    // paragraph to them.
    TextAttributes heading = boldPiece(u"x"_s).runs().first().attributes;
    heading.paragraph = centred;
    for (int i = 0; i < 40; ++i) {
        styled.append(u"Heading %1\n"_s.arg(i), heading);
        styled.append(u"Plain words, "_s);
        styled.append(u"red words"_s, red);
        styled.append(u" and "_s);
        styled.append(u"a link"_s, linked);
        // Each fifth round ends in three breaks, which leaves two empty paragraphs behind it. The
        // others end in one break and leave none.
        styled.append(i % 5 == 0 ? u".\n\n\n"_s : u".\n"_s);
    }
    styled.append(u"The end."_s);
    setText(styled);
    // This first comparison also makes the controller read the whole text, so the edits below
    // start from a published text that is up to date.
    ASSERT_EQ(controller.attributed(), AttributedText::fromDocument(*editor.document()));

    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat green;
    green.setForeground(QColor(0, 150, 0));
    QTextBlockFormat right;
    // AlignAbsolute keeps this at the right-hand side, even in a paragraph whose direction would
    // otherwise swap left and right.
    right.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    right.setProperty(QTextFormat::UserProperty, true);
    using Edit = std::function<void(QTextCursor&, int length)>;
    const auto at = [](QTextCursor& cursor, int from, int to) {
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
    };
    // Positions are given as parts of the length, which each edit receives as it is at that
    // moment. A second edit in a case thus counts in the text that the first one left behind.
    const struct {
        const char* what;
        QList<Edit> edits; // made one after the other, read once after the last
    } cases[] = {
        {"a word typed in the middle", {[](QTextCursor& c, int n) { c.setPosition(n / 2); c.insertText(u"typed"_s); }}},
        {"a bold word typed at the start", {[&](QTextCursor& c, int) { c.setPosition(0); c.insertText(u"First "_s, bold); }}},
        {"typed at the end", {[](QTextCursor& c, int n) { c.setPosition(n); c.insertText(u" More."_s); }}},
        {"a paragraph broken and joined",
         {[](QTextCursor& c, int n) { c.setPosition(n / 3); c.insertBlock(); },
          [](QTextCursor& c, int n) { c.setPosition(n / 3 + 5); c.deletePreviousChar(); c.deletePreviousChar(); }}},
        {"a deletion over three paragraphs", {[&](QTextCursor& c, int n) { at(c, n / 4, n / 4 + 120); c.removeSelectedText(); }}},
        {"a colour over a paragraph break", {[&](QTextCursor& c, int n) { at(c, n / 2 - 30, n / 2 + 30); c.mergeCharFormat(green); }}},
        {"the look before a run of empty paragraphs",
         {[&](QTextCursor& c, int) {
             // Finds the full stop just before the first run of empty paragraphs and colours only
             // that one character, so the look changes right where the empty paragraphs begin.
             const int end = int(c.document()->toPlainText().indexOf(u".\n\n\n"_s));
             at(c, end, end + 1);
             c.mergeCharFormat(green);
         }}},
        {"a paragraph aligned", {[&](QTextCursor& c, int n) { c.setPosition(2 * n / 3); c.setBlockFormat(right); }}},
        {"empty paragraphs made and filled",
         {[](QTextCursor& c, int n) { c.setPosition(n / 5); c.insertBlock(); c.insertBlock(); c.insertBlock(); },
          [](QTextCursor& c, int n) { c.setPosition(n / 5 + 1); c.insertText(u"filled"_s, QTextCharFormat()); }}},
        {"edits far apart", {[](QTextCursor& c, int) { c.setPosition(10); c.insertText(u"near"_s); },
                             [&](QTextCursor& c, int n) { at(c, n - 40, n - 20); c.removeSelectedText(); },
                             [](QTextCursor& c, int n) { c.setPosition(n / 2); c.insertText(u"far"_s); }}},
        {"the first paragraph emptied", {[](QTextCursor& c, int) {
             c.setPosition(0);
             c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }}},
        {"the last paragraph's break removed", {[](QTextCursor& c, int n) {
             c.setPosition(n);
             c.movePosition(QTextCursor::StartOfBlock);
             c.deletePreviousChar();
         }}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        for (const Edit& edit : each.edits) {
            // The edits go straight to the document with a new cursor each, so the controller
            // learns of them only from the document's own changes.
            QTextCursor cursor(editor.document());
            edit(cursor, editor.document()->characterCount() - 1);
        }
        // Compared after each case, so a failure names the edit that caused it. The text is not
        // loaded again, and the edits add up from case to case.
        EXPECT_EQ(controller.attributed(), AttributedText::fromDocument(*editor.document()));
    }
    // Typed as a user types, with the text asked for between some of the keys.
    select({int(text().size() / 2), 0});
    editor.setFocus();
    QTest::keyClicks(&editor, u"ab"_s);
    EXPECT_EQ(controller.attributed(), AttributedText::fromDocument(*editor.document()));
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClick(&editor, Qt::Key_Backspace);
    // The first backspace takes back the break that Return made, and the second removes the "b".
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(controller.attributed(), AttributedText::fromDocument(*editor.document()));
}

// A document built on a worker carries each paragraph's word count, also when a line of its text
// holds a character the document takes as a paragraph break of its own.
TEST(RichTextControllerAlone, ABuiltDocumentCountsTheWordsOfEachParagraph)
{
    const QString texts[] = {
        u""_s,
        u"one two\nthree\n\nfour five six\n"_s,
        u"split\rhere and\u2029there\nend"_s,
        u"  spaced   out  \n\u00a0\n"_s,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const auto built = RichTextController::buildDocument(AttributedText(text), false, RichTextController::baseQFont());
        qint64 sum = 0;
        // Goes by the blocks of the finished document and not by the lines of the input, since a
        // \r or a U+2029 within a line makes further blocks.
        for (QTextBlock block = built->document->begin(); block.isValid(); block = block.next()) {
            const auto* data = static_cast<ParagraphData*>(block.userData());
            // Stops the test here, because the count is read through this pointer on the next
            // line.
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->words(), ParagraphData::countWords(block.text())) << block.text().toStdString();
            sum += data->words();
        }
        // The total handed over with the document must agree with its paragraphs, or a count that
        // later changes by single paragraphs would start out wrong.
        EXPECT_EQ(*built->words, sum);
    }
}

// Loading a long text is one change of the document: the caret moves once, not once a line.
TEST_F(RichTextControllerTest, LoadingALongTextMovesTheCaretOnce)
{
    QString lines;
    for (int i = 0; i < 400; ++i)
        lines += u"\u2610 item %1\n"_s.arg(i);
    // Both spies are in place before the load, so they count its signals. With one change for each
    // line there would be some 400 of them.
    QSignalSpy moves(&editor, &QTextEdit::cursorPositionChanged);
    QSignalSpy changes(editor.document(), &QTextDocument::contentsChange);
    controller.loadAttributed(AttributedText(lines + u"\u2610 last"_s));
    EXPECT_LE(moves.count(), 4);
    EXPECT_LE(changes.count(), 4); // the clearing and the writing, not one a line
    // Lets the event loop run, in which the traits catch up with the new caret.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.activeTraits().checklistBox, QChar(u'\u2610')); // the caret's line, found by its block
    select({3, 0});
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.activeTraits().checklistBox, QChar(u'\u2610'));
}

// Counts the timer events of an object it filters.
struct TimerCount final : QObject {
    int count = 0;
    // Returns false so that the watched object still gets its events and behaves as it would
    // without the filter.
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Timer;
        return false;
    }
};

// A long text shows at once: it is laid out in steps from the event loop, and the caret at its end
// takes the focus and is scrolled into view once all of it is laid out. A short one at once.
TEST_F(RichTextControllerTest, ALongTextIsLaidOutInStepsBeforeItsCaretShows)
{
    // A widget can only take the keyboard focus in an active window, and the focus is checked
    // further down.
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    QString lines;
    for (int i = 0; lines.size() < 300'000; ++i)
        lines += u"Line %1 of a long text that wraps at the width of the editor, more than once.\n"_s.arg(i);
    editor.clearFocus();
    controller.loadAttributed(AttributedText(lines + u"last"_s));
    // The caret is at the end from the start, 4 characters of "last" beyond the lines, even though
    // that part has no layout yet.
    EXPECT_EQ(selection(), (TextRange{int(lines.size()) + 4, 0}));
    EXPECT_TRUE(editor.isLayingOutInSteps());
    // This only asks for the focus. It is granted when the layout is complete, which the two
    // hasFocus() checks below show from both sides.
    editor.setFocused(true);
    // A step whose time is spent gives the turn back after its first small slice.
    editor.setLayoutStepBudget(std::chrono::milliseconds(0));
    QCoreApplication::processEvents();
    EXPECT_GT(editor.laidOutTo(), 0);
    EXPECT_LT(editor.laidOutTo(), 10'000);
    // Meanwhile the document's own lazy layout takes no steps of its own on its timer, each larger
    // than the last: after twenty turns with that timer due, the last lines still wait.
    for (int turn = 0; turn < 20; ++turn) {
        // The wait makes the document's timer due before each turn, so a step of its own would
        // happen here if it were still running.
        QTest::qSleep(12);
        QCoreApplication::processEvents();
    }
    // A block at four fifths of the text, far beyond what the small steps so far can have reached.
    // A line count of 0 means that it has not been laid out.
    const QTextBlock late = editor.document()->findBlock(int(lines.size() * 0.8));
    EXPECT_EQ(late.layout()->lineCount(), 0);
    editor.setLayoutStepBudget(std::chrono::milliseconds(8));
    EXPECT_FALSE(editor.hasFocus()); // not before the text is laid out
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor.isLayingOutInSteps(); }, 20'000));
    EXPECT_GT(late.layout()->lineCount(), 0);
    // Once laid out, the document's layout is idle: no timer of its own goes on firing.
    TimerCount timers;
    editor.document()->documentLayout()->installEventFilter(&timers);
    QTest::qWait(200);
    EXPECT_LE(timers.count, 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor.hasFocus());
    // Neither the steps nor the focus may move the caret that loading set.
    EXPECT_EQ(selection(), (TextRange{int(lines.size()) + 4, 0}));
    EXPECT_GT(editor.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(editor.viewport()->rect().contains(editor.cursorRect())); // the caret is in sight

    controller.loadAttributed(AttributedText(u"short\ntext"_s));
    EXPECT_FALSE(editor.isLayingOutInSteps());
    EXPECT_EQ(selection(), (TextRange{10, 0}));
}

// The text edit brings the caret into sight after a key it takes; a change made in code (here a
// cursor's insert) must do so itself.
TEST_F(RichTextControllerTest, TheCaretComesIntoSightAfterAKeyAndAfterAChangeMadeInCode)
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << u"line %1"_s.arg(i);
    // 200 lines are far taller than the 300 pixels of the editor, so the end is out of sight when
    // the view stands at the top.
    setText(lines.join(u'\n'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor.isLayingOutInSteps(); }, 20'000));
    // Worked out anew at each call, since the changes below make the text longer and shorter.
    const auto end = [&] { return editor.document()->characterCount() - 1; };
    // The changes run in order on one text: x stays, the capital is deleted again and z follows,
    // which gives the "xz" that the last line of the test looks for.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"a typed character", [&] { QTest::keyClick(&editor, Qt::Key_X); }},
        {"a typed capital", [&] { QTest::keyClick(&editor, Qt::Key_Y, Qt::ShiftModifier); }},
        {"a deleted character", [&] { QTest::keyClick(&editor, Qt::Key_Backspace); }},
        {"an insert in code", [&] { editor.textCursor().insertText(u"z"_s); }},
    };
    for (const auto& c : changes) {
        select({end(), 0});
        editor.verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        // Without this the checks after the change would also pass if the caret had been in sight
        // all along.
        ASSERT_FALSE(editor.viewport()->rect().contains(editor.cursorRect())) << c.what;
        c.change();
        QCoreApplication::processEvents();
        EXPECT_GT(editor.verticalScrollBar()->value(), 0) << c.what;
        EXPECT_TRUE(editor.viewport()->rect().contains(editor.cursorRect())) << c.what;
    }
    EXPECT_TRUE(editor.toPlainText().endsWith(u"line 199xz"_s)) << editor.toPlainText().right(12).toStdString();
}

TEST(RichTextControllerAlone, RightToLeftTextIsFoundAsParagraphsFindTheirDirection)
{
    const struct {
        QString text;
        bool rightToLeft;
    } cases[] = {
        {u""_s, false},
        {u"Plain words, \u201Cquoted\u201D \u2014 and caf\u00e9 \U0001F600"_s, false},
        {u"\u0661\u0662\u0663 \u06F1"_s, false}, // digits take the direction around them
        {u"\u202B\u202E\u2067 explicit marks"_s, false}, // embeddings, which paragraphs do not read
        {u"\xd83a"_s, false}, // half a pair alone
        {u"end \u05e9\u05dc\u05d5\u05dd"_s, true},
        {u"\u0645\u0631\u062d\u0628\u0627"_s, true},
        {u"a right-to-left mark \u200F"_s, true},
        {u"\U0001E900 Adlam, beyond the first plane"_s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RichTextEditor::holdsRightToLeft(c.text), c.rightToLeft) << c.text.toStdString();
    // A document built on a worker says how its paragraphs find their direction before any layout.
    for (const auto& c : cases) {
        const auto built = RichTextController::buildDocument(AttributedText(c.text), false, RichTextController::baseQFont());
        // Only a text with right-to-left characters needs its paragraphs to find their own
        // direction. For the others left to right is fixed on the document beforehand.
        EXPECT_EQ(built->document->defaultTextOption().textDirection(),
                  c.rightToLeft ? Qt::LayoutDirectionAuto : Qt::LeftToRight)
            << c.text.toStdString();
    }
}

// A text without right-to-left characters is laid out left to right throughout; the first such
// character, however it comes in, turns every paragraph back to finding its own direction.
TEST_F(RichTextControllerTest, ParagraphsFindTheirDirectionOnceRightToLeftTextComesIn)
{
    const QString hebrew = u"\u05e9\u05dc\u05d5\u05dd"_s;
    const auto type = [&](const QString& text) {
        for (const QChar c : text) {
            // The letter travels as the text of the event with a key code of 0, so a Hebrew letter
            // needs no key of its own.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(&editor, &press);
        }
    };
    const auto toEnd = [&] { select({editor.document()->characterCount() - 1, 0}); };
    // Selects the last character before the closing separator. In the text loaded below that is
    // the lone "x", so replacing it makes the last paragraph begin with Hebrew.
    const auto lastLetter = [&] { select({editor.document()->characterCount() - 2, 1}); };
    const struct {
        const char* what;
        std::function<void()> bring;
    } ways[] = {
        {"typed over the last letter", [&] { lastLetter(); type(hebrew); }},
        {"inserted in code", [&] { toEnd(); editor.textCursor().insertText(u"\n"_s + hebrew); }},
        {"put over the last letter in code", [&] { lastLetter(); editor.textCursor().insertText(hebrew.left(1)); }},
        {"pasted", [&] {
             toEnd();
             // Not deleted here, because setMimeData() gives the object to the clipboard.
             auto* pasted = new QMimeData;
             pasted->setText(u"\n"_s + hebrew);
             QApplication::clipboard()->setMimeData(pasted);
             editor.paste();
         }},
        {"loaded", [&] { setText(text() + u"\n"_s + hebrew); }},
    };
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        QStringList lines;
        for (int i = 0; i < 300; ++i)
            lines << u"Line %1 of a long text that wraps at the width of the editor."_s.arg(i);
        setText(lines.join(u'\n') + u"\nx"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.isLayingOutInSteps(); }, 20'000));
        editor.setFocus();
        select({0, 0});
        // An ordinary edit comes first, to show that typing as such leaves the document's fixed
        // direction in place.
        type(u"typed "_s);
        QCoreApplication::processEvents();
        EXPECT_EQ(editor.document()->defaultTextOption().textDirection(), Qt::LeftToRight);

        way.bring();
        QCoreApplication::processEvents();
        // The change of direction can set off a new layout in steps, so the test waits for it
        // before it looks at single paragraphs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.isLayingOutInSteps(); }, 20'000));
        QCoreApplication::processEvents();
        EXPECT_EQ(editor.document()->defaultTextOption().textDirection(), Qt::LayoutDirectionAuto);
        const QTextBlock last = editor.document()->lastBlock();
        // One of the ways brings in only the first letter of the word, so no more than that letter
        // is compared.
        EXPECT_TRUE(last.text().startsWith(hebrew.left(1))) << last.text().toStdString();
        // The layouts show what each paragraph has settled on: the Hebrew one runs right to left
        // while the first keeps left to right, though both now find it for themselves.
        EXPECT_EQ(last.layout()->textOption().textDirection(), Qt::RightToLeft);
        EXPECT_EQ(editor.document()->firstBlock().layout()->textOption().textDirection(), Qt::LeftToRight);
        if (editor.hasFocus()) {
            EXPECT_TRUE(editor.viewport()->rect().contains(editor.cursorRect()));
        }
    }
    // Loading decides the direction anew, so a text without such characters goes back to the fixed
    // one.
    setText(u"left to right again"_s);
    EXPECT_EQ(editor.document()->defaultTextOption().textDirection(), Qt::LeftToRight);
}

TEST(RichTextControllerAlone, CommandsWithoutATextViewDoNothingButLoading)
{
    Controller controller;
    controller.toggleTrait(Controller::Trait::bold);
    controller.toggleList(Controller::ListKind::bullet);
    // With no view there is nothing to edit, and saying "not handled" leaves the key to the
    // caller.
    EXPECT_FALSE(controller.handleReturn({0, 0}));
    EXPECT_TRUE(controller.attributed().isEmpty());
    controller.loadAttributed(AttributedText(u"loaded"_s));
    EXPECT_EQ(controller.attributed().text(), u"loaded"_s);
    // Loading is where the history begins and is not itself a step that can be undone.
    EXPECT_FALSE(controller.canUndo());
}

TEST(RichTextControllerAlone, NumberedMarkers)
{
    struct Case {
        QString line;
        int length;
    };
    // The length covers the digits, the full stop and the space: "12. " gives 4 even with nothing
    // after it. Without the space, or with something other than a digit at the start, it is 0.
    // Arabic-Indic digits count as digits here, which is why handleReturn() goes on with such a
    // line as a list.
    for (const Case& c : {Case{u"1. a"_s, 3}, Case{u"12. "_s, 4}, Case{u"12."_s, 0}, Case{u"1.a"_s, 0}, Case{u". a"_s, 0},
                          Case{u"a1. b"_s, 0}, Case{u"١٢. x"_s, 4}}) {
        EXPECT_EQ(Controller::numberedMarkerLength(c.line), c.length) << c.line.toStdString();
    }
}

} // namespace
} // namespace wyvra
