#pragma once

#include "Wyvra_Assistant/Scheduler.h"

#include <QString>

#include <functional>
#include <memory>

namespace wyvra::assistant {

class HelperSharedState;
class WritingCheckEngine;

// The helper process: announces itself, follows Wyvra's switch (its notification, a second start of
// the program) and quits 1.5 s after the switch goes off unless it is back on. Main thread only.
class WritingHelperAppDelegate final : public std::enable_shared_from_this<WritingHelperAppDelegate> {
public:
    static constexpr double quitDelay = 1.5;

    struct Parts {
        HelperSharedState& shared;
        std::shared_ptr<WritingCheckEngine> engine;
        Scheduler& scheduler;
        qint64 processId;
        QString programPath;
        // Ends the process (the event loop).
        std::function<void()> terminate;
        // Calls back on every "read the switch again" notification from Wyvra.
        std::function<void(std::function<void()>)> observeToggle;
    };

    static std::shared_ptr<WritingHelperAppDelegate> make(Parts parts);

    void applicationDidFinishLaunching();
    void scheduleToggleCheck();
    void handleToggle();
    void scheduleQuit();
    void quitIfStillDisabled();

    bool isQuitPending() const { return m_pendingQuit != nullptr; }

private:
    explicit WritingHelperAppDelegate(Parts parts);
    void quit();

    Parts m_parts;
    std::shared_ptr<Scheduler::Work> m_pendingQuit;
};

} // namespace wyvra::assistant
