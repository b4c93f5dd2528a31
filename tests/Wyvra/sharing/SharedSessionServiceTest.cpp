/*
 * Tests the shared chat client at two levels: decoding its answer records from raw JSON, with no
 * network, and then its calls against a loopback backend. The call tests sign in through the
 * app-group settings, point the backend setting at the fake server, await each task, and compare
 * either the logged request or the sentence carried by the thrown error. Together they fix which
 * fields may be missing, how paths and bodies are written, which server messages reach the user,
 * and which requests may be sent again.
 */
#include "Wyvra/sharing/SharedSessionService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/network/Hosts.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Service = SharedSessionService;

// Left without its closing brace on purpose, so that a row can append optional fields before
// closing it. Adding "}" gives a complete message with no optional fields.
const QByteArray message = R"({"id":5,"role":"user","content":"Hi","userId":"u1","senderName":"Asha")";

// --- Records

TEST(SharedChatRecords, RequiredOptionalNullAndWrongType)
{
    struct Case {
        const char* what;
        // Each row decodes into its own record type, so the type is hidden behind a function that
        // tells whether decoding succeeded.
        std::function<bool(const QByteArray&)> decodes;
        QByteArray body;
        bool ok;
    };
    const auto invite = [](const QByteArray& b) { return Service::decode<Service::Invite>(b).has_value(); };
    const auto page = [](const QByteArray& b) { return Service::decode<Service::MessagesPage>(b).has_value(); };
    const auto post = [](const QByteArray& b) { return Service::decode<Service::PostResult>(b).has_value(); };
    // The member list is a bare array at the top level, so "[]" is a valid answer and "{}" is not.
    const auto members = [](const QByteArray& b) { return Service::decode<QList<Service::Member>>(b).has_value(); };
    const auto preview = [](const QByteArray& b) { return Service::decode<Service::JoinPreview>(b).has_value(); };
    const auto joined = [](const QByteArray& b) { return Service::decode<Service::JoinResult>(b).has_value(); };
    // The body must be an object, but the flag inside is optional and its value does not matter:
    // {"ok":false} decodes, while an empty body or an array does not.
    const auto ok = [](const QByteArray& b) { return Service::decode<Service::OkBody>(b).has_value(); };
    // Stops inside the messages array, so each row has to end with "]}" after any messages it
    // adds.
    const QByteArray pageHead = R"({"sessionId":4,"title":"T","myRole":"owner","memberCount":2,"messages":[)";
    const Case cases[] = {
        {"invite, two fields", invite, R"({"inviteToken":"t","deepLink":"wyvra://session/t"})", true},
        {"invite without deepLink", invite, R"({"inviteToken":"t"})", false},
        {"invite deepLink null", invite, R"({"inviteToken":"t","deepLink":null})", false},
        {"invite count null", invite, R"({"inviteToken":"t","deepLink":"d","memberCount":null})", true},
        {"invite count as text", invite, R"({"inviteToken":"t","deepLink":"d","memberCount":"3"})", false},
        {"invite title wrong type", invite, R"({"inviteToken":"t","deepLink":"d","title":3})", false},
        {"page, empty list", page, pageHead + "]}", true},
        {"page, message without attachments", page, pageHead + message + "}]}", true},
        {"page, attachments null", page, pageHead + message + R"(,"attachmentNames":null}]})", true},
        {"page, attachments wrong type", page, pageHead + message + R"(,"attachmentNames":"a"}]})", false},
        {"page, avatar null", page, pageHead + message + R"(,"senderAvatarUrl":null}]})", true},
        {"page, avatar wrong type", page, pageHead + message + R"(,"senderAvatarUrl":1}]})", false},
        {"page, message without senderName", page, pageHead + R"({"id":5,"role":"user","content":"Hi","userId":"u1"}]})", false},
        {"page, id as fraction", page, pageHead + R"({"id":5.5,"role":"user","content":"","userId":"u","senderName":"A"}]})", false},
        {"page without messages", page, R"({"sessionId":4,"title":"T","myRole":"owner","memberCount":2})", false},
        {"post, message only", post, "{\"message\":" + message + "}}", true},
        {"post, reply and error", post, "{\"message\":" + message + "},\"aiMessage\":" + message + R"(},"aiError":{"code":"x","message":"No."}})", true},
        {"post, error without code", post, "{\"message\":" + message + R"(},"aiError":{"message":"No."}})", false},
        {"post without message", post, "{}", false},
        {"member, avatar null", members, R"([{"userId":"u","name":"A","avatarUrl":null,"role":"member","isMe":false}])", true},
        {"member without isMe", members, R"([{"userId":"u","name":"A","role":"member"}])", false},
        {"members, empty", members, "[]", true},
        {"members as object", members, "{}", false},
        {"preview, whole", preview, R"({"sessionId":1,"title":"T","ownerName":"O","memberCount":1,"maxMembers":5,"alreadyMember":false,"full":false})", true},
        {"preview without full", preview, R"({"sessionId":1,"title":"T","ownerName":"O","memberCount":1,"maxMembers":5,"alreadyMember":false})", false},
        {"preview without alreadyMember", preview, R"({"sessionId":1,"title":"T","ownerName":"O","memberCount":1,"maxMembers":5,"full":true})", false},
        {"join", joined, R"({"sessionId":1,"joined":true})", true},
        {"join without joined", joined, R"({"sessionId":1})", false},
        {"ok, empty object", ok, "{}", true},
        {"ok true", ok, R"({"ok":true})", true},
        {"ok false", ok, R"({"ok":false})", true},
        {"ok as text", ok, R"({"ok":"yes"})", false},
        {"ok, empty body", ok, "", false},
        {"ok, array", ok, "[]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.decodes(c.body), c.ok) << c.what;
}

TEST(SharedChatRecords, DefaultsAndEquality)
{
    // The unknown key "extra" is ignored, and the missing memberCount becomes 1.
    const auto invite = Service::decode<Service::Invite>(R"({"inviteToken":"t","deepLink":"d","extra":1})");
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->memberCount, 1);
    EXPECT_FALSE(invite->shareMessage || invite->title || invite->ownerName);

    // The first message has two attachment names and the second has none. The second must come out
    // with an empty list, not fail.
    const auto page = Service::decode<Service::MessagesPage>(
        "{\"sessionId\":4,\"title\":\"T\",\"myRole\":\"owner\",\"memberCount\":2,\"messages\":[" + message
        + R"(,"attachmentNames":["b.pdf","a.pdf"]},)" + message + "}]}");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->messages.size(), 2);
    EXPECT_EQ(page->messages[0].attachmentNames, (QStringList{u"b.pdf"_s, u"a.pdf"_s}));
    EXPECT_TRUE(page->messages[1].attachmentNames.isEmpty());
    Service::Message reordered = page->messages[0];
    reordered.attachmentNames = {u"a.pdf"_s, u"b.pdf"_s};
    EXPECT_NE(reordered, page->messages[0]) << "attachment order matters";
    // Putting the names back in their first order makes the two equal again, which shows that the
    // order was the sole difference.
    reordered.attachmentNames = page->messages[0].attachmentNames;
    EXPECT_EQ(reordered, page->messages[0]);
}

// --- The client against a loopback backend

class SharedSessionServiceTest : public testing::AppGroupFixture {
protected:
    // Any id and token will do, because the fake backend answers from scripted rules and knows no
    // accounts.
    SharedSessionServiceTest()
    {
        WyvraDataService::setCurrentUserId(u"u1"_s);
        WyvraDataService::setAuthToken(u"session-token"_s);
    }

    // A template because the calls return tasks of different result types. The result is dropped
    // and just the error's sentence is kept; exceptions other than SessionError pass through and
    // fail the test.
    template <typename T>
    QString failure(QCoro::Task<T>&& task)
    {
        try {
            testing::await(std::move(task));
        } catch (const Service::SessionError& error) {
            return error.text();
        }
        return u"(no error)"_s;
    }

    testing::FakeBackend backend;
    // Declared after `backend` because it reads that server's address while being built.
    testing::ScopedSetting backendUrl{platform::Hosts::backendVariable, backend.baseUrl().toEncoded()};
    Service service;
};

TEST_F(SharedSessionServiceTest, EveryOperationsRequest)
{
    // One handler serves all the calls, choosing an answer the matching record can decode. The
    // order of the branches matters: GET on messages is tested before the branch that takes the
    // remaining messages requests. DELETE on a share, removing a member and leaving fall through
    // to "{}", which is enough for a plain acknowledgement.
    backend.on("*", QRegularExpression(u"^/api/v1/ai/shared/"_s)).handle([](const testing::FakeBackend::Request& request) {
        testing::FakeBackend::Response response;
        const QString path = request.path;
        if (path.endsWith(u"/share"_s) && request.method == "POST")
            response.body = R"({"inviteToken":"t","deepLink":"wyvra://session/t","memberCount":3})";
        else if (path.endsWith(u"/messages"_s) && request.method == "GET")
            response.body = R"({"sessionId":42,"title":"T","myRole":"member","memberCount":2,"messages":[]})";
        else if (path.endsWith(u"/messages"_s))
            response.body = "{\"message\":" + message + "}}";
        else if (path.endsWith(u"/members"_s))
            response.body = R"([{"userId":"u1","name":"Asha","role":"owner","isMe":true}])";
        else if (path.contains(u"/join/"_s) && request.method == "GET")
            response.body = R"({"sessionId":42,"title":"T","ownerName":"O","memberCount":1,"maxMembers":5,"alreadyMember":false,"full":false})";
        else if (path.contains(u"/join/"_s))
            response.body = R"({"sessionId":42,"joined":true})";
        else
            response.body = "{}";
        return response;
    });

    // The 3 comes from the scripted answer; a client that ignored the field would report the
    // default of 1.
    EXPECT_EQ(testing::await(service.createInvite(42)).memberCount, 3);
    testing::await(service.fetchMessages(42));
    // Zero is a real value for the second argument and is sent as afterId=0, unlike the call
    // above, which leaves the query out.
    testing::await(service.fetchMessages(42, 0));
    testing::await(service.postMessage(42, u"Hello"_s, true));
    // An empty attachment list is left out of the body, just as when no list is passed.
    testing::await(service.postMessage(42, u"Hello"_s, false, QList<qint64>{}));
    testing::await(service.postMessage(42, u"Files"_s, true, QList<qint64>{7, 9}));
    EXPECT_EQ(testing::await(service.fetchMembers(42)).value(0).name, u"Asha"_s);
    testing::await(service.disableInvite(42));
    // The space and the slash must be escaped, or the id would split into two path segments: "a
    // b/c" is sent as "a%20b%2Fc".
    testing::await(service.removeMember(42, u"a b/c"_s));
    testing::await(service.leave(42));
    EXPECT_EQ(testing::await(service.joinPreview(u"x+y="_s)).sessionId, 42);
    // These characters need no escaping in a path, so the token has to arrive unchanged, whereas
    // "x+y=" above becomes "x%2By%3D".
    EXPECT_EQ(testing::await(service.join(u"-._~Az9"_s)).sessionId, 42);

    struct Sent {
        QByteArray method;
        QString pathAndQuery;
        QByteArray body;
    };
    // Rows follow the order of the calls above, and an empty body means that none may be sent. Row
    // 10 is the invite preview, which the header check at the end of the loop picks out by number,
    // so a call added before it shifts that number.
    const Sent expected[] = {
        {"POST", u"/api/v1/ai/shared/42/share"_s, {}},
        {"GET", u"/api/v1/ai/shared/42/messages"_s, {}},
        {"GET", u"/api/v1/ai/shared/42/messages?afterId=0"_s, {}},
        {"POST", u"/api/v1/ai/shared/42/messages"_s, R"({"content":"Hello","wantsAi":true})"},
        {"POST", u"/api/v1/ai/shared/42/messages"_s, R"({"content":"Hello","wantsAi":false})"},
        {"POST", u"/api/v1/ai/shared/42/messages"_s, R"({"attachmentIds":[7,9],"content":"Files","wantsAi":true})"},
        {"GET", u"/api/v1/ai/shared/42/members"_s, {}},
        {"DELETE", u"/api/v1/ai/shared/42/share"_s, {}},
        {"DELETE", u"/api/v1/ai/shared/42/members/a%20b%2Fc"_s, {}},
        {"POST", u"/api/v1/ai/shared/42/leave"_s, {}},
        {"GET", u"/api/v1/ai/shared/join/x%2By%3D"_s, {}},
        {"POST", u"/api/v1/ai/shared/join/-._~Az9"_s, {}},
    };
    const auto requests = backend.requests();
    // Stops the test on a mismatch, since the loop uses the index of each request to read
    // `expected`.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        SCOPED_TRACE(expected[i].pathAndQuery.toStdString());
        EXPECT_EQ(request.method, expected[i].method);
        EXPECT_EQ(request.path + (request.query.isEmpty() ? QString() : u'?' + request.query), expected[i].pathAndQuery);
        // Bodies are compared as parsed JSON, so the order of keys and the spacing do not matter.
        if (expected[i].body.isEmpty())
            EXPECT_TRUE(request.body.isEmpty());
        else
            EXPECT_EQ(QJsonDocument::fromJson(request.body), QJsonDocument::fromJson(expected[i].body));
        EXPECT_EQ(request.header("Authorization"), "Bearer session-token");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // Only the invite preview goes through the share session, which adds no headers.
        EXPECT_EQ(request.hasHeader("X-Wyvra-Messages"), i != 10);
    }
}

