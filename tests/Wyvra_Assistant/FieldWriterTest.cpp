#include "Wyvra_Assistant/FieldWriter.h"

#include "tests/Wyvra_Assistant/ChecksDoubles.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::FakeField;
using WriteOutcome = FieldWriter::WriteResult;

namespace {

struct WriterFixture : ::testing::Test {
    wyvra::testing::ScopedManualClock clock;
    wyvra::testing::ManualScheduler scheduler{clock.clock()};
    wyvra::testing::FakeReader reader;
    AXElementHelpers ax{reader, 1};
    wyvra::testing::FakeClipboard clipboard;
    wyvra::testing::FakeKeys keys{reader, clipboard};
    std::shared_ptr<FieldWriter> writer = FieldWriter::make({ax, scheduler, clipboard, keys, [this] { return scheduler.now(); }});
    std::optional<WriteOutcome> result;
    double finishedAt = -1;

    Element field(const QString& text, FakeField extra = {})
    {
        extra.text = text;
        extra.caret = int(text.toUcs4().size());
        return reader.focus(u"notes"_s, extra);
    }
    FieldWriter::Completion record()
    {
        return [this](WriteOutcome r) {
            EXPECT_FALSE(result) << "called twice";
            result = r;
            finishedAt = scheduler.now();
        };
    }
    QString value() { return reader.fields[u"notes"_s].text.value_or(u"<none>"_s); }
};

TEST(FieldWriterRules, TypographyFoldsToPlainText)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {u"it\u2019s \u201Cfine\u201D"_s, u"it's \"fine\""_s},
        {u"\u2018a\u2019 \u2013 b \u2014 c\u2026"_s, u"'a' - b - c..."_s},
        {u"one\u00A0two   three\n"_s, u"one two three"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldWriter::foldTypography(c.in), c.out) << c.in.toStdString();
}

TEST(FieldWriterRules, TheTextToReplaceIsFoundWhereItIsNow)
{
    const struct {
        QString text;
        TextRange stored;
        QString field;
        std::optional<TextRange> found;
    } cases[] = {
        {u"teh"_s, {4, 3}, u"Got teh cat"_s, TextRange{4, 3}},
        {u"teh"_s, {4, 3}, u"I got teh cat"_s, TextRange{6, 3}},           // moved, found once
        {u"teh"_s, {4, 3}, u"I got teh cat teh"_s, std::nullopt},           // twice: ambiguous
        {u"teh"_s, {4, 3}, u"I got the cat"_s, std::nullopt},               // gone
        {u"teh"_s, {40, 3}, u"teh end"_s, TextRange{0, 3}},                 // stored range past the end
        {u"a  b"_s, {0, 3}, u"a b c"_s, TextRange{0, 3}},                   // same after white space folds
        {QString(), {2, 0}, u"abc"_s, TextRange{2, 0}},                     // insertion at a caret
        {QString(), {9, 0}, u"abc"_s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldWriter::locateSelection(c.text, c.stored, c.field), c.found) << c.field.toStdString();
}

TEST_F(WriterFixture, AWordFixTheFieldAppliesAtOnceNeedsNoKeysAndNoClipboard)
{
    const Element notes = field(u"Got teh cat"_s);
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"Got the cat"_s);
    EXPECT_TRUE(keys.posted.isEmpty());
    EXPECT_EQ(clipboard.count, 0u);
}

TEST_F(WriterFixture, CurlyQuotesFromTheFieldStillCountAsTheFix)
{
    const Element notes = field(u"I dont know"_s, FakeField{.curlsQuotes = true});
    writer->replaceRange(u"don't"_s, {2, 4}, u"dont"_s, notes, record());
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"I don\u2019t know"_s);
}

