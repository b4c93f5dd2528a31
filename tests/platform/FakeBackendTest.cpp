/*
 * Drives a scripted HTTP server over real sockets and compares what the client got with what the
 * server recorded. Most tests script routes on a FakeBackend, send with QNetworkAccessManager and
 * turn the finished reply into an Answer; the wire tests write raw bytes on a QTcpSocket, and the
 * last test sends from a second process. The server runs on the test thread's event loop, so waits
 * have to spin that loop: a blocking wait would keep the server from answering. Routes are
 * scripted before the request goes out, because a request that finds none gets a 404.
 */
#include "WyvraTestPaths.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"

#include <QHttpMultiPart>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// A copy of a finished reply that outlives the reply itself. The status is 0 when no status line
// arrived, because toInt() on the missing attribute gives 0.
struct Answer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // Returns the first match. An absent header and one with an empty value both give an empty
    // array, so a test can't tell them apart here.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

class FakeBackendTest : public ::testing::Test {
protected:
    // Sends without waiting. The caller owns the reply and either hands it to finish() or deletes
    // it.
    QNetworkReply* start(const QByteArray& method, QAnyStringView path, const QByteArray& body = {},
                         const FakeBackend::Headers& headers = {})
    {
        QNetworkRequest request(backend.url(path));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (method == "HEAD") // as a custom verb the client would wait for a body
            return network.head(request);
        return network.sendCustomRequest(request, method, body);
    }

    // Takes ownership of the reply and deletes it on return, so the caller must not touch it
    // afterwards. The body holds only what is still unread: a test that read part of it earlier
    // has to join the pieces.
    static Answer finish(QNetworkReply* reply)
    {
        const std::unique_ptr<QNetworkReply> owned(reply);
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns an Answer. After a timeout the Answer is built from what has
        // arrived so far.
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); })) << "no answer in time";
        // An aborted or timed-out reply may be closed already, and reading a closed device yields
        // only a warning.
        return {reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->isOpen() ? reply->readAll() : QByteArray(), reply->rawHeaderPairs()};
    }

    Answer fetch(const QByteArray& method, QAnyStringView path, const QByteArray& body = {},
                 const FakeBackend::Headers& headers = {})
    {
        return finish(start(method, path, body, headers));
    }

    FakeBackend backend;
    // Declared after the backend and so destroyed before it: the client goes away while its server
    // still exists.
    QNetworkAccessManager network;
};

// --- Routes ---

