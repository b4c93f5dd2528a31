/*
 * Carries one request between the coroutine that awaits it and the network thread. The constructor
 * posts the start of an ExchangeJob; the job fills the shared ExchangeState and ends it with
 * finish(), and wakeLocked posts the resumption back through the waker. Callers first await
 * until() and then take the body, response or data. Cancelling, or destroying an unfinished
 * Exchange, goes the other way as an abort posted to the job. Both sides hold the state by
 * shared_ptr, so either may go first.
 */
#include "platform/network/detail/Exchange.h"

#include "platform/network/Urls.h"
#include "platform/network/detail/ExchangeJob.h"
#include "platform/network/detail/NetworkThread.h"
#include "platform/network/detail/SessionCore.h"

#include <QObject>

namespace wyvra::platform::detail {

bool ExchangeState::reached(ExchangePoint point) const
{
    switch (point) {
    case ExchangePoint::Finished: return finished;
    case ExchangePoint::Response: return finished || response.has_value();
    case ExchangePoint::Data: return finished || !body.isEmpty();
    }
    return true;
}

void ExchangeState::wakeLocked()
{
    // One posted wake-up is enough: further chunks arriving before it runs add nothing, as the
    // coroutine finds them all in `body`.
    if (!waiting || !waker || wakePosted || !reached(waitingFor))
        return;
    wakePosted = true;
    QMetaObject::invokeMethod(waker, [self = shared_from_this()] { self->resumeWaiting(); }, Qt::QueuedConnection);
}

void ExchangeState::resumeWaiting()
{
    std::coroutine_handle<> handle;
    {
        std::lock_guard lock(mutex);
        wakePosted = false;
        // Taken out under the lock but resumed after it: the coroutine will lock the same
        // non-recursive mutex in takeData() or its next await, or may destroy the Exchange.
        handle = std::exchange(waiting, {});
    }
    if (handle)
        handle.resume();
}

void ExchangeState::finish(std::optional<UrlError> failure)
{
    std::lock_guard lock(mutex);
    // The first ending wins, so a late cancel cannot replace a result.
    if (finished)
        return;
    finished = true;
    error = std::move(failure);
    job = nullptr;
    wakeLocked();
}

void ExchangeState::abort()
{
    std::lock_guard lock(mutex);
    if (finished)
        return;
    // Remembered for a job that does not exist yet; ExchangeJob::start() reads it under the same
    // mutex.
    abortRequested = true;
    if (job) {
        QMetaObject::invokeMethod(job, [job = static_cast<ExchangeJob*>(job)] { job->cancel(); }, Qt::QueuedConnection);
    }
}

void ExchangeState::resumeReadingLocked()
{
    if (!readingPaused || finished || !job)
        return;
    readingPaused = false;
    QMetaObject::invokeMethod(job, [job = static_cast<ExchangeJob*>(job)] { job->readOn(); }, Qt::QueuedConnection);
}

namespace {

// Ends the exchange as cancelled if the start never reached the network thread (its session
// went away first, or the thread ended with the application).
struct StartGuard {
    std::shared_ptr<ExchangeState> state;
    bool started = false;
    ~StartGuard()
    {
        // The posted call owns this guard, so dropping the call unrun ends the exchange and the
        // coroutine does not wait forever.
        if (state && !started)
            state->finish(UrlError(UrlError::Cancelled));
    }
};

} // namespace

bool Exchange::Awaiter::await_ready()
{
    std::lock_guard lock(state.mutex);
    return state.reached(until);
}

bool Exchange::Awaiter::await_suspend(std::coroutine_handle<> awaiting)
{
    std::lock_guard lock(state.mutex);
    // Asked again because the network thread may have got there since await_ready(); that wake-up
    // found nobody waiting. Returning false resumes the coroutine at once.
    if (state.reached(until))
        return false;
    state.waiting = awaiting;
    state.waitingFor = until;
    return true;
}

Exchange::Exchange(SessionCore* core, ExchangeOrder order, UrlCancelToken cancel)
    : m_state(std::make_shared<ExchangeState>())
    , m_cancel(std::move(cancel))
{
    const QUrl url = order.request.url;
    // Thrown before the waker or the job exists, so a refused request leaves nothing to undo.
    if (const auto refusal = transportRefusal(url))
        throw UrlError(*refusal, url);
    if (m_cancel.isCancelled())
        throw UrlError(UrlError::Cancelled, url);

    m_waker = new QObject;  // on the awaiting thread: wake-ups are delivered through it
    m_state->waker = m_waker;

    auto guard = std::make_shared<StartGuard>();
    guard->state = m_state;
    const bool running = NetworkThread::whileRunning([&](QThread*, QObject*) {
        QMetaObject::invokeMethod(core, [core, guard, order = std::move(order)]() mutable {
            guard->started = true;
            (new ExchangeJob(*core, guard->state, std::move(order)))->start();
        }, Qt::QueuedConnection);
    });
    if (!running) {
        // Keeps the guard quiet, so the error below is the one recorded, not Cancelled.
        guard->started = true;
        m_state->finish(UrlError(UrlError::Unknown, url, QStringLiteral("no application object: the network thread is not running")));
    }
    // Holds the state weakly, so a long-lived token does not keep a finished body in memory.
    m_cancelSubscription = m_cancel.subscribe([weak = std::weak_ptr<ExchangeState>(m_state)] {
        if (const auto state = weak.lock())
            state->abort();
    });
}

Exchange::~Exchange()
{
    if (m_cancelSubscription)
        m_cancel.unsubscribe(m_cancelSubscription);
    bool finished = false;
    {
        std::lock_guard lock(m_state->mutex);
        // A wake-up already posted now finds no handle and cannot resume a coroutine that may be
        // gone.
        m_state->waker = nullptr;
        m_state->waiting = {};
        finished = m_state->finished;
    }
    if (!finished)
        m_state->abort();
    // Later, not now: this may run inside a wake-up delivered through the waker itself.
    m_waker->deleteLater();
}

QByteArray Exchange::takeBody()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->error)
        throw *m_state->error;
    return std::exchange(m_state->body, {});
}

UrlResponse Exchange::response()
{
    std::lock_guard lock(m_state->mutex);
    // Looked at before the error: a body that broke off after the head still yields its response.
    if (m_state->response)
        return *m_state->response;
    if (m_state->error)
        throw *m_state->error;
    throw UrlError(UrlError::BadServerResponse);
}

std::optional<QByteArray> Exchange::takeData()
{
    std::lock_guard lock(m_state->mutex);
    // Bytes go before the error and the end, so a reader receives what arrived ahead of a failure.
    if (!m_state->body.isEmpty()) {
        QByteArray taken = std::exchange(m_state->body, {});
        m_state->resumeReadingLocked();
        return taken;
    }
    if (m_state->error)
        throw *m_state->error;
    if (m_state->finished)
        return std::nullopt;
    // Empty but present means nothing has arrived yet; nullopt means the end.
    return QByteArray();
}

} // namespace wyvra::platform::detail
