#pragma once

#include <QList>
#include <QString>

#include <chrono>

#include <sys/types.h>

// The running programs of an installed folder: this user's processes whose executable
// (/proc/<pid>/exe, a " (deleted)" mark dropped) lies inside the folder. Copies installed
// elsewhere are never touched.
namespace wyvra::updater::RunningCopies {

QList<pid_t> inside(const QString& folder);

struct Waits {
    std::chrono::milliseconds polite{15000};
    std::chrono::milliseconds forced{5000};
    std::chrono::milliseconds poll{200};
};

// SIGTERM to each, then SIGKILL to those still there after `polite`; true when none is left.
bool quit(const QString& folder, const Waits& waits);

} // namespace wyvra::updater::RunningCopies
