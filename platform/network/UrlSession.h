#pragma once

#include "platform/network/UrlByteStream.h"
#include "platform/network/UrlCancelToken.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"
#include "platform/network/UrlSessionConfiguration.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace wyvra::platform {

namespace detail {
class SessionCore;
}

struct UrlDataResult {
    QByteArray body;
    UrlResponse response;
};

struct UrlDownloadResult {
    QString file;  // the destination, holding the whole body
    UrlResponse response;
};

// Sends HTTP requests with one configuration. Every exchange runs on the process's network
// thread, so a session may be used from any thread at the same time. A task is awaited on the
// thread that called it, which must run a Qt event loop (the main thread, a QThread's exec(), or
// QCoro::waitFor); the task resumes there.
//
// Only https goes out, and http to loopback hosts; anything else throws before a connection is
// made. A task that gets no HTTP answer throws UrlError; any HTTP status is a response.
// Cancelling the token, or destroying the session or a byte stream, throws UrlError::Cancelled
// from the pending task and aborts its request.
//
// Repeats: the session itself never repeats a request. Qt's HTTP/1.1 stack does, for any method,
// when the connection closes before the answer's head is complete (it cannot tell that from a
// keep-alive connection the server closed at that moment); once the head has arrived, a lost
// connection ends the task with NetworkConnectionLost and nothing is sent again.
class UrlSession final {
public:
    explicit UrlSession(UrlSessionConfiguration configuration = UrlSessionConfiguration::defaultConfiguration());
    ~UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

    const UrlSessionConfiguration& configuration() const { return m_configuration; }

    // The process's session with the default configuration.
    static UrlSession& shared();

    // Sends request.body (if any) and collects the answer's body.
    QCoro::Task<UrlDataResult> data(UrlRequest request, UrlCancelToken cancel = {}) const;
    // Sends `body` in place of request.body.
    QCoro::Task<UrlDataResult> upload(UrlRequest request, QByteArray body, UrlCancelToken cancel = {}) const;
    // Sends the file's bytes, read as they go out.
    QCoro::Task<UrlDataResult> uploadFile(UrlRequest request, QString file, UrlCancelToken cancel = {}) const;
    // Writes the answer's body (of any status) to `destination` as it arrives, replacing it
    // atomically at the end; a failed download leaves the destination untouched.
    QCoro::Task<UrlDownloadResult> download(UrlRequest request, QString destination, UrlCancelToken cancel = {}) const;
    // Resolves when the answer's head has arrived; the body follows through the stream.
    QCoro::Task<UrlByteStream> bytes(UrlRequest request, UrlCancelToken cancel = {}) const;

private:
    const UrlSessionConfiguration m_configuration;
    detail::SessionCore* m_core = nullptr;
    bool m_coreOnNetworkThread = false;
};

} // namespace wyvra::platform
