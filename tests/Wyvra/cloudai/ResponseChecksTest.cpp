/*
 * Drives the checks on AI answers with scripted replies and pins which statuses pass, what error
 * is thrown, what gets reported and when the session counts as revoked. The stream tests register
 * a reply on the provider or backend server, send a POST to it through the fixture, and then read
 * what the check left behind: the reported client errors, the revocation record and the notice
 * count. A reply has to be registered before its request is sent. Other tests call the check
 * functions directly with hand-made values.
 */
#include "Wyvra/cloudai/ResponseChecks.h"

#include "Wyvra/appgroup/CloudAISettings.h"
#include "platform/network/UrlSession.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::CloudAIProvider;

class ResponseChecksTest : public testing::CloudAITestFixture {
protected:
    // Opens the answer of `server` at `path` as a stream and runs the stream check on it.
    void checkStream(const QUrl& url, const QByteArray& authorization = {}, platform::UrlCancelToken cancel = {})
    {
        platform::UrlRequest request(url);
        request.method = "POST";
        if (!authorization.isEmpty())
            request.setHeader("Authorization", authorization);
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies its parameters into its own frame, where they outlive each suspension.
        testing::await([](platform::UrlRequest request, platform::UrlCancelToken cancel) -> QCoro::Task<void> {
            platform::UrlByteStream stream = co_await platform::UrlSession::shared().bytes(request, cancel);
            co_await CloudAIService::checkStreamResponse(stream.response(), stream, &request);
        }(request, cancel));
    }

    // The error the stream check throws, or nothing when the stream passes.
    std::optional<CloudAIError> streamError(const QUrl& url, const QByteArray& authorization = {})
    {
        // Only CloudAIError becomes a return value. Another exception, such as a cancelled
        // request's UrlError, leaves the helper, so a test that expects one has to call
        // checkStream itself.
        try {
            checkStream(url, authorization);
            return std::nullopt;
        } catch (const CloudAIError& error) {
            return error;
        }
    }
};

TEST_F(ResponseChecksTest, FailureStatusesThrowWithTheBodyAndAreReported)
{
    WyvraDataService::setCurrentUserId(u"7"_s);
    WyvraDataService::setCloudAIProvider(CloudAIProvider::openai);
    WyvraDataService::setCloudModel(u"gpt-4o"_s, CloudAIProvider::openai);
    // 399 is the highest status that passes and 400 the lowest that fails, so these two replies
    // pin both sides of the limit.
    provider.on("POST", "/ok").reply(399, "fine");
    provider.on("POST", "/bad").reply(400, R"({"error":"bad model"})");
    provider.on("POST", "/empty").reply(500, "");

    EXPECT_EQ(streamError(providerUrl(u"/ok"_s)), std::nullopt);
    // Checked before the failing requests, so the two reports counted at the end can only come
    // from them.
    EXPECT_TRUE(clientErrors().isEmpty());

    const auto bad = streamError(providerUrl(u"/bad"_s));
    // An ASSERT, since the lines below dereference the optional and must not run when it is empty.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind(), CloudAIError::Kind::httpError);
    EXPECT_EQ(bad->statusCode(), 400);
    EXPECT_EQ(bad->text(), uR"({"error":"bad model"})"_s);

    const auto empty = streamError(providerUrl(u"/empty"_s));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->statusCode(), 500);
    // An empty body stays an empty text; the "unknown error" fallback is for bytes that cannot be
    // decoded.
    EXPECT_EQ(empty->text(), u""_s);

    // Each request is awaited to its end before the next is sent, so the reports stand in request
    // order: 400 first, then 500.
    const auto errors = clientErrors();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].statusCode, 400);
    EXPECT_EQ(errors[0].body, uR"({"error":"bad model"})"_s);
    EXPECT_EQ(errors[0].provider, u"openai"_s);
    EXPECT_EQ(errors[0].model, u"gpt-4o"_s);
    EXPECT_EQ(errors[1].statusCode, 500);
}

