/*
 * Accepts loopback connections, gathers each socket's bytes until one whole request is in, records
 * it and hands it to the handler together with the socket. The static helpers build raw response
 * bytes, so a handler can send a complete answer or write head and chunks itself. close() marks
 * the socket, and the disconnect handler reads that mark to tell the server's closes from the
 * client's.
 */
#include "tests/platform/network/LocalHttpResponder.h"

#include <QHostAddress>

namespace wyvra::testing::network {

namespace {

constexpr auto closedByServer = "closedByServer";

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

LocalHttpResponder::LocalHttpResponder(Handler handler)
    : m_handler(std::move(handler))
{
    // No port is given, so the system picks a free one, which port() reads back.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpResponder::onNewConnection);
}

QUrl LocalHttpResponder::url(const QString& encodedPathAndQuery) const
{
    // The path goes in last: a later arg() would take an escape in it such as %20 for a place
    // marker.
    return QUrl::fromEncoded(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(encodedPathAndQuery).toUtf8());
}

void LocalHttpResponder::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        m_pending.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (!socket->property(closedByServer).toBool())
                ++m_clientDisconnects;
            m_pending.remove(socket);
            // Deferred, because the socket is still emitting the signal being handled.
            socket->deleteLater();
        });
    }
}

void LocalHttpResponder::onReadyRead(QTcpSocket* socket)
{
    Pending& pending = m_pending[socket];
    pending.buffer += socket->readAll();
    // One request is delivered per connection; later bytes are only buffered.
    if (pending.delivered)
        return;
    const qsizetype headEnd = pending.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    ReceivedRequest request;
    const QList<QByteArray> lines = pending.buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("Content-Length").value_or("0").toLongLong();
    // The 4 is the blank-line marker. With headEnd 40 and a length of 5, the request waits until
    // 49 bytes are in; without Content-Length it is complete at once.
    if (pending.buffer.size() - (headEnd + 4) < length)
        return;
    request.body = pending.buffer.mid(headEnd + 4, length);
    pending.delivered = true;
    m_requests.append(request);
    if (m_handler)
        m_handler(request, *socket);
}

QByteArray LocalHttpResponder::head(int status, const platform::HttpHeaders& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const auto& [name, value] : headers.fields())
        out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

QByteArray LocalHttpResponder::chunk(const QByteArray& data)
{
    // The size is in hex, so 26 bytes give "1a". Empty data gives "0" and two line ends, which
    // finishes a chunked body.
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

void LocalHttpResponder::respond(QTcpSocket& socket, int status, const QByteArray& body, const platform::HttpHeaders& headers)
{
    platform::HttpHeaders all = headers;
    all.set("Content-Length", QByteArray::number(body.size()));
    socket.write(head(status, all) + body);
    close(socket);
}

void LocalHttpResponder::close(QTcpSocket& socket)
{
    // Set first, since disconnected can be emitted inside disconnectFromHost when nothing is left
    // to write.
    socket.setProperty(closedByServer, true);
    socket.disconnectFromHost();
}

} // namespace wyvra::testing::network
