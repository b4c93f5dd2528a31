#pragma once

#include <QDateTime>

#include <memory>

namespace wyvra::platform {

// The wall clock every age, expiry and "at most once per N s" check reads. Tests install a clock
// they move by hand (tests/support/ManualClock.h) instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    // UTC, millisecond precision.
    virtual QDateTime currentTime() const = 0;

    // The installed clock's time; the system clock unless a test installed another.
    static QDateTime now();

    // Replaces the process-wide clock; nullptr puts the system clock back. Gives the previous one.
    static std::shared_ptr<Clock> install(std::shared_ptr<Clock> clock);
    static std::shared_ptr<Clock> installed();
};

class SystemClock final : public Clock {
public:
    QDateTime currentTime() const override;
};

} // namespace wyvra::platform
