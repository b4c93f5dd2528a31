#pragma once

#include <QPointer>

#include <coroutine>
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

} // namespace MainThread
} // namespace wyvra::platform
