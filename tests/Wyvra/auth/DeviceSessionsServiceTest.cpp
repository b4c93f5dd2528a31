/*
 * Checks the session requests against a scripted backend, and the record decoding, error code and
 * device field helpers by direct calls. A request test scripts its routes, runs the coroutine
 * through await or failureOf, then reads back what the backend recorded. The fixture signs in
 * before each test, and a test that needs another token or none changes it first. The answer
 * helpers wipe routes and recorded requests, so in a loop the request count covers the current
 * case alone.
 */
#include "Wyvra/auth/DeviceSessionsService.h"

#include "Wyvra/core/KeychainService.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace wyvra::DeviceSessionsService {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into the unnamed
// namespace below, so this overload and the next have to stay outside it.
void PrintTo(Failure failure, std::ostream* out) { *out << FailureError(failure).what(); }

void PrintTo(const Session& session, std::ostream* out)
{
    *out << json::encode(session).toStdString();
}

namespace {

using testing::await;

// What a session request threw, or nothing when it succeeded.
template <typename T>
std::optional<Failure> failureOf(QCoro::Task<T>&& task)
{
    // Only FailureError becomes a value. Any other exception passes through to GoogleTest and
    // fails the test, so a wrong exception type is not mistaken for an expected failure.
    try {
        await(std::move(task));
        return std::nullopt;
    } catch (const FailureError& error) {
        return error.failure;
    }
}

// Gives requests with different results one signature, so that they fit one array. The lambdas
// capture nothing: a coroutine lambda reads its captures through the closure object, which would
// then have to outlive the task.
struct Operation {
    const char* name;
    std::function<QCoro::Task<void>()> run;
};

// The three session requests, each ignoring its value.
const Operation operations[] = {
    {"list", []() -> QCoro::Task<void> { co_await list(); }},
    {"revoke", []() -> QCoro::Task<void> { co_await revoke(u"s1"_s); }},
    {"revokeOthers", []() -> QCoro::Task<void> { co_await revokeOthers(); }},
};

class DeviceSessions : public testing::BackendTestFixture {
protected:
    DeviceSessions() { signIn(u"session-token"_s); }

    void answerList(int status, const QByteArray& body)
    {
        // Once both are cleared, the route below is the only one and requestCount() starts from
        // zero. Further routes must be added after this helper.
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("GET", "/api/v1/auth/sessions").reply(status, body);
    }

    // One route answers for any id, however it is encoded. The pattern needs the last slash, so
    // the bare collection path does not match.
    void answerRevoke(int status, const QByteArray& body = "{}")
    {
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("DELETE", QRegularExpression(u"^/api/v1/auth/sessions/"_s)).reply(status, body);
    }

    void answerRevokeOthers(int status, const QByteArray& body)
    {
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("POST", "/api/v1/auth/sessions/revoke-others").reply(status, body);
    }

    // A loopback address where nothing listens: every connection is refused at once.
    void pointBackendAtClosedPort()
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        // The port has to be read before close(), because serverPort() gives 0 on a server that is
        // not listening.
        const quint16 port = server.serverPort();
        server.close();
        qputenv(platform::Hosts::backendVariable, "http://127.0.0.1:" + QByteArray::number(port));
    }
};

// What an object holding only an id decodes to. If a fallback in the decoder changes, it has to
// change here too.
Session bare(const QString& id)
{
    return Session{id, u"Unknown device"_s, u"unknown"_s, std::nullopt, std::nullopt, std::nullopt, false};
}

// --- Requests -------------------------------------------------------------------------------------