TEST_F(WriterFixture, AWordThatMovedIsFixedWhereItIsAndAnAmbiguousOneIsNot)
{
    Element notes = field(u"Well, got teh cat"_s);
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"Well, got the cat"_s);

    result.reset();
    reader.writes = 0;
    notes = field(u"teh cat saw teh dog"_s);
    writer->replaceRange(u"the"_s, {1, 3}, u"teh"_s, notes, record());
    EXPECT_EQ(result, WriteOutcome::failed);
    EXPECT_EQ(value(), u"teh cat saw teh dog"_s);
    EXPECT_EQ(reader.writes, 0);
}

TEST_F(WriterFixture, AFieldThatRefusesTheSelectionFailsUnlessItIsAlreadyThere)
{
    Element notes = field(u"Got teh cat"_s, FakeField{.refusesSelection = true});
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    EXPECT_EQ(result, WriteOutcome::failed);

    result.reset();
    notes = field(u"Got teh cat"_s, FakeField{.selection = platform::accessibility::Span{4, 7}, .refusesSelection = true});
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"Got the cat"_s);
}

TEST_F(WriterFixture, AFieldThatIgnoresItsWritesGetsAPasteAndTheClipboardBack)
{
    const Element notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}, {u"text/html"_s, "<b>mine</b>"}, {u"image/png"_s, QByteArray("\x89PNG", 4)}};
    const auto saved = clipboard.content;
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    EXPECT_FALSE(result);
    // The selection write "succeeded": 0.35 s of checks, then the range again and a paste 0.08 s later.
    reader.fields[u"notes"_s].ignoresWrites = false;   // the selection itself takes, as in Qt's read-only writes
    scheduler.advance(0.34);
    EXPECT_TRUE(keys.posted.isEmpty());
    scheduler.advance(0.2);
    EXPECT_EQ(keys.posted, QStringList{u"Ctrl+V"_s});
    ASSERT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"Got the cat"_s);
    EXPECT_EQ(clipboard.text(), u"the"_s);
    scheduler.advance(0.25);
    EXPECT_EQ(clipboard.content, saved);
}

// The program reads the clipboard for the paste and keeps the bus waiting meanwhile: its missing
// answers are no verdict, the write waits for real ones, and the user's clipboard comes back.
TEST_F(WriterFixture, APasteIsReadBackOnlyOnceTheProgramAnswersAgain)
{
    field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}, {u"text/html"_s, "<b>mine</b>"}};
    const auto saved = clipboard.content;
    std::optional<QString> shown;
    keys.onPaste = [&] {
        reader.stalled = true;
        shown = std::exchange(reader.fields[u"notes"_s].text, std::nullopt);
    };
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, reader.element(u"notes"_s), record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    scheduler.advance(0.6);
    ASSERT_EQ(keys.posted, QStringList{u"Ctrl+V"_s});
    scheduler.advance(FieldWriter::pasteWindow + 0.5);
    EXPECT_FALSE(result);
    reader.stalled = false;
    reader.fields[u"notes"_s].text = shown;
    scheduler.advance(0.1);
    ASSERT_EQ(result, WriteOutcome::applied);
    scheduler.advance(FieldWriter::restoreDelay);
    EXPECT_EQ(clipboard.content, saved);
}

// A read after the paste that goes unanswered (the program still busy, often reading the clipboard
// from us) is no verdict, the last one neither: it is asked again once the program answers, while
// the allowance past the paste's window lasts.
TEST_F(WriterFixture, APastesLastReadGoesUnansweredAndIsAskedAgainOnceTheProgramAnswers)
{
    field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}};
    const auto saved = clipboard.content;
    reader.stallWhenUnanswered = true;
    keys.onPaste = [&] { reader.unansweredTextReads = 3; };
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, reader.element(u"notes"_s), record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    scheduler.advance(0.6);
    ASSERT_EQ(keys.posted, QStringList{u"Ctrl+V"_s});
    scheduler.advance(FieldWriter::pasteWindow + 0.3);
    EXPECT_FALSE(result);
    // Past the window the program answers again, and is busy once more at the reads that follow.
    reader.stalled = false;
    scheduler.advance(0.1);
    EXPECT_FALSE(result) << "an unanswered last read is no verdict";
    reader.stalled = false;
    scheduler.advance(0.1);
    ASSERT_EQ(result, WriteOutcome::applied);
    scheduler.advance(FieldWriter::restoreDelay);
    EXPECT_EQ(clipboard.content, saved);

    // A program that never answers again within the allowance: unconfirmed, the clipboard left be.
    result.reset();
    field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = saved;
    keys.onPaste = [&] { reader.unansweredTextReads = 1000; };
    const double started = scheduler.now();
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, reader.element(u"notes"_s), record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    for (int i = 0; i < 200 && !result; ++i) {
        reader.stalled = false;
        scheduler.advance(0.05);
    }
    EXPECT_EQ(result, WriteOutcome::unconfirmed);
    EXPECT_LE(finishedAt - started, 0.6 + FieldWriter::pasteWindow + FieldWriter::stallAllowance + 0.2);
    EXPECT_EQ(clipboard.text(), u"the"_s);
}

