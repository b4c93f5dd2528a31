#include "platform/log/Log.h"
#include "platform/network/LineReader.h"
#include "platform/network/NetworkReachability.h"
#include "platform/network/UrlSession.h"
#include "platform/network/Urls.h"
#include "tests/platform/network/LocalHttpResponder.h"
#include "tests/support/EndlessHttpServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace wyvra::platform;
using wyvra::testing::network::LocalHttpResponder;
using wyvra::testing::network::ReceivedRequest;

namespace {

// What a task ended with: its value or the UrlError it threw.
template<typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<UrlError> error;
    int code() const { return error ? error->code() : 0; }
};

template<typename T>
using OutcomeSlot = std::shared_ptr<std::optional<Outcome<T>>>;

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, OutcomeSlot<T> slot)
{
    try {
        T value = co_await task;
        *slot = Outcome<T>{std::move(value), std::nullopt};
    } catch (const UrlError& error) {
        *slot = Outcome<T>{std::nullopt, error};
    } catch (...) {
        *slot = Outcome<T>{std::nullopt, UrlError(UrlError::Unknown, {}, u"unexpected exception"_s)};
    }
}

template<typename T>
OutcomeSlot<T> start(QCoro::Task<T> task)
{
    auto slot = std::make_shared<std::optional<Outcome<T>>>();
    capture(std::move(task), slot);
    return slot;
}

template<typename T>
Outcome<T> wait(const OutcomeSlot<T>& slot)
{
    if (!QTest::qWaitFor([&] { return slot->has_value(); }, 30000)) {
        ADD_FAILURE() << "the task did not finish";
        return {};
    }
    return std::move(**slot);
}

template<typename T>
Outcome<T> await(QCoro::Task<T> task)
{
    return wait(start(std::move(task)));
}

bool waitUntil(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30000);
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

UrlSessionConfiguration withTimeouts(std::chrono::milliseconds request, std::chrono::milliseconds resource)
{
    UrlSessionConfiguration configuration;
    configuration.requestTimeout = request;
    configuration.resourceTimeout = resource;
    return configuration;
}

void answerOk(const ReceivedRequest& request, QTcpSocket& socket)
{
    LocalHttpResponder::respond(socket, 200, "answer to " + request.target, {{"Content-Type", "text/plain"}});
}

// A host that must not resolve; nothing when this machine's resolver answers for it anyway.
std::optional<QUrl> unresolvableHost()
{
    const QString host = u"wyvra-network-test.invalid"_s;
    std::optional<QHostInfo> info;
    QHostInfo::lookupHost(host, qApp, [&](const QHostInfo& result) { info = result; });
    if (!QTest::qWaitFor([&] { return info.has_value(); }, 15000) || info->error() != QHostInfo::HostNotFound)
        return std::nullopt;
    return QUrl(u"https://"_s + host + u"/x"_s);
}

class UrlSessionTest : public ::testing::Test {
protected:
    void TearDown() override { NetworkReachability::setForcedForTesting(std::nullopt); }
};

// --- Requests and answers -------------------------------------------------------------------

TEST_F(UrlSessionTest, SendsMethodHeadersAndBodyAndReturnsTheAnswer)
{
    LocalHttpResponder server([](const ReceivedRequest& request, QTcpSocket& socket) {
        LocalHttpResponder::respond(socket, 201, "echo:" + request.body,
            {{"Content-Type", "Application/JSON; Charset=\"UTF-8\""}, {"X-Echo-Method", request.method}});
    });
    UrlSession session;
    const QString id = *encodePathSegment(u"a/b c?#%"_s);
    UrlRequest request(server.url(u"/items/"_s + id + u"?q=1"_s));
    request.method = "PATCH";
    request.setHeader("X-Custom", "value");
    request.setHeader("Content-Type", "application/json");
    request.body = R"({"k":1})";

    const auto outcome = await(session.data(request));

    ASSERT_FALSE(outcome.error) << outcome.error->what();
    ASSERT_EQ(server.requests().size(), 1);
    const ReceivedRequest& received = server.requests().first();
    EXPECT_EQ(received.method, "PATCH");
    EXPECT_EQ(received.target, "/items/a%2Fb%20c%3F%23%25?q=1");  // the id stayed one segment
    EXPECT_EQ(received.headers.value("x-custom"), "value");
    EXPECT_EQ(received.headers.value("content-type"), "application/json");
    EXPECT_EQ(received.body, R"({"k":1})");

    const UrlResponse& response = outcome.value->response;
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.header("x-echo-method"), "PATCH");
    EXPECT_EQ(response.header("X-ECHO-METHOD"), "PATCH");
    EXPECT_EQ(response.mimeType, u"application/json"_s);
    EXPECT_EQ(response.textEncodingName, u"utf-8"_s);
    EXPECT_EQ(response.url, request.url);
    EXPECT_EQ(outcome.value->body, R"(echo:{"k":1})");
    EXPECT_EQ(response.expectedContentLength, outcome.value->body.size());
}

class UrlSessionStatus : public UrlSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(UrlSessionStatus, AnErrorStatusIsAnAnswerWithItsBody)
{
    const int status = GetParam();
    LocalHttpResponder server([status](const ReceivedRequest&, QTcpSocket& socket) {
        LocalHttpResponder::respond(socket, status, R"({"message":"No."})", {{"Content-Type", "application/json"}});
    });
    const auto outcome = await(UrlSession().data(UrlRequest(server.url())));
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.value->response.statusCode, status);
    EXPECT_FALSE(outcome.value->response.isSuccess());
    EXPECT_EQ(outcome.value->body, R"({"message":"No."})");
}