TEST_F(SharedSessionServiceTest, StatusesBecomeSentences)
{
    const QString generic = Service::genericText();
    // The server's message is passed on for 403 and 404, provided the body is JSON that carries
    // one. For 400 and 500 it is replaced by the general sentence. A 200 fails as well when its
    // body is empty or an array, because an object is expected.
    struct Case {
        int status;
        QByteArray body;
        QString sentence;
    } cases[] = {
        {403, R"({"message":"Only the owner can do that."})", u"Only the owner can do that."_s},
        {404, R"({"message":"This chat no longer exists."})", u"This chat no longer exists."_s},
        {404, "Not Found", generic},
        {400, R"({"message":"bad"})", generic},
        {500, R"({"message":"Only the owner can do that."})", generic},
        {200, "", generic},
        {200, "[]", generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // All rows use the same path, so each reply is limited to one use and cannot answer for
        // the next row.
        backend.on("DELETE", "/api/v1/ai/shared/1/share").reply(c.status, c.body).times(1);
        EXPECT_EQ(failure(service.disableInvite(1)), c.sentence);
    }
    // This answer decodes without error, yet joined == false is still treated as a failure, with a
    // sentence of its own.
    backend.on("POST", "/api/v1/ai/shared/join/tok").reply(200, R"({"sessionId":9,"joined":false})");
    EXPECT_EQ(failure(service.join(u"tok"_s)), u"Couldn't join this chat. Please try again."_s);
}

TEST_F(SharedSessionServiceTest, NothingIsSentWithoutASessionOrAWritableBody)
{
    // With an empty token both calls end in the sign-in sentence, including the preview, which
    // goes through a different session.
    WyvraDataService::setAuthToken(QString());
    EXPECT_EQ(failure(service.fetchMembers(1)), Service::signInText());
    EXPECT_EQ(failure(service.joinPreview(u"t"_s)), Service::signInText());
    WyvraDataService::setAuthToken(u"session-token"_s);
    QString unpaired = u"Hi "_s;
    // Half of a surrogate pair has no valid UTF-8 form, so the message cannot be written as JSON.
    // The call fails instead of posting altered text.
    unpaired.append(QChar(0xD800));
    EXPECT_EQ(failure(service.postMessage(1, unpaired, true)), Service::genericText());
    // An invite token with no path form never reaches the bare join path with the session.
    for (const QString& token : {QString(), u"."_s, u".."_s}) {
        EXPECT_EQ(failure(service.joinPreview(token)), u"This invite link is invalid."_s) << token.toStdString();
        EXPECT_EQ(failure(service.join(token)), u"This invite link is invalid."_s) << token.toStdString();
    }
    // Covers all the calls above at once: each was refused before reaching the network.
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(SharedSessionServiceTest, OnlyIdempotentRequestsAreRepeatedAfterALostConnection)
{
    // Every attempt would be dropped, so one logged request means that no repeat took place. The
    // server may have stored the message before the connection was lost, and sending it again
    // could post it twice.
    backend.on("POST", "/api/v1/ai/shared/1/messages").dropConnection();
    EXPECT_EQ(failure(service.postMessage(1, u"Hi"_s, true)), Service::unreachableText());
    EXPECT_EQ(backend.requests("POST", u"/api/v1/ai/shared/1/messages"_s).size(), 1);

    // The first rule drops one connection and is then used up, so the repeated GET reaches the
    // second rule and the caller sees an ordinary empty list.
    backend.on("GET", "/api/v1/ai/shared/1/members").dropConnection().times(1);
    backend.on("GET", "/api/v1/ai/shared/1/members").reply(200, "[]");
    EXPECT_TRUE(testing::await(service.fetchMembers(1)).isEmpty());
    EXPECT_EQ(backend.requests("GET", u"/api/v1/ai/shared/1/members"_s).size(), 2);

    // Joining is a POST too, so it gets a single attempt and the lost connection is reported to
    // the user.
    backend.on("POST", "/api/v1/ai/shared/join/t").dropConnection();
    EXPECT_EQ(failure(service.join(u"t"_s)), Service::unreachableText());
    EXPECT_EQ(backend.requests("POST", u"/api/v1/ai/shared/join/t"_s).size(), 1);
}

} // namespace
} // namespace wyvra