TEST_F(WriterFixture, TheClipboardIsLeftAloneWhenSomeoneCopiedMeanwhileOrThePasteIsUnconfirmed)
{
    Element notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}};
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    scheduler.advance(0.5);
    ASSERT_EQ(result, WriteOutcome::applied);
    clipboard.copyElsewhere(u"copied later"_s);
    scheduler.advance(1);
    EXPECT_EQ(clipboard.text(), u"copied later"_s);
    EXPECT_EQ(clipboard.restores, 0);

    // The paste gave a third text: unconfirmed, and the old clipboard is not put back, since a slow
    // program could still be about to paste it.
    result.reset();
    notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}};
    keys.pasteGivesInstead = u"Got something else"_s;
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    scheduler.advance(2);
    EXPECT_EQ(result, WriteOutcome::unconfirmed);
    EXPECT_EQ(clipboard.restores, 0);
    EXPECT_EQ(clipboard.text(), u"the"_s);
}

TEST_F(WriterFixture, APasteThatChangesNothingFailsAfterItsWindowAndTheClipboardComesBack)
{
    const Element notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}};
    keys.programIgnoresKeys = true;
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    scheduler.advance(0.35 + 0.08 + 1.15);
    EXPECT_FALSE(result);
    scheduler.advance(0.2);
    EXPECT_EQ(result, WriteOutcome::failed);
    scheduler.advance(0.25);
    EXPECT_EQ(clipboard.text(), u"mine"_s);
}

// A program busy asking us for the clipboard cannot answer a read of its field (on X11 each side
// would wait for the other until one gives up, and the paste comes out empty): the field is not
// read until the program has read the clipboard, however slow it is within the paste's window.
TEST_F(WriterFixture, ASlowProgramReadsTheClipboardBeforeItsFieldIsRead)
{
    const Element notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}};
    clipboard.readByProgram = true;
    keys.programIgnoresKeys = true;   // the paste below comes late, by hand
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, notes, record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    scheduler.advance(0.5);
    ASSERT_EQ(keys.posted, QStringList{u"Ctrl+V"_s});
    const int readsAtPaste = reader.textReads;
    scheduler.advance(0.65);
    EXPECT_EQ(reader.textReads, readsAtPaste);
    EXPECT_FALSE(result);
    clipboard.readByProgram = true;
    reader.paste(u"notes"_s, clipboard.text());
    scheduler.advance(0.1);
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"Got the cat"_s);

    // Reads that go unanswered right after (the program still asking for more of the clipboard
    // while we wait for it) are asked again after a turn of the event loop, not taken as the outcome.
    result.reset();
    field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, reader.element(u"notes"_s), record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    scheduler.advance(0.5);
    reader.unansweredTextReads = 2;
    clipboard.readByProgram = true;
    reader.paste(u"notes"_s, clipboard.text());
    scheduler.advance(0.3);
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(reader.unansweredTextReads, 0);
}

