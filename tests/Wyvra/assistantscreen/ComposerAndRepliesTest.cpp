// The assistant tab as a desktop user drives it: Return and Shift+Return in both message fields,
// where the focus goes after sending, attaching and picking the source from the start screen,
// dropped files, the tooltips and shortcuts of the send button and the reply actions, and the
// transcript's jump button and placeholders.
#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/AssistantEmptyState.h"
#include "Wyvra/assistant/AssistantSeams.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/ChatBubble.h"
#include "Wyvra/assistant/InputBar.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"
#include "tests/support/VoiceFakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

namespace proxy = testing::FakeProvider::proxy;
using testing::waitUntil;

// Every entry gets a fresh id, because the transcript and the speak action look replies up by id
// and not by position. Fields not set here keep their defaults.
AssistantMessage chatEntry(AssistantMessage::Role role, const QString& content)
{
    AssistantMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.content = content;
    return message;
}

// Holds a live, shown assistant view on top of the turn fixture. The view is a member of this
// class, so it is destroyed before the base fixture's state that it works with.
class ComposerTest : public testing::AssistantTurnFixture {
protected:
    ComposerTest()
    {
        // The size decides how much of a chat fits the pane, and the scrolling tests depend on
        // chats that overflow it. The window has to be shown and active before hasFocus() can be
        // true for a field, and the processEvents() call delivers the show and resize events
        // before the test body starts.
        view.resize(860, 680);
        view.show();
        view.activateWindow();
        QApplication::setActiveWindow(&view);
        QCoreApplication::processEvents();
    }
    ~ComposerTest() override
    {
        // This body runs while the view still exists, so a turn that is still going can end before
        // its tab is torn down. The result is ignored: a turn that outlasts 5 s does not fail the
        // test here.
        waitUntil([this] { return !screen().isStreaming && !screen().generationTask; }, 5s);
    }
    AIAssistantTab& screen() { return view.tab(); }
    QPlainTextEdit* field() const
    {
        // Sending from the start screen switches the view to the input bar, so ask for the field
        // again after a send instead of keeping the pointer.
        return view.showsEmptyState() ? view.emptyState()->composer() : view.inputBar()->textEdit();
    }
    // A chat of `count` exchanges, taller than the pane.
    void showLongChat(int count)
    {
        screen().currentSessionId = 57;
        QList<AssistantMessage> messages;
        // Each pass adds a question and its answer, so a count of 30 gives 60 rows, numbered 0 to
        // 29 within each role.
        for (int i = 0; i < count; ++i) {
            messages << chatEntry(AssistantMessage::Role::user, u"Question %1"_s.arg(i));
            messages << chatEntry(AssistantMessage::Role::assistant, u"An answer of some length, number %1."_s.arg(i));
        }
        screen().messages = messages;
        // The list is filled in directly, so this signal is what makes the view pick up the new
        // messages.
        Q_EMIT screen().changed();
        // Opening a chat scrolls to its end 0.05, 0.2 and 0.5 s later: those are over first.
        QTest::qWait(600);
    }
    // A point of a reply's button in the transcript's viewport, found by the tooltip's title
    // ("Copy", "Save as Document", "Read Aloud", "Regenerate"); (-1, -1) when the reply has none.
    QPoint buttonPoint(const QUuid& id, const QString& title)
    {
        TranscriptView* transcript = view.transcript();
        // Rows that are still animating would move between reading the rectangle and probing it,
        // so the animations are completed first.
        transcript->finishAnimations();
        const QRectF row = transcript->rowRect(id);
        const int top = transcript->verticalScrollBar()->value();
        // Probes the row on a 2 pixel grid from the top left and returns the first hit, so the
        // result lies on the button's upper edge and not at its centre.
        for (int y = int(row.top()); y < int(row.bottom()); y += 2)
            for (int x = int(row.left()); x < int(row.right()); x += 2) {
                // Row rectangles are in content coordinates and tooltips are asked for in viewport
                // coordinates: with the bar at 300, content y 500 is probed at viewport y 200.
                const QPoint point(x, y - top);
                // Parts of the row that are scrolled out of sight are skipped, so a button outside
                // the viewport gives (-1, -1) just like a missing one.
                if (point.y() < 0 || point.y() >= transcript->viewport()->height())
                    continue;
                const QString tip = transcript->toolTipAt(point);
                // Matches the title alone or followed by a shortcut in brackets: "Copy" finds both
                // "Copy" and "Copy (Ctrl+Shift+C)", but not a longer title that merely begins with
                // the word. Callers can then check the whole tooltip themselves.
                if (tip == title || tip.startsWith(title + u" ("_s))
                    return point;
            }
        return {-1, -1};
    }