INSTANTIATE_TEST_SUITE_P(UrlSession, UrlSessionStatus, ::testing::Values(400, 401, 403, 404, 409, 422, 500, 503));

TEST_F(UrlSessionTest, AdditionalHeadersGoWithEveryRequestUnlessItSetsItsOwn)
{
    LocalHttpResponder server(&answerOk);
    UrlSessionConfiguration configuration;
    configuration.additionalHeaders = {{"X-Wyvra-Messages", "1"}, {"Accept-Language", "de-DE"}};
    UrlSession session(configuration);
    UrlSession plain;

    UrlRequest own(server.url(u"/own"_s));
    own.setHeader("accept-language", "fr-FR");
    ASSERT_FALSE(await(session.data(UrlRequest(server.url(u"/plain"_s)))).error);
    ASSERT_FALSE(await(session.data(own)).error);
    ASSERT_FALSE(await(plain.data(UrlRequest(server.url(u"/other"_s)))).error);

    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].headers.value("X-Wyvra-Messages"), "1");
    EXPECT_EQ(server.requests()[0].headers.value("Accept-Language"), "de-DE");
    EXPECT_EQ(server.requests()[1].headers.value("X-Wyvra-Messages"), "1");
    EXPECT_EQ(server.requests()[1].headers.values("Accept-Language"), QList<QByteArray>{"fr-FR"});
    EXPECT_FALSE(server.requests()[2].headers.contains("X-Wyvra-Messages"));
}

TEST_F(UrlSessionTest, ManyRequestsAtOnceEachGetTheirOwnAnswer)
{
    LocalHttpResponder server(&answerOk);
    UrlSession session;
    QList<OutcomeSlot<UrlDataResult>> slots;
    for (int i = 0; i < 24; ++i)
        slots.append(start(session.data(UrlRequest(server.url(u"/n/%1"_s.arg(i))))));
    for (int i = 0; i < slots.size(); ++i) {
        const auto outcome = wait(slots[i]);
        ASSERT_FALSE(outcome.error) << outcome.error->what();
        EXPECT_EQ(outcome.value->body, "answer to /n/" + QByteArray::number(i));
    }
}

TEST_F(UrlSessionTest, ATaskStartedOnAnotherThreadResumesThere)
{
    LocalHttpResponder server(&answerOk);
    UrlSession session;
    QThread worker;
    worker.start();
    auto* context = new QObject;
    context->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, context, &QObject::deleteLater);

    struct Result {
        std::atomic<QThread*> resumedOn{nullptr};
        QByteArray body;
    };
    auto result = std::make_shared<Result>();
    QMetaObject::invokeMethod(context, [&session, url = server.url(u"/from-worker"_s), result] {
        [](const UrlSession* session, QUrl url, std::shared_ptr<Result> result) -> QCoro::Task<> {
            try {
                const UrlDataResult answer = co_await session->data(UrlRequest(url));
                result->body = answer.body;
            } catch (const UrlError&) {
            }
            result->resumedOn = QThread::currentThread();
        }(&session, url, result);
    });

    ASSERT_TRUE(waitUntil([&] { return result->resumedOn.load() != nullptr; }));
    EXPECT_EQ(result->resumedOn.load(), &worker);
    EXPECT_EQ(result->body, "answer to /from-worker");
    worker.quit();
    worker.wait();
}

// --- Timeouts -------------------------------------------------------------------------------

enum class Server { Silent, Dribbling };

struct TimeoutCase {
    const char* name;
    Server server;
    std::chrono::milliseconds sessionRequestTimeout;
    std::optional<std::chrono::milliseconds> requestTimeout;
    std::chrono::milliseconds resourceTimeout;
};

class UrlSessionTimeout : public UrlSessionTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(UrlSessionTimeout, FailsWithTimedOut)
{
    const TimeoutCase& c = GetParam();
    LocalHttpResponder server([&c](const ReceivedRequest&, QTcpSocket& socket) {
        if (c.server == Server::Silent)
            return;
        socket.write(LocalHttpResponder::head(200, {{"Content-Length", "100000"}}));
        auto* dribble = new QTimer(&socket);
        QObject::connect(dribble, &QTimer::timeout, &socket, [&socket] { socket.write("x"); });
        dribble->start(50);
    });
    UrlSession session(withTimeouts(c.sessionRequestTimeout, c.resourceTimeout));
    UrlRequest request(server.url());
    request.timeout = c.requestTimeout;

    EXPECT_EQ(await(session.data(request)).code(), UrlError::TimedOut);
    EXPECT_TRUE(waitUntil([&] { return server.clientDisconnects() == 1; })) << "the request was not aborted";
}

