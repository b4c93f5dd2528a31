/*
 * Matches HTTP requests to scripted routes and produces the Response for each; reading and writing
 * the sockets is left to FakeHttpConnection. answer() is where the two meet: it picks a route,
 * records the request and returns the route's stored Response or what its handler makes. Requests
 * kept back by hold() reach that point only after releaseHeld(). A LiveStream is shared between
 * the test, which writes to it, and the connection attached to it. Nothing here is locked, so
 * tests and server must share one thread and wait through the event loop.
 */
#include "tests/support/FakeBackend.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeHttpConnection.h"

#include <QJsonObject>
#include <QTcpSocket>

namespace wyvra::testing {

namespace {

// The first header of that name wins when it is repeated. An absent header and one with an empty
// value both give an empty result; Request::hasHeader() tells them apart.
QByteArray findHeader(const FakeBackend::Headers& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// name="value" or name=value out of a header such as Content-Type or Content-Disposition.
QByteArray headerParameter(const QByteArray& header, QByteArrayView parameter)
{
    const QList<QByteArray> fields = header.split(';');
    // Starts at 1 because field 0 is the main value: in form-data; name="a" the first field is
    // form-data and the second yields a.
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArray field = fields[i].trimmed();
        const qsizetype equals = field.indexOf('=');
        if (equals < 0 || field.left(equals).trimmed().compare(parameter, Qt::CaseInsensitive) != 0)
            continue;
        // Everything after the first equals sign belongs to the value, so a boundary that contains
        // one itself stays whole.
        QByteArray value = field.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

FakeBackend::MultipartPart parsePart(const QByteArray& raw)
{
    FakeBackend::MultipartPart part;
    // A part without a blank line is taken as headers only, with an empty body.
    const qsizetype split = raw.indexOf("\r\n\r\n");
    const QByteArray head = split < 0 ? raw : raw.left(split);
    part.body = split < 0 ? QByteArray() : raw.mid(split + 4);
    // Split at the line feed alone; trimming the value removes the carriage return left at its
    // end.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            part.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray disposition = part.header("Content-Disposition");
    part.name = headerParameter(disposition, "name");
    part.fileName = headerParameter(disposition, "filename");
    part.contentType = part.header("Content-Type");
    return part;
}

} // namespace

// --- Request and Response ---

QByteArray FakeBackend::MultipartPart::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

QByteArray FakeBackend::Request::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

bool FakeBackend::Request::hasHeader(QByteArrayView name) const
{
    return std::any_of(headers.cbegin(), headers.cend(), [&](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QString FakeBackend::Request::queryItem(const QString& name) const
{
    // A plus sign stays a plus, since QUrlQuery does not read it as a space.
    return urlQuery().queryItemValue(name, QUrl::FullyDecoded);
}

QUrlQuery FakeBackend::Request::urlQuery() const
{
    return QUrlQuery(query);
}

QJsonDocument FakeBackend::Request::json() const
{
    return QJsonDocument::fromJson(body);
}

// Walks from delimiter to delimiter. With boundary B and the body --B, CRLF, a part, CRLF, --B--,
// the first round starts the part at offset 5 and ends it before the CRLF that precedes the next
// delimiter; the second round sees the two dashes and stops. A part with no delimiter after it is
// left out.
QList<FakeBackend::MultipartPart> FakeBackend::Request::multipart() const
{
    const QByteArray boundary = headerParameter(header("Content-Type"), "boundary");
    if (boundary.isEmpty())
        return {};
    const QByteArray delimiter = "--" + boundary;
    QList<MultipartPart> parts;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--")
            break; // closing delimiter
        if (body.mid(at, 2) == "\r\n")
            at += 2;
        const qsizetype next = body.indexOf("\r\n" + delimiter, at);
        if (next < 0)
            break;
        parts.append(parsePart(body.mid(at, next - at)));
        // Skips only the CRLF, so that the next round starts on the delimiter itself, as the first
        // one did.
        at = next + 2;
    }
    return parts;
}

QByteArray FakeBackend::Response::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

// --- LiveStream ---

void FakeBackend::LiveStream::write(const QByteArray& chunk)
{
    if (m_end != End::open)
        return;
    // Chunks are kept only until the first client comes; once it has gone, further ones are
    // discarded.
    if (m_connection)
        m_connection->writeLiveChunk(chunk);
    else if (!m_attached)
        m_pending.append(chunk);
}

void FakeBackend::LiveStream::writeEvent(const QByteArray& event)
{
    write(event.endsWith("\n\n") ? event : event + "\n\n");
}

void FakeBackend::LiveStream::finish()
{
    // The first of finish() and drop() decides the ending, and later calls do nothing. Without a
    // client the ending is remembered and attach() carries it out.
    if (m_end != End::open)
        return;
    m_end = End::finished;
    if (m_connection)
        m_connection->finishLive();
}

void FakeBackend::LiveStream::drop()
{
    if (m_end != End::open)
        return;
    m_end = End::dropped;
    if (m_connection)
        m_connection->dropLive();
}

bool FakeBackend::LiveStream::isOpen() const
{
    return m_connection && m_connection->isConnected() && m_end == End::open;
}

bool FakeBackend::LiveStream::clientClosed() const
{
    // Stays false until a client has been attached, so a stream nobody asked for does not count as
    // closed.
    return m_attached && m_end == End::open && !(m_connection && m_connection->isConnected());
}

bool FakeBackend::LiveStream::waitForClient(std::chrono::milliseconds timeout) const
{
    return waitUntil([this] { return m_attached; }, timeout);
}

// Replays what the test did before the client came: first the kept chunks, then the ending, so no
// data follows the end. The chunks are taken out of the list, so a client that takes the stream
// over later does not get them again.
void FakeBackend::LiveStream::attach(FakeHttpConnection* connection)
{
    m_connection = connection;
    m_attached = true;
    for (const QByteArray& chunk : std::exchange(m_pending, {}))
        connection->writeLiveChunk(chunk);
    if (m_end == End::finished)
        connection->finishLive();
    else if (m_end == End::dropped)
        connection->dropLive();
}

// --- Route ---

FakeBackend::Route& FakeBackend::Route::reply(int status, QByteArray body)
{
    m_response.status = status;
    m_response.body = std::move(body);
    return *this;
}

FakeBackend::Route& FakeBackend::Route::status(int status)
{
    m_response.status = status;
    return *this;
}

FakeBackend::Route& FakeBackend::Route::header(QByteArray name, QByteArray value)
{
    // Appends without replacing, and lookups return the first match, so a second value for the
    // same name is added beside the earlier one.
    m_response.headers.append({std::move(name), std::move(value)});
    return *this;
}

FakeBackend::Route& FakeBackend::Route::delay(int ms)
{
    m_response.delay = std::chrono::milliseconds(ms);
    return *this;
}

FakeBackend::Route& FakeBackend::Route::times(int uses)
{
    m_uses = uses;
    return *this;
}

FakeBackend::Route& FakeBackend::Route::dropConnection()
{
    return dropAfterBody(0);
}

FakeBackend::Route& FakeBackend::Route::closeWithoutAnswer()
{
    m_response.drop = Response::Drop::beforeAnswer;
    return *this;
}

FakeBackend::Route& FakeBackend::Route::dropAfterBody(qsizetype bytes)
{
    m_response.drop = Response::Drop::midBody;
    m_response.dropAfterBodyBytes = bytes;
    return *this;
}

FakeBackend::Route& FakeBackend::Route::chunks(QList<QByteArray> chunks, int intervalMs)
{
    m_response.chunks = std::move(chunks);
    m_response.interval = std::chrono::milliseconds(intervalMs);
    return *this;
}

FakeBackend::Route& FakeBackend::Route::sse(const QList<QByteArray>& events, int intervalMs)
{
    QList<QByteArray> chunks;
    for (const QByteArray& event : events)
        chunks.append(event.endsWith("\n\n") ? event : event + "\n\n");
    // A Content-Type set earlier on the route is kept, so call header() before sse() to choose
    // another.
    if (m_response.header("Content-Type").isEmpty())
        header("Content-Type", "text/event-stream");
    // Needs this-> because the local list hides the method of the same name.
    return this->chunks(std::move(chunks), intervalMs);
}

FakeBackend::Route& FakeBackend::Route::dribble(QByteArray body, qsizetype bytesPerTick, int msPerTick)
{
    m_response.body = std::move(body);
    // Zero means no dribbling in a Response, so at least one byte per tick keeps the pace in
    // force.
    m_response.bytesPerTick = std::max<qsizetype>(1, bytesPerTick);
    m_response.interval = std::chrono::milliseconds(msPerTick);
    return *this;
}

FakeBackend::Route& FakeBackend::Route::closeConnection()
{
    m_response.closeConnection = true;
    return *this;
}

FakeBackend::Route& FakeBackend::Route::raw(QByteArray bytes)
{
    m_response.raw = std::move(bytes);
    return *this;
}

FakeBackend::Route& FakeBackend::Route::handle(Handler handler)
{
    m_handler = std::move(handler);
    return *this;
}

FakeBackend::Route& FakeBackend::Route::when(std::function<bool(const Request&)> condition)
{
    m_condition = std::move(condition);
    return *this;
}

FakeBackend::Route& FakeBackend::Route::fallback()
{
    m_fallback = true;
    return *this;
}

FakeBackend::LiveStream& FakeBackend::Route::live(QByteArray contentType)
{
    if (m_response.header("Content-Type").isEmpty())
        header("Content-Type", std::move(contentType));
    // The route's Response owns the stream and copies of it share the same one, which is how the
    // copy returned by answer() leads to the stream the test writes to. The returned reference
    // must not be used after clearRoutes().
    m_response.live = std::make_shared<LiveStream>();
    return *m_response.live;
}

// Checks the method, then the path, then the condition, so a when() function sees only requests
// that fit the first two. A path with a question mark is compared with path and query as plain
// text, so the order of parameters counts. Without one the query is ignored, and a route for "/a
// b" also takes a request for "/a%20b".
bool FakeBackend::Route::matches(const Request& request) const
{
    if (!m_method.isEmpty() && m_method != "*" && m_method != request.method)
        return false;
    if (m_pattern) {
        if (!m_pattern->match(request.path).hasMatch())
            return false;
    } else if (m_path.contains(u'?')) {
        if (m_path != request.path + u'?' + request.query)
            return false;
    } else if (m_path != request.path
               && m_path != QUrl::fromPercentEncoding(request.path.toUtf8())) {
        return false;
    }
    return !m_condition || m_condition(request);
}

// --- FakeBackend ---

FakeBackend::FakeBackend(quint16 port, QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &FakeBackend::acceptConnections);
    // Failure to listen only warns; port() then gives 0.
    if (!m_server.listen(QHostAddress::LocalHost, port))
        qWarning("FakeBackend: cannot listen on 127.0.0.1:%u: %s", unsigned(port),
                 qPrintable(m_server.errorString()));
}

FakeBackend::~FakeBackend()
{
    m_server.close();
    // The pointers are guarded, so a connection that is already gone is null here and deleting it
    // does nothing.
    for (const auto& connection : std::as_const(m_connections))
        delete connection.data();
}

FakeBackend::Route& FakeBackend::on(QByteArray method, QAnyStringView path)
{
    // A deque keeps references to its elements valid when more are appended, so a test can hold on
    // to a Route while adding others. clearRoutes() ends them all.
    Route& route = m_routes.emplace_back();
    route.m_method = std::move(method);
    route.m_path = path.toString();
    return route;
}

FakeBackend::Route& FakeBackend::on(QByteArray method, QRegularExpression pattern)
{
    Route& route = m_routes.emplace_back();
    route.m_method = std::move(method);
    route.m_pattern = std::move(pattern);
    return route;
}

void FakeBackend::clearRoutes()
{
    m_routes.clear();
}

void FakeBackend::stopListening()
{
    // Read before closing, because a closed QTcpServer reports port 0 and listenAgain() needs the
    // old number.
    m_port = m_server.serverPort();
    m_server.close();
    for (const auto& connection : std::exchange(m_connections, {}))
        delete connection.data();
}

bool FakeBackend::listenAgain()
{
    return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_port);
}

quint16 FakeBackend::port() const
{
    return m_server.isListening() ? m_server.serverPort() : m_port;
}

QUrl FakeBackend::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

QUrl FakeBackend::url(QAnyStringView pathAndQuery) const
{
    // Joined as text so that a question mark starts the query; QUrl::setPath() would encode it as
    // part of the path.
    return QUrl(baseUrl().toString() + pathAndQuery.toString());
}

QList<FakeBackend::Request> FakeBackend::requests(QByteArrayView method, QAnyStringView path) const
{
    QList<Request> found;
    for (const Request& request : m_requests) {
        if (request.method == method && request.path == path)
            found.append(request);
    }
    return found;
}

QList<FakeBackend::Request> FakeBackend::unmatchedRequests() const
{
    QList<Request> found;
    for (const Request& request : m_requests) {
        if (!request.matched)
            found.append(request);
    }
    return found;
}

FakeBackend::Request FakeBackend::lastRequest() const
{
    return m_requests.isEmpty() ? Request{} : m_requests.last();
}

void FakeBackend::clearRequests()
{
    m_requests.clear();
}

bool FakeBackend::waitForRequests(qsizetype count, std::chrono::milliseconds timeout) const
{
    // Counts everything recorded since the last clearRequests(), not only what arrives during the
    // wait. Held requests are not recorded yet and do not count.
    return waitUntil([&] { return m_requests.size() >= count; }, timeout);
}

int FakeBackend::openConnectionCount() const
{
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(), [](const auto& connection) {
        return connection && connection->isConnected();
    }));
}

void FakeBackend::hold(std::function<bool(const Request&)> which)
{
    m_holding = std::move(which);
}

qsizetype FakeBackend::heldCount() const
{
    return std::count_if(m_held.cbegin(), m_held.cend(), [](const auto& connection) { return !connection.isNull(); });
}

void FakeBackend::releaseHeld()
{
    // Cleared before answering, so that no request is held from here on.
    m_holding = {};
    for (const QPointer<FakeHttpConnection>& connection : std::exchange(m_held, {}))
        if (connection)
            connection->answerHeld();
}

void FakeBackend::acceptConnections()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Drops the entries of deleted connections, which would otherwise pile up over a long
        // test.
        m_connections.removeIf([](const auto& connection) { return connection.isNull(); });
        m_connections.append(new FakeHttpConnection(socket, *this, ++m_connectionCount));
    }
}

