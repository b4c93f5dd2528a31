#pragma once

#include "platform/tasks/LongWorkPool.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace wyvra::testing {

// Every worker of the long-work pool kept busy until release(): work queued meanwhile waits. The
// workers hold the gates too, as one woken last may still be inside them after the test.
class HeldPool {
public:
    HeldPool()
    {
        for (int i = 0; i < m_workers; ++i)
            platform::longWorkPool().start([gates = m_gates] {
                gates->busy.release();
                gates->release.acquire();
            });
        m_gates->busy.acquire(m_workers);
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    ~HeldPool() { release(); }
    void release()
    {
        if (!std::exchange(m_released, true))
            m_gates->release.release(m_workers);
    }

private:
    struct Gates {
        QSemaphore busy, release;
    };
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
    int m_workers = platform::longWorkPool().maxThreadCount();
    bool m_released = false;
};

} // namespace wyvra::testing
