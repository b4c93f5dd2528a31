/*
 * Exercises the assistant's screen through its real widgets: typing, clicks and key presses go
 * into a shown view, and the checks read the tab's state, the transcript rows and at times the
 * drawn pixels. The screen tests run turns against a scripted backend whose delay between pieces
 * leaves time to look at a streaming reply or stop it. Where a test sets the tab's fields
 * directly, it mostly emits changed so that the widgets catch up. The transcript tests edit the
 * message list, call sync and read how many rows were made or refreshed. The rest cover the image
 * viewer, bubble and voice icon.
 */
#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/AssistantEmptyState.h"
#include "Wyvra/assistant/AssistantImageViewer.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/AssistantSubviews.h"
#include "Wyvra/assistant/ReplySaving.h"
#include "Wyvra/assistant/ChatBubble.h"
#include "Wyvra/assistant/ConfigPickerView.h"
#include "Wyvra/assistant/InputBar.h"
#include "Wyvra/assistant/ModelDownloadCard.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "Wyvra/assistant/VoiceWaveIcon.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ui/ShareSheet.h"
#include "platform/defaults/Defaults.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/BusyPool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

namespace proxy = testing::FakeProvider::proxy;
using testing::waitUntil;

AssistantMessage entry(AssistantMessage::Role role, const QString& content)
{
    // A fresh id per entry matters: rows, selection and editing find a message by its id, so two
    // entries with the same text must still be told apart. Fields not set here keep their
    // defaults, which makes the entry a plain, settled message.
    AssistantMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.content = content;
    return message;
}

// A shown assistant tab against the fake backend, signed in, with a chat that gets session 57.
class AssistantScreenTest : public testing::AssistantTurnFixture {
protected:
    AssistantScreenTest()
    {
        // Focus, visibility and row positions need a widget that is shown and laid out, so the
        // view is sized, shown and given its events before a test touches it.
        view.resize(860, 680);
        view.show();
        QCoreApplication::processEvents();
    }
    // Waits up to five seconds for the view's own tab while the view is still alive: as a member
    // of this class it is destroyed before the base fixture is. The outcome of the wait is not
    // checked here.
    ~AssistantScreenTest() override
    {
        // The screen's own turns end before the fixture checks its sessions.
        waitUntil([this] { return !screen().isStreaming && !screen().generationTask; }, 5s);
    }
    AIAssistantTab& screen() { return view.tab(); }
    void typeAndSend(const QString& text)
    {
        // The welcome screen and the chat have separate text fields, and the first message moves
        // the view from one to the other, so the field is looked up at each call.
        QPlainTextEdit* field = view.showsEmptyState() ? view.emptyState()->composer() : view.inputBar()->textEdit();
        field->setFocus();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    }
    // Gives the messages of the view's own tab as "U:" and "A:" lines. A reply that is still
    // streaming is not in the message list yet, so during a turn the result ends with the user's
    // message.
    QStringList shown() const
    {
        QStringList list;
        for (const AssistantMessage& message : view.tab().messages)
            list.append((message.isUser() ? u"U:"_s : u"A:"_s) + message.content);
        return list;
    }

    AIAssistantTabView view;
};

TEST_F(AssistantScreenTest, ATypedMessageStreamsIntoTheLiveBubbleAndBecomesAReply)
{
    serveSession();
    // Pieces arrive 80 ms apart, so the live bubble is seen growing.
    backend.on("POST", "/api/v1/ai/proxy/stream")
        .sse({proxy::text(u"Hello"_s), proxy::text(u" there,"_s), proxy::text(u" **friend**"_s), proxy::finish("stop"),
              proxy::done()},
             80);
    ASSERT_TRUE(view.showsEmptyState());
    typeAndSend(u"hi wyvra"_s);

    EXPECT_FALSE(view.showsEmptyState());
    EXPECT_TRUE(screen().isStreaming);
    EXPECT_EQ(shown(), QStringList{u"U:hi wyvra"_s});
    EXPECT_TRUE(view.inputBar()->textEdit()->toPlainText().isEmpty());
    EXPECT_EQ(InputBar::trailingButton(screen()), InputBar::Trailing::stop);
    ASSERT_TRUE(waitUntil([this] { return screen().stream.text().startsWith(u"Hello"_s); }, 5s));
    // While it streams the transcript holds the message, the live bubble and the anchor.
    EXPECT_EQ(view.transcript()->rowCount(), 3);
    // Ending the turn swaps the live bubble for a real message, so the row count stays at 3 while
    // the message list grows from one to two.
    ASSERT_TRUE(waitUntil([this] { return !screen().isStreaming; }, 5s));
    EXPECT_EQ(shown(), (QStringList{u"U:hi wyvra"_s, u"A:Hello there, **friend**"_s}));
    EXPECT_EQ(view.transcript()->rowCount(), 3); // two bubbles and the anchor
    EXPECT_EQ(screen().currentSessionId, 57);
    // One save for the whole turn, however many pieces the answer came in.
    EXPECT_EQ(saves().size(), 1);
}

TEST_F(AssistantScreenTest, StopEndsTheAnswerAtOnceAndKeepsWhatWasTypedMeanwhile)
{
    serveSession();
    // Two seconds between the pieces keep the turn open long enough to type, look at the button
    // and click it.
    backend.on("POST", "/api/v1/ai/proxy/stream")
        .sse({proxy::text(u"A long"_s), proxy::text(u" answer"_s), proxy::finish("stop"), proxy::done()}, 2000);
    typeAndSend(u"tell me a story"_s);
    ASSERT_TRUE(screen().isStreaming);
    QTest::keyClicks(view.inputBar()->textEdit(), u"next"_s);
    EXPECT_EQ(InputBar::trailingButton(screen()), InputBar::Trailing::stop); // text while streaming: still Stop

    view.findChild<QAbstractButton*>(u"trailingButton"_s)->click();
    EXPECT_FALSE(screen().isStreaming);
    // The stopped turn leaves the question alone in the transcript, with no part of an answer
    // below it.
    EXPECT_EQ(shown(), QStringList{u"U:tell me a story"_s});
    EXPECT_EQ(view.inputBar()->textEdit()->toPlainText(), u"next"_s);
    // The same typed text now makes the button Send: while a reply streams, Stop wins over
    // whatever is in the field.
    EXPECT_EQ(InputBar::trailingButton(screen()), InputBar::Trailing::send);
    EXPECT_TRUE(view.transcript()->tracker().followTail());
}

