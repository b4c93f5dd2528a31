/*
 * Runs a small HTTP/1.1 server on raw POSIX sockets, with one thread that takes one connection at
 * a time. run() accepts a connection and serve() reads the request head, answers it and streams a
 * generated body, handing over to serveSlowly() when a pace is set. Each wait is short or times
 * out, so the thread keeps looking at m_stopping and the destructor can join it. The counters and
 * the stop flag are atomic; the prefix, unit and pace are plain members read by the thread, so set
 * them before the first request is made.
 */
#include "tests/support/EndlessHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace wyvra::testing {

namespace {

constexpr qint64 blockBytes = 64 * 1024;

// A client that stops reading without closing does not hold the server: sends time out and the
// loop looks at `stopping` between them.
bool sendAll(int connection, const char* data, qint64 size, const std::atomic<bool>& stopping)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would end the test process.
        const ssize_t written = ::send(connection, data, size_t(size), MSG_NOSIGNAL);
        // EAGAIN is what a send reports when SO_SNDTIMEO runs out, so a full buffer means another
        // try until the server stops.
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && !stopping)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

EndlessHttpServer::EndlessHttpServer(Body body, QByteArray contentType, qint64 stopAfter)
    : m_body(body)
    , m_contentType(std::move(contentType))
    , m_stopAfter(stopAfter)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, and getsockname() reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on the loopback");
    m_port = ntohs(address.sin_port);
    // Started last, since run() uses the listener straight away.
    m_thread = std::thread([this] { run(); });
}

EndlessHttpServer::~EndlessHttpServer()
{
    m_stopping = true;
    // Joined before the listener is closed, because run() still polls that descriptor.
    m_thread.join();
    ::close(m_listener);
}

QUrl EndlessHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void EndlessHttpServer::run()
{
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        timeval timeout{0, 100'000};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        serve(connection);
        ::close(connection);
    }
}

void EndlessHttpServer::serve(int connection)
{
    // The request's head, however long; its body (if any) is never read.
    QByteArray head;
    while (!head.contains("\r\n\r\n")) {
        pollfd waiting{connection, POLLIN, 0};
        if (m_stopping || ::poll(&waiting, 1, 50) < 0)
            return;
        // A poll that timed out leaves revents at 0; going round again checks m_stopping.
        if (!(waiting.revents & POLLIN))
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        head.append(buffer, got);
    }
    ++m_requests;

    QByteArray answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: " + m_contentType + "\r\n";
    if (m_body == Body::chunked)
        answer += "Transfer-Encoding: chunked\r\n";
    else if (m_body == Body::announced)
        answer += "Content-Length: " + QByteArray::number(m_stopAfter) + "\r\n";
    answer += "\r\n";
    if (!sendAll(connection, answer.constData(), answer.size(), m_stopping))
        return;

    QByteArray block(blockBytes, 'x');
    if (!m_unit.isEmpty()) {
        // One repeat too many, then cut: a 10-byte unit is repeated 6554 times to 65540 bytes, cut
        // to 65536, and the chop of 6 leaves 65530.
        block = m_unit.repeated(blockBytes / m_unit.size() + 1).left(blockBytes);
        // Whole units only, so every block is a run of complete ones.
        block.chop(blockBytes % m_unit.size());
    }
    block.replace(0, m_prefix.size(), m_prefix);
    if (m_perByte.count() > 0) {
        serveSlowly(connection, block);
        return;
    }
    // The chunk size is written in hexadecimal, as chunked encoding wants: a full block of 65536
    // bytes gives 10000.
    const QByteArray chunkHead = QByteArray::number(block.size(), 16) + "\r\n";
    qint64 sent = 0;
    // The limit is looked at between whole blocks, so with plain 64 KiB blocks a limit of 100000
    // lets two through, 131072 bytes.
    while (!m_stopping && sent < m_stopAfter) {
        if (m_body == Body::chunked && !sendAll(connection, chunkHead.constData(), chunkHead.size(), m_stopping))
            return;
        if (!sendAll(connection, block.constData(), block.size(), m_stopping))
            return;
        if (m_body == Body::chunked && !sendAll(connection, "\r\n", 2, m_stopping))
            return;
        sent += block.size();
        m_sent += block.size();
        if (sent == block.size())
            block.replace(0, m_prefix.size(), QByteArray(m_prefix.size(), 'x'));  // only the first block
    }
    if (m_body == Body::chunked)
        sendAll(connection, "0\r\n\r\n", 5, m_stopping);
}

void EndlessHttpServer::serveSlowly(int connection, const QByteArray& block)
{
    qint64 sent = 0;
    while (!m_stopping && sent < m_stopAfter) {
        const char byte = block.at(qsizetype(sent % block.size()));
        if (m_body == Body::chunked) {
            // Each byte travels as a complete chunk of size 1, so the client can decode it on
            // arrival; m_sent counts the one body byte, not the six on the wire.
            const char piece[] = {'1', '\r', '\n', byte, '\r', '\n'};
            if (!sendAll(connection, piece, sizeof piece, m_stopping))
                return;
        } else if (!sendAll(connection, &byte, 1, m_stopping)) {
            return;
        }
        ++sent;
        ++m_sent;
        std::this_thread::sleep_for(m_perByte);
    }
}

} // namespace wyvra::testing
