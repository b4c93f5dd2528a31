/*
 * Keeps the writing helper, a separate process, running while the shared switch is on. keepAlive,
 * called directly or by the repeating timer, asks helperStatus, which judges by the process id and
 * heartbeat kept in the shared data. A live but silent helper gets a notification, and a missing
 * one is launched within two limits: a minimum gap between launches and a cap on those the timer
 * makes. enableWyvraSuggests goes around both limits and looks once more after a delay. The state
 * lives in the variables below, one set for the whole process.
 */
#include "Wyvra/shell/WritingHelperKeeper.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/types.h>

namespace wyvra {

namespace {

QTimer* keeperTimer = nullptr;
// Launch attempts by the timer since the helper was last seen healthy or keepAlive was last called
// directly.
int relaunchesFromTimer = 0;
std::optional<QDateTime> lastLaunch;
std::optional<QString> programFolderOverride;
// While this and launcher are empty, the real timer and the real process start are used.
WritingHelperKeeper::Scheduler scheduler;
std::function<bool(const QString&)> launcher;

QString key(const char* text)
{
    return QString::fromLatin1(text);
}

QString programFolder()
{
    return programFolderOverride.value_or(QCoreApplication::applicationDirPath());
}

void later(std::chrono::milliseconds delay, std::function<void()> work)
{
    if (scheduler)
        scheduler(delay, std::move(work));
    else
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
}

bool switchIsOn()
{
    // Without shared defaults the switch counts as off.
    const auto suite = WyvraDataService::sharedDefaults();
    return suite && suite->boolValue(key(WyvraDataService::systemWideWritingCheckKey));
}

} // namespace

WritingHelperKeeper::HelperStatus WritingHelperKeeper::helperStatus()
{
    const auto suite = WyvraDataService::sharedDefaults();
    if (!suite)
        return HelperStatus::notRunning;
    // Zero and negative values must go as well: kill would take them for process groups, not for
    // one process.
    const qint64 stored = suite->integer(key(WyvraDataService::systemWideWritingHelperPidKey));
    // A process id beyond what the kernel hands out cannot be the helper.
    if (stored <= 0 || stored > std::numeric_limits<pid_t>::max())
        return HelperStatus::notRunning;
    const auto pid = pid_t(stored);
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
    // does but belongs to someone else, so the name check decides next.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return HelperStatus::notRunning;
    if (const auto name = helperProcessName(pid); name && *name != QLatin1StringView(helperProgramName))
        return HelperStatus::notRunning; // the id now belongs to another program
    // A live process without a heartbeat is stale, not missing; otherwise keepAlive would start a
    // second helper beside it.
    const auto heartbeat = WyvraDataService::systemWideWritingHeartbeat();
    if (!heartbeat)
        return HelperStatus::staleHeartbeat;
    const double age = heartbeat->msecsTo(platform::Clock::now()) / 1000.0;
    return age < healthyHeartbeatAgeSeconds ? HelperStatus::healthy : HelperStatus::staleHeartbeat;
}

std::optional<QString> WritingHelperKeeper::helperProcessName(qint64 pid)
{
    // Linux cuts this name to 15 bytes, so helperProgramName must fit in them to match. Where the
    // file cannot be read, the caller skips the name check.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray name = comm.readAll().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(name);
}

void WritingHelperKeeper::keepAlive(bool fromTimer)
{
    // Started even while the switch is off, so that a later tick notices when it is turned on.
    startKeeperTimer();
    if (!switchIsOn())
        return;
    switch (helperStatus()) {
    case HelperStatus::healthy:
        relaunchesFromTimer = 0;
        return;
    case HelperStatus::staleHeartbeat:
        // A running helper is woken, never started a second time.
        WyvraDataService::postSystemWideWritingToggled();
        return;
    case HelperStatus::notRunning:
        break;
    }
    // A direct call renews the timer's allowance. With a limit of 3, say, the timer tries three
    // times and then stays quiet until such a call or a healthy helper resets the count.
    if (!fromTimer)
        relaunchesFromTimer = 0;
    else if (relaunchesFromTimer >= timerRelaunchLimit)
        return;
    // Applies to direct calls too. It comes before the count, so a tick that is merely too early
    // uses up no attempt.
    if (lastLaunch && lastLaunch->msecsTo(platform::Clock::now()) < minimumSecondsBetweenLaunches * 1000)
        return;
    if (fromTimer)
        ++relaunchesFromTimer;
    launchHelper();
}

void WritingHelperKeeper::enableWyvraSuggests()
{
    if (helperStatus() == HelperStatus::notRunning) {
        // The flag is cleared before the notification and the launch, so that neither a listener
        // nor the new helper reads the old value.
        if (const auto suite = WyvraDataService::sharedDefaults())
            suite->setBool(key(WyvraDataService::systemWideWritingAXTrustedKey), false);
        WyvraDataService::postSystemWideWritingToggled();
        launchHelper();
    } else {
        WyvraDataService::postSystemWideWritingToggled();
    }
    startKeeperTimer();
    later(enableRecheckDelay, [] { relaunchIfStillDown(); });
}

void WritingHelperKeeper::relaunchIfStillDown()
{
    // The switch may have been turned off during the delay, so it is read again.
    if (switchIsOn() && helperStatus() == HelperStatus::notRunning)
        launchHelper();
}

void WritingHelperKeeper::startKeeperTimer()
{
    if (keeperTimer)
        return;
    keeperTimer = new QTimer; // lives until exit
    platform::MainThread::adopt(keeperTimer);
    keeperTimer->setInterval(timerInterval);
    keeperTimer->setTimerType(Qt::VeryCoarseTimer); // a few seconds either way do not matter
    QObject::connect(keeperTimer, &QTimer::timeout, [] { keepAlive(true); });
    keeperTimer->start();
}

std::optional<QString> WritingHelperKeeper::helperProgramPath()
{
    const QFileInfo program(QDir(programFolder()).filePath(QString::fromLatin1(helperProgramName)));
    if (!program.isFile() || !program.isExecutable())
        return std::nullopt;
    return program.absoluteFilePath();
}

void WritingHelperKeeper::launchHelper()
{
    const auto program = helperProgramPath();
    // Without a program file the launch time stays untouched, though a call from the timer has
    // already counted its attempt.
    if (!program)
        return;
    // Noted before the start, so a failed start also holds keepAlive back for the minimum gap.
    lastLaunch = platform::Clock::now();
    const bool started = launcher ? launcher(*program)
                                  : QProcess::startDetached(*program, {}, QFileInfo(*program).absolutePath());
    if (!started)
        log::error(log::core(), QStringLiteral("[WritingHelperKeeper] could not start %1").arg(*program));
}

void WritingHelperKeeper::setProgramFolderForTesting(const std::optional<QString>& folder)
{
    programFolderOverride = folder;
}

void WritingHelperKeeper::setSchedulerForTesting(Scheduler newScheduler)
{
    scheduler = std::move(newScheduler);
}

void WritingHelperKeeper::setLauncherForTesting(std::function<bool(const QString&)> newLauncher)
{
    launcher = std::move(newLauncher);
}

void WritingHelperKeeper::resetForTesting()
{
    // The folder, scheduler and launcher set for a test stay in force; each has to be reset
    // through its own setter.
    delete keeperTimer;
    keeperTimer = nullptr;
    relaunchesFromTimer = 0;
    lastLaunch.reset();
}

bool WritingHelperKeeper::hasKeeperTimer()
{
    return keeperTimer != nullptr;
}

int WritingHelperKeeper::timerRelaunches()
{
    return relaunchesFromTimer;
}

std::optional<QDateTime> WritingHelperKeeper::lastHelperLaunch()
{
    return lastLaunch;
}

} // namespace wyvra
