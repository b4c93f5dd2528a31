#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>

namespace wyvra::testing {

// An HTTP server on 127.0.0.1 whose answers never end: after the head it writes its body as
// fast as the connection takes it, on a thread of its own, until the client goes away. A read
// without a limit would go on for ever, so each answer stops at `stopAfter` bytes, which makes a
// missing limit fail a test's check instead of hanging it.
class EndlessHttpServer final {
public:
    enum class Body {
        chunked,      // Transfer-Encoding: chunked
        untilClosed,  // neither length nor chunks: the body ends when the connection does
        announced,    // a Content-Length as large as the answer would be
    };

    explicit EndlessHttpServer(Body body = Body::chunked, QByteArray contentType = "application/octet-stream",
                               qint64 stopAfter = qint64(256) * 1024 * 1024);
    ~EndlessHttpServer();
    EndlessHttpServer(const EndlessHttpServer&) = delete;
    EndlessHttpServer& operator=(const EndlessHttpServer&) = delete;

    QUrl url(const QString& path = QStringLiteral("/")) const;
    quint16 port() const { return m_port; }
    // Body bytes written into all connections so far.
    qint64 bytesSent() const { return m_sent.load(); }
    int requests() const { return m_requests.load(); }
    // The first body bytes every answer starts with (a picture's signature, say).
    void setPrefix(QByteArray prefix) { m_prefix = std::move(prefix); }
    // The body repeats this unit (server-sent events, say) instead of one endless line of 'x'.
    void setUnit(QByteArray unit) { m_unit = std::move(unit); }
    // A slow peer: one body byte at a time, this far apart, however fast the client reads.
    void setSlow(std::chrono::milliseconds perByte) { m_perByte = perByte; }

private:
    void run();
    void serve(int connection);
    void serveSlowly(int connection, const QByteArray& block);

    Body m_body;
    QByteArray m_contentType;
    QByteArray m_prefix;
    QByteArray m_unit;
    std::chrono::milliseconds m_perByte{0};
    qint64 m_stopAfter;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace wyvra::testing