TEST(FakeBackendRoutes, MatchByMethodAndExactPathOrPattern)
{
    // The expected status also says whether a route should match, with 404 standing for no match.
    struct Case {
        const char* name;
        std::function<void(FakeBackend&)> route;
        QByteArray method;
        const char* target;
        int status;
    };
    const auto exact = [](FakeBackend& b) { b.on("GET", "/api/v1/usage").reply(200, "{}"); };
    // [^/]+ takes exactly one path segment, so /gifs/abc matches and /gifs/abc/file does not.
    const auto pattern = [](FakeBackend& b) {
        b.on("DELETE", QRegularExpression(u"^/api/v1/gifs/[^/]+$"_s)).status(204);
    };
    const auto anyMethod = [](FakeBackend& b) { b.on("*", "/any").reply(200, "{}"); };
    const auto withQuery = [](FakeBackend& b) { b.on("GET", "/search?q=cat").reply(200, "{}"); };
    // The route has a plain space and the request has %20; they can meet only if both are compared
    // decoded.
    const auto decoded = [](FakeBackend& b) { b.on("GET", "/files/a b").reply(200, "{}"); };
    const std::vector<Case> cases{
        {"exact path, query ignored", exact, "GET", "/api/v1/usage?limit=5", 200},
        {"exact path, other method", exact, "POST", "/api/v1/usage", 404},
        {"exact path, longer path", exact, "GET", "/api/v1/usage/more", 404},
        {"methods are case-sensitive", exact, "get", "/api/v1/usage", 404},
        {"pattern matches", pattern, "DELETE", "/api/v1/gifs/abc", 204},
        {"pattern does not match", pattern, "DELETE", "/api/v1/gifs/abc/file", 404},
        {"any method", anyMethod, "PATCH", "/any", 200},
        {"route with query, same query", withQuery, "GET", "/search?q=cat", 200},
        {"route with query, other query", withQuery, "GET", "/search?q=dog", 404},
        {"route path compared decoded too", decoded, "GET", "/files/a%20b", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so that a route scripted for one row can't answer the next.
        FakeBackend backend;
        QNetworkAccessManager network;
        c.route(backend);
        const std::unique_ptr<QNetworkReply> reply(
            network.sendCustomRequest(QNetworkRequest(backend.url(c.target)), c.method));
        ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        ASSERT_EQ(backend.requestCount(), 1);
        // No row scripts a 404 of its own, so that status can only come from the missing route.
        EXPECT_EQ(backend.lastRequest().matched, c.status != 404);
    }
}

// The query is left out of the message but kept in the record, which lets a test see exactly what
// was asked.
TEST_F(FakeBackendTest, UnmatchedRequestGets404WithJsonAndIsRecorded)
{
    backend.on("GET", "/known").reply(200, "{}");

    const Answer answer = fetch("POST", u"/unknown?x=1", "{}");

    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
    EXPECT_EQ(body.value(u"error"_s).toString(), u"not_found"_s);
    EXPECT_EQ(body.value(u"message"_s).toString(), u"No route for POST /unknown"_s);
    ASSERT_EQ(backend.unmatchedRequests().size(), 1);
    EXPECT_EQ(backend.unmatchedRequests().first().query, u"x=1"_s);
}

// Requests 1 and 2 use up the failing route, and 3 and 4 pass on to the next. Both references are
// read after the second route was added, so adding a route must not move the earlier ones.
TEST_F(FakeBackendTest, TimesLetsTheNextMatchingRouteAnswer)
{
    auto& failing = backend.on("POST", "/api/v1/x").reply(500, R"({"n":1})").times(2);
    auto& working = backend.on("POST", "/api/v1/x").reply(201, R"({"n":2})");

    QList<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.append(fetch("POST", u"/api/v1/x", "{}").status);

    EXPECT_EQ(statuses, (QList<int>{500, 500, 201, 201}));
    EXPECT_EQ(failing.hits(), 2);
    EXPECT_TRUE(failing.exhausted());
    EXPECT_EQ(working.hits(), 2);
}

// A used-up route counts as absent; it does not go on repeating its last answer.
TEST_F(FakeBackendTest, ExhaustedRouteWithoutSuccessorGives404)
{
    backend.on("GET", "/once").reply(200, "{}").times(1);

    EXPECT_EQ(fetch("GET", u"/once").status, 200);
    EXPECT_EQ(fetch("GET", u"/once").status, 404);
}

// The fallback is scripted first yet answers last. The other two go in the order they were
// scripted, each stepping aside after one hit, so a test can override defaults that were set
// before it.
TEST_F(FakeBackendTest, EarlierRoutesWinAndFallbacksComeLast)
{
    backend.on("GET", "/usage").reply(200, "default").fallback(); // as a fixture would set it
    backend.on("GET", "/usage").reply(503, "first").times(1);
    backend.on("GET", "/usage").reply(502, "second").times(1);

    EXPECT_EQ(fetch("GET", u"/usage").body, "first");
    EXPECT_EQ(fetch("GET", u"/usage").body, "second");
    EXPECT_EQ(fetch("GET", u"/usage").body, "default");
}

TEST_F(FakeBackendTest, WhenConditionChoosesByRequest)
{
    // The conditional route has to come first: the one below has no condition and would take both
    // requests.
    backend.on("GET", "/me").when([](const FakeBackend::Request& r) { return r.hasHeader("Authorization"); })
        .reply(200, R"({"id":"u1"})");
    backend.on("GET", "/me").reply(401, R"({"code":"unauthorized"})");

    EXPECT_EQ(fetch("GET", u"/me", {}, {{"Authorization", "Bearer t"}}).status, 200);
    EXPECT_EQ(fetch("GET", u"/me").status, 401);
}

TEST_F(FakeBackendTest, HandlerAnswersFromTheRequest)
{
    backend.on("POST", "/echo").handle([](const FakeBackend::Request& request) {
        // No Content-Type is set here, so the server chooses one. The request's own text/plain
        // must not leak into the answer.
        return FakeBackend::Response{
            .status = 201,
            .headers = {{"X-Echo-Length", QByteArray::number(request.body.size())}},
            .body = request.body.toUpper(),
        };
    });

    const Answer answer = fetch("POST", u"/echo", "hello", {{"Content-Type", "text/plain"}});

    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "HELLO");
    EXPECT_EQ(answer.header("X-Echo-Length"), "5");
    EXPECT_EQ(answer.header("Content-Type"), "application/octet-stream"); // not JSON
}

