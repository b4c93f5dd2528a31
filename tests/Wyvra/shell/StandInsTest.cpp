// Areas that are not built yet answer the user with one honest sentence instead of nothing.
#include "Wyvra/shell/MenuCommands.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/shell/SidebarUpdateControl.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/UpdatePrompt.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Until the update window lands, an offered update the user asks for says so instead of doing nothing.
TEST(UpdateStandIn, AnUpdateTheUserAsksForSaysThisVersionCannotUpdateItself)
{
    QTemporaryDir programFolder; // no updater beside the program: nothing installs by itself
    MacUpdateService updater(MacUpdateService::Environment{.programFolder = programFolder.path()});
    MacUpdateService* previous = MacUpdateService::install(&updater);
    QMainWindow window;
    UpdatePrompt::attach(window, updater);
    auto* control = new SidebarUpdateControl(updater, &window);
    window.setCentralWidget(control);
    window.show();

    for (int ask = 0; ask < 2; ++ask) {
        updater.setPhase(UpdatePhase::available({u"9.0"_s, u"900"_s, {}, u"ab"_s, {}, QUrl(u"https://wyvra.app/p"_s), {}}));
        control->pill()->click();
        auto* sheet = window.findChild<QMessageBox*>(u"updateSheet"_s);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->text(), UpdatePrompt::notAvailableText());
        sheet->accept();
        EXPECT_FALSE(updater.showUpdateSheet());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed sheet goes
        EXPECT_FALSE(window.findChild<QMessageBox*>(u"updateSheet"_s));
    }
    EXPECT_EQ(updater.phase().kind, UpdatePhase::Kind::available); // nothing was downloaded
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
