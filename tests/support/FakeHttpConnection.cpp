/*
 * Plays the server side of HTTP/1.x on one accepted socket, driven by socket signals and timers.
 * readIncoming() gathers bytes in m_in, and a small state machine turns them into requests that
 * wait in m_queue. serveNext() takes one while m_busy is false, the backend supplies a Response,
 * and deliver() writes the head and then the body pieces, possibly spread over several timer
 * turns. endAnswer() clears m_busy and takes the next request, which keeps pipelined answers in
 * order. m_closing marks a connection that is ending although its socket may still be flushing.
 */
#include "tests/support/FakeHttpConnection.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace wyvra::testing {

namespace {

// A status not listed, such as 418, gets the filler "Status"; clients go by the number, not the
// phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// How long dropLive() waits between the last live chunk and the cut.
constexpr std::chrono::milliseconds liveDropPause{50};

// Interim answers (1xx), 204 and 304 end at their head by the HTTP rules, so a body or a length
// after them would confuse the client.
bool statusHasBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

// The size is written in hexadecimal: 26 bytes go out as "1a", CRLF, the bytes, CRLF. An empty
// payload would give "0" and two CRLFs, which is the end marker of a chunked body, so callers skip
// empty pieces.
QByteArray chunkFrame(const QByteArray& payload)
{
    return QByteArray::number(payload.size(), 16) + "\r\n" + payload + "\r\n";
}

QByteArray guessContentType(const QByteArray& body)
{
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError ? QByteArray("application/json")
                                                   : QByteArray("application/octet-stream");
}

// The default depends on the version: HTTP/1.0 closes unless keep-alive is asked for, later
// versions stay open unless close is asked for.
bool wantsClose(const FakeBackend::Request& request)
{
    const QByteArray connection = request.header("Connection").toLower();
    if (request.version == "HTTP/1.0")
        return !connection.contains("keep-alive");
    return connection.contains("close");
}

} // namespace

FakeHttpConnection::FakeHttpConnection(QTcpSocket* socket, FakeBackend& backend, int id)
    : QObject(&backend)
    , m_socket(socket)
    , m_backend(backend)
    , m_id(id)
{
    // The socket becomes a child, so the deleteLater() on disconnect frees both objects together.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &FakeHttpConnection::readIncoming);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Bytes may have arrived before readyRead was connected, and no signal would come again for
    // them.
    readIncoming();
}

bool FakeHttpConnection::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState && !m_closing;
}

void FakeHttpConnection::readIncoming()
{
    m_in += m_socket->readAll();
    // One read can hold several pipelined requests or only part of one. Steps run until one lacks
    // bytes or the input is rejected; whatever is left stays in m_in for the next read.
    while (!m_closing && parseStep()) {
    }
    serveNext();
}

bool FakeHttpConnection::parseStep()
{
    switch (m_state) {
    case ParseState::head:
        return parseHead();
    case ParseState::fixedBody: {
        // Takes what is there, at most what is owed: with a length of 10 and 4 bytes read, 6
        // remain and the step waits. Bytes beyond the length belong to the next request and stay
        // in m_in.
        const qsizetype take = std::min(m_remaining, m_in.size());
        m_parsing.body += m_in.left(take);
        m_in.remove(0, take);
        m_remaining -= take;
        if (m_remaining > 0)
            return false;
        completeRequest();
        return true;
    }
    case ParseState::chunkSize: {
        const qsizetype end = m_in.indexOf("\r\n");
        if (end < 0)
            return false;
        QByteArray line = m_in.left(end);
        m_in.remove(0, end + 2);
        // Anything after a semicolon is a chunk extension and is ignored; the size before it is
        // hexadecimal, so "1a;x=y" means 26 bytes.
        if (const qsizetype extension = line.indexOf(';'); extension >= 0)
            line.truncate(extension);
        bool ok = false;
        const qsizetype size = line.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            rejectMalformed();
            return false;
        }
        m_remaining = size;
        m_state = size == 0 ? ParseState::chunkTrailer : ParseState::chunkData;
        return true;
    }
    case ParseState::chunkData:
        // Unlike a fixed body, a chunk is taken only once it is complete with its closing CRLF,
        // the 2 extra bytes.
        if (m_in.size() < m_remaining + 2)
            return false;
        m_parsing.body += m_in.left(m_remaining);
        m_in.remove(0, m_remaining + 2);
        m_state = ParseState::chunkSize;
        return true;
    case ParseState::chunkTrailer: {
        const qsizetype end = m_in.indexOf("\r\n");
        if (end < 0)
            return false;
        // Trailer fields are read and discarded line by line; the empty line ends the request.
        const bool lastLine = end == 0;
        m_in.remove(0, end + 2);
        if (lastLine)
            completeRequest();
        return true;
    }
    }
    return false;
}

