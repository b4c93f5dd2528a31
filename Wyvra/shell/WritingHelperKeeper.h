#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace wyvra {

// Keeps Wyvra Assistant (the system-wide writing helper, program "wyvra-assistant") running while
// the user has "Wyvra Suggests" switched on. The helper reports through the app group: its process
// id, a heartbeat time and its accessibility state; the application tells it to read its switches
// again through a cross-process notification. A 60 s timer re-checks the helper and relaunches it
// within limits. The helper is only ever started from the folder this program was installed in.
// Main thread only; nothing here reports an error: the next check decides.
class WritingHelperKeeper final {
public:
    enum class HelperStatus { healthy, staleHeartbeat, notRunning };

    static constexpr auto helperProgramName = "wyvra-assistant"; // also its process name
    static constexpr std::chrono::seconds timerInterval{60};
    static constexpr double healthyHeartbeatAgeSeconds = 30;
    static constexpr double minimumSecondsBetweenLaunches = 15;
    static constexpr int timerRelaunchLimit = 3;
    static constexpr std::chrono::seconds enableRecheckDelay{4};

    // Turns the helper on after the caller switched the feature on (onboarding, settings).
    static void enableWyvraSuggests();
    // One keeper check; fromTimer: the keeper's own timer calls, which may relaunch three times.
    static void keepAlive(bool fromTimer);

    static HelperStatus helperStatus();
    // Starts the helper from the program folder; nothing when it is not there.
    static void launchHelper();
    static void startKeeperTimer();
    static void relaunchIfStillDown();

    // The helper program beside this one, when it exists and may be run.
    static std::optional<QString> helperProgramPath();
    // The kernel's name of the process (/proc/<pid>/comm), nothing when it cannot be read.
    static std::optional<QString> helperProcessName(qint64 pid);

    // For tests: where the helper program is looked for, how delayed work runs, the state so far.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    static void setProgramFolderForTesting(const std::optional<QString>& folder);
    static void setSchedulerForTesting(Scheduler scheduler);
    // Starts the program in place of a detached process; true when it started.
    static void setLauncherForTesting(std::function<bool(const QString& program)> launcher);
    static void resetForTesting();
    static bool hasKeeperTimer();
    static int timerRelaunches();
    static std::optional<QDateTime> lastHelperLaunch();
};

} // namespace wyvra
