#pragma once

#include "platform/network/UrlResponse.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace wyvra::platform {

namespace detail {
class Exchange;
}

// The body of an answer, handed out as it arrives (see UrlSession::bytes). Destroying the stream
// before its end aborts the request. Use it on the thread that made it, one next() at a time,
// and keep it in place while a next() is pending. Bytes that arrive faster than next() takes them
// wait in memory up to a small window; beyond it the transfer waits for the reader.
class UrlByteStream final {
public:
    UrlByteStream();  // an empty stream, at its end
    UrlByteStream(UrlByteStream&& other) noexcept;
    UrlByteStream& operator=(UrlByteStream&& other) noexcept;
    ~UrlByteStream();

    const UrlResponse& response() const { return m_response; }

    // The bytes that arrived since the last call (never empty), nothing at the end of the body.
    // Throws UrlError when the transfer fails, after every byte that arrived before was handed out.
    QCoro::Task<std::optional<QByteArray>> next();

    // Stops the transfer; the pending and later next() throw UrlError::Cancelled.
    void cancel();

private:
    friend class UrlSession;
    UrlByteStream(std::unique_ptr<detail::Exchange> exchange, UrlResponse response);

    std::unique_ptr<detail::Exchange> m_exchange;
    UrlResponse m_response;
};

} // namespace wyvra::platform