INSTANTIATE_TEST_SUITE_P(UrlSession, UrlSessionTimeout, ::testing::Values(
    TimeoutCase{"silentServerHitsSessionRequestTimeout", Server::Silent, 300ms, std::nullopt, 60s},
    TimeoutCase{"silentServerHitsRequestsOwnTimeout", Server::Silent, 60s, 300ms, 60s},
    TimeoutCase{"dribblingAnswerHitsResourceTimeout", Server::Dribbling, 10s, std::nullopt, 700ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlSessionTest, ASlowButSteadyAnswerOutlivesTheRequestTimeout)
{
    // The request timeout counts silence, not the whole exchange.
    LocalHttpResponder server([](const ReceivedRequest&, QTcpSocket& socket) {
        socket.write(LocalHttpResponder::head(200, {{"Content-Length", "12"}}));
        auto* dribble = new QTimer(&socket);
        QObject::connect(dribble, &QTimer::timeout, &socket, [&socket, sent = 0]() mutable {
            socket.write("x");
            if (++sent == 12)
                LocalHttpResponder::close(socket);
        });
        dribble->start(60);
    });
    UrlSession session(withTimeouts(400ms, 60s));
    const auto outcome = await(session.data(UrlRequest(server.url())));
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.value->body, QByteArray(12, 'x'));
}

// --- Transport failures ---------------------------------------------------------------------

enum class Drop { BeforeAnswer, MidBody, MidChunkedBody };

class UrlSessionDrop : public UrlSessionTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(UrlSessionDrop, ADroppedConnectionIsConnectionLost)
{
    const Drop drop = GetParam();
    LocalHttpResponder server([drop](const ReceivedRequest&, QTcpSocket& socket) {
        if (drop == Drop::MidBody)
            socket.write(LocalHttpResponder::head(200, {{"Content-Length", "100"}}) + "0123456789");
        if (drop == Drop::MidChunkedBody)
            socket.write(LocalHttpResponder::head(200, {{"Transfer-Encoding", "chunked"}}) + LocalHttpResponder::chunk("part"));
        socket.flush();
        LocalHttpResponder::close(socket);
    });
    UrlRequest request(server.url());
    request.method = "POST";
    request.body = "once";
    EXPECT_EQ(await(UrlSession().data(request)).code(), UrlError::NetworkConnectionLost);
    // Qt itself sends again when nothing of the answer came (see UrlSession.h); after the head, never.
    if (drop != Drop::BeforeAnswer) {
        EXPECT_EQ(server.requests().size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(UrlSession, UrlSessionDrop, ::testing::Values(Drop::BeforeAnswer, Drop::MidBody, Drop::MidChunkedBody));

TEST_F(UrlSessionTest, ARefusedConnectionIsCannotConnectToHost)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QUrl url(u"http://127.0.0.1:%1/"_s.arg(port));
    EXPECT_EQ(await(UrlSession().data(UrlRequest(url))).code(), UrlError::CannotConnectToHost);
}

TEST_F(UrlSessionTest, AnUnresolvableHostIsCannotFindHost)
{
    const auto url = unresolvableHost();
    if (!url)
        GTEST_SKIP() << "this machine's resolver answers for .invalid names";
    NetworkReachability::setForcedForTesting(true);
    EXPECT_EQ(await(UrlSession().data(UrlRequest(*url))).code(), UrlError::CannotFindHost);
}

struct RefusedCase {
    const char* url;
    int code;
};

class UrlSessionRefused : public UrlSessionTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UrlSessionRefused, RefusesBeforeConnecting)
{
    EXPECT_EQ(await(UrlSession().data(UrlRequest(QUrl::fromEncoded(GetParam().url)))).code(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(UrlSession, UrlSessionRefused, ::testing::Values(
    RefusedCase{"http://wyvra-network-test.invalid/", UrlError::AppTransportSecurityRequiresSecureConnection},
    RefusedCase{"http://192.0.2.1/", UrlError::AppTransportSecurityRequiresSecureConnection},
    RefusedCase{"ftp://127.0.0.1/", UrlError::UnsupportedUrl},
    RefusedCase{"https://", UrlError::BadUrl}));

TEST_F(UrlSessionTest, ARedirectToPlainHttpElsewhereIsRefused)
{
    LocalHttpResponder server([](const ReceivedRequest&, QTcpSocket& socket) {
        LocalHttpResponder::respond(socket, 302, {}, {{"Location", "http://wyvra-network-test.invalid/next"}});
    });
    const auto outcome = await(UrlSession().data(UrlRequest(server.url())));
    EXPECT_EQ(outcome.code(), UrlError::AppTransportSecurityRequiresSecureConnection);
    EXPECT_EQ(outcome.error->url().host(), u"wyvra-network-test.invalid"_s);
}

TEST_F(UrlSessionTest, ARedirectOnLoopbackIsFollowed)
{
    LocalHttpResponder server([](const ReceivedRequest& request, QTcpSocket& socket) {
        if (request.target == "/start")
            LocalHttpResponder::respond(socket, 302, {}, {{"Location", "/final"}});
        else
            answerOk(request, socket);
    });
    const auto outcome = await(UrlSession().data(UrlRequest(server.url(u"/start"_s))));
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.value->response.statusCode, 200);
    EXPECT_EQ(outcome.value->response.url, server.url(u"/final"_s));
    EXPECT_EQ(outcome.value->body, "answer to /final");
}

// --- Cancellation ---------------------------------------------------------------------------

TEST_F(UrlSessionTest, CancellingTheTokenAbortsTheRequest)
{
    LocalHttpResponder server;  // never answers
    UrlSession session;
    UrlCancelToken cancel;
    auto slot = start(session.data(UrlRequest(server.url()), cancel));
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));

    cancel.cancel();

    EXPECT_EQ(wait(slot).code(), UrlError::Cancelled);
    EXPECT_TRUE(waitUntil([&] { return server.clientDisconnects() == 1; }));
}

TEST_F(UrlSessionTest, AnAlreadyCancelledTokenSendsNothing)
{
    LocalHttpResponder server(&answerOk);
    UrlCancelToken cancel;
    cancel.cancel();
    EXPECT_EQ(await(UrlSession().data(UrlRequest(server.url()), cancel)).code(), UrlError::Cancelled);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(UrlSessionTest, DestroyingTheSessionCancelsItsTasks)
{
    LocalHttpResponder server;
    auto session = std::make_unique<UrlSession>();
    auto slot = start(session->data(UrlRequest(server.url())));
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));

    session.reset();

    EXPECT_EQ(wait(slot).code(), UrlError::Cancelled);
    EXPECT_TRUE(waitUntil([&] { return server.clientDisconnects() == 1; }));
}

// --- Byte streams ---------------------------------------------------------------------------

// Answers with a chunked event stream and sends one piece each time the test asks.
struct StreamServer {
    QList<QByteArray> pieces;
    bool endCleanly = true;
    QPointer<QTcpSocket> socket;
    int sent = 0;
    LocalHttpResponder responder{[this](const ReceivedRequest&, QTcpSocket& s) {
        socket = &s;
        s.write(LocalHttpResponder::head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}}));
    }};

    void sendNext()
    {
        if (!socket)
            return;
        if (sent < pieces.size()) {
            socket->write(LocalHttpResponder::chunk(pieces[sent++]));
            return;
        }
        if (endCleanly)
            socket->write("0\r\n\r\n");
        LocalHttpResponder::close(*socket);
    }
};

