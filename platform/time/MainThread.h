#pragma once

#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>

class QObject;

namespace wyvra::platform {

// The Qt main thread: where view state changes and where observers of notifications run.
namespace MainThread {

bool isCurrent();

// Runs the work later on the main thread's event loop, from any thread (also from the main
// thread itself: it never runs inline). Work posted before the application exists is dropped.
void post(std::function<void()> work);

// The same, dropped when the context (a main-thread object) is gone by the time it would run.
void post(QObject* context, std::function<void()> work);

// Moves an object made on another thread to the main thread, as a process-wide object made on
// first use must live there; made on the main thread or before the application exists, it stays.
void adopt(QObject* object);

// co_await MainThread::resume(); continues the coroutine on the main thread (at once when
// it is already there).
class Resume final {
public:
    bool await_ready() const noexcept { return isCurrent(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        post([awaiting] { awaiting.resume(); });
    }
    void await_resume() const noexcept {}
};

inline Resume resume() { return {}; }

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

inline Call call(std::function<void()> work) { return Call(std::move(work)); }

} // namespace MainThread
} // namespace wyvra::platform
