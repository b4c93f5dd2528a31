#pragma once

#include <QString>

// One updater run at a time for a program folder: an exclusive flock on a file beside the folder
// (".<folder name>.update-lock"), taken before anything is looked at and held until the process
// ends. The application looks at the same file (its own code, the same name) before it replaces
// the hand-off folder of a run, and before it removes work folders beside the program folder.
namespace wyvra::updater::RunLock {

enum class Outcome {
    held,   // this process holds it until it ends
    busy,   // another run holds it
    failed, // the lock file could not be opened (errno says why)
};

// The lock file of the program folder `target`.
QString path(const QString& target);

// Takes the lock for the rest of the process. The descriptor is closed on exec, so a program the
// run starts never inherits it.
Outcome acquire(const QString& target);

} // namespace wyvra::updater::RunLock
