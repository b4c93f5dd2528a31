#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

namespace wyvra::platform::oauth {

// The loopback end of a browser sign-in (RFC 8252): a one-shot HTTP listener on 127.0.0.1 at a
// port the system picks. The first GET of the callback path that carries "code" or "error" is the
// redirect: the browser gets a short page telling the user to go back, redirected() is emitted
// once and the listener stops taking connections. Anything else the browser asks for (a favicon,
// another path, a callback without an answer) gets an error status and the wait goes on.
class LoopbackRedirectListener final : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirectListener(QString callbackPath = QStringLiteral("/callback"), QObject* parent = nullptr);
    ~LoopbackRedirectListener() override;

    // False when no loopback port could be bound.
    bool listen();
    // http://127.0.0.1:<port><callback path>; empty before listen() succeeded.
    QUrl redirectUri() const;
    // Stops taking connections; no redirect is reported any more.
    void close();

Q_SIGNALS:
    // The redirect's query, form-decoded ("+" is a space).
    void redirected(const QUrlQuery& query);

private:
    void acceptConnections();
    void readRequest(QTcpSocket* socket);
    void answer(QTcpSocket* socket, QByteArrayView status, const QByteArray& html);

    QString m_callbackPath;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_received; // what each connection sent so far
    bool m_done = false;
};

} // namespace wyvra::platform::oauth