TEST_F(FakeBackendTest, CustomHeadersAndContentTypeAreSent)
{
    // The explicit Content-Type has to win over the default that the server would otherwise send.
    backend.on("GET", "/image").reply(200, QByteArray("\x89PNG", 4)).header("Content-Type", "image/png")
        .header("Retry-After", "3");

    const Answer answer = fetch("GET", u"/image");

    EXPECT_EQ(answer.header("Content-Type"), "image/png");
    EXPECT_EQ(answer.header("Retry-After"), "3");
    EXPECT_EQ(answer.body, QByteArray("\x89PNG", 4));
}

// --- Recorded requests ---

TEST_F(FakeBackendTest, RecordsEverythingAboutARequest)
{
    backend.on("POST", "/api/v1/gifs/search").reply(200, "{}");

    // Setting Host by hand changes only the header; the connection still goes to the address in
    // backend.url().
    fetch("POST", u"/api/v1/gifs/search?q=a%20cat&limit=5", R"({"k":1})",
          {{"Authorization", "Bearer abc"}, {"X-Wyvra-Messages", "1"}, {"Content-Type", "application/json"},
           {"Host", "auth.example.com"}});

    ASSERT_EQ(backend.requests("POST", u"/api/v1/gifs/search").size(), 1);
    const FakeBackend::Request request = backend.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, u"/api/v1/gifs/search"_s);
    // The query is kept as sent, percent signs included; queryItem() is what decodes it.
    EXPECT_EQ(request.query, u"q=a%20cat&limit=5"_s);
    EXPECT_EQ(request.queryItem(u"q"_s), u"a cat"_s);
    EXPECT_EQ(request.header("authorization"), "Bearer abc"); // any case
    EXPECT_EQ(request.header("X-WYVRA-MESSAGES"), "1");
    EXPECT_EQ(request.header("Host"), "auth.example.com");
    EXPECT_FALSE(request.hasHeader("X-Missing"));
    EXPECT_EQ(request.body, R"({"k":1})");
    EXPECT_EQ(request.json().object().value(u"k"_s).toInt(), 1);
    EXPECT_TRUE(request.receivedAt.isValid());
    // The same path under another method must not be counted.
    EXPECT_TRUE(backend.requests("GET", u"/api/v1/gifs/search").isEmpty());
}

TEST_F(FakeBackendTest, BinaryUploadArrivesIntact)
{
    backend.on("PUT", "/storage/object").status(200);
    QByteArray bytes;
    // 7 and 256 share no factor, so i * 7 % 256 runs through all 256 byte values, zero, CR and LF
    // among them. A body treated as text, or cut at a line end, would differ.
    for (int i = 0; i < 300'000; ++i)
        bytes.append(char(i * 7 % 256));

    const Answer answer = fetch("PUT", u"/storage/object", bytes, {{"Content-Type", "image/jpeg"}});

    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(backend.lastRequest().body, bytes);
    EXPECT_EQ(backend.lastRequest().header("Content-Type"), "image/jpeg");
}

TEST_F(FakeBackendTest, MultipartUploadIsSplitIntoParts)
{
    backend.on("POST", "/avatar").status(204);
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart field;
    field.setHeader(QNetworkRequest::ContentDispositionHeader, u"form-data; name=\"title\""_s);
    field.setBody("My photo");
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   u"form-data; name=\"file\"; filename=\"me.png\""_s);
    file.setHeader(QNetworkRequest::ContentTypeHeader, u"image/png"_s);
    // Twelve bytes chosen to upset a careless parser: a line break, two zero bytes and a closing
    // "--" that resembles the end of a boundary. sizeof minus 1 drops only the literal's own
    // terminator, whereas strlen would stop after 8 bytes.
    static constexpr char imageBytes[] = "\x89PNG\r\n\x1a\n\0\0--";
    const QByteArray image(imageBytes, sizeof imageBytes - 1);
    file.setBody(image);
    form->append(field);
    form->append(file);

    QNetworkReply* reply = network.post(QNetworkRequest(backend.url("/avatar")), form);
    // The form has to live until the upload is over. As a child of the reply it is deleted
    // together with it in finish().
    form->setParent(reply);
    EXPECT_EQ(finish(reply).status, 204);

    const QList<FakeBackend::MultipartPart> parts = backend.lastRequest().multipart();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].name, "title");
    EXPECT_EQ(parts[0].body, "My photo");
    EXPECT_EQ(parts[1].name, "file");
    EXPECT_EQ(parts[1].fileName, "me.png");
    EXPECT_EQ(parts[1].contentType, "image/png");
    EXPECT_EQ(parts[1].body, image);
}

