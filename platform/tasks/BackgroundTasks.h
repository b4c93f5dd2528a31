#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <mutex>

namespace wyvra::platform {

// Named pieces of work that should finish even when the user leaves the window (long
// downloads, keyboard answers). Linux suspends nothing, so the registry only keeps the names
// and says in the log when a task stays open too long, which usually means a missing end().
class BackgroundTasks final : public QObject {
    Q_OBJECT

public:
    using TaskId = quint64;
    static constexpr TaskId invalidTask = 0;
    static constexpr std::chrono::seconds defaultLimit{180};

    explicit BackgroundTasks(std::chrono::seconds limit = defaultLimit);

    // The process-wide registry, made on first use; it lives on the main thread until exit.
    static BackgroundTasks& shared();

    // From any thread. Ending an unknown or already ended task does nothing.
    TaskId begin(const QString& name);
    void end(TaskId task);

    // Names of the running tasks, oldest first.
    QStringList running() const;

    // Logs each task running longer than the limit, once per task. Runs by itself every few
    // seconds while tasks are open; tests call it after moving the clock.
    void checkOverruns();

private:
    struct Task {
        QString name;
        QDateTime began;
        bool reported = false;
    };

    void startWatch();

    std::chrono::seconds m_limit;
    mutable std::mutex m_mutex;
    TaskId m_lastId = invalidTask;
    QHash<TaskId, Task> m_tasks;
    QTimer m_watch;
};

} // namespace wyvra::platform
