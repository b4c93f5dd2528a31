// Areas that are not built yet answer the user with one honest sentence instead of nothing.
#include "Wyvra/shell/MenuCommands.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/shell/SidebarUpdateControl.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/MacUpdatePromptModifier.h"
#include "Wyvra/update/MacUpdateSheet.h"
#include "Wyvra/ui/SheetFrame.h"
#include "tests/Wyvra/update/UpdateFixture.h"
#include "tests/support/TestUpdateKey.h"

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

// The sidebar's update control opens the update sheet, each time it is pressed.
TEST(UpdateSheetFromSidebar, AnUpdateTheUserAsksForOpensTheUpdateSheet)
{
    // The updater has to be in the folder the service is given, because without one an available
    // release gets the plain icon button and there is no pill to click.
    QTemporaryDir programFolder;
    testing::placeUpdater(programFolder.path());
    MacUpdateService updater(
        MacUpdateService::Environment{.programFolder = programFolder.path(), .publicKey = testing::TestUpdateKey::publicKey()});
    // Makes the local service the shared one and keeps the earlier one, which the last line puts
    // back before this object leaves the stack.
    MacUpdateService* previous = MacUpdateService::install(&updater);
    QMainWindow window;
    MacUpdatePromptModifier::attach(window, updater);
    // The window owns the control and is declared after the updater, so both widgets are gone
    // before the service they use.
    auto* control = new SidebarUpdateControl(updater, &window);
    window.setCentralWidget(control);
    window.show();

    // The second round shows that closing with Later leaves the control able to open the sheet
    // again.
    for (int ask = 0; ask < 2; ++ask) {
        // Without a digest nothing installs by itself: the sheet offers it.
        updater.setPhase(UpdatePhase::available({u"9.0"_s, u"900"_s, {}, {}, {}, QUrl(u"https://wyvra.app/p"_s), {}}));
        control->pill()->click();
        auto* sheet = window.findChild<MacUpdateSheet*>();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->title(), u"Update Available"_s);
        EXPECT_EQ(sheet->buttonTitles(), (QStringList{u"Skip This Version"_s, u"Later"_s, u"Download Update"_s}));
        sheet->press(u"Later"_s);
        EXPECT_FALSE(updater.showUpdateSheet());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed sheet goes
        // The sheet must really be gone, or findChild() in the next round could return the old one
        // and hide a sheet that never opened.
        EXPECT_FALSE(window.findChild<MacUpdateSheet*>());
    }
    EXPECT_EQ(updater.phase().kind, UpdatePhase::Kind::available); // nothing was downloaded
    MacUpdateService::install(previous);
}

TEST(StandIns, AScreenNotBuiltYetSaysSoUnderItsTitle)
{
    QWidget window;
    const Screens screens = Screens::placeholders();
    // Each factory gets the window as parent, which deletes the screens at the end. The label is
    // looked up by object name, so renaming it breaks this test even when the text is right.
    for (QWidget* screen : {screens.settings(&window), screens.stickers(&window), screens.imageStudio(&window)}) {
        auto* sentence = screen->findChild<QLabel*>(u"notBuiltYet"_s);
        ASSERT_TRUE(sentence);
        EXPECT_EQ(sentence->text(), u"This part of Wyvra is not in this version yet."_s);
    }
}

} // namespace
} // namespace wyvra
