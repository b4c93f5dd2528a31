#pragma once

#include "platform/network/UrlCancelToken.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"

#include <QByteArray>
#include <QString>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

namespace wyvra::platform::detail {

class SessionCore;

// How far an exchange has come, as its awaiting side waits for it.
enum class ExchangePoint {
    Finished,
    Response,  // the head arrived (or the exchange finished without one)
    Data,      // body bytes are waiting to be taken (or the exchange finished)
};

enum class ExchangeKind {
    Data,      // the body collects in memory
    Download,  // the body goes to a file
    Stream,    // the body is handed out as it arrives
};

// What one exchange does: its request, and where the body comes from and goes.
struct ExchangeOrder {
    UrlRequest request;  // its kind is always set
    ExchangeKind kind = ExchangeKind::Data;
    std::optional<QString> uploadFile;  // body read from this file instead of request.body
    QString downloadFile;
};

// What one exchange shares between the thread that awaits it and the network thread.
// Every member is guarded by `mutex`.
struct ExchangeState : std::enable_shared_from_this<ExchangeState> {
    std::mutex mutex;

    // The awaiting side: an object on the awaiting thread that carries wake-ups there, and the
    // coroutine suspended on this exchange. The waker is null once that side has gone.
    QObject* waker = nullptr;
    std::coroutine_handle<> waiting;
    ExchangePoint waitingFor = ExchangePoint::Finished;
    bool wakePosted = false;

    // The network side: the job while it lives; an abort asked for before the job started.
    QObject* job = nullptr;
    bool abortRequested = false;

    std::optional<UrlResponse> response;
    QByteArray body;  // Data: the whole body; Stream: what arrived and was not taken yet
    // Stream: the job stopped reading until the reader takes what waits in `body`.
    bool readingPaused = false;
    bool finished = false;
    std::optional<UrlError> error;

    bool reached(ExchangePoint point) const;
    // Network side, with `mutex` held: resumes the waiting coroutine on its own thread once the
    // exchange reached the point it waits for.
    void wakeLocked();
    // Any thread: ends the exchange with `failure` (or success) unless it already ended.
    void finish(std::optional<UrlError> failure);
    // Any thread: asks the job to stop; it then ends as cancelled.
    void abort();
    // Awaiting side, with `mutex` held, after taking from `body`: lets a paused job read on.
    void resumeReadingLocked();

private:
    void resumeWaiting();
};

// The awaiting side of one exchange; made and destroyed on the awaiting thread. Destroying it
// before the exchange ended aborts the request.
class Exchange final {
public:
    // Starts the request on the network thread; throws UrlError when it may not be sent.
    Exchange(SessionCore* core, ExchangeOrder order, UrlCancelToken cancel);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    using Until = ExchangePoint;

    struct Awaiter {
        ExchangeState& state;
        ExchangePoint until;
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> awaiting);
        void await_resume() {}
    };
    // Suspends until the exchange reached the point (one coroutine at a time).
    Awaiter until(Until point) { return Awaiter{*m_state, point}; }

    // After until(Finished): the body, or the failure thrown.
    QByteArray takeBody();
    // After until(Response): the response, or the failure thrown when the exchange ended without one.
    UrlResponse response();
    // After until(Data): what arrived since the last call; nothing at the end; the failure thrown
    // once every byte that arrived before it was taken.
    std::optional<QByteArray> takeData();
    void abort() { m_state->abort(); }

private:
    std::shared_ptr<ExchangeState> m_state;
    QObject* m_waker = nullptr;
    UrlCancelToken m_cancel;
    int m_cancelSubscription = 0;
};

} // namespace wyvra::platform::detail
