/*
 * Checks the assistant's subviews as the app wires them: AssistantSubviews::install fills the
 * shared slots, and the tests call a slot or press a button and follow the result into the tab.
 * Network answers come from the fixture's scripted backend, which must know its replies before a
 * sheet opens and asks for them. Much of the work finishes in the event loop, so results are
 * awaited with waitUntil. The slots and the time of the last list load are shared by all tabs, so
 * the fixture saves or resets them around each test.
 */
#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantAttachments.h"
#include "Wyvra/assistant/AssistantSlots.h"
#include "Wyvra/assistant/AssistantSubviews.h"
#include "Wyvra/assistant/AttachmentPickers.h"
#include "Wyvra/assistant/ReplySaving.h"
#include "Wyvra/assistant/SessionHistorySheet.h"
#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/AIConfigMode.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::waitUntil;

// Copies the shared slots before install() overwrites them and puts the copy back afterwards, so
// tests elsewhere in the same program find the slots they had.
class AssistantSubviewsTest : public testing::AssistantTurnFixture {
protected:
    AssistantSubviewsTest()
        : m_saved(AssistantSlots::shared())
    {
        tab.openSettleTimeout = 100ms;
        // This time is static and survives the tab that set it. Left over from an earlier test, it
        // would make the list count as fresh, and a refresh that the test waits for might not
        // happen.
        AIAssistantTab::lastSessionListLoad.reset();
        AssistantSubviews::install();
    }
    ~AssistantSubviewsTest() override { AssistantSlots::shared() = m_saved; }

    // Returns null when no sheet is visible, which the tests also use to see that one has closed.
    // A closed dialog may still exist as a hidden child, so existence alone proves nothing.
    static SessionHistorySheet* openSheet()
    {
        // The sheet's dialog is a child of the window it covers: its own window must be showing.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* sheet = top->findChild<SessionHistorySheet*>(); sheet && sheet->window()->isVisible())
                return sheet;
        return nullptr;
    }

private:
    AssistantSlots m_saved;
};

TEST_F(AssistantSubviewsTest, EverySlotIsFilledAndTheTabKeepsOneAttachmentsAndOneSaving)
{
    const AssistantSlots& slots = AssistantSlots::shared();
    EXPECT_TRUE(slots.sourcePicker);
    EXPECT_TRUE(slots.history);
    EXPECT_TRUE(slots.photoPicker);
    EXPECT_TRUE(slots.fileImporter);
    EXPECT_TRUE(slots.saveReply);
    EXPECT_TRUE(slots.attachmentChip);
    EXPECT_TRUE(slots.camera);
    // An ASSERT, unlike the checks above, because the next line calls the slot and an empty one
    // must stop the test first.
    ASSERT_TRUE(slots.cameraAvailable);
    EXPECT_EQ(slots.cameraAvailable(), AttachmentPickers::cameraAvailable()) << "no camera, no \"Take photo\"";
    // Comparing addresses shows that a tab gets the same object on each call, so files attached in
    // one place are seen in another. A second tab must get its own.
    EXPECT_EQ(&AssistantSubviews::attachments(tab), &AssistantSubviews::attachments(tab));
    EXPECT_EQ(&AssistantSubviews::saving(tab), &AssistantSubviews::saving(tab));
    AIAssistantTab other;
    EXPECT_NE(&AssistantSubviews::attachments(other), &AssistantSubviews::attachments(tab));
}

TEST_F(AssistantSubviewsTest, AChatChosenInTheChatsSheetOpensAndTheSheetCloses)
{
    backend.on("GET", "/api/v1/ai/sessions")
        .reply(200, R"([{"id": 31, "title": "Cats", "message_count": 2, "is_shared": false, "created_at": "a", "updated_at": "b"}])");
    backend.on("GET", "/api/v1/ai/sessions/31/messages")
        .reply(200, R"([{"id": 1, "role": "user", "content": "Hello", "createdAt": "2026-01-01T10:00:00Z"},
                        {"id": 2, "role": "assistant", "content": "Hi there", "createdAt": "2026-01-01T10:00:01Z"}])");
    QWidget window;
    window.resize(600, 500);
    window.show();
    // The slot opens the sheet over the given window and marks it as showing in the tab. The list
    // is loaded afterwards, so the test waits for the content to change to list before it looks at
    // the rows.
    AssistantSlots::shared().history(tab, &window);
    SessionHistorySheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(tab.showHistorySheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->content() == SessionHistorySheet::Content::list; }));
    ASSERT_EQ(sheet->sessions().size(), 1);

    sheet->select(31);
    // The id alone isn't enough: the chat counts as open once the opening mark and the pending
    // request are gone too. Only then are the messages safe to count.
    ASSERT_TRUE(waitUntil([this] { return tab.currentSessionId == 31 && !tab.openingSessionId && !tab.chatOpenRequest; }));
    ASSERT_EQ(tab.messages.size(), 2);
    EXPECT_EQ(tab.messages[1].content, u"Hi there"_s);
    EXPECT_FALSE(tab.showHistorySheet);
    // The tab's flag is already down at this point, but the dialog may need another turn of the
    // event loop to disappear.
    EXPECT_TRUE(waitUntil([] { return !openSheet(); })) << "the sheet closes on a choice";
}

