/*
 * Tests the client that sends text to the backend for AI completions, with a fake backend and a
 * clock moved by hand. A completion first needs a provider name, fetched or taken from a cache,
 * then builds a JSON body, sends it and turns the answer into text or an error. The provider cache
 * and the switches for optional fields belong to the process, so the fixture resets them around
 * each test. Two helpers wait for the asynchronous callbacks and return their replies. Tests then
 * compare both the reply and the requests that the backend recorded.
 */
#include "Wyvra_Assistant/AIClient.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ManualClock.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using assistant::AIClient;

namespace {

// Declaration order matters: the backend URL is built from the fake backend, so the backend has to
// come first among the members.
class AIClientTest : public ::testing::Test {
protected:
    AIClientTest()
        : url(backend.baseUrl().toEncoded())
    {
        AIClient::resetProcessState();
        // The token is read at each request and not copied here, which lets a test sign out by
        // resetting the member.
        AIClient::setTokenReader([this] { return token; });
    }
    ~AIClientTest() override
    {
        // The reader captures this fixture and has to be removed before the fixture goes away.
        AIClient::setTokenReader({});
        AIClient::resetProcessState();
    }

    AIClient::TextReply complete(const QString& type, const QString& prompt, bool allowPersonal = true, QList<int> ids = {})
    {
        std::optional<AIClient::TextReply> reply;
        // True only while the call below is running. A callback that arrives in that time fails
        // the test, as callers rely on the call returning first.
        bool synchronous = true;
        AIClient::complete(type, prompt, allowPersonal, ids, [&](AIClient::TextReply r) {
            EXPECT_FALSE(synchronous) << "called back from inside the call";
            reply = std::move(r);
        });
        synchronous = false;
        EXPECT_TRUE(wyvra::testing::waitUntil([&] { return reply.has_value(); }));
        // If no answer came in time, the caller gets an error that matches no expected reply, so
        // its own check fails instead of reading an empty value.
        return reply.value_or(AIClient::TextReply::failure({u"no answer"_s, false}));
    }

    // Without a body the request is a GET and with one a POST, as the routes set up by the tests
    // show.
    AIClient::Reply send(const QString& path, std::optional<nlohmann::json> body = std::nullopt)
    {
        std::optional<AIClient::Reply> reply;
        bool synchronous = true;
        AIClient::send(path, std::move(body), std::chrono::seconds(5), [&](AIClient::Reply r) {
            EXPECT_FALSE(synchronous) << "called back from inside the call";
            reply = std::move(r);
        });
        synchronous = false;
        EXPECT_TRUE(wyvra::testing::waitUntil([&] { return reply.has_value(); }));
        return reply.value_or(AIClient::Reply::failure({u"no answer"_s, false}));
    }

    // Leaves out provider requests, so a test can count completions whether or not the provider
    // was cached.
    QList<wyvra::testing::FakeBackend::Request> completions() const
    {
        QList<wyvra::testing::FakeBackend::Request> out;
        for (const auto& r : backend.requests())
            if (r.path == u"/api/v1/ai/proxy/complete"_s)
                out << r;
        return out;
    }

    // The order of the names matters, since the first one is taken.
    void providers(QByteArray body = R"({"providers":["openai","gemini"]})") { backend.on("GET", "/api/v1/proxy/providers").reply(200, body); }

