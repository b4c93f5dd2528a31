/*
 * Drives the helper's app delegate through launch, switch changes and quitting, with a manual
 * clock and in-memory defaults in place of real timers and stored settings. A typical test sets
 * the switch in suite, launches the delegate, then either calls notify to deliver the change or
 * only advances the scheduler, so that the engine's tick or the end of the quit delay has to find
 * it. Results are read from the engine state, the process id in suite, the marker in standard, the
 * autostart entry on disk and the terminated count. The last tests call LoginItem directly.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra_Assistant/LoginItem.h"
#include "Wyvra_Assistant/WritingHelperAppDelegate.h"
#include "tests/Wyvra_Assistant/AssistantDoubles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using State = WritingCheckEngine::State;

namespace delegatetests {

const QString switchKey = QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey);
const QString pidKey = QString::fromLatin1(WyvraDataService::systemWideWritingHelperPidKey);
const QString markerKey = QString::fromLatin1(LoginItem::markerKey);

// Points the autostart folder at a temporary one for the test.
struct ScopedConfigHome {
    QTemporaryDir folder;
    // Initialised before the constructor body runs, so it holds the old value and not the
    // temporary path.
    QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    ScopedConfigHome() { qputenv("XDG_CONFIG_HOME", folder.path().toUtf8()); }
    ~ScopedConfigHome() { qputenv("XDG_CONFIG_HOME", previous); }
};

// Member order matters: config comes first, so the autostart folder is redirected before anything
// else is built and until everything else is gone.
struct DelegateFixture : ::testing::Test {
    ScopedConfigHome config;
    wyvra::testing::ScopedManualClock clock;
    wyvra::testing::ManualScheduler scheduler{clock.clock()};
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    std::shared_ptr<platform::MemoryDefaults> standard = std::make_shared<platform::MemoryDefaults>();
    HelperSharedState shared{suite, standard, [] { return std::optional(false); }, [] { return std::optional<QString>(); }};
    wyvra::testing::FakeReader reader;
    AXElementHelpers ax{reader, 1};
    wyvra::testing::FakeTrust trust;
    std::shared_ptr<WritingCheckEngine> engine =
        WritingCheckEngine::make(EngineParts{shared, ax, scheduler, trust, {}, {}, {}});
    int terminated = 0;
    // Declared ahead of delegate, so it already exists if the callback is handed over while the
    // delegate is being made.
    std::function<void()> toggled;
    std::shared_ptr<WritingHelperAppDelegate> delegate = WritingHelperAppDelegate::make(
        {shared, engine, scheduler, 777, u"/usr/bin/wyvra-assistant"_s, [this] { ++terminated; },
         [this](std::function<void()> callback) { toggled = std::move(callback); }});

    void setSwitch(bool on) { suite->setBool(switchKey, on); }
    // Call it only after launch, once toggled has been filled. Advancing by 0 runs work that is
    // due now without moving the time.
    void notify()
    {
        toggled();
        scheduler.advance(0);
    }
};

TEST_F(DelegateFixture, SwitchedOffAtLaunchItReportsAndLeaves)
{
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(suite->integer(pidKey), 0);
    EXPECT_TRUE(suite->date(QString::fromLatin1(WyvraDataService::systemWideWritingHeartbeatKey)));
    EXPECT_EQ(engine->state(), State::idle);
    EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));
}

TEST_F(DelegateFixture, RunningItRegistersTheLoginItemOnce)
{
    setSwitch(true);
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(engine->state(), State::running);
    EXPECT_EQ(suite->integer(pidKey), 777);
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::enabled);
    EXPECT_TRUE(standard->boolValue(markerKey));
    QFile entry(LoginItem::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"/usr/bin/wyvra-assistant\""));
}

TEST_F(DelegateFixture, OffAndBackOnWithinTheDelayKeepsRunning)
{
    setSwitch(true);
    delegate->applicationDidFinishLaunching();
    setSwitch(false);
    notify();
    EXPECT_TRUE(delegate->isQuitPending());
    EXPECT_EQ(engine->state(), State::idle);
    // Overwrites the stored id, so that finding 777 again below proves that switching back on
    // writes it anew.
    suite->setInteger(pidKey, 1);
    scheduler.advance(1.0);
    setSwitch(true);
    notify();
    EXPECT_FALSE(delegate->isQuitPending());
    EXPECT_EQ(engine->state(), State::running);
    EXPECT_EQ(suite->integer(pidKey), 777);
    // Time goes from 1.0 to 3.0, past the 1.5 at which the first switch-off would have quit.
    scheduler.advance(2.0);
    EXPECT_EQ(terminated, 0);
}

TEST_F(DelegateFixture, SeveralOffsQuitOnceAfterTheFirst)
{
    setSwitch(true);
    delegate->applicationDidFinishLaunching();
    setSwitch(false);
    notify();
    scheduler.advance(1.0);
    notify();
    // The time is now 1.5, counted from the first switch-off. Had the second one restarted the
    // delay, the quit would come at 2.5.
    scheduler.advance(0.5);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(suite->integer(pidKey), 0);
    EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));
    EXPECT_FALSE(standard->object(markerKey).isValid());
}

TEST_F(DelegateFixture, ALostSwitchOnIsFoundWhenTheDelayEnds)
{
    setSwitch(true);
    delegate->applicationDidFinishLaunching();
    setSwitch(false);
    notify();
    setSwitch(true);   // no notification
    // With no callback to go by, the delegate has to read the switch again at 1.5 before it quits.
    scheduler.advance(1.5);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(engine->state(), State::running);
}

TEST_F(DelegateFixture, TheTickSeeingTheSwitchOffQuitsToo)
{
    setSwitch(true);
    delegate->applicationDidFinishLaunching();
    setSwitch(false);
    scheduler.advance(0.45);   // the tick stops the engine and asks the delegate
    EXPECT_EQ(engine->state(), State::idle);
    EXPECT_TRUE(delegate->isQuitPending());
    // The delay counts from the tick that saw the change, at 0.45 at the latest, so 1.95 is late
    // enough.
    scheduler.advance(1.5);
    EXPECT_EQ(terminated, 1);
}

TEST_F(DelegateFixture, ARegistrationTheUserRemovedIsNotPutBack)
{
    // A marker without an entry means it was registered once and then removed, so registering
    // again must write nothing.
    standard->setBool(markerKey, true);
    LoginItem::registerIfNeeded(*standard, u"/usr/bin/wyvra-assistant"_s);
    EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));

    // An entry the user switched off stays as the user left it.
    QDir().mkpath(QFileInfo(LoginItem::entryPath()).absolutePath());
    QFile entry(LoginItem::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nExec=wyvra-assistant\nHidden=true\n");
    entry.close();
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::notRegistered);
    // Only the marker goes; the entry marked hidden stays on disk.
    LoginItem::unregister(*standard);
    EXPECT_TRUE(QFile::exists(LoginItem::entryPath()));
    EXPECT_FALSE(standard->object(markerKey).isValid());
}

TEST_F(DelegateFixture, ProgramPathsAreQuotedForTheDesktopEntry)
{
    LoginItem::registerIfNeeded(*standard, u"/opt/My $Apps/wyvra \"x\"/wyvra-assistant"_s);
    QFile entry(LoginItem::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The raw string expects two backslashes in the file: quoting puts one before $ and \", and
    // the desktop entry's string escaping doubles it. Spaces need none inside the quotes.
    EXPECT_TRUE(entry.readAll().contains(R"(Exec="/opt/My \\$Apps/wyvra \\"x\\"/wyvra-assistant")"));
}

TEST_F(DelegateFixture, AProgramOnAReadOnlyFileSystemIsNeverRegistered)
{
    if (!LoginItem::canRegister(u"/proc/self/exe"_s)) {
        LoginItem::registerIfNeeded(*standard, u"/proc/self/exe"_s);
        EXPECT_FALSE(QFile::exists(LoginItem::entryPath()));
    }
    // Nothing exists at this path, so the answer depends on the folder and not on the program
    // being there.
    EXPECT_TRUE(LoginItem::canRegister(config.folder.filePath(u"wyvra-assistant"_s)));
}

} // namespace delegatetests