TEST_F(DeviceSessions, ListKeepsTheAnswersOrderAndSendsTheSessionToken)
{
    // The records are out of id order. MAC is lowered to mac, the unknown member extra is ignored,
    // an empty name gets the fallback, and a current that is text counts as false.
    answerList(200, R"json({"sessions":[
        {"id":"b","deviceName":"MacBook Air","platform":"MAC","appVersion":"2.4.1 (318)",
         "createdAt":"2025-01-01T00:00:00Z","lastSeenAt":"2025-03-01T10:20:30Z","current":true,"extra":1},
        {"id":"a"},
        {"id":"c","deviceName":"","platform":"iOS","current":"yes"}],"next":null})json");

    const QList<Session> sessions = await(list());

    const QList<Session> expected{
        {u"b"_s, u"MacBook Air"_s, u"mac"_s, u"2.4.1 (318)"_s, u"2025-01-01T00:00:00Z"_s, u"2025-03-01T10:20:30Z"_s, true},
        bare(u"a"_s),
        {u"c"_s, u"Unknown device"_s, u"ios"_s, std::nullopt, std::nullopt, std::nullopt, false},
    };
    EXPECT_EQ(sessions, expected);
    ASSERT_EQ(backend.requestCount(), 1);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, u"/api/v1/auth/sessions"_s);
    EXPECT_EQ(seen.header("Authorization"), "Bearer session-token");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
    EXPECT_TRUE(seen.body.isEmpty());
}

TEST_F(DeviceSessions, AListThatDoesNotDecodeFailsWhole)
{
    // One unusable record sinks the list: in the first body a and c are good, yet the object
    // between them has no id. The id has to be a string, sessions an array and the top level an
    // object.
    const QByteArray bodies[] = {
        R"({"sessions":[{"id":"a"},{"deviceName":"no id"},{"id":"c"}]})",
        R"({"sessions":[{"id":7}]})",
        R"({"sessions":[{"id":null}]})",
        R"({"sessions":{"id":"a"}})",
        R"({"devices":[]})",
        R"([{"id":"a"}])",
        "not json",
        "",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        answerList(200, body);
        EXPECT_EQ(failureOf(list()), Failure::failed);
    }
}

TEST_F(DeviceSessions, AnEmptyListIsNoFailure)
{
    answerList(200, R"({"sessions":[]})");
    EXPECT_TRUE(await(list()).isEmpty());
}

// One backend answer and the failure it leads to. The revoke table reuses the first two members
// and does not read failure.
struct StatusCase {
    int status;
    QByteArray body;
    Failure failure;
};

TEST_F(DeviceSessions, StatusesBecomeFailures)
{
    // Only a 400 with an object whose code is exactly update_required asks for an update. The same
    // code under 426 or 500 stays failed, as does one in other letter case or inside an array. A
    // 404 is unavailable with or without a body.
    const StatusCase cases[] = {
        {404, "{}", Failure::unavailable},
        {404, "", Failure::unavailable},
        {400, R"({"code":"update_required","message":"Update Wyvra"})", Failure::updateRequired},
        {400, R"({"code":"bad_request"})", Failure::failed},
        {400, R"({"code":"Update_Required"})", Failure::failed},
        {400, R"({"code":["update_required"]})", Failure::failed},
        {400, R"(["update_required"])", Failure::failed},
        {400, "update_required", Failure::failed},
        {401, R"({"code":"unauthorized"})", Failure::failed},
        {403, "{}", Failure::failed},
        {426, R"({"code":"update_required"})", Failure::failed},
        {500, R"({"code":"update_required"})", Failure::failed},
        {503, "", Failure::failed},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body.toStdString());
        answerList(c.status, c.body);
        EXPECT_EQ(failureOf(list()), c.failure);
        // An answered request is not repeated, even after a 500 or 503.
        EXPECT_EQ(backend.requestCount(), 1);
    }
}

TEST_F(DeviceSessions, ARevokedSessionIsRecordedAndReportedAsFailed)
{
    // The token has 40 characters, so the 24 expected in the record, from the first dash on,
    // differ from the whole token.
    const QString token = u"0123456789abcdef-0123456789ABCDEF-012345"_s;
    signIn(token);
    answerList(401, R"({"code":"session_revoked"})");

    EXPECT_EQ(failureOf(list()), Failure::failed);

    EXPECT_EQ(revocationRecord(), token.right(24));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 1);
}

