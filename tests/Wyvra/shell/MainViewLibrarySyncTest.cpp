// When the main view runs library sync passes: another computer's changes come in while the
// window runs, not only at a start.
#include "Wyvra/documents/LibrarySyncService.h"
#include "platform/network/NetworkPathMonitor.h"
#include "tests/Wyvra/shell/MainViewFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QTest>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Counts the passes it runs; each ends at once.
struct CountingSync final : LibrarySyncService {
    // Nothing is awaited, so the pass is over by the time the call returns.
    QCoro::Task<void> runPass() override
    {
        ++passes;
        co_return;
    }
    int passes = 0;
};

// A network whose path the test reports.
struct ScriptedNetwork {
    struct Monitor final : platform::NetworkPathMonitor {
        explicit Monitor(ScriptedNetwork& network) : m_network(network) {}
        // Keeps the handler and reports a working network at once. A non-empty report is therefore
        // the sign that a view is watching the path, and cancel empties it again.
        void start(Handler handler) override
        {
            m_network.report = std::move(handler);
            m_network.report(true);
        }
        void cancel() override { m_network.report = {}; }
        ScriptedNetwork& m_network;
    };
    // The factory captures this object, so the destructor has to take it out before the object is
    // gone.
    ScriptedNetwork() { platform::NetworkPathMonitor::setFactory([this] { return std::make_unique<Monitor>(*this); }); }
    ~ScriptedNetwork() { platform::NetworkPathMonitor::setFactory({}); }
    platform::NetworkPathMonitor::Handler report;
};

class MainViewLibrarySyncTest : public MainViewFixture {
protected:
    // Installed before a test first calls view(), so the passes of the first appearance are
    // counted too.
    MainViewLibrarySyncTest() { m_previous = LibrarySyncService::install(&sync); }
    ~MainViewLibrarySyncTest() override
    {
        // The interval is static: the 50 ms that one test sets would otherwise carry over into the
        // next. The value put back is 300000 ms.
        MainView::librarySyncIntervalMs = 5 * 60 * 1000;
        LibrarySyncService::install(m_previous);
    }
    // The passes run after the event loop has settled.
    int passesNow()
    {
        // Waits for a running pass to end, then handles the queued events, so that a pass they ask
        // for is in the count.
        waitUntil([this] { return !sync.passRunning; });
        QCoreApplication::processEvents();
        return sync.passes;
    }

    ScriptedNetwork network;
    CountingSync sync;

private:
    LibrarySyncService* m_previous = nullptr;
};

} // namespace

TEST_F(MainViewLibrarySyncTest, APassRunsWhenTheWindowIsBackTheTabShownOrTheNetworkBack)
{
    view();
    int before = passesNow();
    // Only a lower bound, since the steps below compare differences and do not depend on the
    // starting count.
    EXPECT_GE(before, 1) << "the first appearance";
    ASSERT_TRUE(waitUntil([this] { return bool(network.report); })) << "the network's path is not watched";

    // passes is how many more passes the step causes, not a total.
    struct Step {
        const char* name;
        std::function<void()> act;
        int passes;
    } steps[] = {
        {"the Docs tab shown", [this] { view().setSelectedTab(MainView::docs); }, 1},
        {"the Sketches tab shown", [this] { view().setSelectedTab(MainView::sketch); }, 1},
        {"the studio shown", [this] { view().setSelectedTab(MainView::studio); }, 0},
        {"the window goes to the background", [this] { QApplication::setActiveWindow(nullptr); }, 0},
        {"the window is active again", [this] { QApplication::setActiveWindow(&view()); }, 1},
        {"the network goes", [this] { network.report(false); }, 0},
        {"the network comes back", [this] { network.report(true); }, 1},
        {"the network still there", [this] { network.report(true); }, 0},
    };
    // The steps build on each other and must keep their order: the window has to leave before it
    // can come back, and so does the network. The last one reports true after true and expects 0,
    // because only the change from gone to there runs a pass.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        const int now = passesNow();
        EXPECT_EQ(now - before, step.passes);
        // Moved forward each time, so a wrong count fails its own step and not the ones after it.
        before = now;
    }
}

// The platform's reachability loads after the view's first frame, not before it.
TEST_F(MainViewLibrarySyncTest, TheNetworksPathIsWatchedFromTheFirstFrameOn)
{
    // Made by hand because view() shows the window as soon as it makes it.
    MainView unshown(screens);
    QCoreApplication::processEvents();
    EXPECT_FALSE(network.report) << "watched before any frame";

    unshown.resize(1080, 720);
    unshown.show();
    EXPECT_TRUE(waitUntil([this] { return bool(network.report); }));
}

TEST_F(MainViewLibrarySyncTest, APassRunsEveryFewMinutesWhileTheWindowIsShown)
{
    // Set before the view exists, so the view cannot have started with the long interval.
    MainView::librarySyncIntervalMs = 50;
    view();
    const int first = passesNow();
    // Two more passes are asked for, because a single one could come from a timer that fires just
    // once.
    EXPECT_TRUE(waitUntil([&] { return sync.passes >= first + 2; })) << "again and again while shown";
    view().hide();
    const int hidden = passesNow();
    // 200 ms is four intervals of 50 ms, long enough for a timer still running to show itself.
    QTest::qWait(200);
    EXPECT_EQ(passesNow(), hidden) << "none while hidden";
}

} // namespace wyvra::testing
