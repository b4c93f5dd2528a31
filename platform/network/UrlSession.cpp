/*
 * Runs HTTP requests as coroutines on top of one SessionCore that lives on the network thread.
 * Each call fills in the request kind if it is unset, wraps the request in an ExchangeOrder and
 * waits on an Exchange: until it is finished for data, uploads and downloads, or only until the
 * head for bytes(), which passes the exchange on to the stream.
 */
#include "platform/network/UrlSession.h"

#include "platform/network/detail/Exchange.h"
#include "platform/network/detail/NetworkThread.h"
#include "platform/network/detail/SessionCore.h"

#include <QThread>

namespace wyvra::platform {

using detail::Exchange;
using detail::ExchangeKind;
using detail::ExchangeOrder;

UrlSession::UrlSession(UrlSessionConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_core(new detail::SessionCore(m_configuration))
{
    // The result is kept because it decides in the destructor who deletes the core.
    m_coreOnNetworkThread = detail::NetworkThread::whileRunning([this](QThread* thread, QObject*) {
        m_core->moveToThread(thread);
        // When the application ends first, the core goes with the network thread.
        QObject::connect(thread, &QThread::finished, m_core, &QObject::deleteLater);
    });
}

UrlSession::~UrlSession()
{
    const bool running = detail::NetworkThread::whileRunning([this](QThread*, QObject*) {
        m_core->deleteLater();
    });
    // Deleted directly only if the core never moved. Once moved, the thread's finished signal
    // already has it deleted, and a second delete would be a double free.
    if (!running && !m_coreOnNetworkThread)
        delete m_core;
}

UrlSession& UrlSession::shared()
{
    static UrlSession session;
    return session;
}

namespace {

// Sends the exchange and collects the answer's body in memory.
QCoro::Task<UrlDataResult> collect(detail::SessionCore* core, ExchangeOrder order, UrlCancelToken cancel)
{
    // Lives in the coroutine's frame across the wait; the parameters are taken by value for the
    // same reason.
    Exchange exchange(core, std::move(order), std::move(cancel));
    co_await exchange.until(Exchange::Until::Finished);
    // Comes before response(), since taking the body throws if the exchange failed.
    QByteArray body = exchange.takeBody();
    co_return UrlDataResult{std::move(body), exchange.response()};
}

UrlRequest ofKind(UrlRequest request, UrlRequestKind kind)
{
    // A kind set by the caller wins, and with it that kind's limits.
    if (!request.kind)
        request.kind = kind;
    return request;
}

} // namespace

QCoro::Task<UrlDataResult> UrlSession::data(UrlRequest request, UrlCancelToken cancel) const
{
    request = ofKind(std::move(request), UrlRequestKind::Json);
    // Returns the task of collect(), which holds the core pointer and not this session object.
    return collect(m_core, ExchangeOrder{std::move(request), ExchangeKind::Data}, std::move(cancel));
}

QCoro::Task<UrlDataResult> UrlSession::upload(UrlRequest request, QByteArray body, UrlCancelToken cancel) const
{
    request.body = std::move(body);
    return data(std::move(request), std::move(cancel));
}

QCoro::Task<UrlDataResult> UrlSession::uploadFile(UrlRequest request, QString file, UrlCancelToken cancel) const
{
    // Dropped so that the file is the only body in the order.
    request.body.clear();
    ExchangeOrder order{ofKind(std::move(request), UrlRequestKind::Json), ExchangeKind::Data};
    order.uploadFile = std::move(file);
    return collect(m_core, std::move(order), std::move(cancel));
}

QCoro::Task<UrlDownloadResult> UrlSession::download(UrlRequest request, QString destination, UrlCancelToken cancel) const
{
    ExchangeOrder order{ofKind(std::move(request), UrlRequestKind::Download), ExchangeKind::Download};
    // Copied, not moved, because the result below returns the path as well.
    order.downloadFile = destination;
    Exchange exchange(m_core, std::move(order), std::move(cancel));
    co_await exchange.until(Exchange::Until::Finished);
    exchange.takeBody();  // throws the failure, if any
    co_return UrlDownloadResult{std::move(destination), exchange.response()};
}

QCoro::Task<UrlByteStream> UrlSession::bytes(UrlRequest request, UrlCancelToken cancel) const
{
    // On the heap, so that ownership can pass to the stream while the exchange stays at its
    // address.
    auto exchange = std::make_unique<Exchange>(m_core, ExchangeOrder{ofKind(std::move(request), UrlRequestKind::Stream), ExchangeKind::Stream}, std::move(cancel));
    co_await exchange->until(Exchange::Until::Response);
    // Read before the next line moves the pointer away.
    UrlResponse response = exchange->response();
    co_return UrlByteStream(std::move(exchange), std::move(response));
}

} // namespace wyvra::platform
