#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace wyvra::testing {

class FakeHttpConnection;

// A scriptable HTTP/1.1 server on 127.0.0.1 (random port) for tests of anything that talks HTTP:
// our backend, an identity provider, an outside AI provider. Any path, any Host header.
//
//   FakeBackend backend;
//   backend.on("GET", "/api/v1/usage").reply(200, R"({"used":3})");
//   backend.on("POST", "/api/v1/x").reply(500, "{}").times(1);   // first POST fails...
//   backend.on("POST", "/api/v1/x").reply(201, "{}");             // ...the next ones succeed
//   client.get(backend.url("/api/v1/usage"));
//   ASSERT_TRUE(backend.waitForRequests(1));
//   EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer t");
//
// Routes are tried in the order they were added; the first one that matches and still has uses
// left answers. Routes marked fallback() are tried after all others, so a fixture can set
// defaults that a test's own routes override. A request no route takes gets 404 with a JSON body
// and is recorded all the same (see unmatchedRequests()).
//
// The server runs on the thread that made it (the test's main thread), so a test must keep the
// event loop running while it waits: waitForRequests(), waitUntil() (EventLoopWait.h) or
// QSignalSpy::wait, never a blocking wait such as QProcess::waitForFinished.
class FakeBackend final : public QObject {
    Q_OBJECT
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct MultipartPart {
        Headers headers;
        QByteArray name;        // from Content-Disposition
        QByteArray fileName;    // from Content-Disposition, empty when none
        QByteArray contentType;
        QByteArray body;
        QByteArray header(QByteArrayView name) const;
    };

    struct Request {
        QByteArray method;
        QString path;           // as sent, percent-encoded, without the query
        QString query;          // as sent, without '?'
        QByteArray version;     // "HTTP/1.1"
        Headers headers;        // in the order received
        QByteArray body;        // de-chunked
        QDateTime receivedAt;   // UTC, when the whole request had arrived
        qint64 elapsedMs = 0;   // since the backend started
        int connection = 0;     // 1, 2, ... per accepted TCP connection
        int indexOnConnection = 0; // 0 for the first request of its connection
        bool matched = false;   // false: answered with the 404 of unmatched requests

        QByteArray header(QByteArrayView name) const; // case-insensitive; empty when absent
        bool hasHeader(QByteArrayView name) const;
        QString queryItem(const QString& name) const; // decoded
        QUrlQuery urlQuery() const;
        QJsonDocument json() const;                   // null when the body is not JSON
        QList<MultipartPart> multipart() const;       // parts of a multipart body
    };

    class LiveStream;

    // A complete answer. Handlers return one; the Route setters below fill the route's own.
    struct Response {
        enum class Drop {
            none,
            beforeAnswer, // close once the request is read, without a byte of answer
            midBody,      // head and dropAfterBodyBytes of the body, then close (see dropConnection)
        };

        int status = 200;
        Headers headers;                // Content-Type, when missing: application/json for a JSON
                                        // body, application/octet-stream for any other
        QByteArray body;
        std::chrono::milliseconds delay{0}; // before the first byte of the answer
        QList<QByteArray> chunks;       // non-empty: the body, sent with chunked transfer encoding
        qsizetype bytesPerTick = 0;     // > 0: the body dribbles out this many bytes per interval
        std::chrono::milliseconds interval{0}; // between chunks or dribbled pieces
        Drop drop = Drop::none;
        qsizetype dropAfterBodyBytes = 0;
        bool closeConnection = false;   // answer with "Connection: close" and close
        QByteArray raw;                 // non-empty: these bytes go out as they are, then close
        std::shared_ptr<LiveStream> live; // set: the body is written later by the test

        QByteArray header(QByteArrayView name) const;
    };

    using Handler = std::function<Response(const Request&)>;

    // A streamed answer the test writes while the client waits. The head (status, headers,
    // chunked encoding) goes out when a request arrives; write() before that is kept until then.
    // One client at a time: a later matching request takes the stream over. drop() gives the
    // client a moment to read what was written, then cuts the answer as dropConnection() does.
    class LiveStream final {
    public:
        void write(const QByteArray& chunk);
        void writeEvent(const QByteArray& event); // one server-sent event, "\n\n" added when missing
        void finish();                             // the last chunk: the answer is complete
        void drop();                               // close the connection mid-answer

