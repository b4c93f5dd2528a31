/*
 * Builds the File, Edit, View, Window and Help menus on a window's menu bar. install() calls one
 * helper per menu, and each helper makes its items through command(), handing over the function to
 * run when the item is triggered. Application commands take that function from posting(), which
 * sends a named notification, and text commands from onFocusedText(), which calls the focused
 * field; the rest act directly on the window, the application or the update service. Items start
 * with an application-wide shortcut, so a helper that needs a narrower one must change it after
 * command() returns.
 */
#include "Wyvra/shell/MenuCommands.h"

#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/update/MacUpdateService.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace wyvra::MenuCommands {

namespace {

// The context "MenuCommands" must match the one in the QT_TRANSLATE_NOOP entries of addEditMenu(),
// or their translations are not found.
QString text(const char* source)
{
    return QCoreApplication::translate("MenuCommands", source);
}

QAction* command(QMenu* menu, const QString& title, const QKeySequence& shortcut, std::function<void()> action)
{
    QAction* item = menu->addAction(title);
    item->setShortcut(shortcut);
    item->setShortcutContext(Qt::ApplicationShortcut); // whichever window is in front
    // The menu is the context object, so the connection ends with it; the lambda drops the
    // signal's checked argument.
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

// Captures the pointer and not the characters, so name must outlive the menu item, as a string
// literal does.
std::function<void()> posting(const char* name)
{
    return [name] { Notifications::post(name); };
}

// An Edit command runs on the focused text field: the field's own slot of that name.
std::function<void()> onFocusedText(const char* slot)
{
    return [slot] {
        // Looked up when the item is triggered, since the focus moves after the menu is built.
        // With no focus the casts give null and nothing happens. The slot is found by its name at
        // run time, so a misspelt one still compiles.
        QWidget* focus = QApplication::focusWidget();
        if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus))
            QMetaObject::invokeMethod(focus, slot);
    };
}

void addFileMenu(QMenuBar* bar)
{
    QMenu* file = bar->addMenu(text("&File"));
    command(file, text("New Chat"), QKeySequence(Qt::CTRL | Qt::Key_N), posting(Notifications::wyvraMenuNewChat));
    command(file, text("New Note"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N), posting(Notifications::wyvraMenuNewNote));
    command(file, text("New Document"), QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_N),
            posting(Notifications::wyvraMenuNewDocument));
    file->addSeparator();
    command(file, text("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), posting(Notifications::wyvraSaveOpenEditor));
    file->addSeparator();
    command(file, text("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] { QCoreApplication::quit(); })
        ->setMenuRole(QAction::QuitRole);
}

void addEditMenu(QMenuBar* bar)
{
    QMenu* edit = bar->addMenu(text("&Edit"));
    // A focused field takes these keys itself; the items are for the pointer. Window-wide only,
    // so a sheet's field is served while the sheet has the focus.
    const struct {
        const char* title;
        QKeySequence::StandardKey key;
        const char* slot;
    } textCommands[] = {
        {QT_TRANSLATE_NOOP("MenuCommands", "Undo"), QKeySequence::Undo, "undo"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Redo"), QKeySequence::Redo, "redo"},
        {nullptr, {}, nullptr},
        {QT_TRANSLATE_NOOP("MenuCommands", "Cut"), QKeySequence::Cut, "cut"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Copy"), QKeySequence::Copy, "copy"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Paste"), QKeySequence::Paste, "paste"},
        {QT_TRANSLATE_NOOP("MenuCommands", "Select All"), QKeySequence::SelectAll, "selectAll"},
    };
    for (const auto& item : textCommands) {
        // A null title marks a separator and must be caught before text() reads it.
        if (!item.title) {
            edit->addSeparator();
            continue;
        }
        QAction* action = command(edit, text(item.title), QKeySequence(item.key), onFocusedText(item.slot));
        action->setShortcutContext(Qt::WidgetShortcut); // shown in the menu; the field has the keys
    }
    edit->addSeparator();
    command(edit, text("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), posting(Notifications::wyvraOpenSettings))
        ->setMenuRole(QAction::PreferencesRole);
}

void addViewMenu(QMenuBar* bar, QMainWindow& window)
{
    QMenu* view = bar->addMenu(text("&View"));
    // The XOR flips the full-screen bit alone, so a maximized window returns to maximized: 2 ^ 4 =
    // 6, then 6 ^ 4 = 2.
    QAction* fullScreen = command(view, text("Full Screen"), QKeySequence(Qt::Key_F11),
                                  [&window] { window.setWindowState(window.windowState() ^ Qt::WindowFullScreen); });
    // Keeps F11 pressed in another top-level window from switching this one.
    fullScreen->setShortcutContext(Qt::WindowShortcut);
}

void addWindowMenu(QMenuBar* bar, QMainWindow& window)
{
    QMenu* menu = bar->addMenu(text("&Window"));
    command(menu, text("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [&window] { window.showMinimized(); })
        ->setShortcutContext(Qt::WindowShortcut);
    command(menu, text("Maximize"), {}, [&window] {
        window.setWindowState(window.windowState() ^ Qt::WindowMaximized);
    });
}

void addHelpMenu(QMenuBar* bar, QMainWindow& window)
{
    QMenu* help = bar->addMenu(text("&Help"));
    command(help, text("Check for Updates…"), {}, [] { MacUpdateService::shared().checkFromMenu(); });
    help->addSeparator();
    command(help, text("About Wyvra"), {}, [&window] {
        // The version is filled in after translation, so a translated text must keep %1.
        QMessageBox::about(&window, text("About Wyvra"),
                           text("Wyvra %1\nYour writing assistant.").arg(QCoreApplication::applicationVersion()));
    })->setMenuRole(QAction::AboutRole);
}

} // namespace

void install(QMainWindow& window)
{
    // menuBar() creates the bar if the window has none, and the window owns it, which keeps the
    // window references captured by the items valid. Call install() once per window, as a second
    // call would append all five menus again.
    QMenuBar* bar = window.menuBar();
    addFileMenu(bar);
    addEditMenu(bar);
    addViewMenu(bar, window);
    addWindowMenu(bar, window);
    addHelpMenu(bar, window);
}

} // namespace wyvra::MenuCommands