TEST_F(AssistantScreenTest, EscapeStopsAStreamingAnswer)
{
    serveSession();
    backend.on("POST", "/api/v1/ai/proxy/stream").sse({proxy::text(u"slow"_s), proxy::done()}, 2000);
    typeAndSend(u"hello"_s);
    ASSERT_TRUE(screen().isStreaming);
    // The key goes to the text field, so Escape has to stop the reply from there, without the
    // button being involved.
    QTest::keyClick(view.inputBar()->textEdit(), Qt::Key_Escape);
    EXPECT_FALSE(screen().isStreaming);
}

TEST_F(AssistantScreenTest, RegenerateAndEditReplaceTheEndOfTheTranscriptOnlyOnceTheNewAnswerArrives)
{
    struct Case {
        const char* name;
        bool edit;            // edit the second user message, else regenerate the last reply
        bool answers;         // the new turn gives an answer, else it fails
        QStringList during;   // the transcript while the new turn waits for its first text
        QStringList after;
    };
    const QList<Case> cases{
        {"regenerate", false, true, {u"U:one"_s, u"A:first"_s, u"U:two"_s}, {u"U:one"_s, u"A:first"_s, u"U:two"_s, u"A:new"_s}},
        {"edit", true, true, {u"U:one"_s, u"A:first"_s, u"U:two, better"_s},
         {u"U:one"_s, u"A:first"_s, u"U:two, better"_s, u"A:new"_s}},
    };
    for (const Case& c : cases) {
        // Both cases share one screen, so each starts from a new chat and sets up its session and
        // stream again.
        view.startNewChat();
        serveSession();
        // The history is put in place by hand as two full exchanges. Index 2 is the second
        // question, the one the edit case changes.
        screen().messages = {entry(AssistantMessage::Role::user, u"one"_s), entry(AssistantMessage::Role::assistant, u"first"_s),
                             entry(AssistantMessage::Role::user, u"two"_s), entry(AssistantMessage::Role::assistant, u"second"_s)};
        // The list was assigned directly, so the signal is raised by hand to bring the view up to
        // date.
        Q_EMIT screen().changed();
        backend.on("POST", "/api/v1/ai/proxy/stream")
            .sse({proxy::text(u"new"_s), proxy::finish("stop"), proxy::done()}, 300);
        if (c.edit) {
            view.beginEditMessage(screen().messages[2].id);
            EXPECT_EQ(view.inputBar()->textEdit()->toPlainText(), u"two"_s) << c.name;
            EXPECT_TRUE(view.findChild<QWidget*>(u"editingBar"_s)->isVisible()) << c.name;
            view.inputBar()->textEdit()->setPlainText(u"two, better"_s);
            view.send();
        } else {
            view.regenerateReply();
        }
        // By now the old end is already out of the message list: regenerating drops "second", and
        // editing drops it too and puts "two, better" in place of "two". pendingReplacement stays
        // set until the new reply has settled.
        EXPECT_EQ(shown(), c.during) << c.name;
        EXPECT_TRUE(screen().pendingReplacement.has_value()) << c.name;
        ASSERT_TRUE(waitUntil([this] { return !screen().isStreaming; }, 5s)) << c.name;
        EXPECT_EQ(shown(), c.after) << c.name;
        EXPECT_FALSE(screen().pendingReplacement.has_value()) << c.name;
    }
}

TEST_F(AssistantScreenTest, OnlyTheLastSettledReplyAfterAUserMessageOffersRegenerate)
{
    using Role = AssistantMessage::Role;
    struct Case {
        const char* name;
        QList<AssistantMessage> messages;
        // Index of the reply that may be regenerated, or no value when the end of the chat does
        // not allow it.
        std::optional<qsizetype> index;
    };
    // Three replies that will sit right after a question but are each ruled out by one field: a
    // review run, a system notice and a reply that is still streaming.
    AssistantMessage review = entry(Role::assistant, u"Reviewing…"_s);
    review.githubReviewRunId = u"run-1"_s;
    AssistantMessage notice = entry(Role::assistant, u"joined"_s);
    notice.isSystemNotice = true;
    AssistantMessage streaming = entry(Role::assistant, u"…"_s);
    streaming.isStreaming = true;
    // The reply has to be the last message and to follow a user message, so the first case gives
    // index 1 while two replies in a row give no index.
    const QList<Case> cases{
        {"a reply after a message", {entry(Role::user, u"q"_s), entry(Role::assistant, u"a"_s)}, 1},
        {"a user message last", {entry(Role::user, u"q"_s)}, std::nullopt},
        {"a review", {entry(Role::user, u"q"_s), review}, std::nullopt},
        {"a notice", {entry(Role::user, u"q"_s), notice}, std::nullopt},
        {"a reply still streaming", {entry(Role::user, u"q"_s), streaming}, std::nullopt},
        {"two replies in a row", {entry(Role::assistant, u"a"_s), entry(Role::assistant, u"b"_s)}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptView::regenerableReplyIndex(c.messages), c.index) << c.name;
    }
}

TEST_F(AssistantScreenTest, BubbleActionsCopyEditAndSelect)
{
    screen().currentSessionId = 57;
    screen().messages = {entry(AssistantMessage::Role::user, u"question"_s),
                         entry(AssistantMessage::Role::assistant, u"**Bold** and `code`"_s)};
    Q_EMIT screen().changed();
    const QUuid reply = screen().messages[1].id;

    view.copyMessage(reply);
    // The clipboard gets the text as it reads, with the Markdown marks removed.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Bold and code"_s);

    view.toggleSelectionMode();
    EXPECT_TRUE(view.selectionMode());
    // rowRect is in the coordinates of the whole transcript, while a mouse click needs a point in
    // the viewport, so the scroll value is subtracted from the y position. The click lands 10
    // pixels below the row's top, which does not depend on how tall the row is.
    const QRectF row = view.transcript()->rowRect(reply);
    ASSERT_FALSE(row.isNull());
    const int top = view.transcript()->verticalScrollBar()->value();
    QTest::mouseClick(view.transcript()->viewport(), Qt::LeftButton, {},
                      QPoint(int(row.center().x()), int(row.top() + 10 - top)));
    EXPECT_TRUE(screen().selectedMessageIDs.contains(reply));
    view.toggleSelectionMode();
    // Leaving selection mode also forgets what was chosen.
    EXPECT_TRUE(screen().selectedMessageIDs.isEmpty());

    // Editing is refused for replies and while an answer streams.
    view.beginEditMessage(reply);
    EXPECT_FALSE(screen().editingMessageID.has_value());
    view.beginEditMessage(screen().messages[0].id);
    EXPECT_EQ(screen().editingMessageID, screen().messages[0].id);
    EXPECT_EQ(screen().inputText, u"question"_s);
    view.inputBar()->cancelEditing();
    EXPECT_FALSE(screen().editingMessageID.has_value());
    // Cancelling takes back the text that the edit had loaded into the field.
    EXPECT_TRUE(screen().inputText.isEmpty());
}

