#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

class QThread;

namespace wyvra::platform {

// A named queue that runs work one item at a time, in the order it was queued, on a thread of
// its own ("com.orvane.wyvra.aimemory"). A service whose data lives on a queue touches it only
// from work on that queue, so the data needs no lock.
//
// Work is a plain function: the queue's thread runs no Qt event loop, so timers or queued
// signals aimed at objects living there are not delivered.
class SerialQueue final {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue(); // runs what is already queued, then stops the thread
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    bool isCurrent() const; // called from work on this queue

    // Queues the work and returns at once.
    void async(std::function<void()> work);

    // Runs the work on the queue and waits for its value (or rethrows what it threw). Called from
    // work on this same queue it runs inline instead of waiting for itself.
    template<class Work>
    std::invoke_result_t<Work&> sync(Work&& work);

    // Runs the work on the queue; the awaiting coroutine continues on the thread it came from,
    // which must run a Qt event loop (the main thread does). Awaited from work on this queue,
    // the work runs inline.
    template<class Work>
    QCoro::Task<std::invoke_result_t<Work&>> run(Work work);

private:
    template<class Result>
    class Outcome;
    template<class Result>
    class Hop;

    void runAndWait(const std::function<void()>& work);
    void loop();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_pending;
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};

// A piece of work's value, or what it threw, carried from the queue's thread to the caller.
template<class Result>
class SerialQueue::Outcome final {
public:
    template<class Work>
    void capture(Work& work)
    {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                m_value.emplace(work());
        } catch (...) {
            m_error = std::current_exception();
        }
    }

    Result take()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_value);
    }

private:
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> m_value{};
    std::exception_ptr m_error;
};

// The awaiter behind run(): the work goes to the queue, and its end is posted back to an object
// that lives on the awaiting thread.
template<class Result>
class SerialQueue::Hop final {
public:
    Hop(SerialQueue& queue, std::function<Result()> work)
        : m_queue(queue)
        , m_work(std::move(work))
    {
    }

    bool await_ready()
    {
        if (!m_queue.isCurrent())
            return false;
        m_outcome.capture(m_work);
        return true;
    }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_home = std::make_unique<QObject>();
        m_queue.async([this, awaiting, home = m_home.get()] {
            m_outcome.capture(m_work);
            QMetaObject::invokeMethod(home, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        });
    }

    Result await_resume() { return m_outcome.take(); }

private:
    SerialQueue& m_queue;
    std::function<Result()> m_work;
    std::unique_ptr<QObject> m_home;
    Outcome<Result> m_outcome;
};

template<class Work>
std::invoke_result_t<Work&> SerialQueue::sync(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    if (isCurrent())
        return work();
    Outcome<Result> outcome;
    runAndWait([&] { outcome.capture(work); });
    return outcome.take();
}

template<class Work>
QCoro::Task<std::invoke_result_t<Work&>> SerialQueue::run(Work work)
{
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>)
        co_await Hop<Result>(*this, std::move(work));
    else
        co_return co_await Hop<Result>(*this, std::move(work));
}

} // namespace wyvra::platform
