// Areas that are not built yet answer the user with one honest sentence instead of nothing.
#include "Wyvra/shell/MenuCommands.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/shell/SidebarUpdateControl.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/UpdatePrompt.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

QAction* checkForUpdatesItem(QMainWindow& window)
{
    for (QAction* menu : window.menuBar()->actions()) {
        for (QAction* item : menu->menu()->actions()) {
            if (item->text() == u"Check for Updates…"_s)
                return item;
        }
    }
    return nullptr;
}

// Until the self-update lands, a check the user asks for says so instead of doing nothing.
TEST(UpdateStandIn, ACheckTheUserAsksForSaysThisVersionCannotUpdateItself)
{
    MacUpdateService updater; // the stand-in
    MacUpdateService* previous = MacUpdateService::install(&updater);
    QMainWindow window;
    MenuCommands::install(window);
    UpdatePrompt::attach(window, updater);
    auto* control = new SidebarUpdateControl(updater, &window);
    window.setCentralWidget(control);
    window.show();

    const std::function<void()> asks[] = {
        [&] { checkForUpdatesItem(window)->trigger(); },
        [&] { control->iconButton()->click(); },
    };
    for (const auto& ask : asks) {
        ask();
        auto* sheet = window.findChild<QMessageBox*>(u"updateSheet"_s);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->text(), UpdatePrompt::notAvailableText());
        sheet->accept();
        EXPECT_FALSE(updater.showUpdateSheet());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed sheet goes
        EXPECT_FALSE(window.findChild<QMessageBox*>(u"updateSheet"_s));
    }

    // A check nobody asked for shows nothing.
    updater.checkForUpdates(false);
    EXPECT_FALSE(updater.showUpdateSheet());
    MacUpdateService::install(previous);
}

TEST(StandIns, AScreenNotBuiltYetSaysSoUnderItsTitle)
{
    QWidget window;
    const Screens screens = Screens::placeholders();
    for (QWidget* screen : {screens.settings(&window), screens.stickers(&window), screens.imageStudio(&window)}) {
        auto* sentence = screen->findChild<QLabel*>(u"notBuiltYet"_s);
        ASSERT_TRUE(sentence);
        EXPECT_EQ(sentence->text(), u"This part of Wyvra is not in this version yet."_s);
    }
}

} // namespace
} // namespace wyvra
