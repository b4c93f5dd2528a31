#pragma once

#include "platform/time/MainThread.h"

#include <coroutine>
#include <exception>
#include <functional>

namespace wyvra::platform::MainThread {

// co_await MainThread::call(work); runs the work on the main thread (at once when already there)
// and continues the coroutine on its own thread after the work returned; what the work throws is
// rethrown there. The calling thread must run a Qt event loop.
class Call final {
public:
    explicit Call(std::function<void()> work) : m_work(std::move(work)) {}
    bool await_ready()
    {
        if (!isCurrent())
            return false;
        m_work();
        return true;
    }
    void await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::function<void()> m_work;
    std::exception_ptr m_error;
};

inline Call call(std::function<void()> work)
{
    return Call(std::move(work));
}

} // namespace wyvra::platform::MainThread
