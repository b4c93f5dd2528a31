#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/time/Clock.h"

#include <QDateTime>

#include <optional>

namespace wyvra {

// Signed word lists for the keyboard. The gate is here already; until word lists land, a run
// syncs nothing.
class WordListDownloader : public ServiceSeam<WordListDownloader> {
public:
    static constexpr double minimumIntervalSeconds = 21600;

    // Starts a sync unless the last run began under six hours ago (Clock::now()); returns at once.
    void runIfNeeded()
    {
        const QDateTime now = platform::Clock::now();
        if (m_lastRun && m_lastRun->secsTo(now) < minimumIntervalSeconds)
            return;
        m_lastRun = now;
        sync();
    }

    // Starts a sync now, whenever the last one was (a save of the keyboard languages).
    void run()
    {
        m_lastRun = platform::Clock::now();
        sync();
    }

    // Forgets the last run, as a new process would.
    void resetForTesting() { m_lastRun.reset(); }

protected:
    virtual void sync() {}

private:
    std::optional<QDateTime> m_lastRun;
};

} // namespace wyvra
