// Return presses the focused button, whatever its kind, as Qt's dialogs make their push buttons do.
#include "Wyvra/assistant/GlyphButton.h"
#include "Wyvra/documents/CapsuleButton.h"
#include "Wyvra/settings/KeyboardPage.h"
#include "Wyvra/settings/SettingsList.h"
#include "Wyvra/shell/MainViewSidebar.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/KeyboardNavigation.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Runs every kind of button through both keys, each time in a new window, and counts the clicks
// that come out.
TEST(ReturnKeyTest, ReturnAndEnterPressTheFocusedButtonOfEveryKind)
{
    // It takes no widget and runs before any button exists, so the buttons made below need no
    // setup of their own.
    ui::pressFocusedButtonsWithReturn(); // as the program does at start
    struct Kind {
        const char* name;
        // The common base class is enough here, since focus and the clicked signal are all that
        // the loop uses. A new kind of button needs only a row that makes one.
        std::function<QAbstractButton*(QWidget*)> make;
    };
    const Kind kinds[] = {
        {"content button", [](QWidget* parent) {
             auto* button = new ui::ContentButton(parent);
             button->setText(u"Get Started"_s);
             return button;
         }},
        {"row button", [](QWidget* parent) { return new ui::RowButton(parent); }},
        {"bar button", [](QWidget* parent) { return new BarButton(u"Done"_s, [] {}, parent); }},
        {"switch", [](QWidget* parent) { return new ui::ToggleSwitch(parent); }},
        {"push button", [](QWidget* parent) { return new QPushButton(u"Check for Updates"_s, parent); }},
        {"tool button", [](QWidget* parent) {
             auto* button = new QToolButton(parent);
             button->setFocusPolicy(Qt::StrongFocus);
             return button;
         }},
        {"capsule", [](QWidget* parent) { return CapsuleButton::filterChip(u"Notes"_s, [] {}, parent); }},
        {"settings row", [](QWidget* parent) {
             return new settings::SettingsLinkRow(u"paintbrush"_s, u"Theme"_s, {}, parent);
         }},
        {"sidebar chat", [](QWidget* parent) {
             ChatSessionSummary chat;
             chat.id = 7;
             chat.title = u"Trip to Lisbon"_s;
             return new RecentChatRow(chat, parent);
         }},
        {"symbol button", [](QWidget* parent) { return new GlyphButton(u"plus"_s, QSize(32, 32), 16, parent); }},
        {"theme card", [](QWidget* parent) { return new ThemeCard(u"classic"_s, u"Classic"_s, false, [] {}, parent); }},
    };
    for (const Kind& kind : kinds) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(kind.name) + (key == Qt::Key_Return ? " Return" : " Enter"));
            // Owns the layout and the button, so both go at the end of the round and no focus or
            // click count reaches the next one.
            QWidget window;
            auto* column = new QVBoxLayout(&window);
            QAbstractButton* button = kind.make(&window);
            column->addWidget(button);
            window.show();
            // A widget has the focus only while its window is the active one, so this comes before
            // setFocus.
            QApplication::setActiveWindow(&window);
            button->setFocus(Qt::TabFocusReason);
            // Stops the whole test, since a key sent to an unfocused button would say nothing
            // about the focused one.
            ASSERT_TRUE(button->hasFocus());
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            // The Enter key of the number pad arrives with KeypadModifier set, so that modifier
            // must not count as one being held.
            QTest::keyClick(button, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(clicked.count(), 1);
            // Not while a modifier is held: Ctrl+Return is another command.
            QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
            // The spy keeps adding up, so a total still at 1 means that Ctrl+Return added nothing.
            EXPECT_EQ(clicked.count(), 1);
        }
    }
}

// QDialog answers Return by itself, clicking its default button, and push buttons in a dialog
// become the default as they take the focus. The press could therefore come from two places, and a
// count of 2 would show that both had acted.
TEST(ReturnKeyTest, ADialogsPushButtonIsPressedOnceAsQtDoes)
{
    // Called here too so that this test can run alone. When both tests share a process this is a
    // repeated call, and it must still give a single click.
    ui::pressFocusedButtonsWithReturn();
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* first = new QPushButton(u"Cancel"_s, &dialog);
    auto* second = new QPushButton(u"OK"_s, &dialog);
    column->addWidget(first);
    column->addWidget(second);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    first->setFocus(Qt::TabFocusReason);
    QSignalSpy firstClicked(first, &QAbstractButton::clicked);
    QSignalSpy secondClicked(second, &QAbstractButton::clicked);
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(firstClicked.count(), 1);
    // Return must not reach a button other than the focused one.
    EXPECT_EQ(secondClicked.count(), 0);
}

} // namespace
} // namespace wyvra
