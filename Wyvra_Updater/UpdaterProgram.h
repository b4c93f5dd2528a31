#pragma once

#include "Wyvra_Updater/UpdateInstaller.h"

#include <chrono>

namespace wyvra::updater {

struct ProgramSettings {
    InstallerSettings installer;             // handOffFolder empty: the folder of the running program
    std::chrono::milliseconds watchdog{120'000};
};

// The program: refuses raised rights, picks up the job (or ends when there is none), takes the
// program folder's RunLock (or ends when another run holds it), installs the job on a thread of
// its own under a watchdog, and gives the process's exit status: 0 after a run, without a job or
// beside another run, 1 when the watchdog ended the run or the rights were wrong. Needs a
// QCoreApplication.
int runUpdater(ProgramSettings settings);

} // namespace wyvra::updater
