#include "Wyvra/shell/MenuCommands.h"

#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/update/MacUpdateService.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace wyvra::MenuCommands {

namespace {

QAction* command(QMenu* menu, const QString& title, const QKeySequence& shortcut, std::function<void()> action)
{
    QAction* item = menu->addAction(title);
    item->setShortcut(shortcut);
    item->setShortcutContext(Qt::ApplicationShortcut); // whichever window is in front
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

std::function<void()> posting(const char* name)
{
    return [name] { Notifications::post(name); };
}

} // namespace

void install(QMainWindow& window)
{
    QMenuBar* bar = window.menuBar();

    QMenu* application = bar->addMenu(QCoreApplication::translate("MenuCommands", "&Wyvra"));
    QAction* about = command(application, QCoreApplication::translate("MenuCommands", "About Wyvra"), {}, [&window] {
        QMessageBox::about(&window, QCoreApplication::translate("MenuCommands", "About Wyvra"),
                           QCoreApplication::translate("MenuCommands", "Wyvra %1\nYour writing assistant.")
                               .arg(QCoreApplication::applicationVersion()));
    });
    about->setMenuRole(QAction::AboutRole);
    command(application, QCoreApplication::translate("MenuCommands", "Check for Updates…"), {},
            [] { MacUpdateService::shared().checkFromMenu(); });
    application->addSeparator();
    QAction* settings = command(application, QCoreApplication::translate("MenuCommands", "Settings…"),
                                QKeySequence(Qt::CTRL | Qt::Key_Comma), posting(Notifications::wyvraOpenSettings));
    settings->setMenuRole(QAction::PreferencesRole);
    application->addSeparator();
    QAction* quit = command(application, QCoreApplication::translate("MenuCommands", "Quit Wyvra"),
                            QKeySequence::Quit, [] { QCoreApplication::quit(); });
    quit->setMenuRole(QAction::QuitRole);

    QMenu* file = bar->addMenu(QCoreApplication::translate("MenuCommands", "&File"));
    command(file, QCoreApplication::translate("MenuCommands", "New Chat"), QKeySequence(Qt::CTRL | Qt::Key_N),
            posting(Notifications::wyvraMenuNewChat));
    command(file, QCoreApplication::translate("MenuCommands", "New Note"),
            QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N), posting(Notifications::wyvraMenuNewNote));
    command(file, QCoreApplication::translate("MenuCommands", "New Document"),
            QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_N), posting(Notifications::wyvraMenuNewDocument));
    file->addSeparator();
    command(file, QCoreApplication::translate("MenuCommands", "Save"), QKeySequence(Qt::CTRL | Qt::Key_S),
            posting(Notifications::wyvraSaveOpenEditor));
}

} // namespace wyvra::MenuCommands
