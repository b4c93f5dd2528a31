// The sidebar's update control: one look per phase of the self-update, and what a click does.
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/shell/SidebarUpdateControl.h"
#include "Wyvra/ui/ContentButton.h"
#include "tests/support/EventLoopWait.h"

#include <QCoro/QCoroSignal>
#include <QAbstractEventDispatcher>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

using PhaseKind = MacUpdateService::Phase::Kind;
using ControlLook = SidebarUpdateControl::Look;

// A held check's gate; a signal of its own, as awaiting a Qt private signal binds a null reference.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // The test body emits this to let a held checkForUpdates() go on; with no coroutine waiting it
    // has no effect.
    void opened();
};

// The update service as the control sees it: a phase the test sets and the calls it gets. A check
// can be held until the test lets it finish.
class FakeUpdater final : public MacUpdateService {
public:
    // Logs once on entry and once at the end, so a test can tell a check that began from one that
    // finished. The flag is logged as a number: "check:1" is a check the user asked for, "check:0"
    // one they did not.
    QCoro::Task<void> checkForUpdates(bool userInitiated) override
    {
        calls << u"check:%1"_s.arg(int(userInitiated));
        // QCoro tasks start running when called, so with holdCheck false nothing suspends here and
        // the whole check is over before the caller gets its task back.
        if (holdCheck)
            co_await qCoro(&gate, &Gate::opened);
        calls << u"checked"_s;
    }
    QCoro::Task<void> offerUpdate(bool userInitiated) override
    {
        // Logged as a separate entry after "checked", which lets the tests pin the order of check
        // and offer.
        calls << u"offer:%1"_s.arg(int(userInitiated));
        co_return;
    }
    void install() override
    {
        calls << u"install"_s;
        // The base version has to run too: the click test expects the update sheet flag to be set
        // as well as the call logged.
        MacUpdateService::install();
    }
    QCoro::Task<void> checkFromMenu() override
    {
        calls << u"menu check"_s;
        co_return;
    }
    // The program's folder as the control learns of it (the service tests read real folders).
    bool hasUpdater() override { return updaterPresent; }

    QStringList calls;
    bool updaterPresent = true;
    bool holdCheck = false;
    Gate gate;
};

class UpdateControlFixture : public ::testing::Test {
protected:
    // Children of a hidden widget report isVisible() as false, so the visibility checks below need
    // the control shown first.
    UpdateControlFixture() { control->show(); }

    void setPhase(PhaseKind kind, const QString& message = {}) { updater.setPhase({kind, message}); }
    QString tooltip() const
    {
        // The capsule lets the pointer through to the control behind it, so in that look the
        // tooltip is read from the control and not from the current child.
        return control->look() == ControlLook::installingCapsule ? control->toolTip() : control->current()->toolTip();
    }

    FakeUpdater updater;
    // Declared after updater because it is built from it, and so destroyed before it. The pointer
    // lets a test destroy the control early while the updater lives on.
    std::unique_ptr<SidebarUpdateControl> control = std::make_unique<SidebarUpdateControl>(updater);
};

} // namespace

TEST_F(UpdateControlFixture, EachPhaseHasItsLookAndTooltip)
{
    // One row per phase. The four phases that share the spinner have no detail, as it has neither
    // symbol nor text to compare.
    const struct {
        PhaseKind phase;
        ControlLook look;
        QString detail; // the icon button's symbol, or the pill's text
        QString tooltip;
    } cases[] = {
        {PhaseKind::idle, ControlLook::iconButton, u"arrow.triangle.2.circlepath"_s, u"Check for Updates"_s},
        {PhaseKind::upToDate, ControlLook::iconButton, u"checkmark.circle"_s, u"Check for Updates"_s},
        {PhaseKind::failed, ControlLook::iconButton, u"exclamationmark.arrow.triangle.2.circlepath"_s, u"The disk is full."_s},
        {PhaseKind::available, ControlLook::updatePill, u"Update"_s, u"A new version of Wyvra is available — click to update"_s},
        {PhaseKind::readyToInstall, ControlLook::updatePill, u"Install"_s, u"Update downloaded and verified — click to install"_s},
        {PhaseKind::installing, ControlLook::installingCapsule, {}, u"Installing the update — Wyvra will reopen automatically"_s},
        {PhaseKind::checking, ControlLook::spinnerButton, {}, u"Checking for updates…"_s},
        {PhaseKind::downloading, ControlLook::spinnerButton, {}, u"Checking for updates…"_s},
        {PhaseKind::verifying, ControlLook::spinnerButton, {}, u"Checking for updates…"_s},
        {PhaseKind::waitingToInstall, ControlLook::spinnerButton, {}, u"Checking for updates…"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.phase));
        // Every phase gets the same message, yet only the failed row expects it as the tooltip;
        // the other rows show that a message left in the phase does not leak into their text.
        setPhase(c.phase, u"The disk is full."_s);
        EXPECT_EQ(control->look(), c.look);
        EXPECT_TRUE(control->current()->isVisible());
        EXPECT_EQ(tooltip(), c.tooltip);
        if (c.look == ControlLook::iconButton) {
            EXPECT_EQ(control->iconButton()->symbol(), c.detail);
        }
        if (c.look == ControlLook::updatePill) {
            EXPECT_EQ(control->pill()->text(), c.detail);
        }
        // Counts the visible buttons among the direct children, so a look that stays up behind the
        // new one gives 2 and fails. The installing row must also give 1, so the capsule has to be
        // a button by type.
        int shown = 0;
        for (auto* child : control->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            shown += child->isVisible();
        EXPECT_EQ(shown, 1);
    }
}