// After the paste the field is read without waiting for the program, which may still be reading
// our clipboard: nothing blocks on it until the paste's outcome is known.
TEST_F(WriterFixture, AfterAPasteTheFieldIsReadWithoutWaiting)
{
    field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    clipboard.content = {{u"text/plain"_s, "mine"}};
    const auto saved = clipboard.content;
    reader.answersLater = true;
    writer->replaceRange(u"the"_s, {4, 3}, u"teh"_s, reader.element(u"notes"_s), record());
    reader.fields[u"notes"_s].ignoresWrites = false;
    scheduler.advance(0.5);
    ASSERT_EQ(keys.posted, QStringList{u"Ctrl+V"_s});
    const int waitingReads = reader.textReads;
    scheduler.advance(0.2);
    EXPECT_EQ(reader.textReads, waitingReads) << "a read after the paste waited for the program";
    EXPECT_FALSE(result);
    ASSERT_FALSE(reader.heldReads.empty());
    for (int i = 0; i < 4 && !result; ++i) {
        reader.answerReads();
        scheduler.advance(0.05);
    }
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(reader.textReads, waitingReads);
    scheduler.advance(FieldWriter::restoreDelay);
    EXPECT_EQ(clipboard.content, saved);
}

TEST_F(WriterFixture, NoKeyIsPostedOnceTheFocusMovedElsewhere)
{
    const Element notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    writer->replaceAllText(u"Got the cat"_s, notes, record());
    FakeField other;
    other.pid = 777;
    other.text = u"another program"_s;
    reader.focus(u"other"_s, other);
    scheduler.advance(1);
    EXPECT_EQ(result, WriteOutcome::failed);
    EXPECT_TRUE(keys.posted.isEmpty());
}

TEST_F(WriterFixture, WholeTextWritesStepFromTheValueToSelectAllAndPaste)
{
    // Takes the value at once.
    Element notes = field(u"Got teh cat"_s);
    writer->replaceAllText(u"Got the cat."_s, notes, record());
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"Got the cat."_s);

    // Ignores every write through the bus: Ctrl+A, then Ctrl+V.
    result.reset();
    notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    writer->replaceAllText(u"Got the cat."_s, notes, record());
    scheduler.advance(1.0);
    EXPECT_EQ(keys.posted, (QStringList{u"Ctrl+A"_s, u"Ctrl+V"_s}));
    EXPECT_EQ(result, WriteOutcome::applied);
    EXPECT_EQ(value(), u"Got the cat."_s);

    // No editable text at all (value and selected text refused): straight from the value to the keys.
    result.reset();
    keys.posted.clear();
    notes = field(u"Got teh cat"_s, FakeField{.refusesWrites = true});
    writer->replaceAllText(u"Got the cat."_s, notes, record());
    EXPECT_EQ(keys.posted, QStringList{u"Ctrl+A"_s});
    scheduler.advance(0.09);
    EXPECT_EQ(keys.posted, (QStringList{u"Ctrl+A"_s, u"Ctrl+V"_s}));
    EXPECT_EQ(result, WriteOutcome::applied);
}

TEST_F(WriterFixture, AThirdTextAfterSelectAllEndsUnconfirmedWithoutAPaste)
{
    const Element notes = field(u"Got teh cat"_s, FakeField{.refusesWrites = true});
    keys.programIgnoresKeys = true;
    writer->replaceAllText(u"Got the cat."_s, notes, record());
    reader.fields[u"notes"_s].text = u"typed meanwhile"_s;
    scheduler.advance(0.1);
    EXPECT_EQ(result, WriteOutcome::unconfirmed);
    EXPECT_EQ(keys.posted, QStringList{u"Ctrl+A"_s});
}

TEST_F(WriterFixture, AWriterGoneMidWriteNeverCallsBack)
{
    const Element notes = field(u"Got teh cat"_s, FakeField{.ignoresWrites = true});
    writer->replaceAllText(u"Got the cat."_s, notes, record());
    writer.reset();
    scheduler.advance(3);
    EXPECT_FALSE(result);
    EXPECT_TRUE(keys.posted.isEmpty());
}

} // namespace
