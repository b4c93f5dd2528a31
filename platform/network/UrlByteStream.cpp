/*
 * Hands out a response body chunk by chunk from the exchange it owns. A default-made or moved-from
 * stream has no exchange, so next() ends at once and cancel() does nothing.
 */
#include "platform/network/UrlByteStream.h"

#include "platform/network/detail/Exchange.h"

namespace wyvra::platform {

// Defaulted here, where Exchange is a complete type, as the unique_ptr needs to delete it.
UrlByteStream::UrlByteStream() = default;
UrlByteStream::UrlByteStream(UrlByteStream&& other) noexcept = default;
UrlByteStream& UrlByteStream::operator=(UrlByteStream&& other) noexcept = default;
UrlByteStream::~UrlByteStream() = default;

UrlByteStream::UrlByteStream(std::unique_ptr<detail::Exchange> exchange, UrlResponse response)
    : m_exchange(std::move(exchange))
    , m_response(std::move(response))
{
}

QCoro::Task<std::optional<QByteArray>> UrlByteStream::next()
{
    detail::Exchange* exchange = m_exchange.get();
    if (!exchange)
        co_return std::nullopt;
    for (;;) {
        co_await exchange->until(detail::Exchange::Until::Data);
        std::optional<QByteArray> data = exchange->takeData();
        // An empty chunk means a wake-up without bytes, so wait again; nullopt is the end.
        if (!data || !data->isEmpty())
            co_return data;
    }
}

void UrlByteStream::cancel()
{
    if (m_exchange)
        m_exchange->abort();
}

} // namespace wyvra::platform
