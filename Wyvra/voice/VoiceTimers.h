#pragma once

#include <functional>
#include <memory>

namespace wyvra {

// One-shot timers on the main thread. The recognition service's silence, cap and fallback timers
// go through this, so that tests run them on a clock they move by hand.
class VoiceTimers {
public:
    virtual ~VoiceTimers() = default;
    // Calls `fire` once after `seconds` on the main thread; the id cancels it.
    virtual int schedule(double seconds, std::function<void()> fire) = 0;
    virtual void cancel(int id) = 0;

    // Qt timers on the main thread's event loop (precise, they also fire during modal loops).
    static std::shared_ptr<VoiceTimers> system();
};

} // namespace wyvra