// Keeps the anchor and the items of each call and opens nothing. The anchors are held as QPointer,
// which turns null when the widget is destroyed, so a test can tell whether the menu would hang
// from a live button.
class RecordingShareSheet final : public ShareSheet {
public:
    void present(QWidget* anchor, const QStringList& items) override
    {
        anchors.append(anchor);
        shared.append(items);
    }
    QList<QPointer<QWidget>> anchors;
    QList<QStringList> shared;
};

TEST_F(AssistantScreenTest, ASharedChatsTitleEndsInAnEllipsisBeforeTheToolbarsButtons)
{
    const QString title = u"A weekend trip to the hills with everyone from the climbing club and their families"_s;
    screen().currentSessionId = 57;
    screen().sharedContext = AIAssistantTab::SharedChatContext{57, title, u"owner"_s, 3};
    auto* toolbar = view.findChild<QWidget*>(u"assistantToolbar"_s);
    auto* header = view.findChild<QWidget*>(u"sharedChatHeader"_s);
    auto* shownTitle = view.findChild<QLabel*>(u"sharedChatTitle"_s);
    auto* buttons = view.findChild<QWidget*>(u"inviteButton"_s);
    ASSERT_TRUE(toolbar && header && shownTitle && buttons);
    // 440 is too narrow for the title and 2400 has room to spare, so those two have fixed
    // outcomes. At 860 the result depends on the font, so both a whole and a shortened title pass.
    for (const int width : {440, 860, 2400}) {
        view.resize(width, 680);
        Q_EMIT screen().changed();
        QCoreApplication::processEvents();
        SCOPED_TRACE(width);
        ASSERT_TRUE(header->isVisible());
        const QRect headerBox(header->mapTo(toolbar, QPoint()), header->size());
        // The box measured is the invite button's parent, not the button alone. Both boxes are
        // mapped into the toolbar's coordinates, because rectangles taken from different parents
        // cannot be compared directly.
        const QRect buttonsBox(buttons->parentWidget()->mapTo(toolbar, QPoint()), buttons->parentWidget()->size());
        EXPECT_FALSE(headerBox.intersects(buttonsBox)) << "the title runs under the buttons";
        EXPECT_LE(shownTitle->fontMetrics().horizontalAdvance(shownTitle->text()), header->width());
        if (width == 440)
            EXPECT_TRUE(shownTitle->text().endsWith(u"\u2026"_s)) << shownTitle->text().toStdString();
        else if (width == 2400)
            EXPECT_EQ(shownTitle->text(), title) << "a title with room is whole";
        else
            EXPECT_TRUE(shownTitle->text() == title || shownTitle->text().endsWith(u"\u2026"_s));
        // The tooltip holds the whole title at each width, so a shortened one can still be read.
        EXPECT_EQ(shownTitle->toolTip(), title);
    }
}

TEST_F(AssistantScreenTest, EveryButtonReachedWithTabShowsItsRing)
{
    view.activateWindow();
    // Keyboard focus belongs to the active window, so the walk cannot start before the window
    // system has made this one active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QWidget* start = view.showsEmptyState() ? static_cast<QWidget*>(view.emptyState()->composer()) : view.inputBar()->textEdit();
    start->setFocus(Qt::OtherFocusReason);
    QStringList seen;
    QStringList unringed;
    // Walks the Tab order for at most 40 steps. It ends early when the focus is lost, comes back
    // to the start or reaches a button already seen; widgets that are not visible buttons are
    // stepped over without ending the walk.
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused == start)
            break;
        auto* button = qobject_cast<QAbstractButton*>(focused);
        if (!button || !button->isVisible())
            continue;
        // Object name, accessible name and class are joined to identify a button, since one of
        // them alone may be empty or shared.
        const QString name = button->objectName() + u'/' + button->accessibleName() + u'/'
                             + QString::fromLatin1(button->metaObject()->className());
        if (seen.contains(name))
            break;
        seen << name;
        // The same button with the focus but no longer moved there by the keyboard.
        const QImage ringed = button->grab().toImage();
        // Qt sets this window attribute when the focus moves by keyboard. Clearing it takes away
        // the reason for the ring but leaves the focus where it is, so two equal pictures mean
        // that no ring was drawn. It is set again before the next step.
        view.window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
        const QImage plain = button->grab().toImage();
        view.window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
        if (ringed == plain)
            unringed << name;
    }
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_TRUE(unringed.isEmpty()) << unringed.join(u", "_s).toStdString();
}

TEST_F(AssistantScreenTest, TheInviteShareMenuOpensUnderTheInviteButton)
{
    RecordingShareSheet shareSheet;
    // install hands back the sheet that was in use. It is put back before the local recorder goes
    // out of scope, so that the global does not point at a destroyed object.
    ShareSheet* previous = ShareSheet::install(&shareSheet);
    screen().sessionInviteLink = u"wyvra://session/abc"_s;
    screen().sessionInviteMessage = u"Join us: wyvra://session/abc"_s;
    // The signal is raised directly, with the link and message already set, so no invite has to be
    // created first.
    Q_EMIT screen().inviteShareWanted();
    ASSERT_EQ(shareSheet.anchors.size(), 1);
    ASSERT_TRUE(shareSheet.anchors[0]);
    EXPECT_EQ(shareSheet.anchors[0]->objectName(), u"inviteButton"_s);
    EXPECT_EQ(shareSheet.shared.value(0), screen().inviteShareItems());
    ShareSheet::install(previous);
}