TEST_F(ResponseChecksTest, WithoutASelectedProviderTheReportNamesNone)
{
    // No provider is chosen in this test. The failure must still be reported, with provider and
    // model left empty instead of filled with a guess.
    provider.on("POST", "/bad").reply(429, "slow");
    ASSERT_TRUE(streamError(providerUrl(u"/bad"_s)));
    const auto errors = clientErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].provider, std::nullopt);
    EXPECT_EQ(errors[0].model, std::nullopt);
}

TEST_F(ResponseChecksTest, ReadsAtMostTheFirst8193BytesOfTheErrorBody)
{
    const QByteArray ascii = QByteArray(20000, 'x');
    // "é" is two bytes; at an odd offset one of them straddles the limit.
    const QByteArray accented = QByteArray(8192, 'a') + QByteArray("é").repeated(100);
    // 0xFF never occurs in UTF-8. These three bytes are far below the limit, so nothing was cut
    // and the bad byte cannot be excused as half a character: the whole text is replaced, "ab"
    // included.
    const QByteArray broken = QByteArray("ab\xff", 3);
    provider.on("POST", "/long").reply(500, ascii);
    // The first 8193 bytes are the 8192 letters and the first byte of the first "é", so the limit
    // falls inside that character.
    provider.on("POST", "/accented").reply(500, accented);
    provider.on("POST", "/broken").reply(500, broken);

    EXPECT_EQ(streamError(providerUrl(u"/long"_s))->text(), QString(8193, u'x'));
    // The cut character is dropped; the text before it is kept.
    EXPECT_EQ(streamError(providerUrl(u"/accented"_s))->text(), QString(8192, u'a'));
    EXPECT_EQ(streamError(providerUrl(u"/broken"_s))->text(), u"unknown error"_s);
}

TEST_F(ResponseChecksTest, ErrorBodyTextKeepsWholeCharactersOfACutBody)
{
    const QByteArray euro = "€"; // three bytes
    const QByteArray emoji = "😀"; // four bytes
    // The second argument says whether the body was cut. If it was, an unfinished character at the
    // very end is dropped: one or two of the euro's three bytes, or three of the emoji's four.
    EXPECT_EQ(CloudAIService::errorBodyText("ab" + euro.left(1), true), u"ab"_s);
    EXPECT_EQ(CloudAIService::errorBodyText("ab" + euro.left(2), true), u"ab"_s);
    EXPECT_EQ(CloudAIService::errorBodyText("ab" + emoji.left(3), true), u"ab"_s);
    EXPECT_EQ(CloudAIService::errorBodyText("ab" + euro, true), u"ab€"_s);
    // The same bytes as two lines above, but not marked as cut, so the unfinished character counts
    // as broken text and the fallback is used.
    EXPECT_EQ(CloudAIService::errorBodyText("ab" + euro.left(2), false), u"unknown error"_s);
    // Being cut excuses only the end of the body; a bad byte at the start still gives the
    // fallback. The literal is split because "\xffab" would be read as one long hex escape.
    EXPECT_EQ(CloudAIService::errorBodyText(QByteArray("\xff", 1) + "ab", true), u"unknown error"_s);
}

TEST_F(ResponseChecksTest, OnlyTheBackendCanRevokeTheSession)
{
    const QByteArray revoked = R"({"code":"session_revoked","message":"Signed out."})";
    backend.on("POST", "/api/v1/ai/proxy/stream").reply(401, revoked);
    provider.on("POST", "/v1/chat/completions").reply(401, revoked);
    // With equal hosts the two halves of this test would not show that the sender makes the
    // difference.
    ASSERT_NE(providerUrl({}).host(), backend.baseUrl().host());

    // A provider's 401 with the same code: the bearer value is the user's own key, never recorded.
    const auto fromProvider = streamError(providerUrl(u"/v1/chat/completions"_s), "Bearer sk-user-own-key-0123456789abcdef");
    ASSERT_TRUE(fromProvider);
    EXPECT_EQ(fromProvider->statusCode(), 401);
    // Posted work is delivered before the counters are read; otherwise a zero could mean only that
    // a notice was still waiting.
    deliverPosted();
    EXPECT_EQ(revocationRecord(), std::nullopt);
    EXPECT_EQ(revocationNotices, 0);

    const auto fromBackend = streamError(backend.url(u"/api/v1/ai/proxy/stream"_s), "Bearer session-token-abcdefghijklmnopqrstuvwxyz");
    ASSERT_TRUE(fromBackend);
    EXPECT_EQ(fromBackend->statusCode(), 401);
    deliverPosted();
    // The record holds the last 24 characters of the bearer token, not the whole token.
    EXPECT_EQ(revocationRecord(), u"cdefghijklmnopqrstuvwxyz"_s);
    EXPECT_EQ(revocationNotices, 1);
}