TEST_F(DeviceSessions, WithoutASessionTokenNothingIsSent)
{
    WyvraDataService::setAuthToken(std::nullopt);
    // This answer suits both list() and revokeOthers(), so a request sent without a token would
    // succeed and be counted instead of failing for want of a route.
    backend.on("*", QRegularExpression(u".*"_s)).reply(200, R"({"sessions":[],"revoked":1})");
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        EXPECT_EQ(failureOf(operation.run()), Failure::failed);
    }
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(DeviceSessions, TheApplicationsOwnKeychainCopyOfTheTokenIsUsed)
{
    // The token is cleared first and the keychain entry written last, so own-copy in the header
    // can only come from the keychain.
    WyvraDataService::setAuthToken(std::nullopt);
    restart();
    KeychainService::write(u"own-copy"_s, QString::fromLatin1(KeychainService::authTokenKey));
    answerList(200, R"({"sessions":[]})");

    await(list());

    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer own-copy");
}

TEST_F(DeviceSessions, NoAnswerIsOffline)
{
    pointBackendAtClosedPort();
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        EXPECT_EQ(failureOf(operation.run()), Failure::offline);
    }
}

TEST_F(DeviceSessions, GetAndDeleteAreSentOnceMoreAfterALostConnectionPostIsNot)
{
    // The first route serves one request and is then spent, so the second attempt reaches the
    // route after it.
    backend.on("GET", "/api/v1/auth/sessions").dropConnection().times(1);
    backend.on("GET", "/api/v1/auth/sessions").reply(200, R"({"sessions":[{"id":"a"}]})");
    EXPECT_EQ(await(list()), QList<Session>{bare(u"a"_s)});
    EXPECT_EQ(backend.requests("GET", u"/api/v1/auth/sessions"_s).size(), 2);

    backend.on("DELETE", "/api/v1/auth/sessions/a").dropConnection().times(1);
    backend.on("DELETE", "/api/v1/auth/sessions/a").reply(204);
    EXPECT_EQ(failureOf(revoke(u"a"_s)), std::nullopt);
    EXPECT_EQ(backend.requests("DELETE", u"/api/v1/auth/sessions/a"_s).size(), 2);

    // The second route would answer a repeated POST with 200, so offline and a single recorded
    // request show that none was sent. A POST whose connection is lost may already have taken
    // effect, so repeating it could act twice.
    backend.on("POST", "/api/v1/auth/sessions/revoke-others").dropConnection().times(1);
    backend.on("POST", "/api/v1/auth/sessions/revoke-others").reply(200, R"({"revoked":2})");
    EXPECT_EQ(failureOf(revokeOthers()), Failure::offline);
    EXPECT_EQ(backend.requests("POST", u"/api/v1/auth/sessions/revoke-others"_s).size(), 1);
}

TEST_F(DeviceSessions, GetAfterTwoLostConnectionsIsOffline)
{
    // Without times() the route keeps dropping, so the count of 2 shows one repeat and no more.
    backend.on("GET", "/api/v1/auth/sessions").dropConnection();
    EXPECT_EQ(failureOf(list()), Failure::offline);
    EXPECT_EQ(backend.requestCount(), 2);
}

