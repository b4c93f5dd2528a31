/*
 * Checks two BackendClient helpers: sendJSON, which reports only whether the backend accepted a
 * request, and getDecoded, which gives a decoded value or nothing. Both fold failures into that
 * plain result, so the tests use FakeBackend's recorded requests to tell a refused answer from a
 * request that was not sent. They differ without a token, where sendJSON sends nothing and
 * getDecoded sends without Authorization. They also differ on a revoked session, which getDecoded
 * records and sendJSON ignores.
 */
#include "Wyvra/core/BackendRequests.h"

#include "Wyvra/appgroup/BackendHeaders.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <QJsonArray>
#include <QJsonObject>

#include <limits>
#include <tuple>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::await;

// The decoder works from jsonFields. A missing text fails the whole decode, while count may be
// missing or null; a count of the wrong type still fails.
struct Greeting {
    QString text;
    std::optional<int> count;
    static constexpr auto jsonFields = std::tuple{json::field("text", &Greeting::text), json::field("count", &Greeting::count)};
};

class BackendRequests : public testing::BackendTestFixture {
protected:
    // An absent body differs from an empty object: the first sends no body and no Content-Type,
    // the second is a JSON body.
    bool sendJSON(const QString& path, const QByteArray& method, std::optional<json::Value> body = std::nullopt)
    {
        return await(BackendClient::sendJSON(path, method, std::move(body), 20s));
    }
};

TEST_F(BackendRequests, SendJSONSendsAnAuthorisedCompactJsonBody)
{
    backend.on("PUT", "/api/v1/notes/7").reply(200);
    signIn(u"tok"_s);
    json::Value body = json::Value::object();
    body["title"] = "Groceries";
    body["pinned"] = true;
    body["tags"] = json::Value::array({"a", "b"});

    EXPECT_TRUE(sendJSON(u"/api/v1/notes/7"_s, "PUT", body));

    ASSERT_EQ(backend.requestCount(), 1);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
    EXPECT_EQ(seen.header("Accept-Language"), WyvraDataService::acceptLanguage().toUtf8());
    // No key or value above contains a space, so one found here could only come from formatting.
    EXPECT_FALSE(seen.body.contains(' ')) << seen.body.constData();
    // Compares parsed objects, so the order in which the keys were written does not matter.
    EXPECT_EQ(seen.json().object(),
              (QJsonObject{{u"title"_s, u"Groceries"_s}, {u"pinned"_s, true}, {u"tags"_s, QJsonArray{u"a"_s, u"b"_s}}}));
}

TEST_F(BackendRequests, SendJSONWithoutABodySendsNeitherBodyNorContentType)
{
    backend.on("DELETE", "/api/v1/notes/7").reply(204);
    signIn(u"tok"_s);
    EXPECT_TRUE(sendJSON(u"/api/v1/notes/7"_s, "DELETE"));
    ASSERT_EQ(backend.requestCount(), 1);
    EXPECT_TRUE(backend.lastRequest().body.isEmpty());
    EXPECT_FALSE(backend.lastRequest().hasHeader("Content-Type"));
}

TEST_F(BackendRequests, SendJSONIsTrueExactlyForA2xxAnswer)
{
    signIn(u"tok"_s);
    // The cases reach both ends of the 2xx range, 200 and 299. A 401 is simply false here, like
    // other refusals.
    const std::pair<int, bool> cases[] = {{200, true},  {201, true},  {204, true},  {299, true}, {400, false},
                                          {401, false}, {404, false}, {500, false}, {503, false}};
    for (const auto& [status, accepted] : cases) {
        // Without this the route for the previous status would still be registered for the same
        // method and path.
        backend.clearRoutes();
        backend.on("POST", "/api/v1/x").reply(status, "{}");
        EXPECT_EQ(sendJSON(u"/api/v1/x"_s, "POST", json::Value::object()), accepted) << status;
    }
}