namespace {

// The timers that would wake the program while the control sits there.
int timersUnder(QWidget& widget)
{
    // Qt keeps timers per object, so the widget is asked first and then each descendant. The
    // search covers QObject and not just QWidget because a QTimer child is registered under
    // itself.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    int count = int(dispatcher->registeredTimers(&widget).size());
    for (QObject* child : widget.findChildren<QObject*>())
        count += int(dispatcher->registeredTimers(child).size());
    return count;
}

} // namespace

// An idle window costs nothing: the spinner and the installing capsule turn only while they show,
// and never while the window is minimised.
TEST_F(UpdateControlFixture, OnlyASpinnerOnScreenTurns)
{
    setPhase(PhaseKind::idle);
    EXPECT_EQ(timersUnder(*control), 0) << "the hidden spinner and capsule";
    setPhase(PhaseKind::checking);
    // One timer in total: the look on screen runs, while the other animated one stays still.
    EXPECT_EQ(timersUnder(*control), 1);
    setPhase(PhaseKind::installing);
    EXPECT_EQ(timersUnder(*control), 1);
    control->showMinimized();
    EXPECT_EQ(timersUnder(*control), 0) << "minimised";
    // The phase is still installing, so the timer has to come back from the window being restored
    // alone, without a phase change to restart it.
    control->showNormal();
    EXPECT_EQ(timersUnder(*control), 1);
    setPhase(PhaseKind::upToDate);
    EXPECT_EQ(timersUnder(*control), 0);
}

TEST_F(UpdateControlFixture, AClickDoesWhatThePhaseAllows)
{
    // The installing phase has no row, since its capsule takes no clicks. For readyToInstall the
    // click opens the sheet but logs no install, so the sheet is where the user goes on.
    const struct {
        PhaseKind phase;
        QStringList calls;
        bool sheet;
    } cases[] = {
        {PhaseKind::idle, {u"check:1"_s, u"checked"_s, u"offer:1"_s}, false},
        {PhaseKind::upToDate, {u"check:1"_s, u"checked"_s, u"offer:1"_s}, false},
        {PhaseKind::failed, {u"check:1"_s, u"checked"_s, u"offer:1"_s}, false},
        {PhaseKind::available, {u"install"_s}, true},
        {PhaseKind::readyToInstall, {}, true},
        {PhaseKind::checking, {}, false},
        {PhaseKind::downloading, {}, true},
        {PhaseKind::verifying, {}, true},
        {PhaseKind::waitingToInstall, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.phase));
        updater.calls.clear();
        // Rows share one updater, so a flag left true by the available row would otherwise carry
        // over into later ones.
        updater.setShowUpdateSheet(false);
        setPhase(c.phase);
        // click() delivers its signal directly and the fake's tasks do not suspend here. For idle,
        // "check:1", "checked" and "offer:1" are therefore all logged before the next line
        // compares them.
        qobject_cast<QAbstractButton*>(control->current())->click();
        EXPECT_EQ(updater.calls, c.calls);
        EXPECT_EQ(updater.showUpdateSheet(), c.sheet);
    }
}

TEST_F(UpdateControlFixture, WithoutTheUpdaterAFoundReleaseIsNotOfferedAndAClickSaysWhy)
{
    // Set after the fixture has built the control, so the expectations hold only if hasUpdater()
    // is asked again later and not just at construction.
    updater.updaterPresent = false;
    for (const PhaseKind phase : {PhaseKind::available, PhaseKind::readyToInstall}) {
        SCOPED_TRACE(int(phase));
        updater.calls.clear();
        updater.setShowUpdateSheet(false);
        setPhase(phase);
        EXPECT_EQ(control->look(), ControlLook::iconButton);
        EXPECT_EQ(control->iconButton()->symbol(), u"arrow.triangle.2.circlepath"_s);
        EXPECT_EQ(tooltip(), u"Check for Updates"_s);
        control->iconButton()->click();
        // The click takes the menu's route: checkFromMenu() is the only call, with neither a plain
        // check nor an install beside it.
        EXPECT_EQ(updater.calls, QStringList{u"menu check"_s});
        EXPECT_FALSE(updater.showUpdateSheet());
    }
}

TEST_F(UpdateControlFixture, TheInstallingCapsuleTakesNoPointer)
{
    setPhase(PhaseKind::installing);
    QWidget* capsule = control->current();
    // Three ways of being inert: clicks pass through, the cursor gives no hint of a link, and Tab
    // cannot land on it.
    EXPECT_TRUE(capsule->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(capsule->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(capsule->focusPolicy(), Qt::NoFocus);
}

TEST_F(UpdateControlFixture, AUserCheckRunsToItsEndWhenTheControlGoes)
{
    updater.holdCheck = true;
    control->iconButton()->click();
    // The check is now suspended at the gate: it has begun, but "checked" is not logged yet.
    EXPECT_EQ(updater.calls, QStringList{u"check:1"_s});
    control.reset(); // the sidebar was hidden or the view went away
    // Resumes the check after the control is gone. The offer can follow only if the rest of the
    // work does not depend on the destroyed widget.
    Q_EMIT updater.gate.opened();
    ASSERT_TRUE(waitUntil([&] { return updater.calls.size() == 3; }));
    EXPECT_EQ(updater.calls, (QStringList{u"check:1"_s, u"checked"_s, u"offer:1"_s}));
}

} // namespace wyvra::testing

#include "SidebarUpdateControlTest.moc"