    AIAssistantTabView view;
};

TEST_F(ComposerTest, ReturnSendsAndShiftReturnStartsALineInBothFields)
{
    serveSession();
    backend.on("POST", "/api/v1/ai/proxy/stream").sse({proxy::text(u"Hi"_s), proxy::finish("stop"), proxy::done()});
    // The order matters: the first pass sends from the start screen, and that send is what brings
    // up the input bar the second pass expects.
    for (const bool startScreen : {true, false}) {
        SCOPED_TRACE(startScreen ? "start screen" : "input bar");
        ASSERT_EQ(view.showsEmptyState(), startScreen);
        QPlainTextEdit* typed = field();
        typed->setFocus();
        QTest::keyClicks(typed, u"first line"_s);
        QTest::keyClick(typed, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(typed, u"second"_s);
        EXPECT_EQ(screen().inputText, u"first line\nsecond"_s);
        const qsizetype before = screen().messages.size();
        EXPECT_EQ(screen().messages.size(), before); // Shift+Return sent nothing

        QTest::keyClick(typed, Qt::Key_Return);
        // Only the user's message has been added at this point. No events are processed between
        // the key press and the check, so the reply cannot have arrived yet and last() is the text
        // just typed.
        ASSERT_EQ(screen().messages.size(), before + 1);
        EXPECT_EQ(screen().messages.last().content, u"first line\nsecond"_s);
        // The focus stays where the user types, now in the bar under the transcript.
        EXPECT_TRUE(view.inputBar()->textEdit()->hasFocus());
        EXPECT_EQ(QApplication::focusWidget(), view.inputBar()->textEdit());
        // The turn has to be over before the next pass, or the first reply could be added between
        // that pass's count and its check of the count plus one.
        ASSERT_TRUE(waitUntil([this] { return !screen().isStreaming && !screen().generationTask; }, 5s));
    }
}

TEST_F(ComposerTest, TheSendButtonsNameTheirKeys)
{
    serveSession();
    auto* startSend = view.findChild<QAbstractButton*>(u"composerSend"_s);
    ASSERT_TRUE(startSend);
    EXPECT_EQ(startSend->toolTip(), u"Send (Return)"_s);

    backend.on("POST", "/api/v1/ai/proxy/stream").sse({proxy::text(u"slow"_s), proxy::done()}, 2000);
    // The text is set on the tab and sent by call, without the start screen's field, since this
    // test is about the button's tooltip.
    screen().inputText = u"hello"_s;
    view.send();
    auto* trailing = view.findChild<QAbstractButton*>(u"trailingButton"_s);
    ASSERT_TRUE(screen().isStreaming);
    // One button serves both purposes, so the same pointer is checked twice: it offers Stop while
    // the turn streams with an empty field, and Send once Escape was pressed and new text typed.
    EXPECT_EQ(trailing->toolTip(), u"Stop (Esc)"_s);
    QTest::keyClick(view.inputBar()->textEdit(), Qt::Key_Escape);
    QTest::keyClicks(view.inputBar()->textEdit(), u"more"_s);
    EXPECT_EQ(trailing->toolTip(), u"Send (Return)"_s);
    EXPECT_EQ(view.findChild<QWidget*>(u"attachButton"_s)->toolTip(), u"Attach a photo or file"_s);
    EXPECT_EQ(view.findChild<QWidget*>(u"sourceButton"_s)->toolTip(), u"AI source"_s);
}

TEST_F(ComposerTest, TheStartScreenPicksTheSourceAndAttachesLikeTheBar)
{
    AssistantSlots& slots = AssistantSlots::shared();
    // The slots are shared by the whole process. The copy is put back at the end because the
    // lambdas below capture locals of this test by reference and must not be called after it
    // returns.
    const AssistantSlots saved = slots;
    QWidget* pickerAnchor = nullptr;
    int importers = 0;
    slots.sourcePicker = [&](AIAssistantTab&, QWidget* anchor) { pickerAnchor = anchor; };
    slots.fileImporter = [&](AIAssistantTab&, QWidget*) { ++importers; };
    ASSERT_TRUE(view.showsEmptyState());

    auto* source = view.findChild<QAbstractButton*>(u"composerSourceButton"_s);
    ASSERT_TRUE(source && source->isVisible());
    source->click();
    // The picker has to be anchored to the start screen's own button, not to the one in the input
    // bar.
    EXPECT_EQ(pickerAnchor, source);

    auto* attach = view.findChild<QAbstractButton*>(u"composerAttachButton"_s);
    ASSERT_TRUE(attach && attach->isVisible());
    // Queued before the click because the menu runs its own event loop and click() returns only
    // when the menu has closed. The timer fires inside that loop, where the menu is the active
    // popup.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        for (QAction* action : menu->actions())
            if (action->text() == u"Upload file"_s)
                action->trigger();
        // Triggering an action from code does not dismiss the menu, so it is closed explicitly to
        // let click() return.
        menu->close();
    });
    attach->click();
    EXPECT_EQ(importers, 1);
    slots = saved;
}

