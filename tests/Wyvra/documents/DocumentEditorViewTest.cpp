/*
 * Drives DocumentEditorView from opening to closing and compares what it shows with what reaches
 * the database, the sync and the tracker. Most tests store an entry, open a view on it through the
 * fixture, change it by calls, keys or posted notifications, then read the row back along with the
 * recorded `sync.calls` and `tracker.events`. Bodies past the long-text limit take another path,
 * being read, laid out and written with the help of workers, so those tests wait on the view's
 * state flags or hold the worker pool to look at the moments between. Child widgets are found by
 * object name, which ties the tests to those names. The pure helpers for titles and AI prompts are
 * checked without a view.
 */
#include "Wyvra/documents/DocumentEditorView.h"

#include "Wyvra/documents/CapsuleButton.h"

#include "Wyvra/richtext/ParagraphData.h"
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/RichTextToolbar.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/process/LargeBlocks.h"
#include "platform/tasks/LongWorkPool.h"
#include "tests/Wyvra/appgroup/SharedFilesResourceLimits.h"
#include "tests/support/Await.h"
#include "tests/support/EditorEscape.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/HeldPool.h"
#include "tests/support/LibraryFixture.h"
#include "tests/support/ManualClock.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTextEdit>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Kind = EditorAIOutcome::Kind;

// The views are locals of the test bodies, so they are destroyed before the fixture's members that
// they were given, the model and the dismissal count.
class DocumentEditorViewTest : public testing::LibraryFixture {
protected:
    // Opens an editor as a user would find it after one round of pending events. A test that must
    // see the state before that round uses `shown` instead.
    std::unique_ptr<DocumentEditorView> open(DocumentEditorView::Arguments arguments = {})
    {
        auto view = shown(std::move(arguments));
        QCoreApplication::processEvents();
        return view;
    }
    // Made and shown, with none of the events after run.
    std::unique_ptr<DocumentEditorView> shown(DocumentEditorView::Arguments arguments)
    {
        // The callback only counts. The view stays alive after it asks to be closed, so a test can
        // still examine it then.
        auto view = std::make_unique<DocumentEditorView>(std::move(arguments), model, [this] { ++dismissed; });
        view->resize(900, 700);
        view->show();
        return view;
    }
    // Replaces the whole body in one go instead of typing it. The view takes this as an edit: a
    // text that differs from the stored one makes it unsaved.
    static void setBody(DocumentEditorView& view, const QString& text) { view.controller().loadAttributed(AttributedText(text)); }

    // Tests set its answer and status after the view is made and expect the next AI action to use
    // them.
    Model model;
    int dismissed = 0;
};

// A blank title, empty or just spaces, gives "Untitled" and the type with each word capitalised,
// so "my TYPE" ends as "Untitled My Type". A title with any letters comes back untouched, outer
// spaces included.
TEST(DocumentEditorValues, UntitledTitlesNameTheirType)
{
    const struct {
        QString title;
        QString type;
        QString expected;
    } cases[] = {
        {u""_s, u"essay"_s, u"Untitled Essay"_s},
        {u"   "_s, u"custom"_s, u"Untitled Custom"_s},
        {u" word "_s, u"note"_s, u" word "_s},
        {u""_s, u"my TYPE"_s, u"Untitled My Type"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentEditorView::resolvedTitle(c.title, c.type), c.expected) << c.title.toStdString();
}

TEST(DocumentEditorValues, TitleLineBreaksBecomeSpaces)
{
    // A carriage return and line feed together count as one break and give one space, while a
    // vertical tab followed by a form feed gives two. The Unicode line, paragraph and next-line
    // characters are breaks as well.
    const struct {
        QString typed;
        QString stored;
    } cases[] = {
        {u"two\nwords"_s, u"two words"_s},       {u"two\r\nwords"_s, u"two words"_s},
        {u"a\rb\u2028c\u2029d\u0085e"_s, u"a b c d e"_s}, {u"a\x0b\x0c"_s, u"a  "_s},
        {u"no breaks"_s, u"no breaks"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentEditorView::singleLine(c.typed), c.stored);
}

// Follows one document from its first save, which creates the row, through a second, which updates
// it, to the destruction of its editor.
TEST_F(DocumentEditorViewTest, ANewDocumentIsStoredUntitledAndTheEditorIsCleanAfterwards)
{
    auto view = open();
    view->setType(u"essay"_s);
    setBody(*view, u"Three short words"_s);
    EXPECT_TRUE(view->hasUnsavedChanges());
    ASSERT_TRUE(view->save());

    const QList<DocumentEntry> all = database.allDocuments();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].title, u"Untitled Essay"_s);
    EXPECT_EQ(all[0].type, u"essay"_s);
    EXPECT_EQ(all[0].content, u"Three short words"_s);
    // The row keeps the body twice, as plain text and as base64 RTF. Both must give the same
    // words.
    EXPECT_EQ(RtfCodec::fromBase64(all[0].contentRTF.value_or(QString()))->text(), u"Three short words"_s);
    EXPECT_EQ(view->title(), QString()) << "the field stays blank";
    EXPECT_FALSE(view->hasUnsavedChanges());
    EXPECT_TRUE(view->hasLoadedDocument());
    // A new document has no row to register until it is saved, so the sync learns of the open
    // editor with the first save.
    EXPECT_TRUE(sync.openEditors.contains(all[0].id));
    // The upload is not checked right after the save: the event loop has to run before the sync
    // sees it.
    ASSERT_TRUE(testing::waitUntil([&] { return sync.calls.contains(u"pushInk:Untitled Essay:1"_s); }));
    // The event carries the type, whether the row was created or updated, and the word count:
    // "Three short words" gives 3.
    EXPECT_EQ(tracker.events, QStringList{u"doc_saved/essay/create/3"_s});

    // Later saves update the same row.
    view->setTitle(u"Named"_s);
    ASSERT_TRUE(view->save());
    EXPECT_EQ(database.allDocuments().size(), 1);
    EXPECT_EQ(database.allDocuments()[0].title, u"Named"_s);
    EXPECT_EQ(tracker.events.last(), u"doc_saved/essay/update/3"_s);

    // The id is taken before the view goes, since destroying the view is what tells the sync that
    // the editor closed.
    const QUuid id = all[0].id;
    view.reset();
    EXPECT_TRUE(sync.calls.contains(u"editorClosed:"_s + id.toString()));
}

// Typing updates the word count and the actions without reading the body; what is saved is what
// was typed.
TEST_F(DocumentEditorViewTest, TypedWordsAreCountedAsTypedAndSaved)
{
    auto view = open();
    setBody(*view, u"one two"_s);
    auto* editor = view->findChild<QTextEdit*>(u"bodyEditor"_s);
    auto* count = view->findChild<QLabel*>(u"wordCount"_s);
    ASSERT_TRUE(editor && count);
    EXPECT_EQ(count->text(), u"2 words"_s);
    editor->setFocus();
    // The count goes from 2 to 4: " three" adds one word, the two returns add paragraphs without
    // words, and "four " adds one more, its trailing space counting for nothing.
    QTest::keyClicks(editor, u" three"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, u"four "_s);
    EXPECT_EQ(count->text(), u"4 words"_s);
    // With the whole document selected, the first space typed replaces everything, so the three
    // spaces are all that is left.
    QTextCursor all(editor->document());
    all.select(QTextCursor::Document);
    editor->setTextCursor(all);
    QTest::keyClicks(editor, u"   "_s);
    EXPECT_EQ(count->text(), u"0 words"_s);
    EXPECT_FALSE(view->hasAnyContent()); // blank is no content
    QTest::keyClicks(editor, u"five"_s);
    EXPECT_EQ(count->text(), u"1 word"_s);
    ASSERT_TRUE(view->save());
    // Typing went on after the three spaces, and the stored content keeps them: nothing is trimmed
    // from a body on saving.
    EXPECT_EQ(database.allDocuments().value(0).content, u"   five"_s);
}

