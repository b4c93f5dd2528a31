#pragma once

#include <functional>
#include <memory>

namespace wyvra::assistant {

// Deferred and repeating work on the main thread. Tests drive a scheduler of their own on a manual
// clock; the program's runs on Qt's timers.
class Scheduler {
public:
    class Work {
    public:
        virtual ~Work() = default;
        // A cancelled item never runs again; cancelling twice is harmless.
        virtual void cancel() = 0;
        virtual bool isCancelled() const = 0;
    };

    virtual ~Scheduler() = default;
    virtual std::shared_ptr<Work> after(double seconds, std::function<void()> work) = 0;
    virtual std::shared_ptr<Work> every(double seconds, std::function<void()> work) = 0;

    // The program's scheduler (Qt timers of the main thread).
    static Scheduler& main();
};

inline void cancel(std::shared_ptr<Scheduler::Work>& work)
{
    if (work)
        work->cancel();
}

} // namespace wyvra::assistant