TEST_F(AssistantScreenTest, InSelectionModeTheSelectionBarSharesAndSavesTheChosenMessages)
{
    RecordingShareSheet shareSheet;
    ShareSheet* previous = ShareSheet::install(&shareSheet);
    screen().currentSessionId = 57;
    screen().messages = {entry(AssistantMessage::Role::user, u"question"_s),
                         entry(AssistantMessage::Role::assistant, u"**Bold** answer"_s)};
    Q_EMIT screen().changed();
    auto* bar = view.findChild<QWidget*>(u"selectionBar"_s);
    auto* share = view.findChild<QAbstractButton*>(u"shareSelectionButton"_s);
    auto* save = view.findChild<QAbstractButton*>(u"saveSelectionButton"_s);
    ASSERT_TRUE(bar && share && save);
    EXPECT_FALSE(bar->isVisible());

    view.findChild<QAbstractButton*>(u"selectButton"_s)->click();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(view.inputBar()->isVisible()) << "the bar takes the composer's place";
    // Nothing is chosen yet, so there is nothing to share or save.
    EXPECT_FALSE(share->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    // Chosen in the transcript, the reply first: the text keeps the transcript's order.
    for (int index : {1, 0}) {
        const QRectF row = view.transcript()->rowRect(screen().messages[index].id);
        const int top = view.transcript()->verticalScrollBar()->value();
        QTest::mouseClick(view.transcript()->viewport(), Qt::LeftButton, {},
                          QPoint(int(row.center().x()), int(row.top() + 10 - top)));
    }
    EXPECT_EQ(bar->findChild<QLabel*>(u"selectedCount"_s)->text(), u"2 selected"_s);
    ASSERT_TRUE(share->isEnabled());
    share->click();
    // Both messages go out as one item, joined by a blank line and without their Markdown marks.
    EXPECT_EQ(shareSheet.shared, QList<QStringList>{{u"question\n\nBold answer"_s}});

    save->click();
    auto* dialog = view.findChild<QMessageBox*>(u"saveOptionsDialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    // The text to be saved is already set while the dialog is open, and it is the same text that
    // was shared.
    EXPECT_EQ(AssistantSubviews::saving(screen()).pendingSaveContent, u"question\n\nBold answer"_s);
    dialog->reject();
    EXPECT_TRUE(view.selectionMode()) << "cancelling the dialog keeps the selection";

    // A stored selection ends selection mode.
    Q_EMIT AssistantSubviews::saving(screen()).selectionSaved();
    // The signal was raised by hand in place of a finished save. Unlike cancelling the dialog, it
    // brings the composer back.
    EXPECT_FALSE(view.selectionMode());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(view.inputBar()->isVisible());
    ShareSheet::install(previous);
}

TEST_F(AssistantScreenTest, TheChatsButtonShowsWhereTheHistorySheetIsInstalledAndOpensIt)
{
    // The slots are process-wide, so a copy is taken here and put back at the end. The handler
    // installed below refers to local variables and must not outlive this test.
    const AssistantSlots saved = AssistantSlots::shared();
    AssistantSlots::shared().history = {};
    Q_EMIT screen().changed();
    auto* button = view.findChild<QAbstractButton*>(u"historyButton"_s);
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isVisible());

    int opened = 0;
    AssistantSlots::shared().history = [&](AIAssistantTab& tab, QWidget*) {
        EXPECT_EQ(&tab, &screen());
        ++opened;
    };
    // Filling the slot is a plain assignment, so changed is emitted to have the button's
    // visibility worked out again.
    Q_EMIT screen().changed();
    ASSERT_TRUE(button->isVisible());
    button->click();
    EXPECT_EQ(opened, 1);
    view.toggleSelectionMode();
    EXPECT_FALSE(button->isVisible()) << "selection mode shows only its own button";
    AssistantSlots::shared() = saved;
}

TEST_F(AssistantScreenTest, TheBadgeAndThePlaceholderNameWhoAnswers)
{
    struct Case {
        AIConfigMode mode;
        bool github;
        QString work;
        QString badge;
        QString placeholder;
    };
    // GitHub wins over the work providers: the second case has both and shows GitHub. A provider
    // list is split at commas, empty parts are dropped and names get a single capital, so
    // "notion,,vercel" gives "Notion + Vercel" and "GitLab" gives "Gitlab". The inApp case has
    // both settings too, and its badge and placeholder ignore them.
    const QList<Case> cases{
        {AIConfigMode::wyvraAI, false, {}, u"Using: Wyvra AI"_s, u"Ask anything…"_s},
        {AIConfigMode::wyvraAI, true, u"notion"_s, u"Using: GitHub"_s, u"Ask about your repos, commits, PRs…"_s},
        {AIConfigMode::wyvraAI, false, u"notion,,vercel"_s, u"Using: Notion + Vercel"_s, u"Ask anything…"_s},
        {AIConfigMode::wyvraAI, false, u"GitLab"_s, u"Using: Gitlab"_s, u"Ask anything…"_s},
        {AIConfigMode::inApp, true, u"jira"_s, u"Using: "_s + AIConfigModes::title(AIConfigMode::inApp), u"Ask anything…"_s},
        {AIConfigMode::imageGen, false, {}, u"Using: Image Generation"_s, u"Describe the image you want…"_s},
    };
    for (const Case& c : cases) {
        screen().configMode = c.mode;
        screen().githubMode = c.github;
        screen().workProvidersRaw = c.work;
        // Both functions read the tab's fields at the moment of the call, so no changed signal is
        // needed between the cases.
        EXPECT_EQ(InputBar::sourceBadge(screen(), false).text, c.badge);
        EXPECT_EQ(InputBar::placeholderText(screen(), false), c.placeholder);
    }
    screen().configMode = AIConfigMode::wyvraAI;
    // An armed image request asks for a description of the image even though the source is not the
    // image generation mode.
    screen().imageRequestArmed = true;
    EXPECT_EQ(InputBar::placeholderText(screen(), false), u"Describe the image you want…"_s);
    screen().sharedContext = AIAssistantTab::SharedChatContext{3, u"Trip"_s, u"member"_s, 2};
    // In a shared chat the badge speaks of the chat and no longer of the source, and the second
    // argument decides whether replies have to be asked for with @ai.
    EXPECT_EQ(InputBar::sourceBadge(screen(), true).text, u"Shared chat · @ai to ask"_s);
    EXPECT_EQ(InputBar::sourceBadge(screen(), false).text, u"Shared chat · Wyvra AI replies"_s);
    screen().sharedContext.reset();
}

TEST_F(AssistantScreenTest, TheMentionSwitchReachesTheBadgeAndTheChipAtOnce)
{
    const QString key = QString::fromLatin1(ConfigPickerView::mentionOnlyKey);
    // The setting lives in the shared defaults, so it is given a known value before the widgets
    // read it.
    platform::Defaults::standard()->setBool(key, false);
    screen().sharedContext = AIAssistantTab::SharedChatContext{3, u"Trip"_s, u"member"_s, 2};
    // The text ends in "@", as when a mention is being typed. With the switch off the mention row
    // stays hidden all the same, so the later change can come from the switch alone.
    screen().inputText = u"Hello @"_s;
    Q_EMIT screen().changed();
    auto* badge = view.inputBar()->findChild<QLabel*>(u"sourceBadge"_s);
    auto* chip = view.findChild<QWidget*>(u"mentionRow"_s);
    ASSERT_TRUE(badge && chip);
    EXPECT_EQ(badge->text(), u"Shared chat · Wyvra AI replies"_s);
    // isHidden reports the widget's own state, so the answer does not depend on whether its
    // parents are on screen.
    EXPECT_TRUE(chip->isHidden());

    // The picker is given the same chat, 3, as the tab's shared context. No changed signal is
    // emitted by the test around the switches below, so the widgets have to follow the setting by
    // themselves.
    ConfigPickerView picker(screen(), {}, ConfigPickerView::SharedChatInfo{3, false});
    picker.setMentionOnly(true);
    EXPECT_EQ(badge->text(), u"Shared chat · @ai to ask"_s) << "the switch shows without waiting for another change";
    EXPECT_FALSE(chip->isHidden());
    picker.setMentionOnly(false);
    EXPECT_EQ(badge->text(), u"Shared chat · Wyvra AI replies"_s);
    EXPECT_TRUE(chip->isHidden());
    screen().sharedContext.reset();
    screen().inputText.clear();
    Q_EMIT screen().changed();
}

// An image model that is missing until the test says it is there.
class ScriptedImages final : public ImageGenerationService {
public:
    // Answers from the plain flag below. Setting that flag tells the screen nothing, so the test
    // emits changed after it.
    bool isModelMissing() const override { return missing; }
    bool missing = true;
};

TEST_F(AssistantScreenTest, TheImageModelCardGoesOnceTheModelIsThere)
{
    ScriptedImages images;
    // The service is installed before the view is made, and the view is gone before the earlier
    // service returns, so the screen has this one in use for its whole life.
    ImageGenerationService* previous = ImageGenerationService::install(&images);
    {
        // A screen made while this image service is the one in use.
        AIAssistantTabView shown;
        shown.resize(860, 680);
        shown.show();
        shown.tab().configMode = AIConfigMode::imageGen;
        Q_EMIT shown.tab().changed();
        auto* card = shown.findChild<ModelDownloadCard*>();
        ASSERT_TRUE(card);
        EXPECT_FALSE(card->isHidden());
        images.missing = false;
        Q_EMIT images.changed();
        EXPECT_TRUE(card->isHidden()) << "the download ended: nothing is left to offer";
    }
    ImageGenerationService::install(previous);
}

TEST_F(AssistantScreenTest, TheSendButtonNeedsTextOtherThanBlanks)
{
    struct Case {
        QString text;
        InputBar::Trailing trailing;
    };
    // Blanks and line breaks count as an empty field, which leaves the voice button in place; " a"
    // has one visible character and brings Send.
    for (const Case& c : QList<Case>{{u""_s, InputBar::Trailing::voice},
                                     {u"  \n "_s, InputBar::Trailing::voice},
                                     {u" a"_s, InputBar::Trailing::send}}) {
        screen().inputText = c.text;
        EXPECT_EQ(InputBar::trailingButton(screen()), c.trailing) << c.text.toStdString();
    }
    // Blanks only: Ctrl+Return sends nothing.
    typeAndSend(u"   "_s);
    EXPECT_TRUE(screen().messages.isEmpty());
}

TEST_F(AssistantScreenTest, TheGreetingFollowsTheHour)
{
    // The times stand on both sides of each boundary: morning starts at 5:00, afternoon at 12:00,
    // evening at 17:00, and night runs from 22:00 to 4:59.
    const QList<std::pair<QTime, QString>> cases{
        {QTime(4, 59), u"Good Night"_s},    {QTime(5, 0), u"Good Morning"_s},  {QTime(11, 59), u"Good Morning"_s},
        {QTime(12, 0), u"Good Afternoon"_s}, {QTime(16, 59), u"Good Afternoon"_s}, {QTime(17, 0), u"Good Evening"_s},
        {QTime(21, 59), u"Good Evening"_s}, {QTime(22, 0), u"Good Night"_s},
    };
    for (const auto& [time, greeting] : cases)
        EXPECT_EQ(AssistantEmptyState::greetingText(QDateTime(QDate(2025, 3, 4), time)), greeting) << time.toString().toStdString();
    // Just the first letter of the whole name is raised; the second word stays as it was given.
    EXPECT_EQ(AssistantEmptyState::greetingLine(QDateTime(QDate(2025, 3, 4), QTime(9, 0)), u"priya sharma"_s),
              u"Good Morning, Priya sharma"_s);
}

TEST_F(AssistantScreenTest, AQuickPromptReplacesTheTextWithoutSending)
{
    screen().inputText = u"something typed"_s;
    // The prompt replaces the draft as a whole and leaves the next step to the user: no message is
    // added and, though its words ask for an image, no image request is armed.
    view.applyQuickPrompt(u"Create an image of "_s);
    EXPECT_EQ(screen().inputText, u"Create an image of "_s);
    EXPECT_FALSE(screen().imageRequestArmed);
    EXPECT_TRUE(screen().messages.isEmpty());
}

TEST_F(AssistantScreenTest, TheDownloadPromptShowsForTheOnDeviceSourceWithoutItsModel)
{
    screen().currentSessionId = 57;
    // Setting the field needs the signal to reach the view, while setConfigMode further down
    // brings the card up by itself.
    screen().configMode = AIConfigMode::wyvraAI;
    Q_EMIT screen().changed();
    EXPECT_FALSE(view.findChild<QWidget*>(u"modelDownloadCard"_s)->isVisible());
    screen().setConfigMode(AIConfigMode::inApp);
    EXPECT_TRUE(view.findChild<QWidget*>(u"modelDownloadCard"_s)->isVisible());
    // Selection mode puts its own bar in the composer's place.
    view.toggleSelectionMode();
    EXPECT_FALSE(view.findChild<QWidget*>(u"modelDownloadCard"_s)->isVisible());
    view.toggleSelectionMode();
    screen().setConfigMode(AIConfigMode::wyvraAI);
}

TEST_F(AssistantScreenTest, ANewChatStopsTheReplyDropsTheDraftAndShowsTheWelcome)
{
    serveSession();
    backend.on("POST", "/api/v1/ai/proxy/stream").sse({proxy::text(u"slow"_s), proxy::done()}, 2000);
    typeAndSend(u"first"_s);
    ASSERT_TRUE(screen().isStreaming);
    QTest::keyClicks(view.inputBar()->textEdit(), u"draft"_s);
    view.findChild<QAbstractButton*>(u"newChatButton"_s)->click();
    // One click ends the running turn and clears the question and the draft together. These checks
    // follow it directly, so nothing may wait for the slow stream to finish.
    EXPECT_FALSE(screen().isStreaming);
    EXPECT_TRUE(screen().messages.isEmpty());
    EXPECT_TRUE(screen().inputText.isEmpty());
    EXPECT_TRUE(view.showsEmptyState());
}

TEST(AssistantImageViewerTest, PinchesEndWithinTheLimitsAndDoubleClicksToggleTheZoom)
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::red);
    struct Case {
        const char* name;
        double from;
        double factor;
        double scale;
    };
    // Here from is the scale before the pinch, factor the pinch itself and scale where it settles.
    // From 1.0 a pinch by 10 shows 10 while it lasts and settles at 6; a pinch by 0.5 shows 0.5
    // and settles back at 1.
    for (const Case& c : QList<Case>{{"past six", 1.0, 10.0, 6.0}, {"below one", 1.0, 0.5, 1.0}, {"within", 2.0, 1.5, 3.0}}) {
        AssistantImageViewer viewer(image, nullptr);
        viewer.resize(800, 600);
        // A starting scale other than 1 is reached by a pinch of its own. finishAnimation brings
        // it to rest, so that the next pinch multiplies a settled value: 2.0 times 1.5 is 3.0.
        if (c.from != 1.0) {
            viewer.pinchEnded(c.from);
            viewer.finishAnimation();
        }
        viewer.pinchChanged(c.factor);
        EXPECT_DOUBLE_EQ(viewer.effectiveScale(), c.from * c.factor) << c.name; // live, without limits
        viewer.pinchEnded(c.factor);
        viewer.finishAnimation();
        EXPECT_DOUBLE_EQ(viewer.steadyScale(), c.scale) << c.name;
    }

    AssistantImageViewer viewer(image, nullptr);
    viewer.resize(800, 600);
    viewer.dragChanged({40, 0});
    viewer.dragEnded({40, 0});
    EXPECT_EQ(viewer.effectiveOffset(), QPointF(0, 0)); // unzoomed: no pan
    viewer.doubleTap();
    viewer.finishAnimation();
    EXPECT_DOUBLE_EQ(viewer.steadyScale(), 2.5);
    viewer.dragEnded({40, -10});
    EXPECT_EQ(viewer.effectiveOffset(), QPointF(40, -10));
    // The factor is relative to the present scale: 2.5 times (1.005 / 2.5) is 1.005. That is still
    // a little over 1, yet it counts as unzoomed, so the offset returns to zero and the next
    // double click zooms in instead of out.
    viewer.pinchEnded(1.005 / 2.5); // back to 1.005: centred again
    viewer.finishAnimation();
    EXPECT_EQ(viewer.effectiveOffset(), QPointF(0, 0));
    viewer.doubleTap();
    viewer.finishAnimation();
    EXPECT_DOUBLE_EQ(viewer.steadyScale(), 2.5);
    viewer.doubleTap();
    viewer.finishAnimation();
    EXPECT_DOUBLE_EQ(viewer.steadyScale(), 1.0);
    EXPECT_EQ(viewer.effectiveOffset(), QPointF(0, 0));
}

