#pragma once

#include "Wyvra_Updater/ArchiveExtract.h"
#include "Wyvra_Updater/InstallError.h"
#include "Wyvra_Updater/RunningCopies.h"
#include "Wyvra_Updater/UpdaterIPC.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace wyvra::updater {

// What one run shares with its watchdog: the critical section around the folder swaps and the
// result, and whether the run's own result is written. The watchdog takes the section before it
// acts, so it never ends the process between two renames nor overwrites the run's result.
struct RunGuard {
    std::mutex section;
    bool resultWritten = false; // under `section`
};

struct InstallerSettings {
    QString publicKey;     // the release key that every program folder must be signed with
    QString handOffFolder; // where the result goes
    QString privateRoot;   // where the private unpacking folder is made (the temporary folder)
    RunningCopies::Waits waits;
    ArchiveExtract::Limits extractLimits;
    // Called as each step begins (a test build stops there).
    std::function<void(const char* step)> onStep;
};

// One installation of the job's package over the program folder at `targetBundlePath`, then its
// result, the relaunch and the clean-up. The process holds the folder's RunLock throughout.
class UpdateInstaller final {
public:
    UpdateInstaller(UpdaterIPC::Job job, InstallerSettings settings, RunGuard& guard);

    // Install, result, relaunch, clean-up; never throws.
    void run();

    // The fields the end of the run acts on.
    std::optional<QString> stagingDir;
    std::optional<QString> privateCopyDir;
    bool didTerminateApp = false;
    bool didSwap = false;
    bool dmgIsBad = false;
    bool imageRejected = false;

private:
    void install();
    void step(const char* name);
    QString privateRoot() const;
    void holdPrivateFolder(const QString& folder);
    void removeLeftovers();
    void rollback();
    void cleanUp();

    QString target() const { return m_job.targetBundlePath; }
    QString parent() const;
    QString backup() const;

    UpdaterIPC::Job m_job;
    InstallerSettings m_settings;
    RunGuard& m_guard;
    // Where the replaced tree lies after the swap: the backup name, or the staging name when it
    // could not take the backup's.
    std::optional<QString> m_previous;
    int m_privateLock = -1; // the private folder, locked while this run uses it
};

// Starts `<target>/wyvra` only when the folder verifies against the release key. A folder that
// does not is moved aside to ".wyvra-rollback-<UUID>" (the previous copy, "<folder>.old", takes
// its place when that one verifies) and the result file says so. True when a program was started.
// Call inside the run guard's section.
bool relaunchVerified(const UpdaterIPC::Job& job, const QString& publicKey, const QString& handOffFolder);

// renameat2 with RENAME_EXCHANGE: both paths trade places in one step; false with errno set.
bool exchangePaths(const QString& a, const QString& b);
// rename that never replaces what is there.
bool renameNoReplace(const QString& from, const QString& to);

} // namespace wyvra::updater