QCoro::Task<QList<QByteArray>> readLines(const UrlSession* session, QUrl url, StreamServer* server)
{
    UrlByteStream stream = co_await session->bytes(UrlRequest(url));
    LineReader reader;
    QList<QByteArray> lines;
    server->sendNext();
    while (const std::optional<QByteArray> chunk = co_await stream.next()) {
        lines += reader.feed(*chunk);
        server->sendNext();
    }
    if (const auto last = reader.finish())
        lines.append(*last);
    co_return lines;
}

TEST_F(UrlSessionTest, AByteStreamDeliversTheBodyAsItArrives)
{
    StreamServer server;
    // Each piece goes out only after the previous one arrived, so the CRLF really is split.
    server.pieces = {"data: one\r", "\ndata: two\n", "\n", "data: th", "ree"};
    UrlSession session;
    const auto outcome = await(readLines(&session, server.responder.url(), &server));
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(*outcome.value, (QList<QByteArray>{"data: one", "data: two", "", "data: three"}));
    EXPECT_EQ(server.sent, 5);
}

TEST_F(UrlSessionTest, AByteStreamResolvesWithTheHeadBeforeAnyBody)
{
    StreamServer server;
    UrlSession session;
    const auto outcome = await(session.bytes(UrlRequest(server.responder.url())));
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.value->response().statusCode, 200);
    EXPECT_EQ(outcome.value->response().mimeType, u"text/event-stream"_s);
    EXPECT_EQ(server.sent, 0);
}

TEST_F(UrlSessionTest, AByteStreamHandsOutWhatArrivedBeforeTheConnectionDropped)
{
    StreamServer server;
    server.pieces = {"data: kept\n"};
    server.endCleanly = false;
    UrlSession session;
    auto read = [](const UrlSession* session, QUrl url, StreamServer* server,
                   std::shared_ptr<QList<QByteArray>> lines) -> QCoro::Task<bool> {
        UrlByteStream stream = co_await session->bytes(UrlRequest(url));
        LineReader reader;
        server->sendNext();
        while (const auto chunk = co_await stream.next()) {
            *lines += reader.feed(*chunk);
            server->sendNext();  // the drop
        }
        co_return true;
    };
    auto lines = std::make_shared<QList<QByteArray>>();
    const auto outcome = await(read(&session, server.responder.url(), &server, lines));
    EXPECT_EQ(outcome.code(), UrlError::NetworkConnectionLost);
    EXPECT_EQ(*lines, QList<QByteArray>{"data: kept"});
}

TEST_F(UrlSessionTest, DestroyingAByteStreamAbortsTheRequest)
{
    StreamServer server;
    UrlSession session;
    {
        auto outcome = await(session.bytes(UrlRequest(server.responder.url())));
        ASSERT_FALSE(outcome.error) << outcome.error->what();
    }
    EXPECT_TRUE(waitUntil([&] { return server.responder.clientDisconnects() == 1; }));
}

TEST_F(UrlSessionTest, CancellingAByteStreamEndsItsNextWithCancelled)
{
    StreamServer server;
    UrlSession session;
    auto read = [](const UrlSession* session, QUrl url) -> QCoro::Task<bool> {
        UrlByteStream stream = co_await session->bytes(UrlRequest(url));
        stream.cancel();
        co_await stream.next();
        co_return true;
    };
    EXPECT_EQ(await(read(&session, server.responder.url())).code(), UrlError::Cancelled);
}

// --- Uploads and downloads ------------------------------------------------------------------

struct Digest {
    qsizetype size = 0;
    QByteArray sha256;
};

