/*
 * Checks when WritingHelperKeeper launches the writing helper, when it only wakes it and when it
 * leaves it alone. The tests write the switch, the process id and the heartbeat into the app
 * group's settings, call keepAlive() or enableWyvraSuggests(), and then read the recorded
 * launches, queued jobs and notifications. keepAlive(true) acts as a timer tick and
 * keepAlive(false) as the app becoming active. Time moves only when a test advances the manual
 * clock, and queued jobs run only through runDelayed(). The keeper's state is static, so the
 * fixture resets it before and after each test.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/shell/WritingHelperKeeper.h"
#include "platform/defaults/Defaults.h"
#include "tests/Wyvra/appgroup/HeardNotifications.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScopedSetting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Status = wyvra::WritingHelperKeeper::HelperStatus;

namespace wyvra::testing {

namespace {

const QString toggled = QString::fromLatin1(WyvraDataService::systemWideWritingToggledName);

// The keeper over a fresh app group, with launches recorded instead of run and delays run by hand.
class Keeper : public AppGroupFixture {
protected:
    Keeper()
    {
        WritingHelperKeeper::resetForTesting();
        WritingHelperKeeper::setProgramFolderForTesting(folder.path());
        // Reports success without starting anything. The helper therefore still counts as stopped
        // afterwards, which is how repeated launches can be counted.
        WritingHelperKeeper::setLauncherForTesting([this](const QString& program) {
            launches << program;
            return true;
        });
        WritingHelperKeeper::setSchedulerForTesting([this](std::chrono::milliseconds delay, std::function<void()> work) {
            delayed.push_back({delay, std::move(work)});
        });
        QFile program(folder.filePath(u"wyvra-assistant"_s));
        program.open(QIODevice::WriteOnly);
        program.write("#!/bin/sh\n");
        // A file newly created by QFile is not executable, so the owner's execute right is added
        // by hand.
        program.setPermissions(program.permissions() | QFile::ExeOwner);
    }
    ~Keeper() override
    {
        // The copied sleep would run for 60 seconds, so it is ended here and waited for, unless
        // the test has already stopped it.
        if (impostor.state() != QProcess::NotRunning) {
            impostor.kill();
            impostor.waitForFinished();
        }
        WritingHelperKeeper::resetForTesting();
        WritingHelperKeeper::setProgramFolderForTesting(std::nullopt);
        // The launcher and the scheduler capture this fixture, so both must be cleared before its
        // members are destroyed.
        WritingHelperKeeper::setLauncherForTesting({});
        WritingHelperKeeper::setSchedulerForTesting({});
    }

    void switchOn() { WyvraDataService::setSystemWideWritingCheck(true); }
    void storePid(qint64 pid) { suite().setInteger(QString::fromLatin1(WyvraDataService::systemWideWritingHelperPidKey), pid); }
    // Turns an age into a point in time: 29.9 is stored as now minus 29900 ms, and -120 lies two
    // minutes in the future. An empty age removes the heartbeat.
    void heartbeat(std::optional<double> ageSeconds)
    {
        WyvraDataService::setSystemWideWritingHeartbeat(
            ageSeconds ? std::optional(platform::Clock::now().addMSecs(qint64(-*ageSeconds * 1000))) : std::nullopt);
    }

    // A live process whose name is the helper's (a copy of sleep), recorded as the helper.
    void helperNamedProcessRuns()
    {
        // Goes into a subfolder because the constructor has already put a script of this name in
        // the folder itself, and QFile::copy() does not overwrite.
        const QString copy = folder.filePath(u"named/wyvra-assistant"_s);
        QDir().mkpath(QFileInfo(copy).absolutePath());
        ASSERT_TRUE(QFile::copy(u"/bin/sleep"_s, copy));
        impostor.start(copy, {u"60"_s});
        ASSERT_TRUE(impostor.waitForStarted());
        // The id is known only once the process has started, hence the wait before it is stored.
        storePid(impostor.processId());
    }

    void runDelayed()
    {
        // The list is taken out first, since a job may schedule another one and so change the
        // vector during the loop. Such a job waits for the next call. The delays are not applied
        // and the clock stays where it is.
        auto work = std::move(delayed);
        delayed.clear();
        for (auto& [delay, job] : work)
            job();
    }

    QTemporaryDir folder;
    QStringList launches;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    QProcess impostor;
    ScopedManualClock clock;
};

} // namespace

TEST_F(Keeper, TellsHealthyStaleAndStoppedHelpersApart)
{
    EXPECT_EQ(WritingHelperKeeper::helperStatus(), Status::notRunning) << "no id recorded";
    storePid(0);
    EXPECT_EQ(WritingHelperKeeper::helperStatus(), Status::notRunning);
    storePid(-5);
    EXPECT_EQ(WritingHelperKeeper::helperStatus(), Status::notRunning);
    // 2^40 does not fit a 32-bit process id, and cutting it down to 32 bits would give 0, so the
    // range has to be checked before the number is narrowed.
    storePid(qint64(1) << 40);
    EXPECT_EQ(WritingHelperKeeper::helperStatus(), Status::notRunning) << "beyond any process id";
    // The test's own process is certainly alive and the heartbeat is fresh, so only the program's
    // name can rule it out.
    storePid(QCoreApplication::applicationPid());
    heartbeat(1);
    EXPECT_EQ(WritingHelperKeeper::helperStatus(), Status::notRunning) << "the id belongs to another program";

    helperNamedProcessRuns();
    struct Case {
        std::optional<double> age;
        Status status;
    };
    // The limit is 30 seconds and excludes 30 itself: 29.9 is healthy, 30 is stale. A heartbeat
    // from the future, as after the clock was set back, counts as healthy, and a missing one as
    // stale.
    for (const Case& c : {Case{std::nullopt, Status::staleHeartbeat}, Case{29.9, Status::healthy},
                          Case{30, Status::staleHeartbeat}, Case{-120, Status::healthy}}) {
        heartbeat(c.age);
        EXPECT_EQ(WritingHelperKeeper::helperStatus(), c.status) << c.age.value_or(-1);
    }

    impostor.kill();
    // Waiting also collects the ended child; until then its id would still exist in the process
    // table. The stored id and the fresh heartbeat stay, so the missing process alone decides.
    impostor.waitForFinished();
    heartbeat(1);
    EXPECT_EQ(WritingHelperKeeper::helperStatus(), Status::notRunning) << "the process is gone";
}

TEST_F(Keeper, WithTheSwitchOffItOnlyArmsTheTimer)
{
    HeardNotifications heard({toggled});
    WritingHelperKeeper::keepAlive(false);
    // The timer is armed even with the switch off, while nothing is launched and no notification
    // is posted.
    EXPECT_TRUE(WritingHelperKeeper::hasKeeperTimer());
    EXPECT_TRUE(launches.isEmpty());
    EXPECT_TRUE(heard.settled().isEmpty());
}

TEST_F(Keeper, ARunningHelperWithAnOldHeartbeatIsWokenAndNeverStartedAgain)
{
    HeardNotifications heard({toggled});
    switchOn();
    helperNamedProcessRuns();
    heartbeat(45);
    WritingHelperKeeper::keepAlive(false);
    for (int tick = 0; tick < 4; ++tick) {
        clock->advance(60);
        WritingHelperKeeper::keepAlive(true);
    }
    // One activation and four ticks give five notifications. At the last tick the heartbeat is 45
    // + 4 × 60 = 285 seconds old, yet a living process is still not launched a second time.
    EXPECT_EQ(heard.settled(), QStringList(5, toggled));
    EXPECT_TRUE(launches.isEmpty());
}

TEST_F(Keeper, TimerTicksRelaunchAStoppedHelperThreeTimesUntilTheUserComesBack)
{
    switchOn();
    for (int tick = 0; tick < 4; ++tick) {
        WritingHelperKeeper::keepAlive(true);
        // A minute between ticks is well over the 15 seconds required between launches, so the
        // fourth tick can be refused only by the limit of three.
        clock->advance(60);
    }
    EXPECT_EQ(launches.size(), 3);
    EXPECT_EQ(launches.value(0), folder.filePath(u"wyvra-assistant"_s));
    EXPECT_EQ(WritingHelperKeeper::timerRelaunches(), 3);

    // Becoming active is not bound by the limit: it launches a fourth time and sets the count back
    // to 0, which gives the timer its three tries again.
    WritingHelperKeeper::keepAlive(false); // becoming active
    EXPECT_EQ(launches.size(), 4);
    EXPECT_EQ(WritingHelperKeeper::timerRelaunches(), 0);
}

TEST_F(Keeper, TwoChecksTenSecondsApartLaunchOnce)
{
    switchOn();
    WritingHelperKeeper::keepAlive(false);
    clock->advance(10);
    WritingHelperKeeper::keepAlive(false);
    EXPECT_EQ(launches.size(), 1);
    // Now 15 seconds have passed since the launch, and that is enough: the check at 10 is refused,
    // the one at 15 goes through.
    clock->advance(5);
    WritingHelperKeeper::keepAlive(false);
    EXPECT_EQ(launches.size(), 2);
}

TEST_F(Keeper, AHealthyHelperResetsTheTimerCount)
{
    switchOn();
    WritingHelperKeeper::keepAlive(true);
    // Makes sure there is a count to reset; otherwise the 0 at the end would prove nothing.
    ASSERT_EQ(WritingHelperKeeper::timerRelaunches(), 1);
    helperNamedProcessRuns();
    heartbeat(1);
    WritingHelperKeeper::keepAlive(true);
    EXPECT_EQ(WritingHelperKeeper::timerRelaunches(), 0);
}

TEST_F(Keeper, EnablingAStoppedHelperLaunchesItAndLooksAgainFourSecondsLater)
{
    HeardNotifications heard({toggled});
    switchOn();
    // Set to true beforehand so that the clearing can be seen.
    WyvraDataService::setSystemWideWritingAXTrusted(true);
    WritingHelperKeeper::enableWyvraSuggests();
    EXPECT_FALSE(WyvraDataService::systemWideWritingAXTrusted()) << "a fresh helper reports its trust anew";
    EXPECT_EQ(heard.settled(), QStringList{toggled});
    EXPECT_EQ(launches.size(), 1);
    EXPECT_TRUE(WritingHelperKeeper::hasKeeperTimer());
    ASSERT_EQ(delayed.size(), 1u);
    // The delay is only recorded, so the test does not wait four seconds.
    EXPECT_EQ(delayed.front().first, 4s);
    runDelayed(); // still down: launched again, although less than 15 s passed
    EXPECT_EQ(launches.size(), 2);
}

TEST_F(Keeper, EnablingARunningHelperOnlyTellsIt)
{
    HeardNotifications heard({toggled});
    switchOn();
    helperNamedProcessRuns();
    heartbeat(1);
    WyvraDataService::setSystemWideWritingAXTrusted(true);
    WritingHelperKeeper::enableWyvraSuggests();
    // The second look finds the helper running, so it neither launches nor posts again: the one
    // notification below comes from enabling.
    runDelayed();
    EXPECT_TRUE(WyvraDataService::systemWideWritingAXTrusted());
    EXPECT_EQ(heard.settled(), QStringList{toggled});
    EXPECT_TRUE(launches.isEmpty());
}

TEST_F(Keeper, NothingIsStartedWhenTheProgramFolderHasNoHelper)
{
    switchOn();
    // Takes away the program the constructor put there, leaving the switch on and the folder
    // empty.
    QFile::remove(folder.filePath(u"wyvra-assistant"_s));
    WritingHelperKeeper::keepAlive(false);
    EXPECT_TRUE(launches.isEmpty());
    EXPECT_FALSE(WritingHelperKeeper::lastHelperLaunch());
}

TEST_F(Keeper, AHelperOutsideTheProgramFolderIsNeverStarted)
{
    // Programs of the helper's name in the user's Downloads folder and on PATH, none beside ours.
    // Each leaves a mark when run, should anything start it without the launcher.
    QTemporaryDir home;
    // The scripts create this file when run, which reveals a start that the recorded launches
    // would miss.
    const QString mark = home.filePath(u"started"_s);
    const QStringList places{home.filePath(u"Downloads"_s), home.filePath(u"bin"_s)};
    for (const QString& place : places) {
        QDir().mkpath(place);
        QFile program(place + u"/wyvra-assistant"_s);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n");
        program.close();
        program.setPermissions(program.permissions() | QFile::ExeOwner);
    }
    QDir().mkpath(home.filePath(u".config"_s));
    QFile userDirs(home.filePath(u".config/user-dirs.dirs"_s));
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    userDirs.close();
    ScopedSetting homeSetting("HOME", home.path().toUtf8());
    ScopedSetting configSetting("XDG_CONFIG_HOME", home.filePath(u".config"_s).toUtf8());
    ScopedSetting pathSetting("PATH", places.last().toUtf8() + ':' + qgetenv("PATH"));
    // These two checks show that the usual lookups do find both programs under the changed
    // environment. Without them the test could pass merely because the programs were misplaced.
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), places.first());
    ASSERT_EQ(QStandardPaths::findExecutable(u"wyvra-assistant"_s), places.last() + u"/wyvra-assistant"_s);
    QFile::remove(folder.filePath(u"wyvra-assistant"_s));

    switchOn();
    // From here on each route to a launch is taken: becoming active, enabling, the delayed second
    // look and a timer tick. The minute in between rules out the 15-second spacing as the reason
    // nothing starts.
    WritingHelperKeeper::keepAlive(false);
    WritingHelperKeeper::enableWyvraSuggests();
    clock->advance(60);
    runDelayed();
    WritingHelperKeeper::keepAlive(true);

    EXPECT_FALSE(WritingHelperKeeper::helperProgramPath());
    EXPECT_TRUE(launches.isEmpty()) << launches.join(u", "_s).toStdString();
    EXPECT_FALSE(WritingHelperKeeper::lastHelperLaunch());
    // A start past the launcher would show within moments.
    EXPECT_FALSE(waitUntil([&] { return QFile::exists(mark); }, 500ms));
}

} // namespace wyvra::testing
