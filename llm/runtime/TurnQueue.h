#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wyvra::llm {

// Lets callers through one at a time, in the order they arrived.
class TurnQueue {
public:
    class Turn {
    public:
        explicit Turn(TurnQueue& queue) : m_queue(queue) { queue.wait(); }
        ~Turn() { m_queue.done(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        TurnQueue& m_queue;
    };

private:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        const uint64_t ticket = m_next++;
        m_changed.wait(lock, [&] { return m_serving == ticket; });
    }
    void done()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_serving;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_next = 0;
    uint64_t m_serving = 0;
};

} // namespace wyvra::llm