TEST_F(DocumentEditorViewTest, BlankContentCannotBeSavedAndCancelClosesAtOnce)
{
    auto view = open();
    view->setTitle(u"   "_s);
    // The body is not empty, but it holds nothing except spaces and line breaks. Together with the
    // blank title that leaves nothing worth asking about, so cancelling dismisses without the
    // question.
    setBody(*view, u"  \n \n"_s);
    EXPECT_FALSE(view->hasAnyContent());
    EXPECT_FALSE(view->findChild<QWidget*>(u"saveButton"_s)->isEnabled());
    EXPECT_FALSE(view->findChild<QWidget*>(u"exportButton"_s)->isEnabled());
    view->cancel();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(view->isDiscardConfirmShown());
}

TEST_F(DocumentEditorViewTest, TypeChangesMakeAnOpenedDocumentDirtyUntilUndone)
{
    DocumentEntry odd = stored(entry(u"Memo"_s, u"letter"_s, u"Dear all"_s));
    // The arguments are a stored document, then a title and a body to start a new one with.
    // Opening an existing document leaves the last two out.
    auto view = open({odd, std::nullopt, std::nullopt});
    EXPECT_FALSE(view->hasUnsavedChanges());
    // "letter" is none of the offered types, so no chip may claim it. The lookup also relies on
    // each offered type having a chip named after it.
    for (const QString& type : DocumentEditorView::types)
        EXPECT_FALSE(view->findChild<CapsuleButton*>(u"typeChip_"_s + type)->isSelected());
    view->setType(u"code"_s);
    EXPECT_TRUE(view->hasUnsavedChanges());
    // Unsaved means different from what was loaded, not touched since: putting the old type back
    // makes the editor clean again.
    view->setType(u"letter"_s);
    EXPECT_FALSE(view->hasUnsavedChanges());
    // A rename gives the save something to write. The type it did not offer must go back into the
    // row as it came.
    view->setTitle(u"Memo 2"_s);
    ASSERT_TRUE(view->save());
    EXPECT_EQ(database.document(odd.id)->type, u"letter"_s) << "an unknown type is kept";
}

// RTF that cannot be decoded gives way to the plain content of the same row. Falling back is not
// an edit, so the editor must not ask to save it.
TEST_F(DocumentEditorViewTest, UnreadableRichTextOpensThePlainContent)
{
    DocumentEntry broken = entry(u"Broken"_s, u"note"_s, u"Plain words"_s);
    broken.contentRTF = u"not base64\n!"_s;
    auto view = open({stored(broken), std::nullopt, std::nullopt});
    EXPECT_EQ(view->controller().attributed().text(), u"Plain words"_s);
    EXPECT_FALSE(view->hasUnsavedChanges());
}

// A long body keeps its saves' memory while its editor is open: opened long, or grown long before
// a save; a short one never does. It is let go once the editor and its views are gone.
TEST_F(DocumentEditorViewTest, ALongBodyKeepsItsSavesMemoryWhileItsEditorIsOpen)
{
    // The sentence has 22 characters, and the division rounds down, so one more repeat always
    // passes the limit. For a limit of 100 it would be 4 + 1 = 5 repeats, or 110 characters.
    const QString longText = u"Words of a long body. "_s.repeated(DocumentEditorView::longBodyCharacters / 22 + 1);
    // The number of holds is shared by the whole process, so one left over from elsewhere would
    // spoil the counts below.
    ASSERT_EQ(platform::LargeBlocksHold::held(), 0);
    {
        auto view = open({stored(entry(u"Short"_s, u"note"_s, u"A few words"_s)), std::nullopt, std::nullopt});
        setBody(*view, u"A few more words"_s);
        ASSERT_TRUE(view->save());
        EXPECT_EQ(platform::LargeBlocksHold::held(), 0);
        // The same editor now grows past the limit. The hold is expected after the save that
        // follows, and as a single one.
        setBody(*view, longText);
        ASSERT_TRUE(view->save());
        EXPECT_EQ(platform::LargeBlocksHold::held(), 1);
    }
    // The view was destroyed with the block above. Events still pending are run before the count
    // is read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(platform::LargeBlocksHold::held(), 0);
    {
        DocumentEntry made = entry(u"Long"_s, u"note"_s, longText);
        made.contentRTF = RtfCodec::toBase64(AttributedText(longText));
        const DocumentEntry kept = stored(made);
        auto view = open({kept, std::nullopt, std::nullopt});
        // A body that is long when opened takes its hold before any save, and the save below must
        // not add a second one.
        EXPECT_EQ(platform::LargeBlocksHold::held(), 1);
        ASSERT_TRUE(view->save());
        EXPECT_EQ(platform::LargeBlocksHold::held(), 1);
        const auto row = DocumentDatabase::shared().document(kept.id);
        ASSERT_TRUE(row);
        // Saving an untouched long body has to leave the row's text and its RTF just as they were.
        EXPECT_EQ(row->content, longText);
        EXPECT_EQ(row->contentRTF, made.contentRTF);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(platform::LargeBlocksHold::held(), 0);
}

// A body styled as text pasted from the web (headings, links, colours, marks and lists), at least
// `characters` long.
AttributedText webLikeBody(qsizetype characters)
{
    // Asking for 10,000 characters makes at least 30,000 of markup, and at two and a half to one
    // that is about 12,000 of text. The loop bound of three therefore leaves a margin. Section
    // numbers and link targets differ from round to round.
    QString html;
    // The markup is about two and a half times its text.
    for (int i = 0; html.size() < characters * 3; ++i)
        html += u"<h2>Section %1</h2><p>Text with <b>bold</b>, <i>italic</i> and <a href=\"https://example.com/%1\">a link</a>, "
                u"<span style=\"color: #c0392b\">red</span> and <mark>marked</mark> words.</p>"
                u"<ul><li>first item</li><li>second, <b>bold</b></li></ul>"_s.arg(i);
    return RichHTML::Builder::styledText(html);
}

// A long stored body is read and written into its document on a worker. The opening turn leaves
// it out; meanwhile the body takes no typing and a save keeps its stored bytes. Once in, it is the
// text the editor read itself before, an unchanged save stores the same bytes, and the caret goes
// to its end once it is laid out unless the user put it somewhere first.
TEST_F(DocumentEditorViewTest, ALongStoredBodyIsReadOnAWorkerAndKeptByteForByte)
{
    const AttributedText body = webLikeBody(RichTextController::longTextCharacters + 10'000);
    // Guards the premise: if the markup gave less text than the limit, the body would open on the
    // short path and the test would prove nothing about workers.
    ASSERT_GE(body.length(), RichTextController::longTextCharacters);
    DocumentEntry made = entry(u"Pasted"_s, u"note"_s, body.text());
    made.contentRTF = RtfCodec::toBase64(body);
    const DocumentEntry kept = stored(made);
    // What the editor showed and stored when it wrote the body in itself.
    RichTextController reference;
    RichTextEditor referenceEditor(&reference);
    // The reference is loaded from the stored RTF and not from `body`, because a trip through RTF
    // may alter the styling. What comes back from it is what the view must match.
    reference.loadAttributed(*RtfCodec::fromBase64(*kept.contentRTF));
    const AttributedText expected = reference.attributed();

    for (const bool caretMoved : {false, true}) {
        SCOPED_TRACE(caretMoved ? "caret moved while laid out" : "caret left alone");
        // Read afresh in each pass. The first pass ends by writing the body again, so in the
        // second the row's RTF need not be the one in `kept` any more.
        const std::optional<QString> storedRTF = database.document(kept.id)->contentRTF;
        auto view = open({kept, std::nullopt, std::nullopt});
        auto* editor = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
        ASSERT_TRUE(view->isBodyLoading());
        EXPECT_TRUE(editor->document()->isEmpty());
        EXPECT_TRUE(editor->isReadOnly());
        // The editor is empty for now while the row is not. That difference must not count as a
        // change, or closing here would offer to save an empty body.
        EXPECT_FALSE(view->hasUnsavedChanges());
        // The placeholder invites writing in an empty document, which this one is not, so it stays
        // hidden while the text is on its way.
        EXPECT_TRUE(view->findChild<QLabel*>(u"bodyPlaceholder"_s)->isHidden());
        // A save during loading may store the new title, but must take neither content nor RTF
        // from the empty editor. Doing so would wipe the document.
        view->setTitle(u"Renamed"_s);
        ASSERT_TRUE(view->save());
        std::optional<DocumentEntry> row = database.document(kept.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, u"Renamed"_s);
        EXPECT_EQ(row->content, kept.content);
        EXPECT_EQ(row->contentRTF, storedRTF);

        // The minute is a ceiling for slow machines. The wait ends as soon as the condition holds.
        ASSERT_TRUE(testing::waitUntil([&] { return !view->isBodyLoading(); }, std::chrono::seconds(60)));
        EXPECT_EQ(view->controller().attributed(), expected);
        EXPECT_EQ(view->controller().wordCount(), reference.wordCount());
        EXPECT_FALSE(editor->isReadOnly());
        EXPECT_FALSE(view->hasUnsavedChanges());
        EXPECT_TRUE(view->controller().isLiveCheckScheduled());
        // The text is in but still being laid out in steps. A caret placed in that interval
        // belongs to the user, and the end of the layout must not move it.
        if (caretMoved) {
            QTextCursor caret = editor->textCursor();
            caret.setPosition(5);
            editor->setTextCursor(caret);
        }
        ASSERT_TRUE(testing::waitUntil([&] { return !editor->isLayingOutInSteps(); }, std::chrono::seconds(60)));
        EXPECT_EQ(editor->textCursor().position(), caretMoved ? 5 : expected.length());

        // Changing the type makes the document differ without touching its text, so the save that
        // follows writes the body out as loaded.
        view->setType(u"essay"_s);
        ASSERT_TRUE(view->save());
        ASSERT_TRUE(view->finishSaving()); // a long body's RTF is written on a worker
        row = database.document(kept.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->content, kept.content);
        // The RTF written is the one the editor wrote when it read the body itself (the web-like
        // body does not come back from RTF byte for byte either way).
        EXPECT_EQ(row->contentRTF, RtfCodec::toBase64(expected));
    }
}

using testing::HeldPool;

// A long body's save takes its text at once and leaves writing its RTF to a worker: while every
// worker is busy the editor goes on, nothing is stored yet and the text counts as saved; once a
// worker is free the row is stored, as the editor writes it.
TEST_F(DocumentEditorViewTest, ALongBodysRTFIsWrittenOnAWorker)
{
    const AttributedText body = webLikeBody(RichTextController::longTextCharacters + 10'000);
    const DocumentEntry kept = stored(entry(u"Pasted"_s, u"note"_s, u"Short"_s));
    auto view = open({kept, std::nullopt, std::nullopt});
    view->controller().loadAttributed(body);
    // What the controller holds after loading is the measure for the row, as loading may normalise
    // the body it was given.
    const AttributedText shown = view->controller().attributed();

    view->hide();
    // From here no worker is free until the pool is released, which keeps the save at the point
    // where its RTF has yet to be written.
    HeldPool pool;
    ASSERT_TRUE(view->save());
    EXPECT_TRUE(view->isSaving());
    // The text counts as saved once it has been taken, before any row is written. `isSaving` is
    // what tells the two moments apart.
    EXPECT_FALSE(view->hasUnsavedChanges());
    // A timer of zero fires as soon as the event loop turns. Its firing shows that the waiting
    // save does not block the main thread.
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    ASSERT_TRUE(testing::waitUntil([&turned] { return turned; }));
    // The loop has turned and the row still has its old text, so the save did not quietly fall
    // back to writing at once.
    EXPECT_EQ(database.document(kept.id)->content, u"Short"_s);

    pool.release();
    view->show();
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isSaving(); }, std::chrono::seconds(60)));
    const std::optional<DocumentEntry> row = database.document(kept.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->content, shown.text());
    EXPECT_EQ(row->contentRTF, RtfCodec::toBase64(shown));
    EXPECT_FALSE(view->hasUnsavedChanges());
    EXPECT_EQ(tracker.events.last(), u"doc_saved/note/update/%1"_s.arg(view->controller().wordCount()));
}