void answerDigest(const ReceivedRequest& request, QTcpSocket& socket)
{
    const QByteArray digest = QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex();
    LocalHttpResponder::respond(socket, 200, QByteArray::number(request.body.size()) + ' ' + digest);
}

TEST_F(UrlSessionTest, UploadsABodyFromMemoryAndFromAFile)
{
    LocalHttpResponder server(&answerDigest);
    const QByteArray payload = randomBytes(1 << 20);
    const QByteArray expected = QByteArray::number(payload.size()) + ' '
        + QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
    QTemporaryDir dir;
    QFile file(dir.filePath(u"payload.bin"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(payload);
    file.close();

    UrlSession session;
    UrlRequest request(server.url(u"/upload"_s));
    request.method = "PUT";
    request.setHeader("Content-Type", "application/octet-stream");

    const auto fromMemory = await(session.upload(request, payload));
    ASSERT_FALSE(fromMemory.error) << fromMemory.error->what();
    EXPECT_EQ(fromMemory.value->body, expected);

    const auto fromFile = await(session.uploadFile(request, file.fileName()));
    ASSERT_FALSE(fromFile.error) << fromFile.error->what();
    EXPECT_EQ(fromFile.value->body, expected);
    EXPECT_EQ(server.requests().last().headers.value("Content-Length"), QByteArray::number(payload.size()));
    EXPECT_EQ(server.requests().last().method, "PUT");
}

TEST_F(UrlSessionTest, UploadingAMissingFileFailsBeforeSending)
{
    LocalHttpResponder server(&answerDigest);
    QTemporaryDir dir;
    UrlRequest request(server.url(u"/upload"_s));
    request.method = "PUT";
    EXPECT_EQ(await(UrlSession().uploadFile(request, dir.filePath(u"absent"_s))).code(), UrlError::FileDoesNotExist);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UrlSessionTest, DownloadsTheBodyIntoTheFile)
{
    const QByteArray payload = randomBytes(3 << 20);
    LocalHttpResponder server([&payload](const ReceivedRequest&, QTcpSocket& socket) {
        LocalHttpResponder::respond(socket, 200, payload, {{"Content-Type", "application/octet-stream"}});
    });
    QTemporaryDir dir;
    const QString destination = dir.filePath(u"download.bin"_s);

    const auto outcome = await(UrlSession().download(UrlRequest(server.url()), destination));

    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.value->file, destination);
    EXPECT_EQ(outcome.value->response.statusCode, 200);
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == payload);
}

TEST_F(UrlSessionTest, AFailedDownloadLeavesTheDestinationAlone)
{
    LocalHttpResponder server([](const ReceivedRequest&, QTcpSocket& socket) {
        socket.write(LocalHttpResponder::head(200, {{"Content-Length", "1000"}}) + "partial");
        socket.flush();
        LocalHttpResponder::close(socket);
    });
    QTemporaryDir dir;
    const QString destination = dir.filePath(u"download.bin"_s);
    {
        QFile previous(destination);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("previous");
    }

    EXPECT_EQ(await(UrlSession().download(UrlRequest(server.url()), destination)).code(), UrlError::NetworkConnectionLost);

    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "previous");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"download.bin"_s});
}

// --- Byte limits ----------------------------------------------------------------------------

enum class ReadKind { data, stream, download };

struct EndlessCase {
    const char* name;
    wyvra::testing::EndlessHttpServer::Body body;
    ReadKind kind;
};

// Every body byte through the task of that kind; what the task ended with.
QCoro::Task<QByteArray> readAll(const UrlSession* session, UrlRequest request, ReadKind kind, QString file)
{
    if (kind == ReadKind::data)
        co_return (co_await session->data(std::move(request))).body;
    if (kind == ReadKind::download) {
        co_await session->download(std::move(request), file);
        co_return QByteArray();
    }
    UrlByteStream stream = co_await session->bytes(std::move(request));
    QByteArray body;
    while (const std::optional<QByteArray> piece = co_await stream.next())
        body += *piece;
    co_return body;
}

class UrlSessionEndless : public UrlSessionTest, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(UrlSessionEndless, AnEndlessAnswerStopsAtTheRequestsLimit)
{
    constexpr qint64 limit = 1 << 20;
    wyvra::testing::EndlessHttpServer server(GetParam().body);
    QTemporaryDir dir;
    const QString destination = dir.filePath(u"endless.bin"_s);
    UrlRequest request(server.url());
    request.maxBodyBytes = limit;
    UrlSession session;

    const auto outcome = await(readAll(&session, request, GetParam().kind, destination));

    EXPECT_EQ(outcome.code(), UrlError::DataLengthExceedsMaximum);
    EXPECT_EQ(server.requests(), 1);
    // The network thread stopped reading: what went out is the limit plus what the socket
    // buffers on both sides held, nowhere near the answer's full length.
    EXPECT_LT(server.bytesSent(), 64 * limit);
    EXPECT_FALSE(QFile::exists(destination));
}