TEST_F(DeviceSessions, RevokeSendsTheIdAsExactlyOnePathSegment)
{
    // The id is percent-encoded as UTF-8. A raw slash would add a segment, a raw ? would start a
    // query and a raw # a fragment. The letter é becomes its two bytes, %C3%A9.
    const std::pair<QString, QString> cases[] = {
        {u"3f2c9a"_s, u"/api/v1/auth/sessions/3f2c9a"_s},
        {u"a/b c"_s, u"/api/v1/auth/sessions/a%2Fb%20c"_s},
        {u"../me"_s, u"/api/v1/auth/sessions/..%2Fme"_s},
        {u"?x#y%"_s, u"/api/v1/auth/sessions/%3Fx%23y%25"_s},
        {u"é"_s, u"/api/v1/auth/sessions/%C3%A9"_s},
    };
    for (const auto& [id, path] : cases) {
        SCOPED_TRACE(id.toStdString());
        answerRevoke(200, "not json: the body is not read");
        EXPECT_EQ(failureOf(revoke(id)), std::nullopt);
        ASSERT_EQ(backend.requestCount(), 1);
        const auto seen = backend.lastRequest();
        EXPECT_EQ(seen.method, "DELETE");
        EXPECT_EQ(seen.path, path);
        EXPECT_TRUE(seen.query.isEmpty());
        EXPECT_EQ(seen.header("Authorization"), "Bearer session-token");
        EXPECT_TRUE(seen.body.isEmpty());
    }
}