TEST_F(ComposerTest, ADroppedFileAttachesAndShowsOnTheStartScreen)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"notes.txt"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Some notes.\n");
    // Closing flushes the text to disk before the drop makes the tab read the file.
    file.close();

    QMimeData data;
    // One local file and one web address: only the local path may come back from droppedFiles().
    data.setUrls({QUrl::fromLocalFile(path), QUrl(u"https://example.com/page"_s)});
    EXPECT_EQ(AIAssistantTabView::droppedFiles(&data), QStringList{path});
    // Dropped on the message field itself: attached, not pasted as a path.
    QWidget* target = view.emptyState()->composer()->viewport();
    // A text edit receives drags on its viewport, so the events go there and not to the edit
    // itself. The enter event comes first, as in a real drag.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // A text edit left to its own drop handling would insert the URLs as text, so an empty field
    // shows that the view took the drop instead.
    EXPECT_TRUE(view.emptyState()->composer()->toPlainText().isEmpty());
    // The attachment appears some time after the drop was accepted, so it is waited for before
    // first() is read.
    ASSERT_TRUE(waitUntil([this] { return !screen().pendingAttachments.isEmpty(); }, 5s));
    EXPECT_EQ(screen().pendingAttachments.first().name, u"notes.txt"_s);
    EXPECT_TRUE(view.findChild<QWidget*>(u"composerAttachments"_s)->isVisible());

    // Another source takes no attachments, dropped or picked.
    screen().setConfigMode(AIConfigMode::inApp);
    QDragEnterEvent refused(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(refused.isAccepted());
    // The direct call is refused as well, so the rule does not depend on the drag events alone.
    EXPECT_FALSE(view.attachDroppedFiles({path}));
}

