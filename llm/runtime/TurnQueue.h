#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace wyvra::llm {

// Lets callers through one at a time, in the order they arrived. A caller that is cancelled while
// it waits leaves the queue at once instead of waiting for its turn to come.
class TurnQueue {
public:
    class Turn {
    public:
        explicit Turn(TurnQueue& queue, const std::atomic<bool>* cancelled = nullptr)
            : m_queue(queue), m_granted(queue.wait(cancelled))
        {
        }
        ~Turn()
        {
            if (m_granted)
                m_queue.done();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // False when the caller was cancelled before its turn came.
        bool granted() const { return m_granted; }

    private:
        TurnQueue& m_queue;
        bool m_granted;
    };

private:
    bool wait(const std::atomic<bool>* cancelled)
    {
        std::unique_lock lock(m_mutex);
        const uint64_t ticket = m_next++;
        for (;;) {
            // The flag is the caller's plain atomic, so it is looked at now and then while waiting.
            if (m_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_serving == ticket; }))
                return true;
            if (cancelled && cancelled->load(std::memory_order_relaxed)) {
                m_abandoned.insert(ticket);
                return false;
            }
        }
    }
    void done()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_serving;
            while (m_abandoned.erase(m_serving))
                ++m_serving;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_next = 0;
    uint64_t m_serving = 0;
    std::set<uint64_t> m_abandoned;
};

} // namespace wyvra::llm
