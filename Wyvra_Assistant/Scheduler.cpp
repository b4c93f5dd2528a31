#include "Wyvra_Assistant/Scheduler.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

namespace wyvra::assistant {

namespace {

class TimerWork final : public Scheduler::Work, public std::enable_shared_from_this<TimerWork> {
public:
    TimerWork(double seconds, bool repeating, std::function<void()> work)
        : m_work(std::move(work))
    {
        m_timer.setSingleShot(!repeating);
        // Repeating ticks may drift a little (coarse timers wake the processor less often).
        m_timer.setTimerType(repeating ? Qt::CoarseTimer : Qt::PreciseTimer);
        m_timer.setInterval(int(std::lround(seconds * 1000)));
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The work may drop the caller's reference to this item; keep a copy of what runs.
            auto work = m_work;
            if (m_timer.isSingleShot()) {
                m_cancelled = true;
                release();
            }
            work();
        });
        m_timer.start();
    }

    // An item lives until it ran once (single-shot) or was cancelled, whoever else still holds it:
    // cancelling from inside its own work must not delete the running timer.
    void keepAlive() { m_self = shared_from_this(); }

    void cancel() override
    {
        m_cancelled = true;
        m_timer.stop();
        release();
    }
    bool isCancelled() const override { return m_cancelled; }

private:
    void release()
    {
        if (auto self = std::move(m_self))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {}, Qt::QueuedConnection);
    }

    std::shared_ptr<TimerWork> m_self;
    QTimer m_timer;
    std::function<void()> m_work;
    bool m_cancelled = false;
};

class QtScheduler final : public Scheduler {
public:
    std::shared_ptr<Work> after(double seconds, std::function<void()> work) override
    {
        auto item = std::make_shared<TimerWork>(seconds, false, std::move(work));
        item->keepAlive();
        return item;
    }
    std::shared_ptr<Work> every(double seconds, std::function<void()> work) override
    {
        auto item = std::make_shared<TimerWork>(seconds, true, std::move(work));
        item->keepAlive();
        return item;
    }
};

} // namespace

Scheduler& Scheduler::main()
{
    static QtScheduler scheduler;
    return scheduler;
}

} // namespace wyvra::assistant