// A long body's row is written by the save's worker only while the store still holds the text the
// editor opened; a text written into the row meanwhile (a reply the assistant appended) sends the
// save through the sync's reconciling, as a short body's goes.
TEST_F(DocumentEditorViewTest, ALongBodysWorkerWritesTheRowOnlyWhileItHoldsTheOpenedText)
{
    for (const bool changedMeanwhile : {false, true}) {
        SCOPED_TRACE(changedMeanwhile ? "changed meanwhile" : "as opened");
        const DocumentEntry kept = stored(entry(u"Pasted"_s, u"note"_s, u"Short"_s));
        auto view = open({kept, std::nullopt, std::nullopt});
        view->controller().loadAttributed(webLikeBody(RichTextController::longTextCharacters + 10'000));
        const AttributedText mine = view->controller().attributed();
        // Opening may have reached the sync already, and the fixture's log runs across both
        // passes. Only this save's calls should be left in it.
        sync.calls.clear();
        {
            // The held pool ends with this block. The worker cannot reach the row before then, so
            // the change made inside is sure to come between the save and its write.
            HeldPool pool;
            ASSERT_TRUE(view->save());
            if (changedMeanwhile) {
                // A copy of the stored entry with nothing but the content altered, as a reply
                // added to the row from elsewhere would leave it.
                DocumentEntry appended = kept;
                appended.content = u"Short\n\nReply"_s;
                ASSERT_TRUE(database.update(appended));
            }
        }
        ASSERT_TRUE(testing::waitUntil([&] { return !view->isSaving(); }, std::chrono::seconds(60)));
        // The reconciling call is the sign of which way was taken: absent when the worker wrote
        // the row itself, present when the row had moved on.
        EXPECT_EQ(sync.calls.contains(u"applyDeferredText:changed"_s), changedMeanwhile);
        const std::optional<DocumentEntry> row = database.document(kept.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->content, mine.text());
        EXPECT_EQ(row->contentRTF, RtfCodec::toBase64(mine));
        EXPECT_FALSE(view->hasUnsavedChanges());
        // The baseline is the stored text that the editor takes as its starting point. After
        // either way it has to match the row, or the next save would see a change that nobody
        // made.
        EXPECT_EQ(*view->textBaseline(), LibrarySyncService::TextBaseline::of(*row));
    }
}

// What a long body's save stores and hands to its upload is what the editor wrote before it saved
// on a worker: the text and the RTF of its text, the upload's body made from that row. Also when
// the editor is closed, or the program quits, right after the save.
TEST_F(DocumentEditorViewTest, ALongBodyIsStoredAndUploadedWholeHoweverTheEditorEnds)
{
    // The bound is on the markup's length, not on the text's, so how much text comes out depends
    // on the snippet. The one with images is mostly markup.
    const auto repeated = [](const QString& html) {
        QString whole;
        while (whole.size() < RichTextController::longTextCharacters * 3)
            whole += html;
        return RichHTML::Builder::styledText(whole);
    };
    // The plain sentence has 28 characters with its line break, so dividing the limit by 28 and
    // adding one repeat takes it past the limit. The empty body is there for the other extreme:
    // its title alone makes the document worth saving.
    const struct Case {
        const char* name;
        AttributedText body;
    } bodies[] = {
        {"plain", AttributedText(u"Plain words of a long note.\n"_s.repeated(RichTextController::longTextCharacters / 28 + 1))},
        {"styled", webLikeBody(RichTextController::longTextCharacters + 10'000)},
        {"images", repeated(u"<p>A picture <img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"dot\"> in a line.</p>"_s)},
        {"lists", repeated(u"<ol><li>one</li><li>two<ul><li>nested <b>bold</b></li></ul></li></ol><p>after</p>"_s)},
        {"empty", AttributedText()},
    };
    // After the save the test either waits for it, destroys the view at once, or posts the
    // notification that the program is ending while the view still exists.
    enum class End { stays, closes, quits };
    for (const Case& c : bodies) {
        for (const End end : {End::stays, End::closes, End::quits}) {
            SCOPED_TRACE(std::string(c.name) + (end == End::stays ? ", stays open" : end == End::closes ? ", closed" : ", quitting"));
            // With the list emptied, its first entry below belongs to this pass.
            sync.pushed.clear();
            auto view = open({std::nullopt, u"Long"_s, std::nullopt});
            view->controller().loadAttributed(c.body);
            const AttributedText shown = view->controller().attributed();
            ASSERT_TRUE(view->save());
            if (end == End::stays)
                ASSERT_TRUE(testing::waitUntil([&] { return !view->isSaving(); }, std::chrono::seconds(60)));
            else if (end == End::closes)
                view.reset();
            else
                platform::NotificationCenter::shared().post(QString::fromLatin1(DocumentEditorView::WyvraWillTerminateFlushState));
            // No wait precedes this check when quitting: the notification must have finished the
            // save by the time posting returns. When the editor was closed there is no view left
            // to ask.
            if (view) {
                EXPECT_FALSE(view->isSaving());
            }

            ASSERT_TRUE(testing::waitUntil([&] { return !sync.pushed.isEmpty(); }));
            // The document is new and its id is not known beforehand, so the row is found through
            // the entry handed to the upload.
            const std::optional<DocumentEntry> row = database.document(sync.pushed.first().id);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->content, shown.text());
            // An empty body stores no RTF at all, as opposed to the RTF of an empty text.
            EXPECT_EQ(row->contentRTF, shown.isEmpty() ? std::nullopt : std::optional<QString>(RtfCodec::toBase64(shown)));
            // The upload's body is computed from the pushed entry and again from the row. Equal
            // results mean that the upload did not go out with an older or partial text.
            EXPECT_EQ(LibrarySyncService::documentBody(sync.pushed.first()), LibrarySyncService::documentBody(*row));
            // The editor goes first, then its row, so the next pass starts without either.
            view.reset();
            database.deleteDocument(row->id);
        }
    }
}

// Typing while a long body's save is under way stays unsaved: the row holds the text as it was
// when saved, and the next save stores the rest.
TEST_F(DocumentEditorViewTest, TypingWhileALongBodyIsSavedStaysUnsaved)
{
    const DocumentEntry kept = stored(entry(u"Pasted"_s));
    auto view = open({kept, std::nullopt, std::nullopt});
    view->controller().loadAttributed(webLikeBody(RichTextController::longTextCharacters + 10'000));
    // The text as the first save takes it, kept to show later that the row went beyond it.
    const QString saved = view->controller().attributed().text();
    auto* editor = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
    view->hide();
    {
        HeldPool pool;
        ASSERT_TRUE(view->save());
        // `textCursor` returns a copy, but inserting through it edits the editor's document
        // directly. No key events are needed, so it works on the hidden view.
        QTextCursor caret = editor->textCursor();
        caret.setPosition(3);
        caret.insertText(u"z"_s);
        // Saving compares against the text that was taken, so a single letter typed afterwards is
        // unsaved again although the first save has not been stored.
        EXPECT_TRUE(view->hasUnsavedChanges());
        // Asked again meanwhile: stored after the first, once it is.
        view->saveIfDirty();
    }
    view->show();
    // Both saves have to be through: the one that was held and the one asked for while it waited.
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isSaving(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(view->hasUnsavedChanges());
    EXPECT_EQ(database.document(kept.id)->content, view->controller().attributed().text());
    EXPECT_NE(database.document(kept.id)->content, saved);
    // One event for each save. The second neither replaced the first nor was dropped.
    EXPECT_EQ(tracker.events.size(), 2);
}

// What the editor shows once a stored document is opened (its text and formats, the caret and the
// scroll position, the word count) is what it showed when it read the row and wrote the body in
// itself, for short and long bodies, styled, plain and with unreadable RTF. The library hands the
// editor its listed entry, which carries no RTF.
TEST_F(DocumentEditorViewTest, AnOpenedDocumentShowsWhatItsRowHolds)
{
    // Well under the long limit but with the same styling, so that the two ways of loading can be
    // compared on like content.
    const AttributedText styledShort = webLikeBody(2'000);
    const AttributedText styledLong = webLikeBody(RichTextController::longTextCharacters + 10'000);
    const QString plainLong = u"Plain words of a long note.\n"_s.repeated(RichTextController::longTextCharacters / 28 + 1);
    struct Case {
        const char* name;
        QString content;
        std::optional<QString> rtf;
    };
    const QList<Case> cases{
        {"short plain", u"A few plain words"_s, std::nullopt},
        {"short styled", styledShort.text(), RtfCodec::toBase64(styledShort)},
        {"long styled", styledLong.text(), RtfCodec::toBase64(styledLong)},
        {"long plain", plainLong, std::nullopt},
        {"long with unreadable RTF", plainLong, u"not base64\n!"_s},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        DocumentEntry made = entry(u"Stored"_s, u"essay"_s, each.content);
        made.contentRTF = each.rtf;
        const DocumentEntry kept = stored(made);
        DocumentEntry listed = kept;
        listed.contentRTF.reset();
        // The editor as it was: the row read and written in on the main thread.
        RichTextController reference;
        RichTextEditor referenceEditor(&reference);
        // Missing and unreadable RTF end the same way here, with no rich body, and both take the
        // plain branch below.
        const std::optional<AttributedText> rich = each.rtf ? RtfCodec::fromBase64(*each.rtf) : std::nullopt;
        // Plain content is given the base font and the label colour explicitly. The comparison of
        // the attributed texts covers formats too, so a view that used other defaults would fail.
        reference.loadAttributed(rich ? *rich
                                      : AttributedText(each.content, TextAttributes{.font = RichTextController::baseFont(),
                                                                                    .foreground = RichColor::label()}));

        auto view = open({listed, std::nullopt, std::nullopt});
        auto* editor = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
        // Three stages follow each other: the row is read, the body is put into the document, and
        // the layout is done in steps. The caret and the scroll position are final only after the
        // last.
        ASSERT_TRUE(testing::waitUntil([&] { return !view->isRowReading() && !view->isBodyLoading() && !editor->isLayingOutInSteps(); },
                                       std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        EXPECT_EQ(view->controller().attributed(), reference.attributed());
        EXPECT_EQ(view->title(), u"Stored"_s);
        EXPECT_EQ(view->type(), u"essay"_s);
        // The entry handed over had no RTF, so finding it here shows that the view went back to
        // the row.
        EXPECT_EQ(view->loadedDoc()->contentRTF, kept.contentRTF);
        EXPECT_EQ(editor->textCursor().position(), reference.attributed().length());
        // Scrolled to the end, where the caret is (the margin under the last lines may stay out of sight).
        EXPECT_LE(editor->verticalScrollBar()->maximum() - editor->verticalScrollBar()->value(), 3 * editor->fontMetrics().height());
        // The plural is safe to assume, since the bodies above all have more than one word.
        EXPECT_EQ(view->findChild<QLabel*>(u"wordCount"_s)->text(), u"%1 words"_s.arg(reference.wordCount()));
        EXPECT_FALSE(editor->isReadOnly());
        EXPECT_FALSE(view->hasUnsavedChanges());
    }
}

// The row of a long body is read on a worker: meanwhile the editor shows the listed title and
// type and no word count, and takes no typing. The stored title then shows, unless the user
// renamed the document meanwhile, which stays an unsaved change.
TEST_F(DocumentEditorViewTest, ALongRowIsReadOnAWorkerAndARenameMeanwhileStays)
{
    const AttributedText body = webLikeBody(RichTextController::longTextCharacters + 10'000);
    DocumentEntry made = entry(u"Stored"_s, u"essay"_s, body.text());
    made.contentRTF = RtfCodec::toBase64(body);
    const DocumentEntry kept = stored(made);
    DocumentEntry listed = kept;
    // The listed title is made to differ from the stored one, so the checks can tell which of them
    // is on show at each moment.
    listed.title = u"Listed"_s;
    listed.contentRTF.reset();
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed while read" : "left alone");
        // Uses `shown` because it runs no events: the reading state is still there to be looked
        // at.
        auto view = shown({listed, std::nullopt, std::nullopt});
        auto* editor = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
        auto* count = view->findChild<QLabel*>(u"wordCount"_s);
        ASSERT_TRUE(view->isRowReading());
        EXPECT_EQ(view->title(), u"Listed"_s);
        EXPECT_TRUE(count->text().isEmpty());
        // The label's height while it is empty, to compare with its height once it has text.
        const int emptyHeight = count->sizeHint().height();
        EXPECT_TRUE(editor->isReadOnly());
        // The editor itself is still empty, so this answer has to come from the listed entry.
        // Otherwise the document would pass for blank while it is read.
        EXPECT_TRUE(view->hasAnyContent());
        EXPECT_FALSE(view->hasUnsavedChanges());
        if (renamed)
            view->setTitle(u"Typed"_s);
        ASSERT_TRUE(testing::waitUntil([&] { return !view->isRowReading(); }, std::chrono::seconds(60)));
        EXPECT_EQ(view->title(), renamed ? u"Typed"_s : u"Stored"_s);
        // The title comes from the row if it was left alone, and is then no change. A title set
        // meanwhile stays and leaves the document unsaved.
        EXPECT_EQ(view->hasUnsavedChanges(), renamed);
        // The count is expected as soon as the row is read, without waiting for the body to be put
        // into the document.
        EXPECT_EQ(count->text(), u"%1 words"_s.arg(ParagraphData::countWords(body.text())));
        EXPECT_EQ(count->sizeHint().height(), emptyHeight); // the row under the body does not jump
        ASSERT_TRUE(testing::waitUntil([&] { return !view->isBodyLoading(); }, std::chrono::seconds(60)));
        EXPECT_EQ(view->hasUnsavedChanges(), renamed);
    }
}

// An editor closed while its row is read, or while its body is written into its document, lets
// the worker's result go unseen: nothing is stored, the sync hears the editor closed.
TEST_F(DocumentEditorViewTest, AnEditorClosedWhileItsBodyLoadsDropsWhatTheWorkerBrings)
{
    const AttributedText body = webLikeBody(RichTextController::longTextCharacters + 10'000);
    DocumentEntry made = entry(u"Stored"_s, u"note"_s, body.text());
    made.contentRTF = RtfCodec::toBase64(body);
    const DocumentEntry kept = stored(made);
    for (const bool rowRead : {false, true}) {
        SCOPED_TRACE(rowRead ? "closed while the body is written" : "closed while the row is read");
        sync.calls.clear();
        auto view = shown({kept, std::nullopt, std::nullopt});
        // Nothing has run the event loop yet, so the first pass closes the view while the row is
        // being read and the second waits for that stage to end.
        ASSERT_TRUE(view->isRowReading());
        if (rowRead) {
            ASSERT_TRUE(testing::waitUntil([&] { return !view->isRowReading(); }, std::chrono::seconds(60)));
        }
        // Holds in both passes: a body counts as loading from the start of the row's reading until
        // it is in the document.
        ASSERT_TRUE(view->isBodyLoading());
        view.reset();
        // The order matters. First the workers finish, then the event loop runs for a moment, so
        // that whatever they sent back is delivered while the view is already gone.
        platform::longWorkPool().waitForDone();
        QTest::qWait(50);
        EXPECT_TRUE(sync.calls.contains(u"editorClosed:%1"_s.arg(kept.id.toString())));
        const std::optional<DocumentEntry> row = database.document(kept.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->content, kept.content);
        EXPECT_EQ(row->contentRTF, kept.contentRTF);
        // An unchanged time shows that the row was not written at all, not even with the same
        // values.
        EXPECT_EQ(row->updatedAt, kept.updatedAt);
    }
}

// A body that replaces one still loading (an AI answer, a merged change) is the one that stays.
TEST_F(DocumentEditorViewTest, ABodyReplacedWhileLoadingStays)
{
    const AttributedText body = webLikeBody(RichTextController::longTextCharacters + 10'000);
    DocumentEntry made = entry(u"Shared"_s, u"note"_s, body.text());
    made.contentRTF = RtfCodec::toBase64(body);
    auto view = open({stored(made), std::nullopt, std::nullopt});
    ASSERT_TRUE(view->isBodyLoading());
    // The sync answers the next save with this text as the result of a merge, and the view has to
    // show it in place of its own body.
    sync.mergedContent = u"Theirs"_s;
    // The body cannot be edited while it loads, so a new title is what gives the save something to
    // store.
    view->setTitle(u"Renamed"_s);
    ASSERT_TRUE(view->save());
    // Taking the merged text ends the loading at once. The worker's result has lost its place even
    // before it arrives.
    EXPECT_FALSE(view->isBodyLoading());
    QTest::qWait(1500); // the worker's document, when it comes, is let go unseen
    EXPECT_EQ(view->controller().attributed().text(), u"Theirs"_s);
    EXPECT_FALSE(view->hasUnsavedChanges());
}

// After a merge the editor has to stand on the merged text entirely: its body, its baseline and
// its undo history.
TEST_F(DocumentEditorViewTest, AMergedServerChangeReplacesTheBodyAndItsUndo)
{
    auto view = open({stored(entry(u"Shared"_s, u"note"_s, u"Mine"_s)), std::nullopt, std::nullopt});
    setBody(*view, u"Mine, edited"_s);
    sync.mergedContent = u"Theirs and mine"_s;
    ASSERT_TRUE(view->save());
    EXPECT_EQ(view->controller().attributed().text(), u"Theirs and mine"_s);
    // With the history gone, undo cannot bring back the text from before the merge and have it
    // saved over the other side's change.
    EXPECT_FALSE(view->controller().canUndo());
    EXPECT_FALSE(view->hasUnsavedChanges());
    EXPECT_EQ(view->textBaseline()->content, u"Theirs and mine"_s);
    // The first call is marked as changed because the body had been edited since it was opened.
    EXPECT_EQ(sync.calls.first(), u"applyDeferredText:changed"_s);
}

// An upload met another computer's newer text of the open document: with a conflict copy of this
// computer's text the editor goes on with the copy; with the other text taken it shows it, unless
// the user typed since.
TEST_F(DocumentEditorViewTest, TextSettledWithAnotherComputerMovesTheEditorOrShowsTheText)
{
    // The cases cross two questions: whether a conflict copy was made, and whether the body was
    // edited after opening. The copy decides where later saves go, the edit decides whether the
    // text on screen is left alone.
    struct Case {
        const char* name;
        bool copy;
        bool typedSince;
        QString shown;    // the body afterwards
        bool savesToCopy; // the next save writes the copy
    } cases[] = {
        {"a conflict copy", true, false, u"Mine"_s, true},
        {"a conflict copy, typed since", true, true, u"Mine and more"_s, true},
        {"their text taken", false, false, u"Theirs"_s, false},
        {"their text taken, typed since", false, true, u"Mine and more"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentEntry original = stored(entry(u"Plan"_s, u"note"_s, u"Mine"_s));
        auto view = open({original, std::nullopt, std::nullopt});
        if (c.typedSince)
            setBody(*view, u"Mine and more"_s);
        // In the cases without a copy this entry is not stored. Its id then serves to show that
        // the editor did not move to it.
        DocumentEntry copy = entry(u"Plan (copy from here)"_s, u"note"_s, u"Mine"_s);
        // The notification names documents by upper-case ids without braces, unlike the braced
        // form that `toString` gives by default.
        QVariantMap info{{u"id"_s, original.id.toString(QUuid::WithoutBraces).toUpper()}};
        if (c.copy) {
            copy = stored(copy);
            info.insert(u"copy"_s, copy.id.toString(QUuid::WithoutBraces).toUpper());
        }
        // The other text is in the row before the notification goes out, because the notification
        // carries ids and no text. Its RTF is removed so that the old styling cannot bring "Mine"
        // back.
        DocumentEntry theirs = *DocumentDatabase::shared().document(original.id);
        theirs.content = u"Theirs"_s;
        theirs.contentRTF.reset();
        ASSERT_TRUE(DocumentDatabase::shared().update(theirs));
        platform::NotificationCenter::shared().post(QString::fromLatin1(LibrarySyncService::wyvraDocumentTextSettled), info);

        // Checked right after posting, with no wait: the editor reacts before `post` returns.
        EXPECT_EQ(view->controller().attributed().text(), c.shown);
        EXPECT_EQ(sync.openEditors.contains(copy.id), c.copy);
        // Where the editor really stands shows in the next save, which must land in the copy or in
        // the original.
        setBody(*view, u"Last words"_s);
        sync.calls.clear();
        ASSERT_TRUE(view->save());
        const QUuid saved = c.savesToCopy ? copy.id : original.id;
        EXPECT_EQ(DocumentDatabase::shared().document(saved)->content, u"Last words"_s);
        if (c.savesToCopy) {
            EXPECT_EQ(DocumentDatabase::shared().document(original.id)->content, u"Theirs"_s) << "the other text stays";
        }
    }
}

TEST_F(DocumentEditorViewTest, FailedSavesShowTheErrorAndKeepTheEditorOpen)
{
    auto fresh = open();
    setBody(*fresh, u"Unsaved"_s);
    // With the database closed, the new document's row cannot be created. The failed save must
    // neither dismiss the editor nor mark its text as stored.
    database.close();
    fresh->saveAndClose();
    EXPECT_EQ(fresh->saveError(), u"Something went wrong. Please try again."_s);
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(fresh->hasUnsavedChanges());
    // Opened again before the second half, which needs to store an entry and makes the write fail
    // in the sync instead.
    database.open();

    auto opened = open({stored(entry(u"Kept"_s, u"note"_s, u"Body"_s)), std::nullopt, std::nullopt});
    setBody(*opened, u"Body, changed"_s);
    sync.failWrites = true;
    opened->saveAndClose();
    EXPECT_TRUE(opened->saveError().has_value());
    EXPECT_EQ(dismissed, 0);
    // The same editor tries again once writes work. Success has to clear the old error as well as
    // close.
    sync.failWrites = false;
    opened->saveAndClose();
    EXPECT_FALSE(opened->saveError().has_value());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(DocumentEditorViewTest, AFullDiskIsSaidPlainlyAndTheStoredTextSurvives)
{
    const DocumentEntry kept = stored(entry(u"Kept"_s, u"note"_s, u"Body"_s));
    auto opened = open({kept, std::nullopt, std::nullopt});
    setBody(*opened, u"Body, changed"_s);
    // Two editors, because an existing row is updated and a new one created, and both ways have to
    // recognise the full disk.
    auto fresh = open();
    setBody(*fresh, u"New"_s);
    // Any other failure keeps the general sentence.
    sync.failWrites = true;
    EXPECT_FALSE(opened->save());
    EXPECT_EQ(opened->saveError(), u"Something went wrong. Please try again."_s);
    sync.failWrites = false;
    {
        // The disk counts as full until the end of this block. The checks on the messages and the
        // rows run after it.
        const testing::ScopedFullDisk full;
        EXPECT_FALSE(opened->save());
        EXPECT_FALSE(fresh->save());
    }
    for (DocumentEditorView* view : {opened.get(), fresh.get()}) {
        EXPECT_EQ(view->saveError(), u"There isn't enough disk space to save your changes. Nothing was lost: free some space and try again."_s);
        EXPECT_TRUE(view->hasUnsavedChanges());
    }
    // The failed update left the old text whole, and the failed creation left no row behind: the
    // one listed document is the one stored at the start.
    EXPECT_EQ(database.document(kept.id)->content, u"Body"_s);
    EXPECT_EQ(database.listedDocuments().size(), 1);

    // The edit was kept in the editor through both failures, so saving again is enough to store
    // it.
    ASSERT_TRUE(opened->save());
    EXPECT_FALSE(opened->saveError().has_value());
    EXPECT_EQ(database.document(kept.id)->content, u"Body, changed"_s);
}

TEST_F(DocumentEditorViewTest, FlushNotificationsSaveADirtyEditorAndLeaveItOpen)
{
    auto view = open({stored(entry(u"Flushed"_s, u"note"_s, u"Text"_s)), std::nullopt, std::nullopt});
    int saves = 0;
    // Each of the three notifications is posted twice, to a clean editor, where no event may be
    // added, and to an edited one, where exactly one must be.
    for (const char* name : {DocumentEditorView::WyvraFlushOpenEditors, DocumentEditorView::wyvraSaveOpenEditor,
                             DocumentEditorView::WyvraWillTerminateFlushState}) {
        platform::NotificationCenter::shared().post(QString::fromLatin1(name));
        EXPECT_EQ(tracker.events.size(), saves) << "a clean editor ignores " << name;
        // The name is made part of the text, so the body differs in each round and the editor is
        // really unsaved.
        setBody(*view, u"Text "_s + QString::fromLatin1(name));
        platform::NotificationCenter::shared().post(QString::fromLatin1(name));
        EXPECT_EQ(tracker.events.size(), ++saves) << name;
        EXPECT_FALSE(view->hasUnsavedChanges());
    }
    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(view->isDiscardConfirmShown());

    // A cleared document cannot be saved by hand, but a flush stores it untitled and empty.
    view->setTitle(QString());
    setBody(*view, QString());
    EXPECT_FALSE(view->hasAnyContent());
    // Unlike a blank new document, this one has a stored text that would be lost, so cancelling
    // asks. Saving is not offered in the question, since there is no content to save.
    view->cancel();
    ASSERT_TRUE(view->isDiscardConfirmShown());
    EXPECT_FALSE(view->findChild<QAbstractButton*>(u"confirmSaveButton"_s)->isEnabled());
    // Puts the question away and leaves the cleared document unsaved for the flush that follows.
    view->keepEditing();
    platform::NotificationCenter::shared().post(QString::fromLatin1(DocumentEditorView::WyvraFlushOpenEditors));
    const DocumentEntry cleared = database.allDocuments().value(0);
    EXPECT_EQ(cleared.title, u"Untitled Note"_s);
    EXPECT_EQ(cleared.content, QString());
    EXPECT_FALSE(cleared.contentRTF.has_value());
}

TEST_F(DocumentEditorViewTest, TheClosingQuestionNamesNewAndStoredDocuments)
{
    // A title and text handed over for a new document count as unsaved from the start, as no row
    // holds them yet.
    auto view = open({std::nullopt, u"Draft"_s, u"Some text"_s});
    view->cancel();
    auto* question = view->findChild<QMessageBox*>(u"discardConfirm"_s);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), u"Save this document before closing?"_s);
    view->keepEditing();
    // The first question is deleted later, not at once. Running the deferred deletions here keeps
    // the second lookup by the same name from finding the old box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // This save creates the row. From here on the document is a stored one, and the question has
    // to speak of changes.
    platform::NotificationCenter::shared().post(QString::fromLatin1(DocumentEditorView::wyvraSaveOpenEditor));
    setBody(*view, u"Some more text"_s);
    view->cancel();
    question = view->findChild<QMessageBox*>(u"discardConfirm"_s);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), u"Save these changes before closing?"_s);
    view->discardAndClose();
    EXPECT_EQ(dismissed, 1);
}

TEST_F(DocumentEditorViewTest, TheDesktopsFormattingKeysDoWhatTheToolbarDoes)
{
    auto view = open();
    setBody(*view, u"Some words"_s);
    auto* editor = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
    ASSERT_TRUE(editor);
    editor->setFocus();
    editor->selectAll();
    // Pairs each key with the member of the trait state that it should switch, so one loop can
    // check all three.
    const struct {
        Qt::Key key;
        bool RichTextController::TraitState::*trait;
    } keys[] = {{Qt::Key_B, &RichTextController::TraitState::bold},
                {Qt::Key_I, &RichTextController::TraitState::italic},
                {Qt::Key_U, &RichTextController::TraitState::underline}};
    for (const auto& k : keys) {
        EXPECT_FALSE(view->controller().activeTraits().*k.trait);
        // Pressed twice on the same selection: the first press sets the trait and the second takes
        // it off, which leaves a clean start for the next key.
        QTest::keyClick(editor, k.key, Qt::ControlModifier);
        EXPECT_TRUE(view->controller().activeTraits().*k.trait) << char(k.key);
        QTest::keyClick(editor, k.key, Qt::ControlModifier);
        EXPECT_FALSE(view->controller().activeTraits().*k.trait) << char(k.key);
    }
    // The keys were sent to an editor with everything selected. Had one of them arrived as typed
    // text, it would have replaced the words.
    EXPECT_EQ(view->controller().attributed().text(), u"Some words"_s);
    // The toolbar names them.
    EXPECT_EQ(view->findChild<QWidget*>(u"boldButton"_s)->toolTip(), u"Bold (Ctrl+B)"_s);
}

TEST_F(DocumentEditorViewTest, TabAndReturnFromTheTitleGoOnToTheBody)
{
    auto view = open();
    // Keyboard focus needs an active window, so the test waits for activation before it looks at
    // who has the focus.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* title = view->findChild<QPlainTextEdit*>(u"titleField"_s);
    auto* body = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
    ASSERT_TRUE(title && body);
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Return}) {
        // The previous key moved the focus to the body, so it is put back on the title for each
        // one.
        title->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(title->hasFocus());
        QTest::keyClick(title, key);
        EXPECT_TRUE(body->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    }
}

// Saving from the menu keeps the editor open, so a short note is the user's sign that it worked.
// The note must not appear when there was nothing to save.
TEST_F(DocumentEditorViewTest, SaveFromTheMenuShowsItWasSavedAndTheTitleTakesTheBarsPlace)
{
    auto view = open();
    auto* barTitle = view->findChild<QLabel*>(u"editorTitle"_s);
    EXPECT_EQ(barTitle->text(), u"New Document"_s);
    // Nothing written: nothing saved, nothing said.
    platform::NotificationCenter::shared().post(QString::fromLatin1(DocumentEditorView::wyvraSaveOpenEditor));
    EXPECT_FALSE(view->isSavedNoteShown());
    EXPECT_TRUE(database.allDocuments().isEmpty());

    view->setTitle(u"Trip plans"_s);
    setBody(*view, u"Pack light."_s);
    platform::NotificationCenter::shared().post(QString::fromLatin1(DocumentEditorView::wyvraSaveOpenEditor));
    ASSERT_EQ(database.allDocuments().size(), 1);
    EXPECT_TRUE(view->isSavedNoteShown());
    // The bar takes over the document's title once it is saved, in place of "New Document".
    EXPECT_EQ(barTitle->text(), u"Trip plans"_s);
    EXPECT_FALSE(view->hasUnsavedChanges());
    // The note goes away without any action. It gets four seconds here before the test gives up.
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isSavedNoteShown(); }, std::chrono::seconds(4)));
    // Saving again, with nothing changed, still answers.
    platform::NotificationCenter::shared().post(QString::fromLatin1(DocumentEditorView::wyvraSaveOpenEditor));
    EXPECT_TRUE(view->isSavedNoteShown());
    // The repeated save shows the note again but adds no second row.
    EXPECT_EQ(database.allDocuments().size(), 1);
}

TEST_F(DocumentEditorViewTest, AnOpenedDocumentIsCheckedForSpellingAsAfterTyping)
{
    auto view = open({stored(entry(u"Spelling"_s, u"note"_s, u"Teh words"_s)), std::nullopt, std::nullopt});
    // Opening alone schedules the check. Without that, mistakes in a stored text would stay
    // unmarked until the first key is typed.
    EXPECT_TRUE(view->controller().isLiveCheckScheduled());
}

TEST_F(DocumentEditorViewTest, TheAIPillsAndTheFormattingBarScrollSidewaysWhenNarrow)
{
    auto view = open();
    // Too narrow for either row. Events run afterwards so that the new width is laid out before
    // anything is measured.
    view->resize(300, 700);
    QCoreApplication::processEvents();
    auto* pills = view->findChild<QScrollArea*>(u"aiPills"_s);
    ASSERT_TRUE(pills);
    EXPECT_TRUE(pills->isAncestorOf(view->findChild<QWidget*>(u"aiSummarizeButton"_s)));
    // The row may be narrower than its pills: they scroll instead of squeezing the panel.
    EXPECT_LT(pills->minimumSizeHint().width(), pills->widget()->sizeHint().width());
    EXPECT_EQ(pills->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff); // no indicators

    auto* toolbar = view->findChild<RichTextToolbar*>();
    ASSERT_TRUE(toolbar);
    QScrollBar* bar = toolbar->horizontalScrollBar();
    // Guards the rest: without an overflow there would be nothing to scroll and the buttons would
    // have no reason to show.
    ASSERT_GT(bar->maximum(), 0);
    // A button shows only while there is more on its side. At the start nothing lies behind, so
    // the way back is hidden.
    EXPECT_FALSE(toolbar->scrollBackButton()->isVisibleTo(toolbar));
    ASSERT_TRUE(toolbar->scrollOnButton()->isVisibleTo(toolbar));
    toolbar->scrollOnButton()->click();
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(toolbar->scrollBackButton()->isVisibleTo(toolbar));
    // Ends because the button hides itself once the bar has reached its maximum, which the next
    // check confirms.
    while (toolbar->scrollOnButton()->isVisibleTo(toolbar))
        toolbar->scrollOnButton()->click();
    EXPECT_EQ(bar->value(), bar->maximum());
    toolbar->scrollBackButton()->click();
    EXPECT_LT(bar->value(), bar->maximum());

    // Wide enough for the whole toolbar, so both buttons have to go even though it had been
    // scrolled.
    view->resize(1400, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(toolbar->scrollOnButton()->isVisibleTo(toolbar));
    EXPECT_FALSE(toolbar->scrollBackButton()->isVisibleTo(toolbar));
}

// Checks how a prompt is made or refused with no model involved. A refusal is a notice with
// advice, while a text outcome is the prompt to be sent.
TEST(EditorAIPrompts, ChecksComeBeforeAnyRequest)
{
    // One letter short of what Improve accepts. The next value has forty letters inside blanks,
    // which is enough, and it goes into the prompt with its blanks kept.
    const QString thirtyNine = QString(39, u'x');
    const QString forty = u"  "_s + QString(40, u'y') + u"\n"_s;
    // Write needs a title and ignores the empty body, and it trims the title, so "  Rivers  " is
    // named as "Rivers". Improve and Summarize look at the body and tell an empty one apart from
    // one that is too short.
    const struct {
        EditorAIAction action;
        QString title;
        QString body;
        EditorAIOutcome expected;
    } cases[] = {
        {EditorAIAction::write, u"   "_s, u""_s, {Kind::notice, u"Add a title first — AI Write uses it as the topic."_s}},
        {EditorAIAction::write, u"  Rivers  "_s, u""_s,
         {Kind::text, u"Write a well-structured essay about: Rivers. Be comprehensive and professional."_s}},
        {EditorAIAction::improve, u""_s, u" \n "_s, {Kind::notice, u"There's nothing to improve yet. Write some text first."_s}},
        {EditorAIAction::improve, u""_s, thirtyNine,
         {Kind::notice, u"Add a bit more text before using Improve — at least a sentence or two."_s}},
        {EditorAIAction::improve, u""_s, forty,
         {Kind::text, u"Improve this text — make it more professional, clear, and well-structured:\n\n"_s + forty}},
        {EditorAIAction::summarize, u""_s, u""_s, {Kind::notice, u"There's nothing to summarize yet. Write some text first."_s}},
        {EditorAIAction::summarize, u""_s, QString(20, u'z'),
         {Kind::notice, u"This is already short — there's nothing to summarize yet."_s}},
        {EditorAIAction::summarize, u""_s, forty, {Kind::text, u"Write a concise summary of the following text:\n\n"_s + forty}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentEditorView::prepareAIPrompt(c.action, c.title, u"essay"_s, c.body), c.expected)
            << c.expected.value.toStdString();
}

TEST_F(DocumentEditorViewTest, AnswersThatAreNotNewTextBecomeErrorLines)
{
    // Word for word the prompt that Write makes for the title "Tea" and the type "note". A model
    // that hands it back, even between blanks, has not answered.
    const QString prompt = u"Write a well-structured note about: Tea. Be comprehensive and professional."_s;
    // A usable answer is trimmed. A missing, blank or echoed one gives the general error, whatever
    // the status, except for the status about the missing key or model: that one tells the user
    // what to do and is shown in its localised form.
    const struct {
        std::optional<QString> answer;
        QString status;
        EditorAIOutcome expected;
    } cases[] = {
        {u"  # Tea\n\nA drink.  "_s, u"Done"_s, {Kind::text, u"# Tea\n\nA drink."_s}},
        {std::nullopt, u"Done"_s, {Kind::error, u"Couldn't generate content — please try again."_s}},
        {std::nullopt, u""_s, {Kind::error, u"Couldn't generate content — please try again."_s}},
        {std::nullopt, u"Error: no route"_s, {Kind::error, u"Couldn't generate content — please try again."_s}},
        {u" \n"_s, u"Done"_s, {Kind::error, u"Couldn't generate content — please try again."_s}},
        {u"\n"_s + prompt + u"  "_s, u"Done"_s, {Kind::error, u"Couldn't generate content — please try again."_s}},
        {std::nullopt, u"Add your API key in Settings → Cloud AI, or download the on-device model."_s,
         {Kind::error, LLMService::localizedStatus(u"Add your API key in Settings → Cloud AI, or download the on-device model."_s)}},
    };
    for (const auto& c : cases) {
        model.answer = c.answer;
        model.status = c.status;
        EXPECT_EQ(testing::await(DocumentEditorView::makeAIOutcome(model, u"Tea"_s, u"note"_s, QString(), EditorAIAction::write)),
                  c.expected)
            << c.status.toStdString();
    }
}

TEST_F(DocumentEditorViewTest, AnAIReplacementOfTextCanBeUndoneUntilTheNextEdit)
{
    auto view = open();
    view->setTitle(u"Tea"_s);
    model.answer = u"# Tea\n\nA **warm** drink that people all over the world enjoy every day."_s;
    // The expected body is made by the same Markdown import, so the comparison does not depend on
    // how marks and paragraphs are turned into text.
    const QString imported = RichTextController::importMarkdown(*model.answer, RichTextController::baseFont()).text();
    // The body is empty at this point. The answer fills it without replacing anything, so there is
    // nothing to offer back.
    view->runAIAction(EditorAIAction::write);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isAIGenerating(); }));
    EXPECT_EQ(view->controller().attributed().text(), imported);
    EXPECT_TRUE(view->controller().attributed().text().contains(u"A warm drink"_s)) << "read as markdown";
    EXPECT_FALSE(view->isUndoOfferShown()) << "nothing was replaced";

    // More than forty characters, so Improve goes to the model instead of answering with a notice.
    setBody(*view, u"My own first draft about tea, long enough to improve."_s);
    view->runAIAction(EditorAIAction::improve);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isAIGenerating(); }));
    EXPECT_EQ(view->controller().attributed().text(), imported);
    ASSERT_TRUE(view->isUndoOfferShown());
    EXPECT_TRUE(model.prompts.last().endsWith(u"My own first draft about tea, long enough to improve."_s));
    // Brings back the text from before the answer, and the offer is used up with it.
    view->undoAIReplacement();
    EXPECT_EQ(view->controller().attributed().text(), u"My own first draft about tea, long enough to improve."_s);
    EXPECT_FALSE(view->isUndoOfferShown());

    view->runAIAction(EditorAIAction::summarize);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isAIGenerating(); }));
    ASSERT_TRUE(view->isUndoOfferShown());
    // Once the text has been edited, undoing the replacement would throw that edit away, so the
    // offer has to go.
    setBody(*view, u"typed over"_s);
    EXPECT_FALSE(view->isUndoOfferShown()) << "an edit hides the offer";
    EXPECT_EQ(view->title(), u"Tea"_s);
}