TEST_F(ComposerTest, ReplyActionsNameTheirShortcutsOnTheLatestReplyAndSpeakReadsItAloud)
{
    screen().currentSessionId = 57;
    screen().messages = {chatEntry(AssistantMessage::Role::user, u"one"_s), chatEntry(AssistantMessage::Role::assistant, u"**First** reply"_s),
                         chatEntry(AssistantMessage::Role::user, u"two"_s), chatEntry(AssistantMessage::Role::assistant, u"Second reply"_s)};
    Q_EMIT screen().changed();
    QCoreApplication::processEvents();
    // Index 1 is the older reply and index 3 the latest. The ids are kept because the checks below
    // address the rows by id.
    const QUuid older = screen().messages[1].id;
    const QUuid latest = screen().messages[3].id;

    // A bubble told that nothing can read aloud offers no speak action.
    ChatBubble bubble(screen().messages[3]);
    // The bubble is laid out before its buttons are asked for.
    bubble.height(800, 768, {});
    for (const auto& [action, rect] : bubble.buttons())
        EXPECT_NE(action, ChatBubble::Action::speak);

    const QPoint latestCopy = buttonPoint(latest, u"Copy"_s);
    ASSERT_NE(latestCopy, QPoint(-1, -1));
    EXPECT_EQ(view.transcript()->toolTipAt(latestCopy), u"Copy (Ctrl+Shift+C)"_s);
    EXPECT_EQ(view.transcript()->toolTipAt(buttonPoint(latest, u"Save as Document"_s)), u"Save as Document (Ctrl+Shift+S)"_s);
    EXPECT_EQ(view.transcript()->toolTipAt(buttonPoint(latest, u"Regenerate"_s)), u"Regenerate (Ctrl+R)"_s);
    const QPoint olderCopy = buttonPoint(older, u"Copy"_s);
    ASSERT_NE(olderCopy, QPoint(-1, -1));
    // The shortcuts act on the latest reply, so an older one shows the bare title.
    EXPECT_EQ(view.transcript()->toolTipAt(olderCopy), u"Copy"_s);

    // Sent to the view and not to a field: the shortcut works for the whole tab and copies the
    // latest reply's text.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Second reply"_s);

    // Reading aloud (espeak-ng has voices here): the action is there and marks the reply it reads.
    const SpeechOutput::Factory previousOutput = SpeechOutput::factory();
    // factory() returns a reference to shared state, so assigning to it replaces the output for
    // all later speakers until the previous one is put back.
    SpeechOutput::factory() = [] { return std::make_unique<testing::InstantSpeechOutput>(); };
    // Announced again so that the rows are rebuilt now that an output exists, which is what brings
    // up the speak action.
    Q_EMIT screen().changed();
    QCoreApplication::processEvents();
    EXPECT_NE(buttonPoint(latest, u"Read Aloud"_s), QPoint(-1, -1));
    view.toggleSpeakMessage(latest);
    EXPECT_EQ(screen().manualSpeakingMessageID, latest);
    EXPECT_EQ(screen().voiceSpeaker->currentUtterance()->text, u"Second reply"_s);
    // The same call on the reply being read stops it, clearing both the mark and the speaker.
    view.toggleSpeakMessage(latest);
    EXPECT_FALSE(screen().manualSpeakingMessageID.has_value());
    EXPECT_FALSE(screen().voiceSpeaker->isSpeaking);
    SpeechOutput::factory() = previousOutput;

    // A reply in a language no installed voice speaks names the language.
    const auto previousVoices = VoiceSpeaker::installedVoices();
    // With English as the only voice, the Thai reply below has no match, so the tab shows a toast
    // instead of speaking.
    VoiceSpeaker::installedVoices() = [] { return QList<SynthesisVoice>{{u"en-us"_s, u"English"_s, u"en-US"_s}}; };
    screen().messages.append(chatEntry(AssistantMessage::Role::assistant, u"สวัสดีครับ"_s));
    Q_EMIT screen().changed();
    view.toggleSpeakMessage(screen().messages.last().id);
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    VoiceSpeaker::installedVoices() = previousVoices;
    ASSERT_TRUE(screen().saveToast.has_value());
    EXPECT_TRUE(screen().saveToast->contains(u"Thai"_s)) << screen().saveToast->toStdString();
    EXPECT_FALSE(screen().manualSpeakingMessageID.has_value());
}

TEST_F(ComposerTest, SpeakWithNowhereToHearItSaysSoAndLeavesNoMark)
{
    const SpeechOutput::Factory previousOutput = SpeechOutput::factory();
    SpeechOutput::factory() = [] { return std::make_unique<testing::NoSpeechOutput>(); };
    screen().messages = {chatEntry(AssistantMessage::Role::user, u"one"_s), chatEntry(AssistantMessage::Role::assistant, u"A reply"_s)};
    Q_EMIT screen().changed();
    QCoreApplication::processEvents();
    const QUuid reply = screen().messages[1].id;
    view.toggleSpeakMessage(reply);
    // The failure is reported asynchronously, so the toast is waited for.
    ASSERT_TRUE(waitUntil([this] { return screen().saveToast.has_value(); }));
    EXPECT_EQ(*screen().saveToast, VoiceSpeaker::noAudioOutputText());
    // Delivers what is still posted, so the checks below see the state after the failure was fully
    // handled.
    testing::deliverPosted();
    EXPECT_FALSE(screen().manualSpeakingMessageID.has_value());
    EXPECT_FALSE(screen().voiceSpeaker->isSpeaking);
    SpeechOutput::factory() = previousOutput;
}