TEST_F(DeviceSessions, RevokeRefusesIdsThatWouldWalkThePathWithoutARequest)
{
    // This helper comes first because it clears the routes. The two added ones cover shorter paths
    // such ids could lead to, so a request that got out would succeed and be counted.
    answerRevoke(200);
    backend.on("DELETE", "/api/v1/auth/sessions").reply(200);
    backend.on("DELETE", "/api/v1/auth/").reply(200);
    // Percent-encoding leaves dots alone, so . and .. would remain path steps. The id ../me above
    // differs because its slash is escaped, which keeps it one segment.
    for (const QString& id : {u""_s, u"."_s, u".."_s}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(failureOf(revoke(id)), Failure::failed);
    }
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(DeviceSessions, RevokeCountsAGoneSessionAsSignedOut)
{
    // For revoke() a 404 is success, since the session is already gone, while list() and
    // revokeOthers() report it as unavailable. The expectation is the second of each pair, not the
    // failure inside StatusCase.
    const std::pair<StatusCase, std::optional<Failure>> cases[] = {
        {{200, "{}", {}}, std::nullopt},
        {{204, "", {}}, std::nullopt},
        {{404, R"({"code":"not_found"})", {}}, std::nullopt},
        {{403, R"({"code":"forbidden"})", {}}, Failure::failed},
        {{400, R"({"code":"update_required"})", {}}, Failure::updateRequired},
        {{500, "", {}}, Failure::failed},
    };
    for (const auto& [answer, failure] : cases) {
        SCOPED_TRACE(answer.status);
        answerRevoke(answer.status, answer.body);
        EXPECT_EQ(failureOf(revoke(u"s1"_s)), failure);
        EXPECT_EQ(backend.requestCount(), 1);
    }
}

TEST_F(DeviceSessions, RevokeOthersAnswersHowManySessionsEndedOrNothingWhenItDoesNotSay)
{
    // Zero and nothing differ: 0 says that no session ended, nothing says that the count is
    // unknown. The number 3.0 is taken as 3, but text is not converted. Unlike in list(), an
    // unreadable body with status 200 is no failure.
    const std::pair<QByteArray, std::optional<int>> cases[] = {
        {R"({"revoked":3})", 3},
        {R"({"revoked":3.0,"ok":true})", 3},
        {R"({"revoked":0})", 0},
        {"{}", std::nullopt},
        {R"({"revoked":null})", std::nullopt},
        {R"({"revoked":"3"})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, revoked] : cases) {
        SCOPED_TRACE(body.toStdString());
        answerRevokeOthers(200, body);
        EXPECT_EQ(await(revokeOthers()), revoked);
        ASSERT_EQ(backend.requestCount(), 1);
        const auto seen = backend.lastRequest();
        EXPECT_EQ(seen.header("Authorization"), "Bearer session-token");
        EXPECT_TRUE(seen.body.isEmpty());
    }
}

TEST_F(DeviceSessions, RevokeOthersThrowsEveryFailure)
{
    answerRevokeOthers(404, "{}");
    EXPECT_EQ(failureOf(revokeOthers()), Failure::unavailable);
    answerRevokeOthers(400, R"({"code":"update_required"})");
    EXPECT_EQ(failureOf(revokeOthers()), Failure::updateRequired);
    // The status decides before the body, so the count under a 500 is not returned.
    answerRevokeOthers(500, R"({"revoked":3})");
    EXPECT_EQ(failureOf(revokeOthers()), Failure::failed);
}

// --- Records --------------------------------------------------------------------------------------

TEST(DeviceSessionRecord, MembersOfAnotherTypeFallBackInsteadOfFailing)
{
    // A null or a value of another type acts like an absent member. An empty deviceName is
    // replaced but a single space is kept, and an empty platform stays empty instead of becoming
    // unknown. An empty id decodes, though revoke() refuses it.
    const std::pair<QByteArray, Session> cases[] = {
        {R"({"id":"x"})", bare(u"x"_s)},
        {R"({"id":"x","deviceName":null,"platform":null,"appVersion":null,"createdAt":null,"lastSeenAt":null,"current":null})",
         bare(u"x"_s)},
        {R"({"id":"x","deviceName":5,"platform":["mac"],"appVersion":2,"createdAt":{},"lastSeenAt":false,"current":1})",
         bare(u"x"_s)},
        {R"({"id":"x","current":"true"})", bare(u"x"_s)},
        {R"({"id":"x","deviceName":""})", bare(u"x"_s)},
        {R"({"id":"x","deviceName":" ","platform":"MacOS"})",
         {u"x"_s, u" "_s, u"macos"_s, std::nullopt, std::nullopt, std::nullopt, false}},
        {R"({"id":"","platform":"","current":false})",
         {u""_s, u"Unknown device"_s, u""_s, std::nullopt, std::nullopt, std::nullopt, false}},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body.toStdString());
        const json::DecodeResult<Session> decoded = json::decode<Session>(body);
        ASSERT_TRUE(decoded) << decoded.error().toStdString();
        EXPECT_EQ(*decoded, expected);
    }
}

TEST(DeviceSessionRecord, LastActiveDateReadsInternetDateTimesOnly)
{
    // The text 12:20:30+02:00 is two hours ahead of UTC and so equals 10:20:30Z. Without an offset
    // a text names no instant and is refused, as is 30 February despite its valid shape.
    const QDateTime tenTwenty(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);
    const std::pair<std::optional<QString>, std::optional<QDateTime>> cases[] = {
        {u"2025-03-01T10:20:30.123Z"_s, tenTwenty.addMSecs(123)},
        {u"2025-03-01T10:20:30Z"_s, tenTwenty},
        {u"2025-03-01T12:20:30+02:00"_s, tenTwenty},
        {u"2025-03-01"_s, std::nullopt},
        {u"2025-03-01T10:20:30"_s, std::nullopt},
        {u"2025-03-01 10:20:30Z"_s, std::nullopt},
        {u"2025-02-30T10:20:30Z"_s, std::nullopt},
        {u"yesterday"_s, std::nullopt},
        {u""_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [lastSeenAt, date] : cases) {
        SCOPED_TRACE(lastSeenAt.value_or(u"(absent)"_s).toStdString());
        Session session = bare(u"x"_s);
        session.createdAt = u"2025-01-01T00:00:00Z"_s; // never stands in
        session.lastSeenAt = lastSeenAt;
        EXPECT_EQ(session.lastActiveDate(), date);
    }
}

TEST(DeviceSessionErrorCode, IsTheCodeTextOfAJsonObjectOnly)
{
    // An empty code is still a code, distinct from nothing. The array row shows that an object
    // nested in an array is not searched.
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {R"({"code":"update_required","message":"m"})", u"update_required"_s},
        {R"({"code":""})", u""_s},
        {R"({"code":5})", std::nullopt},
        {R"({"code":null})", std::nullopt},
        {R"({"message":"m"})", std::nullopt},
        {R"([{"code":"x"}])", std::nullopt},
        {R"("code")", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, code] : cases)
        EXPECT_EQ(errorCode(body), code) << body.toStdString();
}

// --- Device fields --------------------------------------------------------------------------------

TEST(DeviceModelName, TableThenFamilyThenTheIdentifierItself)
{
    // Longer family prefixes have to win over shorter ones: MacBookPro18,3 also begins with
    // MacBook and Mac. Mac15,2 gets only the family name, while its neighbour Mac15,3 is in the
    // table. Text of no known family comes back unchanged, but an empty one gives Mac.
    const std::pair<QString, QString> cases[] = {
        {u"Mac14,2"_s, u"MacBook Air"_s},
        {u"Mac13,1"_s, u"Mac Studio"_s},
        {u"Mac16,10"_s, u"Mac mini"_s},
        {u"Mac14,8"_s, u"Mac Pro"_s},
        {u"Mac16,3"_s, u"iMac"_s},
        {u"iPhone12,8"_s, u"iPhone SE"_s},
        {u"iPhone14,6"_s, u"iPhone SE"_s},
        {u"iPhone17,5"_s, u"iPhone 16e"_s},
        {u"iPhone18,4"_s, u"iPhone Air"_s},
        {u"MacBookPro18,3"_s, u"MacBook Pro"_s},
        {u"MacBookAir10,1"_s, u"MacBook Air"_s},
        {u"MacBook10,1"_s, u"MacBook"_s},
        {u"Macmini9,1"_s, u"Mac mini"_s},
        {u"MacPro7,1"_s, u"Mac Pro"_s},
        {u"iMac21,1"_s, u"iMac"_s},
        {u"iMacPro1,1"_s, u"iMac"_s},
        {u"iPad13,4"_s, u"iPad"_s},
        {u"iPod9,1"_s, u"iPod touch"_s},
        {u"iPhone99,9"_s, u"iPhone"_s},
        {u"Mac99,9"_s, u"Mac"_s},
        {u"Mac15,2"_s, u"Mac"_s},
        {u"ThinkPad X1 Carbon Gen 11"_s, u"ThinkPad X1 Carbon Gen 11"_s},
        {u"mac14,2"_s, u"mac14,2"_s}, // prefixes are case-sensitive
        {u""_s, u"Mac"_s},
    };
    for (const auto& [identifier, name] : cases)
        EXPECT_EQ(deviceModelName(identifier), name) << identifier.toStdString();
}

TEST(DeviceModelName, TheTableHoldsEveryIdentifierOfTheRanges)
{
    // The size pins the table, so adding or dropping a model means changing this number.
    EXPECT_EQ(modelNames().size(), 68);
    // Mac14,8 is absent from this run because it is a Mac Pro.
    for (const char* identifier : {"Mac14,5", "Mac14,6", "Mac14,7", "Mac14,9", "Mac14,10", "Mac15,3", "Mac15,6",
                                   "Mac15,7", "Mac15,8", "Mac15,9", "Mac15,10", "Mac15,11", "Mac16,1", "Mac16,5",
                                   "Mac16,6", "Mac16,7", "Mac16,8"})
        EXPECT_EQ(modelNames().value(QString::fromLatin1(identifier)), u"MacBook Pro"_s) << identifier;
}

TEST(DeviceHardwareModel, ProductNameElseHostNameElseMac)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Writes a file into the temporary folder and returns its path. The check is an EXPECT because
    // ASSERT macros return without a value, which this lambda cannot do.
    const auto file = [&](const char* name, const QByteArray& contents) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
        return path;
    };
    const QString missing = folder.filePath(u"missing"_s);

    struct Case {
        QString file;
        QString host;
        QString model;
    };
    // The contents are cut at the first zero byte and trimmed; if nothing is left, the trimmed
    // host name takes over, then Mac. The zero row passes its length, 13 + 1 + 4 = 18, since a
    // plain literal would end at the zero byte.
    const Case cases[] = {
        {file("plain", "ThinkPad X1 Carbon Gen 11\n"), u"box"_s, u"ThinkPad X1 Carbon Gen 11"_s},
        {file("padded", "  MacBookPro11,1 \n"), u"box"_s, u"MacBookPro11,1"_s},
        {file("zero", QByteArray("Latitude 7440\0junk", 18)), u"box"_s, u"Latitude 7440"_s},
        {file("invalid", "Dell\xff"), u"box"_s, u"Dell\uFFFD"_s},
        {file("empty", ""), u"box"_s, u"box"_s},
        {file("blank", " \n"), u"box"_s, u"box"_s},
        {missing, u" box "_s, u"box"_s},
        {missing, u""_s, u"Mac"_s},
        {file("emptyToo", ""), u"  "_s, u"Mac"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QDir(folder.path()).relativeFilePath(c.file).toStdString());
        EXPECT_EQ(hardwareModel(c.file, c.host), c.model);
    }
    // Without arguments the real machine is read, so the exact name cannot be known here.
    EXPECT_FALSE(hardwareModel().isEmpty());
}

