#pragma once

#include "platform/time/Clock.h"

#include <QDate>
#include <QTime>

#include <cmath>
#include <memory>
#include <mutex>

namespace wyvra::testing {

// A moment given as milliseconds after 2001-01-01T00:00:00Z, the reference date of stored dates.
inline QDateTime since2001(qint64 milliseconds)
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(milliseconds);
}

// A clock that moves only when the test says so.
class ManualClock final : public platform::Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC))
        : m_now(start.toUTC())
    {
    }

    QDateTime currentTime() const override
    {
        std::lock_guard guard(m_mutex);
        return m_now;
    }

    void set(const QDateTime& time)
    {
        std::lock_guard guard(m_mutex);
        m_now = time.toUTC();
    }

    void advance(double seconds)
    {
        std::lock_guard guard(m_mutex);
        m_now = m_now.addMSecs(std::llround(seconds * 1000.0));
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

// Installs a ManualClock for the life of a test fixture and then puts the previous clock back.
class ScopedManualClock final {
public:
    explicit ScopedManualClock(QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC))
        : m_clock(std::make_shared<ManualClock>(start))
        , m_previous(platform::Clock::install(m_clock))
    {
    }
    ~ScopedManualClock() { platform::Clock::install(m_previous); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    ManualClock* operator->() const { return m_clock.get(); }
    ManualClock& clock() const { return *m_clock; }

private:
    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<platform::Clock> m_previous;
};

} // namespace wyvra::testing
