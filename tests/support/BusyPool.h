#pragma once

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace wyvra::testing {

// Keeps every worker of the global pool busy until release(), or at the latest until `limit` has
// passed, so that work which waits on the pool still ends and the test can tell it did not finish
// on its own.
class BusyPool {
public:
    explicit BusyPool(std::chrono::milliseconds limit = std::chrono::seconds(3))
    {
        QThreadPool& pool = *QThreadPool::globalInstance();
        for (int i = 0; i < pool.maxThreadCount(); ++i)
            pool.start([state = m_state] {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, [&] { return state->released; });
            });
        m_releaser = std::thread([state = m_state, limit] {
            std::unique_lock lock(state->mutex);
            if (!state->changed.wait_for(lock, limit, [&] { return state->released; })) {
                state->released = true;
                state->releasedByLimit = true;
                state->changed.notify_all();
            }
        });
    }
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;
    ~BusyPool() { release(); }

    // True once the limit has freed the workers.
    bool releasedByLimit() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->releasedByLimit;
    }

    void release()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->released = true;
        }
        m_state->changed.notify_all();
        if (m_releaser.joinable())
            m_releaser.join();
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    // Shared with the workers, which may still be inside it after the test has returned.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool releasedByLimit = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_releaser;
};

} // namespace wyvra::testing