INSTANTIATE_TEST_SUITE_P(Bodies, UrlSessionEndless,
    ::testing::Values(EndlessCase{"chunkedData", wyvra::testing::EndlessHttpServer::Body::chunked, ReadKind::data},
                      EndlessCase{"chunkedStream", wyvra::testing::EndlessHttpServer::Body::chunked, ReadKind::stream},
                      EndlessCase{"chunkedDownload", wyvra::testing::EndlessHttpServer::Body::chunked, ReadKind::download},
                      EndlessCase{"untilClosedData", wyvra::testing::EndlessHttpServer::Body::untilClosed, ReadKind::data},
                      EndlessCase{"untilClosedStream", wyvra::testing::EndlessHttpServer::Body::untilClosed, ReadKind::stream},
                      EndlessCase{"announcedData", wyvra::testing::EndlessHttpServer::Body::announced, ReadKind::data},
                      EndlessCase{"announcedStream", wyvra::testing::EndlessHttpServer::Body::announced, ReadKind::stream}),
    [](const ::testing::TestParamInfo<EndlessCase>& info) { return std::string(info.param.name); });

TEST_F(UrlSessionTest, AnAnswerOfExactlyTheLimitIsWholeAndOneByteMoreIsRefused)
{
    constexpr qint64 limit = 100'000;
    const QByteArray payload = randomBytes(limit + 1);
    // Chunked, so only the count can tell.
    LocalHttpResponder server([&payload](const ReceivedRequest& request, QTcpSocket& socket) {
        const qsizetype size = request.target == "/whole" ? qsizetype(limit) : payload.size();
        socket.write(LocalHttpResponder::head(200, {{"Transfer-Encoding", "chunked"}}));
        socket.write(LocalHttpResponder::chunk(payload.left(size)) + LocalHttpResponder::chunk({}));
        socket.flush();
        LocalHttpResponder::close(socket);
    });
    UrlSession session;
    for (const ReadKind kind : {ReadKind::data, ReadKind::stream}) {
        UrlRequest whole(server.url(u"/whole"_s));
        whole.maxBodyBytes = limit;
        const auto kept = await(readAll(&session, whole, kind, {}));
        ASSERT_FALSE(kept.error) << kept.error->what();
        EXPECT_TRUE(*kept.value == payload.left(limit));

        UrlRequest over(server.url(u"/over"_s));
        over.maxBodyBytes = limit;
        EXPECT_EQ(await(readAll(&session, over, kind, {})).code(), UrlError::DataLengthExceedsMaximum);
    }
}

// --- Every reader bounded -------------------------------------------------------------------

// The readers the program has, each as its callers read: none sets a limit of its own except the
// download, whose callers know the size they expect.
enum class Reader { json, stream, lineStream, image, download };

struct BoundedCase {
    const char* name;
    Reader reader;
    qint64 stopsAt;  // the limit that ends the endless answer
    int failure;     // what the task ends with there
};

constexpr qint64 ownDownloadLimit = 8 << 20;

// Reads the answer as the reader does, holding no more than it must; the body bytes it took.
QCoro::Task<qint64> readAs(const UrlSession* session, Reader reader, UrlRequest request, QString file)
{
    switch (reader) {
    case Reader::json:
        co_return (co_await session->data(std::move(request))).body.size();
    case Reader::image:
        request.kind = UrlRequestKind::Image;
        co_return (co_await session->data(std::move(request))).body.size();
    case Reader::download:
        request.maxBodyBytes = ownDownloadLimit;
        co_await session->download(std::move(request), file);
        co_return QFileInfo(file).size();
    case Reader::stream:
    case Reader::lineStream:
        break;
    }
    UrlByteStream stream = co_await session->bytes(std::move(request));
    LineReader lines;
    qint64 taken = 0;
    while (const std::optional<QByteArray> piece = co_await stream.next()) {
        taken += piece->size();
        if (reader == Reader::lineStream)
            lines.lines(*piece);
    }
    co_return taken;
}

// The process's peak resident memory (VmHWM) since the last reset, in bytes.
qint64 peakResident()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakResident()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// What the kernel's socket buffers on both ends of a loopback connection may hold at most.
qint64 socketBuffers()
{
    qint64 total = 0;
    for (const QString& name : {u"/proc/sys/net/ipv4/tcp_rmem"_s, u"/proc/sys/net/ipv4/tcp_wmem"_s}) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().simplified().split(' ').value(2).toLongLong();
    }
    return total;
}

class UrlSessionBounded : public UrlSessionTest, public ::testing::WithParamInterface<BoundedCase> {};