TEST_F(BackendRequests, SendJSONSendsNothingItCannotSendWhole)
{
    // This route accepts any request with 200, so each false below must come from sendJSON itself,
    // and the final count of 0 confirms that nothing went out.
    backend.on("*", QRegularExpression(u".*"_s)).reply(200);
    json::Value notANumber = json::Value::object();
    // JSON has no notation for NaN, and the bytes ff fe used below cannot occur in UTF-8, so
    // neither body can be written without altering it.
    notANumber["ratio"] = std::numeric_limits<double>::quiet_NaN();
    json::Value notUtf8 = json::Value::object();
    notUtf8["title"] = std::string("\xff\xfe");

    // Has to run before signIn: the path and body are valid, which leaves the missing token as the
    // only reason to refuse.
    EXPECT_FALSE(sendJSON(u"/api/v1/x"_s, "POST", json::Value::object())) << "no session token";
    signIn(u"tok"_s);
    EXPECT_FALSE(sendJSON(u"api/v1/x"_s, "POST")) << "a path without its leading slash";
    EXPECT_FALSE(sendJSON(u"/api/v1/x"_s, "POST", notANumber));
    EXPECT_FALSE(sendJSON(u"/api/v1/x"_s, "POST", notUtf8));
    EXPECT_FALSE(sendJSON(u"/api/v1/x"_s, "POST", json::Value::array({1, 2}))) << "not an object";
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(BackendRequests, SendJSONNeitherRepeatsNorChecksForRevocation)
{
    signIn(u"tok"_s);
    // DELETE is a method that send repeats by default, so the single request shows that sendJSON
    // opts out. A repeat would reach the 200 route and return true.
    backend.on("DELETE", "/api/v1/x").dropConnection().times(1);
    backend.on("DELETE", "/api/v1/x").reply(200);
    EXPECT_FALSE(sendJSON(u"/api/v1/x"_s, "DELETE"));
    EXPECT_EQ(backend.requestCount(), 1);

    backend.on("POST", "/api/v1/y").reply(401, R"({"code":"session_revoked"})");
    EXPECT_FALSE(sendJSON(u"/api/v1/y"_s, "POST", json::Value::object()));
    EXPECT_EQ(revocationRecord(), std::nullopt);
    // Posted work has to run before the count is read, or a notice still waiting in the queue
    // would go unnoticed.
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 0);
}

TEST_F(BackendRequests, GetDecodedDecodesA2xxAnswerSentWithTheToken)
{
    // The null count decodes to an empty optional, and the key that Greeting does not list is
    // ignored.
    backend.on("GET", "/api/v1/greeting?lang=en").reply(200, R"({"text":"hello","count":null,"extra":1})");
    signIn(u"tok"_s);

    const auto greeting = await(BackendClient::getDecoded<Greeting>(u"/api/v1/greeting?lang=en"_s));

    ASSERT_TRUE(greeting.has_value());
    EXPECT_EQ(greeting->text, u"hello"_s);
    EXPECT_EQ(greeting->count, std::nullopt);
    const auto seen = backend.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.query, u"lang=en"_s);
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("X-Wyvra-Messages"), "1");
    EXPECT_EQ(seen.header("Accept-Language"), WyvraDataService::acceptLanguage().toUtf8());
}

TEST_F(BackendRequests, GetDecodedWithoutATokenIsSentWithoutAuthorization)
{
    backend.on("GET", "/api/v1/greeting").reply(200, R"({"text":"hi"})");
    EXPECT_TRUE(await(BackendClient::getDecoded<Greeting>(u"/api/v1/greeting"_s)).has_value());
    ASSERT_EQ(backend.requestCount(), 1);
    EXPECT_FALSE(backend.lastRequest().hasHeader("Authorization"));
}

TEST_F(BackendRequests, GetDecodedGivesNothingForAnyFailure)
{
    signIn(u"tok"_s);
    // Each route fails for its own reason. The 404 and 500 bodies would decode, so only their
    // status rules them out, and the count "1" is a string where a number is needed.
    backend.on("GET", "/missing-field").reply(200, R"({"count":1})");
    backend.on("GET", "/wrong-type").reply(200, R"({"text":"x","count":"1"})");
    backend.on("GET", "/not-json").reply(200, "hello");
    backend.on("GET", "/not-found").reply(404, R"({"text":"x"})");
    backend.on("GET", "/server-error").reply(500, R"({"text":"x"})");
    backend.on("GET", "/lost").dropConnection();
    for (const auto& path : {u"/missing-field"_s, u"/wrong-type"_s, u"/not-json"_s, u"/not-found"_s,
                            u"/server-error"_s, u"/lost"_s})
        EXPECT_EQ(await(BackendClient::getDecoded<Greeting>(path)).has_value(), false) << path.toStdString();
    // Plain send would repeat a GET whose connection was lost; getDecoded gives up after one
    // attempt.
    EXPECT_EQ(backend.requests("GET", u"/lost").size(), 1) << "not repeated";

    // The loop above has already made requests, so the check compares with this number instead of
    // zero.
    const auto before = backend.requestCount();
    EXPECT_FALSE(await(BackendClient::getDecoded<Greeting>(u"no-slash"_s)).has_value());
    EXPECT_EQ(backend.requestCount(), before) << "nothing sent for a path that forms no URL";
}

TEST_F(BackendRequests, GetDecodedChecksEveryAnswerForRevocation)
{
    // 40 characters, so the record must be the last 24: "qrstuvwxyz0123456789ABCD".
    const QString token = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD"_s;
    signIn(token);
    backend.on("GET", "/api/v1/proxy/providers").reply(401, R"({"code":"session_revoked"})");
    EXPECT_FALSE(await(BackendClient::getDecoded<Greeting>(u"/api/v1/proxy/providers"_s)).has_value());
    EXPECT_EQ(revocationRecord(), token.right(24));
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(revocationNotices, 1);
}

} // namespace
} // namespace wyvra