TEST_F(AssistantSubviewsTest, TheChatsSheetAsksForTheListEvenRightAfterALoad)
{
    // The first reply serves one request only, and later ones get the list with one chat. The size
    // of the list therefore tells which request filled it.
    backend.on("GET", "/api/v1/ai/sessions").reply(200, "[]").times(1);
    backend.on("GET", "/api/v1/ai/sessions")
        .reply(200, R"([{"id": 44, "title": "Started since", "message_count": 2, "is_shared": false, "created_at": "a", "updated_at": "b"}])");
    tab.refreshSessionsIfStale();
    // From here the list counts as just loaded, and it is empty. Had the sheet relied on
    // refreshSessionsIfStale, it would skip the request and the wait below would run out.
    ASSERT_TRUE(waitUntil([this] { return AIAssistantTab::lastSessionListLoad.has_value(); }));
    EXPECT_TRUE(tab.sessions.isEmpty());

    QWidget window;
    window.resize(600, 500);
    window.show();
    AssistantSlots::shared().history(tab, &window);
    SessionHistorySheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(waitUntil([&] { return sheet->sessions().size() == 1; })) << "a chat started since the last load shows";
}

// The AI source popup by keyboard alone: opened from the composer's source button with Return,
// its rows reached by Tab and the arrows and read by a screen reader, a source chosen with Return,
// and Escape closing it with the focus back on the button.
TEST_F(AssistantSubviewsTest, TheSourcePopupIsUsedAndLeftByKeyboard)
{
    AIAssistantTabView view;
    view.resize(860, 680);
    view.show();
    // Key focus needs an active window, and focusWidget() stays null without one, so the test
    // can't go on before activation is confirmed.
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* source = view.findChild<QAbstractButton*>(u"composerSourceButton"_s);
    ASSERT_TRUE(source && source->isVisible());
    const auto rowName = [](AIConfigMode mode) { return u"source_"_s + AIConfigModes::rawValue(mode); };
    // Gives an empty name when nothing has the focus, so a lost focus shows up as a failed
    // comparison and not as a crash.
    const auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    // Opens the popup as a keyboard user would and returns null if none came up, which the callers
    // assert on.
    const auto open = [&] {
        source->setFocus(Qt::TabFocusReason);
        QTest::keyClick(source, Qt::Key_Return);
        return QApplication::activePopupWidget();
    };

    // A known start: the popup puts the focus on the row of the chosen source, and the moves below
    // count from there.
    view.tab().setConfigMode(AIConfigMode::wyvraAI);
    QWidget* popup = open();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->objectName(), u"configPickerPopover"_s);
    // The keyboard starts on the chosen source; the arrows and Tab go from row to row.
    EXPECT_EQ(focused(), rowName(AIConfigMode::wyvraAI));
    // Keys go to whichever widget has the focus at that moment, so it is looked up anew for each
    // press. The path is wyvraAI, byok, inApp, and back the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focused(), rowName(AIConfigMode::byok));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), rowName(AIConfigMode::inApp));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(focused(), rowName(AIConfigMode::byok));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focused(), rowName(AIConfigMode::wyvraAI));

    // Each source row is in the accessibility tree under the popup, as a button with its title.
    QStringList named;
    // Walks the accessibility tree level by level with a queue. Children are added in order, so
    // the names come out as a screen reader would list them, and the comparison checks order and
    // number as well as text.
    QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(popup)};
    while (!pending.isEmpty()) {
        QAccessibleInterface* node = pending.takeFirst();
        for (int i = 0; i < node->childCount(); ++i)
            pending << node->child(i);
        if (node->role() == QAccessible::Button && node->object() && node->object()->objectName().startsWith(u"source_"_s))
            named << node->text(QAccessible::Name);
    }
    QStringList titles;
    for (const AIConfigMode mode : AIConfigModes::allCases)
        titles << AIConfigModes::title(mode);
    EXPECT_EQ(named, titles);

    // Return picks the focused source and closes the popup.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // The Down press before it moved from wyvraAI to byok, so Return must choose byok and not the
    // source that was set.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(view.tab().configMode, AIConfigMode::byok);
    ASSERT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); }));
    EXPECT_EQ(QApplication::focusWidget(), source);

    // Escape leaves it as it was, with the focus back on the button.
    popup = open();
    ASSERT_TRUE(popup);
    // The popup opens on the source chosen a moment ago, which shows that the choice reached the
    // tab and not just the first popup.
    EXPECT_EQ(focused(), rowName(AIConfigMode::byok));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); }));
    EXPECT_EQ(view.tab().configMode, AIConfigMode::byok);
    EXPECT_EQ(QApplication::focusWidget(), source);
}

} // namespace
} // namespace wyvra
