#pragma once

#include "platform/network/HttpHeaders.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace wyvra::testing::network {

struct ReceivedRequest {
    QByteArray method;
    QByteArray target;  // as on the request line: encoded path and query
    platform::HttpHeaders headers;
    QByteArray body;
};

// A tiny HTTP/1.1 server on 127.0.0.1 for the network layer's tests. Each request goes to the
// handler with its socket; the handler answers, dribbles, drops or keeps silent as the test needs.
class LocalHttpResponder final : public QObject {
public:
    using Handler = std::function<void(const ReceivedRequest& request, QTcpSocket& socket)>;

    explicit LocalHttpResponder(Handler handler = {});

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QUrl url(const QString& encodedPathAndQuery = QStringLiteral("/")) const;
    quint16 port() const { return m_server.serverPort(); }

    const QList<ReceivedRequest>& requests() const { return m_requests; }
    int connections() const { return m_connections; }
    // Connections the client closed (or aborted) before the server did.
    int clientDisconnects() const { return m_clientDisconnects; }

    // A whole answer with Content-Length, then the connection closes.
    static void respond(QTcpSocket& socket, int status, const QByteArray& body = {},
                        const platform::HttpHeaders& headers = {});
    // Status line and header fields, nothing else ("Connection: close" added).
    static QByteArray head(int status, const platform::HttpHeaders& headers);
    static QByteArray chunk(const QByteArray& data);  // one chunk of a chunked body
    static void close(QTcpSocket& socket);

private:
    struct Pending {
        QByteArray buffer;
        bool delivered = false;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    Handler m_handler;
    QHash<QTcpSocket*, Pending> m_pending;
    QList<ReceivedRequest> m_requests;
    int m_connections = 0;
    int m_clientDisconnects = 0;
    QTcpServer m_server;  // last: its sockets go first, while the members they report to still exist
};

} // namespace wyvra::testing::network
