#include "platform/oauth/LoopbackRedirectListener.h"

#include <QHostAddress>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace wyvra::platform::oauth {

namespace {

// A request head larger than this is not a browser's redirect.
constexpr qsizetype maxRequestHead = 16 * 1024;

const QByteArray handBackPage = QByteArrayLiteral(
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Wyvra</title></head>"
    "<body style=\"font-family: sans-serif; text-align: center; margin-top: 4em\">"
    "<p>You can close this tab and return to Wyvra.</p></body></html>");

const QByteArray notFoundPage = QByteArrayLiteral(
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Not found</title></head><body></body></html>");

// The query of a request target, decoded as an HTML form would be: "+" is a space.
QUrlQuery formQuery(const QUrl& target)
{
    QString query = target.query(QUrl::FullyEncoded);
    query.replace(u'+', u"%20"_s);
    return QUrlQuery(query);
}

} // namespace

LoopbackRedirectListener::LoopbackRedirectListener(QString callbackPath, QObject* parent)
    : QObject(parent)
    , m_callbackPath(std::move(callbackPath))
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirectListener::acceptConnections);
}

LoopbackRedirectListener::~LoopbackRedirectListener()
{
    // Connections still open would report their end into a half-destroyed listener.
    const auto sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool LoopbackRedirectListener::listen()
{
    return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackRedirectListener::redirectUri() const
{
    if (m_server.serverPort() == 0)
        return {};
    QUrl uri;
    uri.setScheme(u"http"_s);
    uri.setHost(u"127.0.0.1"_s);
    uri.setPort(m_server.serverPort());
    uri.setPath(m_callbackPath);
    return uri;
}

void LoopbackRedirectListener::close()
{
    m_done = true;
    m_server.close();
}

void LoopbackRedirectListener::acceptConnections()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Whatever is still open goes with the listener.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_received.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackRedirectListener::readRequest(QTcpSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->readAll(); // already answered; the connection is closing
        return;
    }
    QByteArray& received = m_received[socket];
    received += socket->readAll();
    if (!received.contains("\r\n\r\n")) {
        if (received.size() > maxRequestHead)
            answer(socket, "431 Request Header Fields Too Large", notFoundPage);
        return; // otherwise the rest of the head is still on its way
    }

    const QByteArray requestLine = received.left(received.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    const bool isGet = parts.size() == 3 && parts[0] == "GET";
    const QUrl target = isGet ? QUrl::fromEncoded(parts[1]) : QUrl();
    const QUrlQuery query = formQuery(target);
    const bool isRedirect = !m_done && target.isValid() && target.path() == m_callbackPath
        && (query.hasQueryItem(u"code"_s) || query.hasQueryItem(u"error"_s));
    if (!isRedirect) {
        answer(socket, "404 Not Found", notFoundPage);
        return;
    }

    answer(socket, "200 OK", handBackPage);
    close();
    Q_EMIT redirected(query);
}

void LoopbackRedirectListener::answer(QTcpSocket* socket, QByteArrayView status, const QByteArray& html)
{
    m_received.remove(socket);
    QByteArray response = "HTTP/1.1 " + status.toByteArray() + "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " + QByteArray::number(html.size()) + "\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n\r\n" + html;
    socket->write(response);
    // Sends what was written, then closes; the disconnected handler deletes the socket.
    socket->disconnectFromHost();
}

} // namespace wyvra::platform::oauth