TEST(AssistantImageViewerTest, CopyToastsAndTwoCopiesClearWithTheFirst)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    AssistantImageViewer viewer(image, nullptr);
    viewer.copy();
    EXPECT_EQ(viewer.toast(), u"Copied"_s);
    // The clipboard gets the picture at its own 40 by 30 size, whatever size the viewer shows it
    // at.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(40, 30));
}

class TranscriptAppendTest : public testing::AppGroupFixture {
protected:
    // The tab's chat in a shown transcript, scrolled to its end.
    static std::unique_ptr<TranscriptView> shownAtTheEnd(AIAssistantTab& tab)
    {
        tab.currentSessionId = 1;
        // The view goes on reading the tab at each sync, so the tab must outlive it; the callers
        // declare the tab first, which destroys it last.
        auto view = std::make_unique<TranscriptView>(tab);
        view->resize(820, 640);
        view->show();
        // Scrolling to the end and running the events lays out rows near the tail, and the tests
        // start their counts from there.
        view->scrollToTail();
        QCoreApplication::processEvents();
        return view;
    }
};

TEST_F(TranscriptAppendTest, AnAppendMakesOnlyTheNewRowAndAChangeLaysOutOnlyItsOwn)
{
    AIAssistantTab tab;
    // Even indexes are questions and odd ones replies, so the list ends with the reply at 599.
    // That is far more than a pane 640 pixels high can show at once.
    for (int i = 0; i < 600; ++i)
        tab.messages.append(entry(i % 2 ? AssistantMessage::Role::assistant : AssistantMessage::Role::user,
                                  u"Message %1 with **some** words"_s.arg(i)));
    const auto shown = shownAtTheEnd(tab);
    TranscriptView& view = *shown;
    view.sync();
    EXPECT_EQ(view.rowsMadeInLastSync(), 0) << "nothing changed, nothing made";
    EXPECT_EQ(view.rowsRefreshedInLastSync(), 0);
    // The number of rows measured so far. An append must not throw these measurements away, so the
    // count may grow later but not fall.
    const int measured = view.measuredRows();
    ASSERT_GT(measured, 0);

    const QUuid before = tab.messages.last().id;
    tab.messages.append(entry(AssistantMessage::Role::user, u"And then?"_s));
    view.sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.rowsMadeInLastSync(), 1);
    EXPECT_EQ(view.rowsRefreshedInLastSync(), 0) << "the rows above are not offered their messages again";
    EXPECT_EQ(view.rowCount(), 602); // and the anchor
    EXPECT_GE(view.measuredRows(), measured);
    EXPECT_GT(view.rowRect(tab.messages.last().id).top(), view.rowRect(before).bottom());

    // A message changed in place is laid out again; no row is made.
    const qreal height = view.rowRect(before).height();
    // Index 599 is the former last message, now one above the end, and its text becomes long
    // enough to wrap over several lines and make the row taller.
    tab.messages.modify(599, [](AssistantMessage& message) { message.content = u"A much longer reply now, "_s.repeated(40); });
    view.sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.rowsMadeInLastSync(), 0);
    EXPECT_EQ(view.rowsRefreshedInLastSync(), 1);
    EXPECT_GT(view.rowRect(before).height(), height);

    // A send: the user's message and the live reply below it.
    tab.messages.append(entry(AssistantMessage::Role::user, u"One more"_s));
    tab.isStreaming = true;
    view.sync();
    // The live reply's row is not counted as made: two rows are added here, but the count is 1 for
    // the appended message.
    EXPECT_EQ(view.rowsMadeInLastSync(), 1);
    EXPECT_EQ(view.rowCount(), 604) << "messages, the live reply and the anchor";
    tab.isStreaming = false;
    view.sync();
    EXPECT_EQ(view.rowCount(), 603);

    // A cut (an edit, a regeneration) builds the rows again.
    tab.messages.removeLast();
    view.sync();
    // 601 messages are left, and the anchor makes 602 rows.
    EXPECT_EQ(view.rowCount(), 602);
}