TEST_F(ResponseChecksTest, CancellingWhileTheErrorBodyArrivesIsACancellation)
{
    // The reply has status 500 and an unfinished body that the test never completes, so the check
    // is still waiting for more bytes when the cancellation comes.
    auto& live = provider.on("POST", "/slow").status(500).live("application/json");
    live.write("{\"partial\":");
    platform::UrlCancelToken cancel;
    // The lambda holds a copy of the token and checkStream receives another, so the test relies on
    // copies sharing one state. The timer fires only while events are processed, which has to go
    // on during the await.
    QTimer::singleShot(100, [cancel] { cancel.cancel(); });
    try {
        checkStream(providerUrl(u"/slow"_s), {}, cancel);
        ADD_FAILURE() << "no error";
    } catch (const platform::UrlError& error) {
        EXPECT_EQ(error.code(), platform::UrlError::Cancelled);
    }
    // The status was already a failure, yet a cancelled read must not be reported as a client
    // error.
    EXPECT_TRUE(clientErrors().isEmpty());
}

TEST_F(ResponseChecksTest, WholeAnswersAreCheckedTheSameWay)
{
    platform::UrlResponse response;
    response.statusCode = 399;
    EXPECT_NO_THROW(CloudAIService::checkProviderResponse(response, "x", nullptr));
    response.statusCode = 400;
    try {
        // The bad byte lies at offset 20000, well past the 8193 bytes a stream check would read,
        // and still turns the text into the fallback: a whole answer is decoded in full.
        CloudAIService::checkProviderResponse(response, QByteArray(20000, 'y') + "\xff", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const CloudAIError& error) {
        EXPECT_EQ(error.statusCode(), 400);
        EXPECT_EQ(error.text(), u"unknown error"_s);
    }
    // The 399 answer adds no report, and the 400 answer adds one even though the request pointer
    // is null.
    EXPECT_EQ(clientErrors().size(), 1);
}

TEST(ProxyStreamFailureTest, BuildsTheBackendsErrorShape)
{
    platform::UrlRequest request(QUrl(u"https://api.wyvra.test/api/v1/ai/proxy/stream"_s));
    const CloudAIError withoutCode = CloudAIService::proxyStreamFailure(u"upstream failed"_s, std::nullopt, &request);
    EXPECT_EQ(withoutCode.statusCode(), 502);
    // Compared as parsed JSON, so member order and spacing do not matter.
    const json::Value body = json::Value::parse(withoutCode.text().toStdString());
    EXPECT_EQ(body, json::Value::parse(R"({"statusCode":502,"error":"StreamError","message":"upstream failed","path":"/api/v1/ai/proxy/stream"})"));

    const CloudAIError withCode = CloudAIService::proxyStreamFailure(u"Your daily limit is used up."_s, u"quota"_s, nullptr);
    const json::Value coded = json::Value::parse(withCode.text().toStdString());
    // Five members are the four of the body above plus the code. The path is present although no
    // request was passed, so it does not depend on one.
    EXPECT_EQ(coded.size(), 5u);
    EXPECT_EQ(coded["code"], "quota");
    EXPECT_EQ(coded["path"], "/api/v1/ai/proxy/stream");
    // A presentable message reaches the user as it is.
    EXPECT_EQ(withCode.errorDescription(), u"Your daily limit is used up."_s);
}

} // namespace
} // namespace wyvra