bool FakeHttpConnection::parseHead()
{
    // Empty lines before a request line are allowed.
    while (m_in.startsWith("\r\n"))
        m_in.remove(0, 2);
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Splitting at the line feed leaves a carriage return at the end of each line, which the
    // trimmed() calls below remove.
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    m_in.remove(0, end + 4);

    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
        rejectMalformed();
        return false;
    }
    m_parsing = {};
    m_parsing.method = requestLine[0];
    m_parsing.version = requestLine[2];
    QByteArray target = requestLine[1];
    if (!target.startsWith('/')) { // absolute form, as sent to a proxy
        const QUrl url = QUrl::fromEncoded(target);
        target = url.path(QUrl::FullyEncoded).toUtf8();
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    const qsizetype question = target.indexOf('?');
    m_parsing.path = QString::fromUtf8(question < 0 ? target : target.left(question));
    m_parsing.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped rather than rejected.
        if (colon <= 0)
            continue;
        m_parsing.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    const bool chunked = m_parsing.header("Transfer-Encoding").toLower().contains("chunked");
    // A missing or unreadable length converts to 0, which means no body. Chunked coding wins when
    // both headers are present.
    const qsizetype length = m_parsing.header("Content-Length").toLongLong();
    const bool hasBody = chunked || length > 0;
    // Not while earlier answers are owed on this connection: the interim line would come first.
    if (hasBody && m_parsing.header("Expect").toLower() == "100-continue" && !m_busy && m_queue.isEmpty())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    if (chunked) {
        m_state = ParseState::chunkSize;
    } else if (length > 0) {
        m_remaining = length;
        m_state = ParseState::fixedBody;
    } else {
        completeRequest();
    }
    return true;
}

void FakeHttpConnection::completeRequest()
{
    m_parsing.receivedAt = QDateTime::currentDateTimeUtc();
    // Read from the backend's clock, which its connections share, so times of requests on
    // different connections can be compared.
    m_parsing.elapsedMs = m_backend.m_clock.elapsed();
    m_parsing.connection = m_id;
    m_parsing.indexOnConnection = m_requestsSeen++;
    m_queue.append(std::move(m_parsing));
    // m_parsing was moved from, so it is reset before the next head is parsed into it.
    m_parsing = {};
    m_state = ParseState::head;
}

void FakeHttpConnection::rejectMalformed()
{
    m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    close();
}

// Safe to call at any time: it does nothing while an answer is in progress, the queue is empty or
// the connection is ending. m_busy stays set through delays, holds and live streams until
// endAnswer() clears it.
void FakeHttpConnection::serveNext()
{
    if (m_busy || m_queue.isEmpty() || !isConnected())
        return;
    m_busy = true;
    FakeBackend::Request request = m_queue.takeFirst();
    if (m_backend.m_holding && m_backend.m_holding(request)) {
        m_held = std::move(request); // busy until released: later requests here wait behind it
        m_backend.m_held.append(this);
        return;
    }
    answer(std::move(request));
}

void FakeHttpConnection::answerHeld()
{
    // The exchange empties m_held first, so a second call finds nothing and cannot answer the same
    // request twice.
    if (std::optional<FakeBackend::Request> request = std::exchange(m_held, std::nullopt))
        answer(std::move(*request));
}

void FakeHttpConnection::answer(FakeBackend::Request request)
{
    m_headRequest = request.method == "HEAD";
    const FakeBackend::Response response = m_backend.answer(request);
    m_closeAfter = response.closeConnection || wantsClose(request);
    // With this object as the timer's context, a delayed answer is dropped if the connection is
    // deleted in the meantime.
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, this, [this, response] { deliver(response); });
    else
        deliver(response);
}