        bool isOpen() const;        // a client is attached and the answer not finished
        bool clientClosed() const;  // the client went away before finish() or drop()
        bool waitForClient(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    private:
        friend class FakeHttpConnection;
        void attach(FakeHttpConnection* connection);
        enum class End { open, finished, dropped };
        QPointer<FakeHttpConnection> m_connection;
        QList<QByteArray> m_pending; // written before a client came
        bool m_attached = false;
        End m_end = End::open;
    };

    class Route final {
    public:
        Route& reply(int status, QByteArray body = {});
        Route& status(int status);
        Route& header(QByteArray name, QByteArray value);
        Route& delay(int ms);
        Route& times(int uses);               // default: every matching request
        // A lost connection: QNetworkAccessManager reports RemoteHostClosedError (our -1005).
        // The head (the route's status) goes out with a Content-Length the body never reaches,
        // and the close travels with the last bytes, so the client neither takes the cut body
        // for a whole one nor sends the request again by itself: each attempt of the code under
        // test is one recorded request.
        Route& dropConnection();
        Route& dropAfterBody(qsizetype bytes); // the same after this much body (chunks, sse and
                                               // dribble included, at their pace)
        // Closes before a byte of answer. QNetworkAccessManager may then quietly send the request
        // again on a new connection, whatever the method, before it reports the error.
        Route& closeWithoutAnswer();
        Route& chunks(QList<QByteArray> chunks, int intervalMs = 0);
        Route& sse(const QList<QByteArray>& events, int intervalMs = 0);
        Route& dribble(QByteArray body, qsizetype bytesPerTick, int msPerTick);
        Route& closeConnection();
        Route& raw(QByteArray bytes);         // e.g. a broken status line
        Route& handle(Handler handler);       // its Response is the whole answer
        Route& when(std::function<bool(const Request&)> condition);
        Route& fallback();
        LiveStream& live(QByteArray contentType = "text/event-stream");

        int hits() const { return m_hits; }
        bool exhausted() const { return m_uses >= 0 && m_hits >= m_uses; }

    private:
        friend class FakeBackend;
        bool matches(const Request& request) const;

        QByteArray m_method; // empty or "*": any
        QString m_path;
        std::optional<QRegularExpression> m_pattern;
        std::function<bool(const Request&)> m_condition;
        Response m_response;
        Handler m_handler;
        int m_uses = -1;
        int m_hits = 0;
        bool m_fallback = false;
    };

    explicit FakeBackend(quint16 port = 0, QObject* parent = nullptr);
    ~FakeBackend() override;

    // Exact path (matched against the path as sent or decoded; with a '?' also the query), or
    // a regular expression over the path as sent. Method "*" takes any method.
    Route& on(QByteArray method, QAnyStringView path);
    Route& on(QByteArray method, QRegularExpression pattern);
    void clearRoutes();

    // A server that went away: the port refuses connections and the open ones are closed, until
    // listenAgain() takes the same port again (false when it cannot).
    void stopListening();
    bool listenAgain();

    quint16 port() const;
    QUrl baseUrl() const;                // http://127.0.0.1:<port>
    QUrl url(QAnyStringView pathAndQuery) const;

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(QByteArrayView method, QAnyStringView path) const;
    QList<Request> unmatchedRequests() const;
    Request lastRequest() const;         // an empty Request when none came
    qsizetype requestCount() const { return m_requests.size(); }
    void clearRequests();
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    int connectionCount() const { return m_connectionCount; } // accepted so far
    int openConnectionCount() const;

    // Requests for which `which` is true wait unanswered, not yet matched against the routes nor
    // recorded, until releaseHeld(): their answers are made then, from the state of that moment
    // (an upload held while another is answered, as two clients racing meet a real server).
    void hold(std::function<bool(const Request&)> which);
    qsizetype heldCount() const;
    // Answers every held request in the order they came, and holds nothing further.
    void releaseHeld();

Q_SIGNALS:
    void requestReceived();

private:
    friend class FakeHttpConnection;
    Response answer(Request& request);
    void acceptConnections();

    QTcpServer m_server;
    std::deque<Route> m_routes;
    QList<Request> m_requests;
    QList<QPointer<FakeHttpConnection>> m_connections;
    std::function<bool(const Request&)> m_holding;
    QList<QPointer<FakeHttpConnection>> m_held;
    QElapsedTimer m_clock;
    int m_connectionCount = 0;
    quint16 m_port = 0;
};

} // namespace wyvra::testing
