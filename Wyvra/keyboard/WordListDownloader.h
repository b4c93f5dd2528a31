#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/keyboard/WordListSync.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

namespace platform {
class NetworkPathMonitor;
}

// Decides when the word lists are synchronised, lets one run go at a time, waits for a usable
// network after a failed run and publishes a status. Main thread only; the sync's file work runs
// on its own queue. No failure reaches the user: the status is the only trace.
//
// After a failed run it does not retry in a loop against a failing server: it retries after a
// back-off (60 s, doubling with each failed run, at most an hour) while the network is usable, or
// at once when the network comes back after being unusable.
class WordListDownloader : public ServiceSeam<WordListDownloader> {
public:
    enum class Status { none, downloading, ready, waiting, notPublished, mismatch };

    static constexpr double minimumIntervalSeconds = 21600;
    static constexpr std::chrono::seconds firstRetryDelay{60};
    static constexpr std::chrono::seconds longestRetryDelay{3600};
    static constexpr auto killSwitch = "word_lists";

    WordListDownloader();
    ~WordListDownloader() override;

    // Each activation: starts a run when none completed since launch, 21,600 s have passed since
    // the last, the last failed, or a wanted language has no installed list.
    virtual void runIfNeeded();
    // One run unless one is under way (then it returns at once).
    QCoro::Task<void> run();

    Status status() const { return m_status; }
    bool isRunning() const { return m_running; }
    bool hasPathMonitor() const { return bool(m_pathMonitor); }
    std::optional<QDateTime> lastRun() const { return m_lastRun; }
    std::optional<WordListSync::Outcome> lastOutcome() const { return m_lastOutcome; }
    // How long the next retry after a failure waits.
    std::chrono::seconds retryDelay() const;

    // The live collaborators of the sync.
    static QCoro::Task<QByteArray> fetch(QUrl url);
    static InstalledWordLists loadInstalled();
    static void saveInstalled(const InstalledWordLists& records);
    // The wanted codes that have no installed record.
    static QStringList missingLanguages();
    // "<scheme>://<host>" of the maker's web host (the web site setting).
    static QString baseURL();

    // For tests: the key that verifies manifests (nothing: the built-in one), how a delayed retry
    // is scheduled, and a fresh start as in a new process.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    void setPublicKeyForTesting(std::optional<QString> key);
    void setSchedulerForTesting(Scheduler scheduler);
    void resetForTesting();

    // Starts a task that awaits run() and returns (a save of the keyboard languages starts one).
    virtual void startRun();

private:
    void setStatus(Status status);
    void startPathMonitor();
    void stopPathMonitor();
    void pathUpdate(platform::NetworkPathMonitor* monitor, bool satisfied);
    void retryAfterFailure(platform::NetworkPathMonitor* monitor);

    Status m_status = Status::none;
    bool m_running = false;
    std::unique_ptr<platform::NetworkPathMonitor> m_pathMonitor;
    std::optional<bool> m_pathSatisfied;
    int m_monitorGeneration = 0;
    std::optional<QDateTime> m_lastRun;
    std::optional<WordListSync::Outcome> m_lastOutcome;
    int m_failedRuns = 0;
    std::optional<QString> m_publicKey;
    Scheduler m_scheduler;
};

} // namespace wyvra