void FakeHttpConnection::deliver(const FakeBackend::Response& response)
{
    if (!isConnected())
        return;
    if (response.drop == FakeBackend::Response::Drop::beforeAnswer) {
        close();
        return;
    }
    // Raw bytes replace the whole answer, status line included, and the connection closes after
    // them.
    if (!response.raw.isEmpty()) {
        m_socket->write(response.raw);
        close();
        return;
    }

    // The body as the pieces that go out one interval apart.
    m_pieces.clear();
    m_nextPiece = 0;
    m_interval = response.interval;
    if (!response.chunks.isEmpty()) {
        // Empty chunks are left out because their frame would end the body early.
        for (const QByteArray& chunk : response.chunks) {
            if (!chunk.isEmpty())
                m_pieces.append(chunk);
        }
    } else if (response.bytesPerTick > 0) {
        // A body of 10 bytes at 4 per tick becomes pieces of 4, 4 and 2.
        for (qsizetype at = 0; at < response.body.size(); at += response.bytesPerTick)
            m_pieces.append(response.body.mid(at, response.bytesPerTick));
    } else if (!response.body.isEmpty()) {
        m_pieces.append(response.body);
    }
    const QByteArray payload = m_pieces.join();

    // A cut answer always announces a length it does not keep: QNetworkAccessManager may report
    // a chunked answer cut soon after its head as a success.
    const bool withBody = statusHasBody(response.status);
    // A live answer is cut by dropLive() instead, so it gets no byte budget here.
    const bool cut = response.drop == FakeBackend::Response::Drop::midBody && !response.live;
    m_bodyBudget = cut ? response.dropAfterBodyBytes : -1;
    m_chunked = withBody && (response.live || (!response.chunks.isEmpty() && !cut));

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                      + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (withBody && response.header("Content-Type").isEmpty() && !payload.isEmpty())
        head += "Content-Type: " + guessContentType(payload) + "\r\n";
    if (m_chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (withBody && response.header("Content-Length").isEmpty()) {
        // The announced length must exceed what is sent. For a payload of 10, a cut after 4
        // announces 10 and sends 4; a cut after 10 announces 11 and sends 10; a cut after 20
        // announces 21 and still sends only 10.
        const qsizetype length = cut ? std::max(payload.size(), m_bodyBudget + 1) : payload.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    if (m_closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head);

    // A HEAD answer keeps the headers that describe the body but sends none of it. Clearing
    // m_chunked stops endAnswer() from writing an end marker the client does not expect.
    if (!withBody || m_headRequest) {
        m_pieces.clear();
        m_chunked = false;
    } else if (response.live) {
        response.live->attach(this);
        return; // the test writes the rest
    }
    sendNextPiece();
}

// Without an interval the loop writes all pieces in one turn; with one, it writes a piece, sets a
// timer for itself and goes on from m_nextPiece.
void FakeHttpConnection::sendNextPiece()
{
    if (!isConnected())
        return;
    while (m_nextPiece < m_pieces.size()) {
        QByteArray piece = m_pieces[m_nextPiece++];
        // The cut goes out in the same turn as the last piece written, so the two travel together.
        if (m_bodyBudget >= 0 && piece.size() >= m_bodyBudget) {
            piece.truncate(m_bodyBudget);
            if (!piece.isEmpty()) // an empty chunk frame would end the body cleanly
                m_socket->write(m_chunked ? chunkFrame(piece) : piece);
            dropMidAnswer();
            return;
        }
        // The budget is what may still be sent: with a cut after 6 and pieces of 4, the first
        // leaves 2 and the second is truncated to 2 bytes.
        if (m_bodyBudget >= 0)
            m_bodyBudget -= piece.size();
        m_socket->write(m_chunked ? chunkFrame(piece) : piece);
        if (m_interval.count() > 0 && m_nextPiece < m_pieces.size()) {
            QTimer::singleShot(m_interval, this, &FakeHttpConnection::sendNextPiece);
            return;
        }
    }
    if (m_bodyBudget >= 0) { // cut at or past the end of the body: drop all the same
        dropMidAnswer();
        return;
    }
    endAnswer();
}

void FakeHttpConnection::endAnswer()
{
    if (m_chunked)
        m_socket->write("0\r\n\r\n");
    if (m_closeAfter) {
        close();
        return;
    }
    m_busy = false;
    // Requests that arrived during this answer are already queued, and no further readyRead may
    // come to start them.
    serveNext();
}

void FakeHttpConnection::close()
{
    // Set before disconnecting, so that isConnected() is false at once and nothing is appended
    // while the socket drains.
    m_closing = true;
    m_socket->disconnectFromHost(); // after what is written has gone out
}

void FakeHttpConnection::dropMidAnswer()
{
    // The last bytes and the end of the stream must reach the client in one segment: when the
    // end comes on its own after a head, QNetworkAccessManager may take a cut body for a whole
    // one and report success. Corking holds what Qt has not yet written until the close.
    m_closing = true;
    const int on = 1;
    ::setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    // The cork has to be set before this flush: the flush hands Qt's buffer to the kernel, which
    // then holds a partial segment back until the close.
    m_socket->flush();
    m_socket->disconnectFromHost();
}

void FakeHttpConnection::writeLiveChunk(const QByteArray& chunk)
{
    if (isConnected() && !chunk.isEmpty())
        m_socket->write(chunkFrame(chunk));
}

void FakeHttpConnection::finishLive()
{
    if (isConnected())
        endAnswer();
}

void FakeHttpConnection::dropLive()
{
    if (!isConnected())
        return;
    // Chunks just written must be read before the cut arrives, or the client may take the cut
    // for the end; then a chunk that never comes goes out together with the close.
    m_closing = true;
    QTimer::singleShot(liveDropPause, this, [this] {
        // Checks the socket itself, since isConnected() is already false through m_closing. The
        // client may have left during the pause.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Announces a chunk of one byte that never follows, so the body is plainly unfinished when
        // the stream ends.
        m_socket->write("1\r\n");
        dropMidAnswer();
    });
}

} // namespace wyvra::testing