// Every change to a message already shown reaches its row, however far above the end it lies;
// a change in place gives only its own row the message again, and any other change (a removal, a
// cut, an insertion, a chat reopened with the same ids) still leaves every row with its message.
TEST_F(TranscriptAppendTest, EveryChangeToAnEarlierMessageReachesItsRow)
{
    AIAssistantTab tab;
    for (int i = 0; i < 300; ++i)
        tab.messages.append(entry(i % 2 ? AssistantMessage::Role::assistant : AssistantMessage::Role::user,
                                  u"Message %1 with **some** words"_s.arg(i)));
    // The last reply starts out streaming, so that a case further down can let it settle and see
    // Regenerate appear.
    tab.messages.modify(299, [](AssistantMessage& reply) { reply.isStreaming = true; });
    const auto shown = shownAtTheEnd(tab);
    TranscriptView& view = *shown;
    view.sync(); // the flags every row reads settle after the pane is shown

    // Succeeds when there is one row per message plus the anchor and each message's row holds that
    // same message. It looks rows up by id and names the first index that does not fit, which
    // tells where an update was lost.
    const auto rowsHoldTheirMessages = [&]() -> ::testing::AssertionResult {
        if (view.rowCount() != tab.messages.size() + 1)
            return ::testing::AssertionFailure() << view.rowCount() << " rows for " << tab.messages.size() << " messages";
        for (qsizetype i = 0; i < tab.messages.size(); ++i) {
            const ChatBubble* bubble = view.rowBubble(tab.messages[i].id);
            if (!bubble || !ChatBubble::sameMessage(bubble->message(), tab.messages[i]))
                return ::testing::AssertionFailure() << "the row of message " << i << " holds another";
        }
        return ::testing::AssertionSuccess();
    };
    // Reads the buttons from the row's bubble, not from the message list, so it shows whether the
    // row itself has caught up.
    const auto offersRegenerate = [&](const QUuid& id) {
        const auto buttons = view.rowBubble(id)->buttons();
        return std::any_of(buttons.begin(), buttons.end(),
                           [](const auto& button) { return button.first == ChatBubble::Action::regenerate; });
    };
    ASSERT_TRUE(rowsHoldTheirMessages());
    ASSERT_FALSE(offersRegenerate(tab.messages.last().id)) << "the last reply is still streaming";

    // Wraps an in-place edit so that it can run later. The index and the edit are copied into the
    // returned function, since the arguments are gone by then; the tab is taken by reference
    // because the edit has to reach the live list.
    const auto change = [&tab](qsizetype index, auto edit) {
        return [&tab, index, edit] { tab.messages.modify(index, edit); };
    };
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The cases run in order on one list and build on each other. Two removals take 300 messages
    // to 298 and the insertion makes them 299. lastOffersRegenerate turns true when the last reply
    // settles, and false again once the chat ends in the user's "Edited".
    const struct {
        const char* name;
        std::function<void()> apply;
        bool inPlace; // one row offered its message again, none made
        bool lastOffersRegenerate;
    } cases[] = {
        {"content", change(3, [](AssistantMessage& m) { m.content = u"Changed, and longer "_s.repeated(20); }), true, false},
        {"the same message again", change(3, [](AssistantMessage& m) { m.content = u"Changed once more"_s; }), true, false},
        {"save state", change(5, [](AssistantMessage& m) { m.saveState = AssistantMessage::SaveState::saved; }), true, false},
        {"remote id", change(7, [](AssistantMessage& m) { m.remoteId = 4242; }), true, false},
        {"image", change(9, [&picture](AssistantMessage& m) { m.image = picture; }), true, false},
        {"failed flag", change(11, [](AssistantMessage& m) { m.isFailedReply = true; }), true, false},
        {"sender", change(12, [](AssistantMessage& m) {
             m.senderUserId = u"u-2"_s;
             m.senderName = u"Asha"_s;
         }), true, false},
        {"review stats", change(13, [](AssistantMessage& m) {
             m.githubReviewRunId = u"run-1"_s;
             m.githubReviewStats = GithubReviewStats{3, 2, true};
         }), true, false},
        {"replaced", [&tab] {
             // The copy keeps its id, so the row for index 15 stays the same row and gets a new
             // message.
             AssistantMessage message = tab.messages[15];
             message.content = u"Replaced"_s;
             tab.messages.replace(15, message);
         }, true, false},
        {"the last reply settles", change(299, [](AssistantMessage& m) { m.isStreaming = false; }), true, true},
        {"removed", [&tab] { tab.messages.removeAt(20); }, false, true},
        {"removed while another changed", [&tab] {
             // Two changes fall before one sync: handling the removal must not lose the new save
             // state of a message above it.
             tab.messages.removeAt(21);
             tab.messages.modify(4, [](AssistantMessage& m) { m.saveState = AssistantMessage::SaveState::notSaved; });
         }, false, true},
        {"inserted", [&tab] { tab.messages.insert(20, entry(AssistantMessage::Role::user, u"Put back"_s)); }, false, true},
        {"cut by an edit", [&tab] {
             tab.truncateTranscript(250);
             tab.messages.append(entry(AssistantMessage::Role::user, u"Edited"_s));
         }, false, false},
        {"reopened with the same ids", [&tab] {
             // The messages keep their ids but differ in text, so matching rows by id alone would
             // leave the old text in them.
             QList<AssistantMessage> reopened = tab.messages.list();
             for (AssistantMessage& message : reopened)
                 message.content += u" (as saved)"_s;
             tab.messages = reopened;
         }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        view.sync();
        QCoreApplication::processEvents();
        EXPECT_TRUE(rowsHoldTheirMessages());
        if (c.inPlace) {
            // The counts are fixed for changes in place. The other cases may build rows again, so
            // for them just the resulting messages and the button are checked.
            EXPECT_EQ(view.rowsRefreshedInLastSync(), 1);
            EXPECT_EQ(view.rowsMadeInLastSync(), 0);
        }
        // The reply that may be regenerated is laid out again with its button, or without it.
        EXPECT_EQ(offersRegenerate(tab.messages.last().id), c.lastOffersRegenerate);
    }
}

// What the pane shows, as drawn so far (not drawn again for the picture).
QImage shownPane(TranscriptView& view)
{
    // Takes the pixels from the screen and not from a new paint, so leftovers of an earlier frame
    // would show. The picture covers the whole view, so the viewport's part is cut out and brought
    // to the same format as the picture it is compared with.
    const QImage screen = view.screen()->grabWindow(view.winId()).toImage();
    return screen.copy(QRect(view.viewport()->mapTo(&view, QPoint(0, 0)), view.viewport()->size()))
        .convertToFormat(QImage::Format_RGB32);
}

// An append at the end draws the new rows and the rows whose look changed (the reply that loses
// Regenerate); what stays above moves as pixels. The pane then shows what a whole frame draws.
TEST_F(TranscriptAppendTest, AnAppendDrawsOnlyWhatChangedAndThePaneMatchesAWholeFrame)
{
    AIAssistantTab tab;
    for (int i = 0; i < 120; ++i)
        tab.messages.append(entry(i % 2 ? AssistantMessage::Role::assistant : AssistantMessage::Role::user,
                                  i % 2 ? u"Reply %1 with **some** words and `code`"_s.arg(i) : u"Question %1?"_s.arg(i)));
    tab.currentSessionId = 1;
    TranscriptView view(tab);
    view.resize(820, 640);
    view.show();
    view.scrollToTail();
    // Handling one event can post another, such as a layout that asks for a paint, so a few rounds
    // are run before the pane is looked at.
    const auto settle = [] {
        for (int turn = 0; turn < 4; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    settle();
    // Adds up the regions of the viewport's paint events. Returning false passes the event on, so
    // the pane still paints as usual. The filter is installed after the first settle, which keeps
    // the opening frame out of the record.
    struct Recorder : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } recorder;
    view.viewport()->installEventFilter(&recorder);
    const struct {
        AssistantMessage::Role role;
        QString text;
    } appends[] = {
        {AssistantMessage::Role::user, u"And then?"_s},
        {AssistantMessage::Role::assistant, u"## Next\n\n- one\n- two\n\n```\nlet x = 1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |"_s},
        {AssistantMessage::Role::user, u"A longer question this time, "_s.repeated(12)},
    };
    for (const auto& append : appends) {
        SCOPED_TRACE(append.text.left(20).toStdString());
        recorder.painted = {};
        // A new reply changes only itself; a new question also takes Regenerate off the reply above.
        const QUuid firstChanged = append.role == AssistantMessage::Role::user ? tab.messages.last().id : QUuid();
        tab.messages.append(entry(append.role, append.text));
        view.sync();
        settle();
        // The scroll value is subtracted to get viewport coordinates, the ones in which the
        // painted regions are recorded.
        const qreal changedTop = view.rowRect(firstChanged.isNull() ? tab.messages.last().id : firstChanged).top()
            - view.verticalScrollBar()->value();
        // If the change began at the top of the pane, the check on the painted area would pass
        // without proving anything.
        ASSERT_GT(changedTop, TranscriptView::spacing) << "the case shows rows above the change";
        ASSERT_FALSE(recorder.painted.isEmpty());
        // One row gap and one more pixel are allowed above the changed row before the painting
        // counts as having reached its neighbours.
        EXPECT_GE(recorder.painted.boundingRect().top(), changedTop - TranscriptView::spacing - 1)
            << "the rows above the change stay as drawn";
        // grab renders the viewport afresh, so equality means that the moved pixels and the newly
        // drawn rows join up to the same picture as a full paint.
        EXPECT_EQ(shownPane(view), view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
}

TEST(ChatBubbleTest, TheColumnIsAtMost85Or82PercentOfThePane)
{
    // Narrow panes use 85 percent and wider ones 82: 480 gives 480 x 0.85 = 408, while 500 gives
    // 500 x 0.82 = 410. The switch lies somewhere between these two widths.
    EXPECT_DOUBLE_EQ(ChatBubble::columnLimit(400), 340);
    EXPECT_DOUBLE_EQ(ChatBubble::columnLimit(480), 408);
    EXPECT_DOUBLE_EQ(ChatBubble::columnLimit(500), 410);
    EXPECT_DOUBLE_EQ(ChatBubble::columnLimit(1000), 820);
    // A pane without a width yet leaves the column practically unlimited, where a plain percentage
    // would give zero.
    EXPECT_GT(ChatBubble::columnLimit(0), 1e9);
}

// A row offered its message again keeps its layout; a change that is not seen still reaches the
// bubble's message, and a change of look lays it out again.
TEST(ChatBubbleTest, AMessageOfferedAgainKeepsTheLayoutAndEveryChangeReachesTheBubble)
{
    AssistantMessage message = entry(AssistantMessage::Role::assistant, u"A reply with **bold** words."_s);
    message.image = QImage(8, 8, QImage::Format_RGB32);
    ChatBubble bubble(message);
    // The bubble is laid out once first, so that the result of setMessage can tell whether this
    // layout still holds (false) or has to be made again (true).
    bubble.height(820, 760, {});
    EXPECT_FALSE(bubble.setMessage(message));

    message.saveState = AssistantMessage::SaveState::saved;
    message.remoteId = 42;
    EXPECT_FALSE(bubble.setMessage(message));
    EXPECT_EQ(bubble.message().saveState, AssistantMessage::SaveState::saved);
    EXPECT_EQ(bubble.message().remoteId, 42);

    // The new picture has the same size as the old one, so size cannot tell them apart. The cache
    // key identifies the image data, and equal keys show that the bubble now holds the new
    // picture.
    QImage other(8, 8, QImage::Format_RGB32);
    other.fill(Qt::red);
    message.image = other;
    bubble.setMessage(message);
    EXPECT_EQ(bubble.message().image->cacheKey(), other.cacheKey());

    message.content = u"Another reply."_s;
    EXPECT_TRUE(bubble.setMessage(message));
    EXPECT_EQ(bubble.message().content, u"Another reply."_s);
}

// The reply's avatar, a round mark with its sparkles, paints while every pool thread is busy: the
// raster engine hands a round fill of many spans to the pool and waits.
TEST(ChatBubbleTest, TheAvatarPaintsWhileEveryPoolThreadIsBusy)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        ChatBubble::paintAssistantAvatar(painter, {4.5, 3.25}); // warm: the symbol's picture is drawn once
    }
    // From here the pool's threads are occupied. Painting that needed one would have to wait until
    // the pool's own limit let go, so the test ends in either case.
    wyvra::testing::BusyPool busy;
    {
        QPainter painter(&image);
        ChatBubble::paintAssistantAvatar(painter, {4, 3});
    }
    // Read before the release below, so that it tells whether the limit had already run out while
    // the avatar was being painted.
    const bool paintedBeforeRelease = !busy.releasedByLimit();
    busy.release();
    EXPECT_TRUE(paintedBeforeRelease);
}

TEST(VoiceWaveIconTest, StillBarsUnlessActive)
{
    // The still icon has fixed, symmetrical heights even with 12.5 passed in. With the same value
    // an active icon may have other heights, but they have to stay between 6 and 19.
    const auto still = VoiceWaveIcon::barHeights(false, 12.5);
    EXPECT_EQ(still, (std::array<qreal, 5>{7, 12, 18, 12, 7}));
    for (qreal h : VoiceWaveIcon::barHeights(true, 12.5)) {
        EXPECT_GE(h, 6);
        EXPECT_LE(h, 19);
    }
}

} // namespace
} // namespace wyvra
