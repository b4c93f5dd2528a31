/*
 * Keeps a mutex-guarded table of open tasks and logs those open too long. begin() adds an entry
 * and has the timer started on its own thread; each tick runs checkOverruns(), which also stops
 * the timer once the table is empty.
 */
#include "platform/tasks/BackgroundTasks.h"

#include "platform/log/Log.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"

#include <QThread>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::platform {

// The default 180 s gives a quarter of 45 s, clamped to a tick every 10 s; a limit of 20 s ticks
// every 5 s.
BackgroundTasks::BackgroundTasks(std::chrono::seconds limit)
    : m_limit(limit)
{
    // Often enough that an overrun is reported within a fraction of the limit.
    m_watch.setInterval(std::clamp<std::chrono::milliseconds>(limit / 4, 1s, 10s));
    connect(&m_watch, &QTimer::timeout, this, &BackgroundTasks::checkOverruns);
}

BackgroundTasks& BackgroundTasks::shared()
{
    static BackgroundTasks* registry = [] {
        auto* made = new BackgroundTasks; // lives until exit
        MainThread::adopt(made);
        // The timer is a member without a QObject parent, so it would not follow the registry to
        // another thread by itself.
        MainThread::adopt(&made->m_watch);
        return made;
    }();
    return *registry;
}

BackgroundTasks::TaskId BackgroundTasks::begin(const QString& name)
{
    TaskId id = invalidTask;
    {
        std::lock_guard guard(m_mutex);
        // Incrementing first makes the first id 1 and keeps 0 for invalidTask.
        id = ++m_lastId;
        m_tasks.insert(id, Task{name, Clock::now()});
    }
    startWatch();
    return id;
}

void BackgroundTasks::end(TaskId task)
{
    std::lock_guard guard(m_mutex);
    m_tasks.remove(task);
}

QStringList BackgroundTasks::running() const
{
    std::vector<std::pair<TaskId, QString>> open;
    {
        std::lock_guard guard(m_mutex);
        for (auto task = m_tasks.cbegin(); task != m_tasks.cend(); ++task)
            open.emplace_back(task.key(), task->name);
    }
    // The hash has no order, but ids only grow, so sorting by id puts the oldest first.
    std::sort(open.begin(), open.end());
    QStringList names;
    for (const auto& [id, name] : open)
        names.append(name);
    return names;
}

void BackgroundTasks::checkOverruns()
{
    const QDateTime now = Clock::now();
    QStringList lines;
    {
        std::lock_guard guard(m_mutex);
        for (Task& task : m_tasks) {
            const qint64 seconds = task.began.secsTo(now);
            if (task.reported || seconds < m_limit.count())
                continue;
            task.reported = true;
            lines.append(u"[BackgroundTasks] task %1 still running after %2 s"_s.arg(task.name).arg(seconds));
        }
        // A QTimer may be stopped only from its own thread. A task begun just after this check
        // starts the timer again, because begin() inserts before it calls startWatch().
        if (m_tasks.isEmpty() && QThread::currentThread() == m_watch.thread())
            m_watch.stop();
    }
    for (const QString& line : lines)
        log::error(log::core(), line);
}

void BackgroundTasks::startWatch()
{
    // The timer belongs to the main thread; begin() may come from anywhere.
    QMetaObject::invokeMethod(this, [this] {
        // Starting an active timer would restart its interval, so frequent begin() calls could
        // keep putting off the tick.
        if (!m_watch.isActive())
            m_watch.start();
    });
}

} // namespace wyvra::platform