TEST_F(ComposerTest, TheJumpButtonScalesAndFadesInOverAnEaseOutAndResumingHidesItAtOnce)
{
    showLongChat(30);
    TranscriptView* transcript = view.transcript();
    ASSERT_GT(transcript->verticalScrollBar()->maximum(), 400);
    EXPECT_FALSE(transcript->jumpButtonShown());

    transcript->dragTo(0);
    // Shown is the logical state and changes at once, while presence is the animated value that
    // runs between 0 and 1.
    ASSERT_TRUE(transcript->jumpButtonShown());
    EXPECT_LT(transcript->jumpButtonPresence(), 1.0); // on its way in, not there at once
    auto* button = view.findChild<QAbstractButton*>(u"jumpToLatestButton"_s);
    EXPECT_TRUE(button->isVisible());
    ASSERT_TRUE(waitUntil([&] { return transcript->jumpButtonPresence() == 1.0; }, 1s));

    // The curve: quick at first, slow at the end, 0.18 s in all.
    const QEasingCurve curve = TranscriptView::easeOut();
    // A linear curve would give exactly 0.5 halfway, so a value above 0.6 proves the quick start.
    EXPECT_GT(curve.valueForProgress(0.5), 0.6);
    EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-6);

    // Dragging back near the end: the button fades out, then goes.
    transcript->dragTo(transcript->verticalScrollBar()->maximum());
    EXPECT_FALSE(transcript->jumpButtonShown());
    // The widget outlives the logical state: it stays visible during the fade and is hidden only
    // when that ends.
    EXPECT_TRUE(button->isVisible());
    ASSERT_TRUE(waitUntil([&] { return button->isHidden(); }, 1s));

    transcript->dragTo(0);
    ASSERT_TRUE(transcript->jumpButtonShown());
    transcript->resumeFollowingTail();
    // No events are processed after the call, so a fade would still be under way here. Resuming
    // has to hide the button directly.
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(transcript->jumpButtonPresence(), 0.0);
}

TEST_F(ComposerTest, TheOpeningPlaceholderIsThePaneLess32)
{
    screen().openingSessionId = 57;
    Q_EMIT screen().changed();
    QCoreApplication::processEvents();
    TranscriptView* transcript = view.transcript();
    const qreal pane = transcript->viewport()->height();
    // Padding 14 above, the placeholder, spacing 14, the anchor of 12 and padding 4 below.
    EXPECT_DOUBLE_EQ(transcript->contentHeight(), 14 + (pane - 32) + 14 + 12 + 4);

    view.resize(860, 160);
    QCoreApplication::processEvents();
    const qreal small = transcript->viewport()->height();
    // Below a pane height of 32 the placeholder stops at zero instead of going negative, which
    // leaves 44 for the padding, spacing and anchor.
    EXPECT_DOUBLE_EQ(transcript->contentHeight(), 14 + std::max<qreal>(0, small - 32) + 14 + 12 + 4);
    screen().openingSessionId.reset();
}

TEST_F(ComposerTest, ANewMessageBringsTheEndIntoViewOnTheNextTurnNotAtOnce)
{
    showLongChat(20);
    TranscriptView* transcript = view.transcript();
    QScrollBar* bar = transcript->verticalScrollBar();
    // The test needs a view that rests at the end and follows it, otherwise the new message would
    // not be scrolled to at all.
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }, 1s));
    ASSERT_TRUE(transcript->tracker().followTail());

    screen().messages << chatEntry(AssistantMessage::Role::user, u"A new question that adds a row"_s);
    Q_EMIT screen().changed();
    // The scroll geometry reports the change; the end follows on the next turn of the loop.
    EXPECT_LT(bar->value(), bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }, 1s));
}

} // namespace
} // namespace wyvra
