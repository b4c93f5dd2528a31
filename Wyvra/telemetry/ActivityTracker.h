#pragma once

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace wyvra {

struct ActivityEvent;

// Named usage events from anywhere in the application, delivered to the backend in batches
// (POST /api/v1/activity/batch): at once when 10 or more are waiting, every 30 s, or when a
// caller asks for a flush. Events live only in memory: at most 500, the oldest dropped first; a
// request carries at most 200, all recorded under one session token. Batches ask the backend
// back-off first; one that met a connectivity failure or a 502, 503 or 504 goes back to the front
// of the buffer, any other failure drops it. Nothing is shown and nothing is logged.
//
// The buffer, the in-flight flag and the timer's work live on the queue
// "com.orvane.wyvra.activity"; track and flush only hand work to it and never wait.
class ActivityTracker {
public:
    using Event = ActivityEvent; // ActivityEvent.h

    struct Options {
        std::chrono::milliseconds flushPeriod{std::chrono::seconds(30)};
        bool startsTimer = true; // tests tick by hand (timerFired)
    };

    static constexpr std::size_t flushAt = 10;
    static constexpr std::size_t bufferCap = 500;
    static constexpr std::size_t batchMax = 200;
    static constexpr auto batchPath = "/api/v1/activity/batch";

    // The one tracker, made on first use (or the one a test installed).
    static ActivityTracker& shared();
    // Puts `tracker` in place of the shared one (nothing: the real one) and gives the one it
    // replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static ActivityTracker* install(ActivityTracker* tracker);

    ActivityTracker();
    explicit ActivityTracker(Options options);
    virtual ~ActivityTracker();
    ActivityTracker(const ActivityTracker&) = delete;
    ActivityTracker& operator=(const ActivityTracker&) = delete;

    // Any thread; returns at once. An empty metadata map counts as none.
    virtual void track(const QString& eventType, const std::optional<QString>& eventSubtype, const QVariantMap& metadata);
    // Sends the next batch if one may go now; returns at once.
    virtual void flush();

    // What the timer does each period.
    void timerFired();
    // For tests: waits for the work queued so far, then reads the queue's state.
    std::size_t bufferedCount();
    bool isFlushing();

private:
    class Engine;
    class Ticker;
    Engine& engine();

    Options m_options;
    std::shared_ptr<Engine> m_engine; // made on first use, so stand-ins that derive cost nothing
    std::unique_ptr<Ticker> m_ticker;
    std::once_flag m_started;
};

} // namespace wyvra