    wyvra::testing::ScopedManualClock clock;
    wyvra::testing::FakeBackend backend;
    wyvra::testing::ScopedBackendUrl url;
    std::optional<QString> token = u"jwt-7"_s;
};

TEST_F(AIClientTest, WithoutATokenNothingLeavesTheMachine)
{
    token.reset();
    const AIClient::Reply sent = send(u"/api/v1/keyboard/profile"_s);
    EXPECT_EQ(sent.error, (AIClient::AIError{u"Sign in to Wyvra to get suggestions."_s, true}));
    const AIClient::TextReply completed = complete(u"smartAssist"_s, u"hello"_s);
    EXPECT_EQ(completed.error, (AIClient::AIError{u"Sign in to Wyvra to get suggestions."_s, true}));
    AIClient::prefetchProvider();
    // The condition is never true, so this just lets the event loop run for 50 ms; a request sent
    // by the prefetch would show up in that time. The prefetch has no callback to wait for.
    wyvra::testing::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(AIClientTest, SendsTheTokenAndJsonAndMapsEveryAnswer)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool ok;
        QString message;
        bool actionable;
    };
    // A 2xx answer succeeds only if its body is a JSON object. The server's own words are shown
    // for 403 and 404 but replaced for 401 and 500, so "db down" never reaches the user. From a
    // list the first message is taken, and a list that is empty or starts with a number gives the
    // general text. Only 401 and 403 are errors the user can act on.
    const Case cases[] = {
        {"object", 200, R"({"a":1})", true, {}, false},
        {"created", 201, R"({})", true, {}, false},
        {"array", 200, R"([1,2])", false, u"Something went wrong. Please try again."_s, false},
        {"not json", 200, "hello", false, u"Something went wrong. Please try again."_s, false},
        {"expired", 401, R"({"message":"nope"})", false, u"Your session expired. Please sign in to Wyvra again."_s, true},
        {"forbidden", 403, R"({"message":"Upgrade to keep going."})", false, u"Upgrade to keep going."_s, true},
        {"not found list", 404, R"({"message":["First.","Second."]})", false, u"First."_s, false},
        {"empty list", 400, R"({"message":[]})", false, u"Something went wrong. Please try again."_s, false},
        {"mixed list", 400, R"({"message":[1,"x"]})", false, u"Something went wrong. Please try again."_s, false},
        {"server", 500, R"({"message":"db down"})", false, u"Something went wrong. Please try again."_s, false},
        {"teapot no body", 418, "", false, u"Something went wrong. Please try again."_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the route of the previous case could answer, and its request would be
        // counted as well.
        backend.clearRoutes();
        backend.clearRequests();
        backend.on("POST", "/api/v1/x").reply(c.status, c.body);
        const AIClient::Reply reply = send(u"/api/v1/x"_s, nlohmann::json{{"k", "v"}});
        EXPECT_EQ(reply.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(reply.error, (AIClient::AIError{c.message, c.actionable}));
        }
        // Exactly one request, so a failed answer isn't tried again at this level.
        ASSERT_EQ(backend.requests().size(), 1);
        const auto& request = backend.lastRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Authorization"), "Bearer jwt-7");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.body, R"({"k":"v"})");
    }
}

TEST_F(AIClientTest, AnUnreachableBackendSaysSo)
{
    // Here the server accepts the connection and then cuts it, so there is no status to map.
    backend.on("GET", "/api/v1/x").dropConnection();
    EXPECT_EQ(send(u"/api/v1/x"_s).error,
              (AIClient::AIError{u"Can't reach Wyvra right now. Check your connection and try again."_s, false}));
    // Nothing listening at all.
    wyvra::testing::ScopedBackendUrl nowhere("http://127.0.0.1:1");
    const AIClient::Reply reply = send(u"/api/v1/x"_s);
    EXPECT_EQ(reply.error, (AIClient::AIError{u"Can't reach Wyvra right now. Check your connection and try again."_s, false}));
}

TEST_F(AIClientTest, CompletionBodyFollowsTheRules)
{
    // Building the body needs no token; only sending it does.
    AIClient::setTokenReader({});
    struct Case {
        const char* name;
        const char* type;
        qsizetype length;
        bool allowPersonal;
        QList<int> ids;
        bool segment;
        bool noPersonal;
    };
    // The segment mark needs both a kind of request that rewrites text and more than 4500
    // characters: 4500 goes without it, 4501 with it, and a smartAssist text of 4501 still goes
    // without.
    const Case cases[] = {
        {"short rephrase", "rephrase", 4500, true, {}, false, false},
        {"long rephrase", "rephrase", 4501, true, {}, true, false},
        {"long correction", "sentenceCorrection", 9000, false, {}, true, true},
        {"long smart assist", "smartAssist", 4501, true, {}, false, false},
        {"attachments", "assistant", 10, false, {4, 9}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json body = AIClient::completionBody(u"openai"_s, QString::fromUtf8(c.type), QString(c.length, u'a'),
                                                             c.allowPersonal, c.ids);
        EXPECT_EQ(body["provider"], "openai");
        EXPECT_EQ(body["requestType"], c.type);
        EXPECT_EQ(body["prompt"].get<std::string>().size(), size_t(c.length));
        // A 12-character prefix is followed by a 36-character identifier, whose letters must be
        // upper case: converting it to upper case again may not change it.
        const std::string key = body["conversationKey"];
        EXPECT_EQ(key.size(), 12u + 36u);
        EXPECT_EQ(key.rfind("mac-oneshot-", 0), 0u);
        EXPECT_EQ(QString::fromStdString(key.substr(12)).toUpper().toStdString(), key.substr(12));
        // Optional fields are left out altogether when they don't apply, rather than sent as false
        // or empty.
        EXPECT_EQ(body.contains("segmentLongText"), c.segment);
        EXPECT_EQ(body.contains("noPersonalContext"), c.noPersonal);
        EXPECT_EQ(body.contains("attachmentIds"), !c.ids.isEmpty());
        if (!c.ids.isEmpty()) {
            EXPECT_EQ(body["attachmentIds"], nlohmann::json::array({4, 9}));
        }
    }
    // Lengths are user-perceived characters: 4,501 family emoji are far more UTF-16 units.
    const QString family = u"👨‍👩‍👧"_s;
    QString emoji;
    // Each emoji is 8 UTF-16 units, three pairs and two joiners, so 4500 of them make 36000 units.
    // Counted in units the text would be far over the limit; counted in characters it is just
    // within it.
    for (int i = 0; i < 4500; ++i)
        emoji += family;
    EXPECT_FALSE(AIClient::completionBody(u"p"_s, u"rephrase"_s, emoji, true, {}).contains("segmentLongText"));
    // The same input gives a new key each time, so two requests never share a conversation.
    EXPECT_NE(AIClient::completionBody(u"p"_s, u"x"_s, u"a"_s, true, {})["conversationKey"],
              AIClient::completionBody(u"p"_s, u"x"_s, u"a"_s, true, {})["conversationKey"]);
}

TEST_F(AIClientTest, CompletionTimeoutGrowsWithTheText)
{
    // Up to 4500 characters get 75 seconds, and each further block of 4500, even if only begun,
    // adds 45. At 9001 the third block has begun, which gives 75 + 2 × 45 = 165. The fourth
    // reaches 210, and there it stays, even for 100000 characters.
    const std::pair<qsizetype, int> cases[] = {{0, 75}, {4500, 75}, {4501, 120}, {9000, 120}, {9001, 165}, {13500, 165}, {13501, 210}, {100000, 210}};
    for (const auto& [length, seconds] : cases)
        EXPECT_EQ(AIClient::completionTimeout(length).count(), seconds) << length;
}

TEST_F(AIClientTest, ProviderIsFetchedFirstAndReusedWhileFresh)
{
    providers();
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(200, R"({"result":"Fixed."})");
    EXPECT_EQ(complete(u"smartAssist"_s, u"fix me"_s).text, u"Fixed."_s);
    // One request for the provider and one for the completion, in that order.
    ASSERT_EQ(backend.requests().size(), 2);
    EXPECT_EQ(backend.requests()[0].path, u"/api/v1/proxy/providers"_s);
    EXPECT_EQ(completions()[0].json().object().value(u"provider"_s).toString(), u"openai"_s);

    // At 599 seconds the provider is still fresh, so only a completion is added and the total
    // becomes 3.
    clock->advance(599);
    complete(u"smartAssist"_s, u"again"_s);
    EXPECT_EQ(backend.requests().size(), 3);

    // At 600 seconds it has expired. The provider is fetched again before the completion, which
    // makes 5 requests with the new fetch at index 3.
    clock->advance(1);
    complete(u"smartAssist"_s, u"later"_s);
    ASSERT_EQ(backend.requests().size(), 5);
    EXPECT_EQ(backend.requests()[3].path, u"/api/v1/proxy/providers"_s);
}

TEST_F(AIClientTest, NoUsableProviderSendsNoCompletion)
{
    // An empty list, no list and a first entry that isn't text are treated alike: there is no name
    // to send, so the completion is never attempted.
    for (const QByteArray& body : {QByteArray(R"({"providers":[]})"), QByteArray(R"({})"), QByteArray(R"({"providers":[3]})")}) {
        SCOPED_TRACE(body.constData());
        backend.clearRoutes();
        backend.clearRequests();
        providers(body);
        const AIClient::TextReply reply = complete(u"smartAssist"_s, u"text"_s);
        EXPECT_EQ(reply.error, (AIClient::AIError{u"Suggestions aren't available right now. Please try again later."_s, false}));
        EXPECT_TRUE(completions().isEmpty());
    }
    backend.clearRoutes();
        backend.clearRequests();
    // When the provider request itself fails, its own error is passed on, because an expired
    // session is something the user can act on.
    backend.on("GET", "/api/v1/proxy/providers").reply(401, "{}");
    EXPECT_EQ(complete(u"smartAssist"_s, u"text"_s).error, (AIClient::AIError{u"Your session expired. Please sign in to Wyvra again."_s, true}));
    EXPECT_TRUE(completions().isEmpty());
}

TEST_F(AIClientTest, PrefetchWarmsTheCacheOnce)
{
    providers(R"({"providers":["gemini"]})");
    AIClient::prefetchProvider();
    // The prefetch reports nothing back, so the cache is polled until the name appears.
    ASSERT_TRUE(wyvra::testing::waitUntil([] { return AIClient::cachedProvider().has_value(); }));
    EXPECT_EQ(AIClient::cachedProvider()->name, u"gemini"_s);
    // The clock hasn't moved, so the cached name is fresh and this call must send nothing. The
    // wait gives a stray request time to arrive.
    AIClient::prefetchProvider();
    wyvra::testing::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(backend.requests().size(), 1);
}

TEST_F(AIClientTest, AnswerTextComesFromResultThenSuggestions)
{
    providers();
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> text;
    };
    // The result is passed on with its spaces, but an empty one counts as missing and the first
    // suggestion takes its place. If that isn't text either, the reply is an error although the
    // status was 200.
    const Case cases[] = {
        {"result wins", R"({"result":" Hi. ","suggestions":["other"]})", u" Hi. "_s},
        {"empty result", R"({"result":"","suggestions":["one"]})", u"one"_s},
        {"no result", R"({"suggestions":["one","two"]})", u"one"_s},
        {"neither", R"({"result":"","suggestions":[]})", std::nullopt},
        {"numbers", R"({"suggestions":[1]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each route answers once, so it is used up before the next case adds its own.
        backend.on("POST", "/api/v1/ai/proxy/complete").reply(200, c.body).times(1);
        const AIClient::TextReply reply = complete(u"smartAssist"_s, u"t"_s);
        EXPECT_EQ(reply.text, c.text);
        if (!c.text) {
            EXPECT_EQ(reply.error, (AIClient::AIError{u"Something went wrong. Please try again."_s, false}));
        }
    }
}

TEST_F(AIClientTest, ARejectedSegmentFieldIsDroppedOnceForGood)
{
    providers();
    // The field name comes back in capitals, so the client has to recognise it whatever the case.
    // This route answers once and the next one takes the resend.
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(400, R"({"message":"property SEGMENTLONGTEXT should not exist"})").times(1);
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(200, R"({"result":"ok"})");
    const QString longText(4501, u'a');
    // The caller sees only the answer to the resend, not the rejection before it.
    EXPECT_EQ(complete(u"rephrase"_s, longText).text, u"ok"_s);
    ASSERT_EQ(completions().size(), 2);
    const QJsonObject first = completions()[0].json().object();
    const QJsonObject second = completions()[1].json().object();
    EXPECT_TRUE(first.contains(u"segmentLongText"_s));
    EXPECT_FALSE(second.contains(u"segmentLongText"_s));
    // The resend is a new conversation with its own key, not a repeat of the rejected one.
    EXPECT_NE(first.value(u"conversationKey"_s), second.value(u"conversationKey"_s));
    EXPECT_FALSE(AIClient::sendsSegmentLongText());

    // The switch now stays off for the process, so this long text goes out without the field at
    // the first attempt.
    complete(u"rephrase"_s, longText);
    EXPECT_FALSE(completions().last().json().object().contains(u"segmentLongText"_s));
}

TEST_F(AIClientTest, AFailedResendIsPassedOnAndNothingMoreIsSwitched)
{
    providers();
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(400, R"({"message":"segmentLongText is not allowed"})").times(1);
    // The resend fails over another field, one that this request never carried because personal
    // context was allowed. Its switch must stay on, and there is no third attempt.
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(400, R"({"message":"noPersonalContext is not allowed"})");
    const AIClient::TextReply reply = complete(u"rephrase"_s, QString(5000, u'b'));
    EXPECT_EQ(reply.error, (AIClient::AIError{u"noPersonalContext is not allowed"_s, false}));
    EXPECT_EQ(completions().size(), 2);
    EXPECT_TRUE(AIClient::sendsNoPersonalContext());
}

TEST_F(AIClientTest, TextKeptFromPersonalContextNeverGoesOutWithoutTheMark)
{
    providers();
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(400, R"({"message":"noPersonalContext should not exist"})").times(1);
    // A second attempt would succeed here, so the single completion counted below shows that none
    // was made. Dropping this field would let the backend use personal context against the
    // caller's wish, so the rejection is returned instead.
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(200, R"({"result":"ok"})");
    const AIClient::TextReply refused = complete(u"smartAssist"_s, u"private"_s, false);
    EXPECT_EQ(refused.error.message, u"noPersonalContext should not exist"_s);
    ASSERT_EQ(completions().size(), 1);
    EXPECT_TRUE(completions()[0].json().object().value(u"noPersonalContext"_s).toBool());
    EXPECT_FALSE(AIClient::sendsNoPersonalContext());

    // Later texts of the same kind fail before anything is sent; others go out as usual.
    EXPECT_EQ(complete(u"smartAssist"_s, u"private again"_s, false).error.message, u"Something went wrong. Please try again."_s);
    EXPECT_EQ(completions().size(), 1);
    // This text needs no mark, so the switch doesn't affect it.
    EXPECT_EQ(complete(u"smartAssist"_s, u"shared"_s, true).text, u"ok"_s);
    EXPECT_EQ(completions().size(), 2);
}

TEST_F(AIClientTest, AFieldWithHalfASurrogatePairIsNotSentEmpty)
{
    providers();
    backend.on("POST", "/api/v1/ai/proxy/complete").reply(200, R"({"result":"ok"})");
    QString broken = u"abc"_s;
    // Half a pair has no valid UTF-8 form, so the prompt can't be written as JSON text. The call
    // fails before a completion is sent, and the backend never gets an empty or altered prompt.
    broken.append(QChar(0xD800));
    EXPECT_EQ(complete(u"smartAssist"_s, broken).error, (AIClient::AIError{u"Something went wrong. Please try again."_s, false}));
    EXPECT_TRUE(completions().isEmpty());
}

TEST_F(AIClientTest, ValuesListTakesOnlyAnArrayOfObjects)
{
    using R = AIClient::Reply;
    EXPECT_TRUE(AIClient::valuesList(R::success(nlohmann::json::parse(R"({"values":[{"kind":"email"}]})"))));
    // An empty array is a valid list, which keeps "no values" apart from "no usable answer".
    EXPECT_TRUE(AIClient::valuesList(R::success(nlohmann::json::parse(R"({"values":[]})"))));
    // The entries have to be objects; an array of plain strings is refused as a whole.
    EXPECT_FALSE(AIClient::valuesList(R::success(nlohmann::json::parse(R"({"values":["a"]})"))));
    EXPECT_FALSE(AIClient::valuesList(R::success(nlohmann::json::parse(R"({"other":1})"))));
    // A failed reply gives no list, so callers can pass any reply without checking it first.
    EXPECT_FALSE(AIClient::valuesList(R::failure({u"x"_s, false})));
}

} // namespace