TEST(DeviceAppVersion, VersionAndBuildCutAfterThirtyTwoCharacters)
{
    const QString thirtyOne = u"1234567890123456789012345678901"_s;
    struct Case {
        std::optional<QString> version;
        std::optional<QString> build;
        QString text;
    };
    // The limit covers the joined text: the long version has 22 characters, the space and bracket
    // make 24, and 8 digits of the build fill the 32, so the closing bracket is lost. The emoji
    // takes two UTF-16 units, so its row ends at 33 units and a cut at 32 would split it.
    const Case cases[] = {
        {u"2.4.1"_s, u"318"_s, u"2.4.1 (318)"_s},
        {u"2.4.1"_s, std::nullopt, u"2.4.1"_s},
        {std::nullopt, std::nullopt, u"?"_s},
        {std::nullopt, u"318"_s, u"? (318)"_s},
        {u"10.20.30-beta.4+abcdef"_s, u"20250301.1"_s, u"10.20.30-beta.4+abcdef (20250301"_s},
        {thirtyOne + u"2"_s, std::nullopt, thirtyOne + u"2"_s},
        {thirtyOne + u"23"_s, std::nullopt, thirtyOne + u"2"_s},
        // A character outside the basic plane counts once and is never split.
        {thirtyOne + u"😀"_s + u"x"_s, std::nullopt, thirtyOne + u"😀"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(appVersionText(c.version, c.build), c.text);
    }
}

TEST(DeviceAppVersion, IsTheApplicationsVersionElseTheProjectsVersion)
{
    // The version belongs to the whole process, so it is put back at the end. The checks use
    // EXPECT, as an ASSERT would return before that.
    const QString previous = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(u"3.2.1"_s);
    EXPECT_EQ(appVersionText(), u"3.2.1"_s);
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(appVersionText(), u"0.1.0"_s);
    QCoreApplication::setApplicationVersion(previous);
}

TEST(DeviceFields, TheSameThreeFieldsAsQueryItemsInOrderAndAsABodyObject)
{
    // The values depend on the machine, so they come from the helpers themselves. What is pinned
    // is the keys, the query order and the fixed platform mac.
    const QString name = deviceModelName(hardwareModel());
    const QString version = appVersionText();

    const QList<std::pair<QString, QString>> expected{
        {u"deviceName"_s, name}, {u"platform"_s, u"mac"_s}, {u"appVersion"_s, version}};
    EXPECT_EQ(deviceQueryItems(), expected);

    const json::Value fields = deviceFields();
    ASSERT_TRUE(fields.is_object());
    EXPECT_EQ(fields.dump(), json::Value({{"deviceName", name.toStdString()},
                                          {"platform", "mac"},
                                          {"appVersion", version.toStdString()}})
                                 .dump());

    EXPECT_EQ(deviceFieldKeys(), (QSet<QString>{u"deviceName"_s, u"platform"_s, u"appVersion"_s}));
}

} // namespace
} // namespace wyvra::DeviceSessionsService