TEST_P(UrlSessionBounded, AnEndlessAnswerStopsAtTheReadersLimitWithMemoryBounded)
{
    // Valid server-sent events: nothing but the count can stop them.
    wyvra::testing::EndlessHttpServer server(wyvra::testing::EndlessHttpServer::Body::chunked, "text/event-stream",
                                             qint64(256) << 20);
    if (GetParam().reader != Reader::lineStream)
        server.setUnit("data: {\"choices\":[{\"delta\":{\"content\":\"word \"}}]}\n\n");
    QTemporaryDir dir;
    const QString file = dir.filePath(u"endless.bin"_s);
    UrlSession session;
    ASSERT_TRUE(resetPeakResident());
    const qint64 before = peakResident();

    const auto outcome = await(readAs(&session, GetParam().reader, UrlRequest(server.url()), file));

    EXPECT_EQ(outcome.code(), GetParam().failure);
    EXPECT_EQ(server.requests(), 1);
    // The network thread read no further than one read buffer past the limit; the rest of what
    // went out waits in the kernel's socket buffers.
    constexpr qint64 readBuffer = 256 * 1024;
    EXPECT_LE(server.bytesSent(), GetParam().stopsAt + 2 * readBuffer + socketBuffers());
    // Memory: what a reader keeps (the whole answer for the ones read whole, the unfinished line for
    // the line reader) and little more.
    const bool keepsBody = GetParam().reader != Reader::stream && GetParam().reader != Reader::download;
    const qint64 kept = keepsBody ? 2 * GetParam().stopsAt : 0;
    EXPECT_LE(peakResident() - before, kept + (qint64(48) << 20));
    EXPECT_FALSE(QFile::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Readers, UrlSessionBounded,
    ::testing::Values(
        BoundedCase{"json", Reader::json, defaultLimits(UrlRequestKind::Json).maxBodyBytes, UrlError::DataLengthExceedsMaximum},
        BoundedCase{"stream", Reader::stream, defaultLimits(UrlRequestKind::Stream).maxBodyBytes, UrlError::DataLengthExceedsMaximum},
        BoundedCase{"lineStream", Reader::lineStream, LineReader::defaultMaxLineBytes, UrlError::CannotParseResponse},
        BoundedCase{"image", Reader::image, defaultLimits(UrlRequestKind::Image).maxBodyBytes, UrlError::DataLengthExceedsMaximum},
        BoundedCase{"download", Reader::download, ownDownloadLimit, UrlError::DataLengthExceedsMaximum}),
    [](const ::testing::TestParamInfo<BoundedCase>& info) { return std::string(info.param.name); });

class UrlSessionSlow : public UrlSessionTest, public ::testing::WithParamInterface<BoundedCase> {};

// A byte now and then keeps the silence short, so only the whole exchange's deadline ends it.
TEST_P(UrlSessionSlow, ASlowAnswerEndsAtItsDeadline)
{
    wyvra::testing::EndlessHttpServer server(wyvra::testing::EndlessHttpServer::Body::chunked);
    server.setSlow(20ms);
    QTemporaryDir dir;
    UrlRequest request(server.url());
    request.timeout = 30s;
    request.deadline = 1s;
    UrlSession session;

    const auto outcome = await(readAs(&session, GetParam().reader, request, dir.filePath(u"slow.bin"_s)));

    EXPECT_EQ(outcome.code(), UrlError::TimedOut);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_GT(server.bytesSent(), 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, UrlSessionSlow,
    ::testing::Values(BoundedCase{"json", Reader::json, 0, 0}, BoundedCase{"stream", Reader::stream, 0, 0},
                      BoundedCase{"lineStream", Reader::lineStream, 0, 0}, BoundedCase{"image", Reader::image, 0, 0},
                      BoundedCase{"download", Reader::download, 0, 0}),
    [](const ::testing::TestParamInfo<BoundedCase>& info) { return std::string(info.param.name); });

// A session's resource timeout stands in for the kind's deadline of a request without its own.
TEST_F(UrlSessionTest, ASlowAnswerEndsAtTheSessionsResourceTimeout)
{
    wyvra::testing::EndlessHttpServer server(wyvra::testing::EndlessHttpServer::Body::chunked);
    server.setSlow(20ms);
    UrlSession session(withTimeouts(30s, 1s));
    EXPECT_EQ(await(session.data(UrlRequest(server.url()))).code(), UrlError::TimedOut);
}

// An answer that announces more than the limit fails as its head arrives, before any body: the
// server here sends none and keeps the connection open.
TEST_F(UrlSessionTest, AnAnnouncedLengthOverTheLimitFailsBeforeTheBody)
{
    LocalHttpResponder server([](const ReceivedRequest&, QTcpSocket& socket) {
        socket.write(LocalHttpResponder::head(200, {{"Content-Length", "1000001"}}));
        socket.flush();
    });
    UrlSession session;
    for (const ReadKind kind : {ReadKind::data, ReadKind::stream, ReadKind::download}) {
        SCOPED_TRACE(int(kind));
        QTemporaryDir dir;
        UrlRequest request(server.url(u"/announced"_s));
        request.maxBodyBytes = 1'000'000;
        request.timeout = 20s;
        EXPECT_EQ(await(readAll(&session, request, kind, dir.filePath(u"announced.bin"_s))).code(),
                  UrlError::DataLengthExceedsMaximum);
    }
}

// A stream's reader that takes its time holds the transfer: what waits for it stays within a
// window, however much the server could send.
TEST_F(UrlSessionTest, AStreamWaitsForItsReader)
{
    wyvra::testing::EndlessHttpServer server(wyvra::testing::EndlessHttpServer::Body::untilClosed);
    UrlSession session;
    auto slot = start(session.bytes(UrlRequest(server.url())));
    ASSERT_TRUE(waitUntil([&] { return slot->has_value(); }));
    ASSERT_FALSE((*slot)->error);
    UrlByteStream stream = std::move(*(*slot)->value);
    const auto first = await(stream.next());
    ASSERT_TRUE(first.value && *first.value);
    // Not reading: the server fills what the network thread and the sockets hold, then stops.
    qint64 sent = -1;
    while (sent != server.bytesSent()) {
        sent = server.bytesSent();
        QTest::qWait(300);
    }
    EXPECT_LE(sent, (qint64(1) << 20) + socketBuffers());
    // Reading on brings the rest as before.
    const auto next = await(stream.next());
    ASSERT_TRUE(next.value && *next.value);
    EXPECT_LE((*next.value)->size(), 2 * 256 * 1024);
}

// --- Connectivity ---------------------------------------------------------------------------

TEST_F(UrlSessionTest, OfflineWithoutWaitingFailsAtOnceWithNotConnected)
{
    NetworkReachability::setForcedForTesting(false);
    UrlSessionConfiguration configuration = UrlSessionConfiguration::ephemeralConfiguration();
    configuration.waitsForConnectivity = false;
    EXPECT_EQ(await(UrlSession(configuration).data(UrlRequest(QUrl(u"https://api.wyvra.app/x"_s)))).code(),
              UrlError::NotConnectedToInternet);
}

TEST_F(UrlSessionTest, OfflineWaitingEndsWithNotConnectedWhenTheResourceTimeoutPasses)
{
    NetworkReachability::setForcedForTesting(false);
    UrlSessionConfiguration configuration = withTimeouts(60s, 500ms);
    configuration.waitsForConnectivity = true;
    EXPECT_EQ(await(UrlSession(configuration).data(UrlRequest(QUrl(u"https://api.wyvra.app/x"_s)))).code(),
              UrlError::NotConnectedToInternet);
}

TEST_F(UrlSessionTest, OfflineWaitingSendsOnceTheNetworkIsBack)
{
    const auto url = unresolvableHost();
    if (!url)
        GTEST_SKIP() << "this machine's resolver answers for .invalid names";
    NetworkReachability::setForcedForTesting(false);
    UrlSessionConfiguration configuration;
    configuration.waitsForConnectivity = true;
    UrlSession session(configuration);
    wyvra::log::Capture log;

    auto slot = start(session.data(UrlRequest(*url)));
    ASSERT_TRUE(waitUntil([&] { return log.countContaining(u"waits for the network"_s) == 1; }));
    EXPECT_FALSE(slot->has_value());
    NetworkReachability::setForcedForTesting(true);

    // It went out: the name lookup failed, not the wait.
    EXPECT_EQ(wait(slot).code(), UrlError::CannotFindHost);
}

TEST_F(UrlSessionTest, CancellingWhileWaitingForTheNetworkIsCancelled)
{
    NetworkReachability::setForcedForTesting(false);
    UrlSessionConfiguration configuration;
    configuration.waitsForConnectivity = true;
    UrlSession session(configuration);
    UrlCancelToken cancel;
    wyvra::log::Capture log;

    auto slot = start(session.data(UrlRequest(QUrl(u"https://api.wyvra.app/x"_s)), cancel));
    ASSERT_TRUE(waitUntil([&] { return log.countContaining(u"waits for the network"_s) == 1; }));
    cancel.cancel();

    EXPECT_EQ(wait(slot).code(), UrlError::Cancelled);
}

TEST_F(UrlSessionTest, LoopbackNeverWaitsForTheNetwork)
{
    NetworkReachability::setForcedForTesting(false);
    LocalHttpResponder server(&answerOk);
    const auto outcome = await(UrlSession().data(UrlRequest(server.url())));
    ASSERT_FALSE(outcome.error) << outcome.error->what();
    EXPECT_EQ(outcome.value->response.statusCode, 200);
}

// --- Cache and cookies ----------------------------------------------------------------------

struct StorageCase {
    const char* name;
    bool ephemeral;
    UrlCachePolicy cachePolicy;
    int expectedServerHits;
    bool expectCookieBack;
};

class UrlSessionStorage : public UrlSessionTest, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(UrlSessionStorage, KeepsCacheAndCookiesAsConfigured)
{
    const StorageCase& c = GetParam();
    LocalHttpResponder server([](const ReceivedRequest&, QTcpSocket& socket) {
        LocalHttpResponder::respond(socket, 200, "cacheable",
            {{"Cache-Control", "max-age=600"}, {"Set-Cookie", "visit=1; Path=/"}, {"Content-Type", "text/plain"},
             {"Date", QLocale::c().toString(QDateTime::currentDateTimeUtc(), u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s).toLatin1()}});
    });
    QTemporaryDir cacheDir;
    UrlSessionConfiguration configuration = c.ephemeral ? UrlSessionConfiguration::ephemeralConfiguration()
                                                        : UrlSessionConfiguration::defaultConfiguration();
    configuration.cacheDirectory = cacheDir.path();
    configuration.cachePolicy = c.cachePolicy;
    UrlSession session(configuration);

    ASSERT_FALSE(await(session.data(UrlRequest(server.url(u"/resource"_s)))).error);
    const auto second = await(session.data(UrlRequest(server.url(u"/resource"_s))));
    ASSERT_FALSE(second.error) << second.error->what();
    EXPECT_EQ(second.value->body, "cacheable");
    EXPECT_EQ(server.requests().size(), c.expectedServerHits);

    ASSERT_FALSE(await(session.data(UrlRequest(server.url(u"/other"_s)))).error);
    EXPECT_EQ(server.requests().last().headers.value("Cookie") == QByteArray("visit=1"), c.expectCookieBack);
}

INSTANTIATE_TEST_SUITE_P(UrlSession, UrlSessionStorage, ::testing::Values(
    StorageCase{"defaultPolicyAnswersFromCache", false, UrlCachePolicy::UseProtocolCachePolicy, 1, true},
    StorageCase{"reloadPolicyAsksTheServer", false, UrlCachePolicy::ReloadIgnoringLocalCacheData, 2, true},
    StorageCase{"ephemeralKeepsNothing", true, UrlCachePolicy::UseProtocolCachePolicy, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