FakeBackend::Response FakeBackend::answer(Request& request)
{
    Route* chosen = nullptr;
    // Two passes, ordinary routes first and fallbacks second, so a fallback added early still
    // gives way to a later ordinary route. Used-up routes are passed over: after a times(1) route
    // has answered once, its hit count is 1 and the next request goes on to the route behind it.
    for (const bool fallbackPass : {false, true}) {
        for (Route& route : m_routes) {
            if (route.m_fallback == fallbackPass && !route.exhausted() && route.matches(request)) {
                chosen = &route;
                break;
            }
        }
        if (chosen)
            break;
    }
    request.matched = chosen != nullptr;
    // Recorded before the handler runs, so a handler that looks at lastRequest() finds the request
    // it is answering, with matched already set.
    m_requests.append(request);
    Q_EMIT requestReceived();

    if (!chosen) {
        const QJsonObject body{
            {QStringLiteral("error"), QStringLiteral("not_found")},
            {QStringLiteral("message"),
             QStringLiteral("No route for %1 %2").arg(QString::fromUtf8(request.method), request.path)},
        };
        return Response{.status = 404, .body = QJsonDocument(body).toJson(QJsonDocument::Compact)};
    }
    // Counted before the handler is called, so a times() limit already includes this use while it
    // runs.
    ++chosen->m_hits;
    // Copied: a handler may add or clear routes.
    const Handler handler = chosen->m_handler;
    return handler ? handler(request) : chosen->m_response;
}

} // namespace wyvra::testing
