#include "Wyvra_Updater/UpdaterProgram.h"

#include "Wyvra_Updater/RunLock.h"
#include "Wyvra_Updater/UpdaterLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra::updater {

namespace {

// Waits for the run to leave its critical section, then writes the time-out result, starts the
// installed program when it verifies, and ends the process. Does nothing when the run has already
// written its own result.
void watchdogFired(const UpdaterIPC::Job& job, const ProgramSettings& settings, RunGuard& guard,
                   std::chrono::milliseconds limit)
{
    guard.section.lock(); // held until the process ends: the run never enters the section again
    if (guard.resultWritten) {
        guard.section.unlock();
        return;
    }
    logLine(u"watchdog fired — install exceeded %1s"_s.arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    const auto& installer = settings.installer;
    UpdaterIPC::writeResult(installer.handOffFolder, {false, job.expectedVersion, job.expectedBuild,
                                                      u"The update timed out while installing."_s, false});
    if (QFileInfo::exists(job.targetBundlePath))
        relaunchVerified(job, installer.publicKey, installer.handOffFolder);
    std::_Exit(1);
}

} // namespace

int runUpdater(ProgramSettings settings)
{
    // Never more rights than the user who started it.
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) {
        logLine(u"refusing to run with set-id rights"_s);
        return 1;
    }
    if (settings.installer.handOffFolder.isEmpty())
        settings.installer.handOffFolder = UpdaterIPC::handOffFolder();
    if (settings.installer.privateRoot.isEmpty())
        settings.installer.privateRoot = QDir::tempPath();

    const auto job = UpdaterIPC::readJob(settings.installer.handOffFolder);
    if (!job) {
        logLine(u"no pending job; exiting"_s);
        return 0;
    }

    // One run per program folder for the whole run: a second one (the application's retry after
    // its own time limit) would otherwise swap its tree over what the first installs.
    switch (RunLock::acquire(job->targetBundlePath)) {
    case RunLock::Outcome::held:
        break;
    case RunLock::Outcome::busy:
        logLine(u"another update of this folder is being installed; exiting"_s);
        return 0;
    case RunLock::Outcome::failed:
        logLine(u"the update lock couldn't be taken: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        UpdaterIPC::writeResult(settings.installer.handOffFolder,
                                {false, job->expectedVersion, job->expectedBuild,
                                 InstallError{InstallError::Kind::targetNotWritable, {}, {}}.text(), false});
        return 0;
    }

    auto guard = std::make_shared<RunGuard>();
    const auto limit = settings.watchdog;
    std::thread([job = *job, settings, guard, limit] {
        std::this_thread::sleep_for(limit);
        watchdogFired(job, settings, *guard, limit);
    }).detach();

    std::thread install([job = *job, settings, guard] {
        UpdateInstaller(job, settings.installer, *guard).run();
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int status = QCoreApplication::exec();
    install.join();
    return status;
}

} // namespace wyvra::updater
