/*
 * Runs each one-shot timer as a QTimer of its own, kept in a map under its id until it fires or is
 * cancelled.
 */
#include "Wyvra/voice/VoiceTimers.h"

#include <QTimer>

#include <map>

namespace wyvra {

namespace {

class QtVoiceTimers final : public VoiceTimers {
public:
    int schedule(double seconds, std::function<void()> fire) override
    {
        const int id = ++m_next;
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
            // Dropped from the map before the work runs, so fire() may schedule anew or cancel
            // this id without effect. deleteLater() keeps the timer, and this lambda with it,
            // alive until control is back in the event loop.
            cancel(id);
            fire();
        });
        m_timers[id] = timer;
        timer->start(int(seconds * 1000.0));
        return id;
    }
    void cancel(int id) override
    {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

private:
    int m_next = 0;
    std::map<int, QTimer*> m_timers;
};

} // namespace

std::shared_ptr<VoiceTimers> VoiceTimers::system()
{
    static const auto timers = std::make_shared<QtVoiceTimers>();
    return timers;
}

} // namespace wyvra