TEST_F(DocumentEditorViewTest, AHintLastsFourSecondsFromTheLatestOne)
{
    // Installed before the view is opened, so the hint's time is measured on a clock that moves
    // only when the test advances it. The cast below relies on this clock being the one installed.
    testing::ScopedManualClock scoped;
    auto* clock = static_cast<testing::ManualClock*>(platform::Clock::installed().get());
    auto view = open();
    view->runAIAction(EditorAIAction::summarize);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->isAIGenerating(); }));
    EXPECT_EQ(view->aiNotice(), u"There's nothing to summarize yet. Write some text first."_s);
    // The empty body was refused before the model was asked.
    EXPECT_TRUE(model.prompts.isEmpty());
    // The second hint comes at 3 seconds. At 5 the first would have been over for a second, but
    // the second is just 2 seconds old and stays. At 7.1 it is 4.1 seconds old and goes.
    clock->advance(3);
    view->showAINotice(u"Second"_s);
    clock->advance(2);
    view->clearExpiredNotice();
    EXPECT_EQ(view->aiNotice(), u"Second"_s) << "the newer hint keeps its own four seconds";
    clock->advance(2.1);
    view->clearExpiredNotice();
    EXPECT_FALSE(view->aiNotice().has_value());
}

TEST_F(DocumentEditorViewTest, EscapeLeavesAsCancelDoesAskingAboutChanges)
{
    // The shared check receives a way to open editors, not one ready editor, so it can make its
    // own, and the dismissal count to see whether they closed.
    testing::expectEscapeLeavesAsCancelDoes([&] { return open(); }, dismissed);
}

} // namespace
} // namespace wyvra