TEST_F(FakeBackendTest, WaitForRequestsGivesUpAfterTheTimeout)
{
    // Nothing has been sent yet, so the wait must run out.
    EXPECT_FALSE(backend.waitForRequests(1, 50ms));

    QNetworkReply* reply = start("GET", u"/nothing");
    // The request matches no route, yet it counts as received.
    EXPECT_TRUE(backend.waitForRequests(1));
    // Called for its cleanup: it waits for the 404 and deletes the reply.
    finish(reply);
}

// --- Connections ---

TEST_F(FakeBackendTest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    // Each answer must end exactly where the client expects, or the next one is misread.
    backend.on("GET", "/a").reply(200, R"({"a":1})");
    // HEAD announces the length of the GET body, 7 bytes for {"a":1}, but sends none of them.
    // Together the routes cover answers that end by length, by having no body (HEAD and 204) and
    // by chunks.
    backend.on("HEAD", "/a").reply(200, R"({"a":1})");
    backend.on("DELETE", "/a").status(204);
    backend.on("POST", "/a").reply(201, R"({"created":true})");
    backend.on("GET", "/b").chunks({"x", "yz"});

    EXPECT_EQ(fetch("GET", u"/a").body, R"({"a":1})");
    const Answer head = fetch("HEAD", u"/a");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "7");
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(fetch("DELETE", u"/a").status, 204);
    // If part of these 70,000 bytes were left unread, the rest would be taken for the start of the
    // next request.
    EXPECT_EQ(fetch("POST", u"/a", QByteArray(70'000, 'p')).body, R"({"created":true})");
    EXPECT_EQ(fetch("GET", u"/b").body, "xyz");
    EXPECT_EQ(fetch("GET", u"/a").body, R"({"a":1})");

    EXPECT_EQ(backend.connectionCount(), 1);
    const QList<FakeBackend::Request> requests = backend.requests();
    ASSERT_EQ(requests.size(), 6);
    // The index starts at 0 on each connection, so six requests on a single one are numbered 0 to
    // 5.
    for (int i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].indexOnConnection, i);
    EXPECT_EQ(requests[3].body.size(), 70'000);
}

TEST_F(FakeBackendTest, CloseConnectionSendsTheNextRequestOnANewConnection)
{
    // Without closeConnection() the client would send the second request on the same connection,
    // as the keep-alive test shows.
    backend.on("GET", "/bye").reply(200, "{}").closeConnection();
    backend.on("GET", "/hello").reply(200, "{}");

    EXPECT_EQ(fetch("GET", u"/bye").status, 200);
    EXPECT_EQ(fetch("GET", u"/hello").status, 200);

    ASSERT_EQ(backend.requestCount(), 2);
    EXPECT_NE(backend.requests()[0].connection, backend.requests()[1].connection);
    EXPECT_EQ(backend.connectionCount(), 2);
}

// Byte-level cases that QNetworkAccessManager never produces on its own.
class FakeBackendWireTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running on an unconnected socket.
    void SetUp() override
    {
        socket.connectToHost(QHostAddress::LocalHost, backend.port());
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }

    // Adds to the received member, which is not cleared between calls, so a later call returns the
    // earlier bytes too. A timeout is not reported here: the caller has to check the bytes it
    // gets.
    QByteArray readUntil(const QByteArray& marker)
    {
        waitUntil([&] {
            received += socket.readAll();
            return received.contains(marker);
        });
        return received;
    }

    FakeBackend backend;
    QTcpSocket socket;
    QByteArray received;
};

TEST_F(FakeBackendWireTest, ChunkedRequestBodyAndPipelinedRequests)
{
    backend.on("POST", "/a").reply(200, "first");
    backend.on("GET", "/b").reply(200, "second");

    // One write carries two requests. The chunks of 3 and 2 bytes give "abc" and "de"; the
    // extension ";ext=1" and the trailer must not end up in the body. The second request begins
    // right after the blank line that closes the trailer.
    socket.write("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n"
                 "GET /b HTTP/1.1\r\nHost: x\r\n\r\n");

    const QByteArray wire = readUntil("second");
    // Pipelined answers carry no mark of their request, so their order is the only way to pair
    // them.
    EXPECT_LT(wire.indexOf("first"), wire.indexOf("second"));
    ASSERT_EQ(backend.requestCount(), 2);
    EXPECT_EQ(backend.requests()[0].body, "abcde");
    EXPECT_EQ(backend.requests()[1].path, u"/b"_s);
}

TEST_F(FakeBackendWireTest, ExpectContinueIsAnsweredBeforeTheBody)
{
    backend.on("PUT", "/upload").status(201);

    socket.write("PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_TRUE(readUntil("\r\n\r\n").startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    // Only the headers have arrived, and a request is recorded once its body is complete.
    EXPECT_EQ(backend.requestCount(), 0);
    socket.write("hello");

    // received still begins with the 100 answer, hence contains() and not startsWith().
    EXPECT_TRUE(readUntil("201 Created").contains("HTTP/1.1 201 Created"));
    EXPECT_EQ(backend.lastRequest().body, "hello");
}

TEST_F(FakeBackendWireTest, MalformedRequestLineGets400AndClose)
{
    // A request line without target or version. It is refused, not recorded, and the server closes
    // the connection.
    socket.write("NONSENSE\r\n\r\n");

    EXPECT_TRUE(readUntil("\r\n\r\n").startsWith("HTTP/1.1 400 Bad Request"));
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(backend.requestCount(), 0);
}

// --- Lost connections ---

TEST_F(FakeBackendTest, DroppedConnectionIsOneFailedAttemptForEveryMethod)
{
    for (const QByteArray method : {"GET", "POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method.constData());
        // Starts the record anew, so the count of 1 below belongs to this method alone.
        backend.clearRequests();
        backend.on(method, "/drop").dropConnection();

        const Answer answer = fetch(method, u"/drop", method == "GET" ? QByteArray() : "{}");

        EXPECT_EQ(answer.error, QNetworkReply::RemoteHostClosedError);
        EXPECT_EQ(backend.requestCount(), 1); // the client made no attempt of its own
    }
}

// Plays a client's retry: the first request uses up the drop and the second gets the 200. Both are
// recorded, hence the count of 2.
TEST_F(FakeBackendTest, DropOnceThenTheNextRouteAnswers)
{
    backend.on("GET", "/drop-once").dropConnection().times(1);
    backend.on("GET", "/drop-once").reply(200, R"({"ok":true})");

    EXPECT_EQ(fetch("GET", u"/drop-once").error, QNetworkReply::RemoteHostClosedError);
    const Answer second = fetch("GET", u"/drop-once");
    EXPECT_EQ(second.error, QNetworkReply::NoError);
    EXPECT_EQ(second.body, R"({"ok":true})");
    EXPECT_EQ(backend.requestCount(), 2);
}

// The limit counts body bytes, not pieces. Three bytes of "01", "23" end inside the second chunk,
// at "012". "data: 0" is 7 bytes and its two line feeds make 9, so exactly one event gets through.
// Five bytes of a dribble in twos end inside the third piece.
TEST_F(FakeBackendTest, DropAfterBodyDeliversTheStartThenFails)
{
    backend.on("GET", "/plain").reply(200, "0123456789").dropAfterBody(3);
    backend.on("GET", "/chunks").chunks({"01", "23", "45"}).dropAfterBody(3);
    backend.on("GET", "/events").sse({"data: 0", "data: 1"}, 20).dropAfterBody(9);
    backend.on("GET", "/dribble").dribble("0123456789", 2, 20).dropAfterBody(5);

    const QList<std::pair<const char*, QByteArray>> cases{
        {"/plain", "012"}, {"/chunks", "012"}, {"/events", "data: 0\n\n"}, {"/dribble", "01234"}};
    for (const auto& [path, start] : cases) {
        SCOPED_TRACE(path);
        const Answer answer = fetch("GET", path);
        EXPECT_EQ(answer.error, QNetworkReply::RemoteHostClosedError);
        EXPECT_EQ(answer.body, start);
    }
}

TEST_F(FakeBackendTest, CloseWithoutAnswerIsALostConnection)
{
    // Where the number of attempts matters, dropConnection() is the one to script; here only a
    // lower bound can be checked.
    backend.on("POST", "/silent").closeWithoutAnswer();

    const Answer answer = fetch("POST", u"/silent", "{}");

    EXPECT_EQ(answer.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(answer.status, 0); // not a byte of answer
    EXPECT_GE(backend.requestCount(), 1); // the client may have tried again by itself
}

// --- Slow and streamed answers ---

TEST_F(FakeBackendTest, DelayedAnswerIsRecordedAtOnceAndArrivesLater)
{
    backend.on("GET", "/slow").delay(300).reply(200, R"({"late":true})");

    QNetworkReply* reply = start("GET", u"/slow");
    ASSERT_TRUE(backend.waitForRequests(1));
    // Shows that waitForRequests() returned when the request arrived, not 300 ms later with the
    // answer.
    EXPECT_FALSE(reply->isFinished());

    const Answer answer = finish(reply);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"late":true})");
}

TEST_F(FakeBackendTest, DelayLongerThanTheClientTimeoutTimesOut)
{
    backend.on("GET", "/slow").delay(10'000).reply(200, "{}");
    QNetworkRequest request(backend.url("/slow"));
    // 100 ms against a delay of 10 s, so the client gives up first. Qt reports its transfer
    // timeout as OperationCanceledError, not as TimeoutError.
    request.setTransferTimeout(100);

    const Answer answer = finish(network.get(request));

    EXPECT_EQ(answer.error, QNetworkReply::OperationCanceledError);
}

TEST_F(FakeBackendTest, ChunkedAnswerArrivesWhole)
{
    // In chunked encoding a chunk of length 0 ends the body. The empty piece in the middle must
    // not go out as one, or the client would stop at "ab".
    backend.on("GET", "/chunked").chunks({"ab", "", "cd"}, 20);

    const Answer answer = fetch("GET", u"/chunked");

    EXPECT_EQ(answer.error, QNetworkReply::NoError);
    EXPECT_EQ(answer.body, "abcd");
    EXPECT_TRUE(answer.header("Content-Length").isEmpty());
}

TEST_F(FakeBackendTest, SseAnswerIsAnEventStream)
{
    // The first event lacks its closing blank line and the second brings it along. The body
    // expected below has exactly one after each, so sse() may add it only where it is missing.
    backend.on("GET", "/stream").sse({"data: a", "event: done\ndata: b\n\n"}, 10);

    const Answer answer = fetch("GET", u"/stream");

    EXPECT_EQ(answer.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(answer.body, "data: a\n\nevent: done\ndata: b\n\n");
}

TEST_F(FakeBackendTest, DribbledBodyArrivesInPieces)
{
    // One byte at a time, 300 ms apart, leaves room to catch the reply after its first byte and
    // before its last.
    backend.on("GET", "/dribble").dribble("abcd", 1, 300);

    QNetworkReply* reply = start("GET", u"/dribble");
    ASSERT_TRUE(waitUntil([&] { return reply->bytesAvailable() > 0; }));
    EXPECT_FALSE(reply->isFinished());

    // readAll() takes these bytes out of the reply, so finish() returns only the rest.
    const QByteArray first = reply->readAll();
    const Answer answer = finish(reply);
    EXPECT_EQ(first + answer.body, "abcd");
    // Unlike a chunked answer, a dribbled one announces its full length at the start.
    EXPECT_EQ(answer.header("Content-Length"), "4");
}

TEST_F(FakeBackendTest, LiveStreamReachesTheClientAsTheTestWrites)
{
    FakeBackend::LiveStream& stream = backend.on("POST", "/ai/stream").live();

    QNetworkReply* reply = start("POST", u"/ai/stream", R"({"prompt":"hi"})");
    ASSERT_TRUE(stream.waitForClient());
    stream.writeEvent("data: one");
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] {
        // An event may arrive in several reads, so they are gathered until the whole of it is
        // there.
        received += reply->readAll();
        return received == "data: one\n\n";
    }));
    EXPECT_FALSE(reply->isFinished());
    EXPECT_TRUE(stream.isOpen());

    // This event already has its blank line, while "data: one" above was given one.
    stream.writeEvent("data: two\n\n");
    stream.finish();
    const Answer answer = finish(reply);
    EXPECT_EQ(answer.error, QNetworkReply::NoError);
    EXPECT_EQ(received + answer.body, "data: one\n\ndata: two\n\n");
    EXPECT_EQ(answer.header("Content-Type"), "text/event-stream");
    // The server ended this stream, which must not be taken for the client leaving.
    EXPECT_FALSE(stream.clientClosed());
}

TEST_F(FakeBackendTest, LiveStreamWrittenBeforeTheClientCameIsDelivered)
{
    FakeBackend::LiveStream& stream = backend.on("GET", "/ready").live("application/x-ndjson");
    // No client exists yet, so both the bytes and the end of the stream have to be kept until the
    // request comes.
    stream.write("{\"n\":1}\n");
    stream.finish();

    const Answer answer = fetch("GET", u"/ready");

    EXPECT_EQ(answer.body, "{\"n\":1}\n");
    // The type given to live() replaces the text/event-stream that it uses without an argument.
    EXPECT_EQ(answer.header("Content-Type"), "application/x-ndjson");
}

TEST_F(FakeBackendTest, LiveStreamSeesTheClientGoAway)
{
    FakeBackend::LiveStream& stream = backend.on("GET", "/stream").live();
    QNetworkReply* reply = start("GET", u"/stream");
    ASSERT_TRUE(stream.waitForClient());

    reply->abort();

    // The server learns of the closed socket only when the event loop runs, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return stream.clientClosed(); }));
    EXPECT_FALSE(stream.isOpen());
    // The reply did not pass through finish(), so it is deleted by hand.
    delete reply;
}

TEST_F(FakeBackendTest, LiveStreamDropIsALostConnection)
{
    FakeBackend::LiveStream& stream = backend.on("GET", "/stream").live();
    QNetworkReply* reply = start("GET", u"/stream");
    ASSERT_TRUE(stream.waitForClient());
    stream.writeEvent("data: partial");

    stream.drop();

    const Answer answer = finish(reply);
    EXPECT_EQ(answer.error, QNetworkReply::RemoteHostClosedError);
    // What was written just before the drop still has to arrive: drop() must not throw away bytes
    // on their way out.
    EXPECT_EQ(answer.body, "data: partial\n\n");
    // Stays false because the server broke the connection; clientClosed() thus tells the two sides
    // apart.
    EXPECT_FALSE(stream.clientClosed());
}

// --- Another process ---

TEST_F(FakeBackendTest, ServesAnotherProcess)
{
    backend.on("POST", "/api/v1/usage").reply(200, R"({"used":3})");
    QProcess peer;
    // The peer takes its area and command first, then the method, URL, body and a header written
    // as Name:value.
    peer.start(QStringLiteral(WYVRA_TEST_PEER),
               {u"http"_s, u"request"_s, u"POST"_s, backend.url("/api/v1/usage").toString(), u"{}"_s,
                u"Authorization:Bearer peer"_s});

    // The server needs this thread's event loop: wait by spinning, never with waitForFinished.
    ASSERT_TRUE(waitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30s));

    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().constData();
    // The peer prints the status, a line feed and the body, with nothing after it.
    EXPECT_EQ(peer.readAllStandardOutput(), "200\n{\"used\":3}");
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer peer");
}

} // namespace
} // namespace wyvra::testing
