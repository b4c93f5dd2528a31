// The menu bar as a Linux desktop lays it out.
#include "Wyvra/shell/MenuCommands.h"
#include "tests/support/EventLoopWait.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Separators are left out and every '&' is removed, so a text such as "&File" reads "File" and the
// expectations hold just what the user sees, in menu order.
QStringList titles(const QList<QAction*>& actions)
{
    QStringList shown;
    for (const QAction* action : actions) {
        if (!action->isSeparator())
            shown << action->text().remove(u'&');
    }
    return shown;
}

// Matches without the '&' of keyboard access. The result is null when no title fits, so a caller
// must check it before use; the menu still belongs to the window.
QMenu* menuNamed(QMainWindow& window, const QString& title)
{
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text().remove(u'&') == title)
            return action->menu();
    }
    return nullptr;
}

TEST(MenuBar, FollowsTheDesktopsOrderWithQuitUnderFileAndAboutUnderHelp)
{
    QMainWindow window;
    MenuCommands::install(window);
    EXPECT_EQ(titles(window.menuBar()->actions()),
              (QStringList{u"File"_s, u"Edit"_s, u"View"_s, u"Window"_s, u"Help"_s}));
    const struct {
        QString menu;
        QStringList items;
    } menus[] = {
        {u"File"_s, {u"New Chat"_s, u"New Note"_s, u"New Document"_s, u"Save"_s, u"Quit"_s}},
        {u"Edit"_s, {u"Undo"_s, u"Redo"_s, u"Cut"_s, u"Copy"_s, u"Paste"_s, u"Select All"_s, u"Settings…"_s}},
        {u"View"_s, {u"Full Screen"_s}},
        {u"Window"_s, {u"Minimize"_s, u"Maximize"_s}},
        {u"Help"_s, {u"Check for Updates…"_s, u"About Wyvra"_s}},
    };
    for (const auto& menu : menus) {
        QMenu* shown = menuNamed(window, menu.menu);
        // Leaves the test at once when a menu is missing, because the next line dereferences the
        // pointer.
        ASSERT_TRUE(shown) << menu.menu.toStdString();
        EXPECT_EQ(titles(shown->actions()), menu.items) << menu.menu.toStdString();
    }
    EXPECT_EQ(menuNamed(window, u"File"_s)->actions().last()->shortcut(), QKeySequence(u"Ctrl+Q"_s));
    // No menu is named after the program.
    EXPECT_FALSE(menuNamed(window, u"Wyvra"_s));
}

TEST(MenuBar, EditCommandsWorkOnTheFocusedField)
{
    QMainWindow window;
    MenuCommands::install(window);
    auto* field = new QLineEdit(u"draft"_s);
    window.setCentralWidget(field);
    window.show();
    field->setFocus();
    QApplication::setActiveWindow(&window);
    // Focus arrives through the event loop. Without this wait the commands could be triggered
    // before the field is the focused widget.
    ASSERT_TRUE(testing::waitUntil([&] { return QApplication::focusWidget() == field; }));

    QMenu* edit = menuNamed(window, u"Edit"_s);
    // Unlike menuNamed this compares the raw text, so a title containing '&' would not be found
    // and the unguarded trigger() calls below would get null. The cast gives both returns the same
    // type, which the lambda needs.
    auto item = [edit](const QString& title) {
        for (QAction* action : edit->actions()) {
            if (action->text() == title)
                return action;
        }
        return static_cast<QAction*>(nullptr);
    };
    item(u"Select All"_s)->trigger();
    EXPECT_EQ(field->selectedText(), u"draft"_s);
    item(u"Cut"_s)->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    // Pasting leaves the clipboard as it was, so the first paste fills the emptied field and the
    // second adds another "draft" at the cursor.
    item(u"Paste"_s)->trigger();
    item(u"Paste"_s)->trigger();
    EXPECT_EQ(field->text(), u"draftdraft"_s);
}

} // namespace
} // namespace wyvra
