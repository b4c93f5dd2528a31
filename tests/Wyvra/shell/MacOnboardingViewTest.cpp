/*
 * Checks the onboarding page: how it follows the writing helper from the enable press to a granted
 * or failed start, whether its buttons stay in sight, and how it completes. The helper's side is
 * played by writing a switch, a heartbeat and a trust flag to the shared data service and posting
 * the status notification. Time is under the test's control twice over: the clock is manual, and
 * delayed work is collected in a list and run by hand. A test must therefore advance the clock
 * before it runs a check that judges the heartbeat's age.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/shell/KeyboardSetupHelpView.h"
#include "Wyvra/shell/MacOnboardingView.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSeams.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using SuggestsSetup = MacOnboardingView::WyvraSuggestsSetup;

class Onboarding : public testing::AppGroupFixture {
protected:
    Onboarding()
    {
        previousClock = platform::Clock::install(clock);
        // The page's delayed work is only stored, with its delay, so a test can look at the delay
        // and run the work when it wants, or never.
        MacOnboardingView::setSchedulerForTesting([this](std::chrono::milliseconds delay, QObject*, std::function<void()> work) {
            scheduled.append({delay, std::move(work)});
        });
    }
    ~Onboarding() override
    {
        // The scheduler captures the fixture, so it has to be taken out before the fixture is
        // gone.
        MacOnboardingView::setSchedulerForTesting({});
        platform::Clock::install(previousClock);
    }

    // Stands in for a report from the helper. The notification is posted last, so a page that
    // reacts to it already finds both new values.
    void helperReports(double heartbeatAgeSeconds, bool trusted)
    {
        WyvraDataService::setSystemWideWritingHeartbeat(platform::Clock::now().addMSecs(qint64(-heartbeatAgeSeconds * 1000)));
        WyvraDataService::setSystemWideWritingAXTrusted(trusted);
        platform::NotificationCenter::shared().post(u"WyvraSystemWideWritingStatusChanged"_s);
    }

    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<platform::Clock> previousClock;
    MacOnboardingView::Actions recording()
    {
        return {[this] { calls << u"enableWyvraSuggests"_s; }, [this] { calls << u"requestSpeechAuthorization"_s; }, {}};
    }

    // Oldest first, one entry per scheduled check. An entry may belong to a page that is gone by
    // now, so only work of a page still alive may be run.
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    QStringList calls;
};

TEST_F(Onboarding, EnableSwitchesTheHelperOnAndWaitsForAccessibility)
{
    MacOnboardingView page(recording());
    page.show();
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::off);
    auto* enable = page.findChild<QAbstractButton*>(u"enableButton"_s);
    enable->click();
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::waitingForGrant);
    // The button is locked while the page waits for the grant, so a second press cannot start
    // another attempt.
    EXPECT_FALSE(enable->isEnabled());
    EXPECT_TRUE(WyvraDataService::systemWideWritingCheck());
    // One press turns on two settings: checking across the system and live checking.
    EXPECT_TRUE(WyvraDataService::liveWritingCheck());
    EXPECT_EQ(calls, QStringList{u"enableWyvraSuggests"_s});
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled[0].first, std::chrono::seconds(20));

    // The helper comes up without accessibility, then with it.
    helperReports(1, false);
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::waitingForGrant);
    helperReports(1, true);
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::on);
    EXPECT_FALSE(enable->isEnabled());
}

TEST_F(Onboarding, AHelperWithoutAFreshHeartbeatTwentySecondsLaterDidNotStart)
{
    MacOnboardingView page;
    page.show();
    page.enable();
    // No heartbeat was ever written. The clock moves by the same 20 seconds as the scheduled
    // delay, so the check sees the time it would see in real use.
    clock->advance(20);
    scheduled.takeFirst().second();
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::didNotStart);
    EXPECT_TRUE(page.findChild<QWidget*>(u"didNotStartCaption"_s)->isVisible());
    EXPECT_EQ(page.findChild<QAbstractButton*>(u"enableButton"_s)->text(), u"Try Again"_s);
}

TEST_F(Onboarding, OnlyTheLatestPressesCheckCounts)
{
    MacOnboardingView page;
    page.show();
    page.enable();
    // The change comes from outside the page and nothing is posted for it, so the page is told to
    // refresh before its state is read.
    WyvraDataService::setSystemWideWritingCheck(false); // switched off elsewhere
    page.refreshWyvraSuggestsSetup();
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::off);
    page.enable();
    ASSERT_EQ(scheduled.size(), 2);
    helperReports(2, false);
    scheduled[0].second(); // the first press's check: not its attempt any more
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::waitingForGrant);
    // The heartbeat was 2 seconds old and is now 22, past the 10 seconds that count as fresh. The
    // second press's check therefore reports a failed start although the helper had been heard
    // from before.
    clock->advance(20);
    scheduled[1].second();
    EXPECT_EQ(page.wyvraSuggestsSetup(), SuggestsSetup::didNotStart);
}

TEST_F(Onboarding, RefreshFollowsTheSwitchAndTheHeartbeat)
{
    struct Case {
        SuggestsSetup from;
        bool switchOn;
        std::optional<double> heartbeatAge;
        bool trusted;
        SuggestsSetup to;
    };
    // A row reads: starting state, switch, heartbeat age, trust, expected state. A stale heartbeat
    // takes the page from on to off but leaves a waiting page waiting, since only the delayed
    // check may call the start failed. Switching off wins over a fresh, trusted heartbeat.
    const Case cases[] = {
        {SuggestsSetup::on, false, 1, true, SuggestsSetup::off},
        {SuggestsSetup::off, true, 9.9, true, SuggestsSetup::on},
        {SuggestsSetup::off, true, 9.9, false, SuggestsSetup::waitingForGrant},
        {SuggestsSetup::on, true, 10, true, SuggestsSetup::off},              // exactly 10 s is not fresh
        {SuggestsSetup::waitingForGrant, true, 10, true, SuggestsSetup::waitingForGrant},
        {SuggestsSetup::didNotStart, true, std::nullopt, false, SuggestsSetup::didNotStart},
    };
    for (const Case& c : cases) {
        MacOnboardingView page;
        // Reach the starting state through the page's own steps.
        WyvraDataService::setSystemWideWritingCheck(true);
        // The data outlives the page of each row, so the heartbeat of the row before is cleared;
        // otherwise it could decide the starting state.
        WyvraDataService::setSystemWideWritingHeartbeat(std::nullopt);
        if (c.from == SuggestsSetup::on) {
            helperReports(1, true);
            page.refreshWyvraSuggestsSetup();
        } else if (c.from != SuggestsSetup::off) {
            // Enabling leads to the waiting state. For a failed start the clock then advances and
            // the delayed check runs with no heartbeat.
            page.enable();
            if (c.from == SuggestsSetup::didNotStart) {
                clock->advance(20);
                // The list grows from row to row, so the last entry is the check that this page
                // has just scheduled; earlier ones belong to pages already destroyed.
                scheduled.last().second();
            }
        }
        // Guards the setup: a row whose steps did not reach its starting state would otherwise
        // test some other change of state.
        ASSERT_EQ(page.wyvraSuggestsSetup(), c.from);
        WyvraDataService::setSystemWideWritingCheck(c.switchOn);
        if (c.heartbeatAge)
            helperReports(*c.heartbeatAge, c.trusted);
        else
            WyvraDataService::setSystemWideWritingHeartbeat(std::nullopt);
        // helperReports() posts a notification only in rows with a heartbeat. This call makes the
        // page look again in the rows without one.
        page.refreshWyvraSuggestsSetup();
        EXPECT_EQ(page.wyvraSuggestsSetup(), c.to) << int(c.from) << " " << c.switchOn;
    }
}

TEST_F(Onboarding, OpenAccessibilitySettingsWithoutASettingsProgramSaysSo)
{
    QTemporaryDir nowhere;
    const QByteArray path = qgetenv("PATH");
    // The path is changed for the whole process, so it is restored right after the click and
    // before the ASSERT that could end the test.
    qputenv("PATH", nowhere.path().toUtf8());
    MacOnboardingView view(recording());
    view.show();
    view.findChild<QAbstractButton*>(u"accessibilitySettingsButton"_s)->click();
    qputenv("PATH", path);

    auto* message = view.findChild<QMessageBox*>(u"noAccessibilitySettings"_s);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), KeyboardSetupHelpView::noAccessibilitySettingsText());
}

TEST_F(Onboarding, GetStartedIsInSightWithoutScrollingAtTheDefaultAndTheSmallestWindow)
{
    for (const QSize size : {QSize(1080, 720), QSize(640, 520), QSize(640, 420)}) {
        SCOPED_TRACE(size.height());
        MacOnboardingView page(recording());
        page.resize(size);
        page.show();
        // Showing and resizing only queue part of the layout work, so the events are run before
        // any geometry is read.
        QCoreApplication::processEvents();
        auto* button = page.findChild<QAbstractButton*>(u"getStartedButton"_s);
        ASSERT_TRUE(button);
        const QRect shown(button->mapTo(&page, QPoint(0, 0)), button->size());
        EXPECT_TRUE(page.rect().contains(shown));
        EXPECT_FALSE(button->visibleRegion().isEmpty());
        // The button's rectangle can lie inside the page and still be cut off by a widget around
        // it, such as a scroll area. The visible region leaves out such parts, so it must cover
        // the whole button.
        EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect());
    }
}

TEST_F(Onboarding, TheWholePageFitsWithoutScrollingAtTheWindowsDefaultSize)
{
    // The window's default content (1080 × 698) and its width beside the sidebar (880 × 698).
    for (const QSize size : {QSize(1080, 698), QSize(880, 698)}) {
        SCOPED_TRACE(size.width());
        MacOnboardingView page(recording());
        page.resize(size);
        page.show();
        QCoreApplication::processEvents();
        auto* scroll = page.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        // A scroll bar whose maximum is 0 has nowhere to go: the content is no taller than the
        // view.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the page scrolls";
        auto* enable = page.findChild<QAbstractButton*>(u"enableButton"_s);
        // The spacing may give way to make the page fit, but the button must still be seen whole.
        EXPECT_EQ(enable->visibleRegion().boundingRect(), enable->rect());
        // A tall window keeps the page's own spacing.
        page.resize(size.width(), 1000);
        QCoreApplication::processEvents();
        // At 1000 high there is room to spare, so the spacing has to be the full 28 even though
        // the same page was laid out at 698 just before. The cast relies on the page's content
        // using a box layout.
        EXPECT_EQ(static_cast<QBoxLayout*>(scroll->widget()->layout())->spacing(), 28);
    }
}

TEST_F(Onboarding, GetStartedCompletesWhateverTheHelperDoes)
{
    testing::RecordingSeams seams;
    MacOnboardingView page(recording());
    page.show();
    // The helper never reports in this test, so the page is still waiting for it when the user
    // goes on. Enabling by itself must not complete the onboarding.
    page.enable();
    EXPECT_FALSE(page.hasCompletedOnboarding());
    page.findChild<QAbstractButton*>(u"getStartedButton"_s)->click();
    // Completion is checked in the stored defaults as well as on the page, because a flag held
    // only by the page would be lost with it.
    EXPECT_TRUE(standardDefaults().boolValue(u"hasCompletedOnboarding"_s));
    EXPECT_TRUE(page.hasCompletedOnboarding());
    EXPECT_TRUE(calls.contains(u"requestSpeechAuthorization"_s));
    ASSERT_FALSE(seams.events.isEmpty());
    // Only the last event is compared, so events reported before completion do not matter.
    EXPECT_EQ(seams.events.last().type, u"onboarding_completed"_s);
    EXPECT_EQ(seams.events.last().subtype, u"mac"_s);
    EXPECT_TRUE(seams.called(u"ActivityTracker.flush"_s));
}

} // namespace
} // namespace wyvra
