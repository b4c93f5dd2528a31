/*
 * Checks which backend answers count as a revoked session and what is kept of them. The first test
 * gives isRevoked pairs of status and body; the fixture's tests hand recordIfRevoked a response, a
 * body and a request, then read the record from the app group suite and count the notifications.
 * Notifications are delivered later through the posted queue, so a test that counts them settles
 * first.
 */
#include "Wyvra/core/SessionRevocation.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/MainThread.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"

#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

const QByteArray revokedBody = R"({"code":"session_revoked","message":"Signed out on another device."})";
const QString recordKey = u"wyvra_session_revoked_token"_s;
const QString longToken = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD"_s; // 40 characters
// The last 24 of the 40 characters: the first 16, a to p, are cut off.
const QString longTokenTail = u"qrstuvwxyz0123456789ABCD"_s;

// The code has to be a string at the top level of a JSON object, equal in exact case, and the
// status has to be 401. A nested code, a number, an array or bare text is no revocation, and
// neither is the right body under 403 or 200.
TEST(SessionRevocationTest, OnlyA401WithTheRevokedCodeIsARevocation)
{
    const std::vector<std::tuple<int, QByteArray, bool>> cases = {
        {401, R"({"code":"session_revoked"})", true},
        {401, R"({"code":"session_revoked","message":"x","extra":[1]})", true},
        {401, R"({"code":"token_expired"})", false},
        {401, R"({"code":"SESSION_REVOKED"})", false},
        {401, R"({"code":1})", false},
        {401, R"({"error":{"code":"session_revoked"}})", false},
        {401, R"(["session_revoked"])", false},
        {401, "session_revoked", false},
        {401, "", false},
        {403, R"({"code":"session_revoked"})", false},
        {200, R"({"code":"session_revoked"})", false},
    };
    for (const auto& [status, body, revoked] : cases) {
        SCOPED_TRACE(std::to_string(status) + " " + body.toStdString());
        EXPECT_EQ(SessionRevocation::isRevoked(status, body), revoked);
    }
}

class SessionRevocationRecordTest : public testing::AppGroupFixture {
protected:
    SessionRevocationRecordTest()
    {
        testing::deliverPosted(); // notifications other tests left queued
        // Observing starts after the queue is drained; the other way round, a leftover
        // notification would make the count 1 before the test began.
        platform::NotificationCenter::shared().observe(u"wyvraSessionRevokedRecorded"_s, &observer, [this](const auto&) {
            ++notifications;
            allOnMainThread = allOnMainThread && platform::MainThread::isCurrent();
        });
    }
    // Notifications this test posted are delivered before its observer goes.
    ~SessionRevocationRecordTest() override { testing::deliverPosted(); }

    // Without an authorization value the header is left out altogether, which is another case than
    // a header holding just the word Bearer.
    static platform::UrlRequest request(const QString& url, const QByteArray& authorization = {})
    {
        platform::UrlRequest request{QUrl(url)};
        if (!authorization.isEmpty())
            request.setHeader("Authorization", authorization);
        return request;
    }

    // The URL matters as well as the status: when no request is given, it decides whether the
    // answer came from the backend.
    static platform::UrlResponse response(int status, const QString& url = u"https://api.wyvra.test/api/v1/me"_s)
    {
        platform::UrlResponse response;
        response.statusCode = status;
        response.url = QUrl(url);
        return response;
    }

    // A failed ASSERT_TRUE leaves this helper, not the test that called it, so the lines after
    // settle() still run.
    void settle() { ASSERT_TRUE(testing::deliverPosted()); }

    std::optional<QString> record() { return suite().string(recordKey); }

    testing::ScopedBackendUrl backendUrl{"https://api.wyvra.test"};
    QObject observer;
    int notifications = 0;
    // Starts true and can only fall, so one delivery off the main thread is remembered. It also
    // stays true when nothing arrives, which is why the count is checked beside it.
    bool allOnMainThread = true;
};

TEST_F(SessionRevocationRecordTest, RecordsTheBearerTokensLast24CharactersAndNotifiesOnTheMainThread)
{
    const auto answer = response(401);
    const auto sent = request(u"https://api.wyvra.test/api/v1/me"_s, "Bearer " + longToken.toUtf8());

    // The answer arrives on a network thread.
    std::thread network([&] { SessionRevocation::recordIfRevoked(&answer, revokedBody, &sent); });
    // The join makes sure the record is written and the notification posted before settling, and
    // that the lambda is done with the locals it holds by reference.
    network.join();
    settle();

    EXPECT_EQ(record(), longTokenTail);
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(allOnMainThread);
}

// The token has 11 characters, fewer than the 24 that are kept, so nothing is cut.
TEST_F(SessionRevocationRecordTest, AShortTokenIsStoredWhole)
{
    const auto answer = response(401);
    const auto sent = request(u"https://api.wyvra.test/api/v1/me"_s, "Bearer short-token");
    SessionRevocation::recordIfRevoked(&answer, revokedBody, &sent);
    EXPECT_EQ(record(), u"short-token"_s);
}

TEST_F(SessionRevocationRecordTest, WithoutAUsableBearerHeaderTheStoredTokenIsRecorded)
{
    WyvraDataService::setAuthToken(longToken);
    const auto answer = response(401);
    // The scheme is matched in exact case: the lower-case bearer is passed over, and the record is
    // the stored token's tail instead of other-token.
    const std::vector<std::optional<platform::UrlRequest>> requests = {
        request(u"https://api.wyvra.test/api/v1/me"_s, "Basic dXNlcjpwdw=="),
        request(u"https://api.wyvra.test/api/v1/me"_s, "bearer other-token"),
        request(u"https://api.wyvra.test/api/v1/me"_s),
        std::nullopt, // the response's URL names the backend
    };
    for (const auto& sent : requests) {
        // Without this, the record of the round before would satisfy the check even if the current
        // call wrote nothing.
        suite().remove(recordKey);
        SessionRevocation::recordIfRevoked(&answer, revokedBody, sent ? &*sent : nullptr);
        EXPECT_EQ(record(), longTokenTail);
    }
    settle();
    EXPECT_EQ(notifications, int(requests.size()));
}

TEST_F(SessionRevocationRecordTest, AnOutsideProvidersAnswerRecordsNothing)
{
    // The bearer value here is the user's own provider key: it must never reach the suite.
    WyvraDataService::setAuthToken(longToken);
    const auto providerAnswer = response(401, u"https://api.openai.com/v1/chat/completions"_s);
    const auto sent = request(u"https://api.openai.com/v1/chat/completions"_s, "Bearer sk-user-own-provider-key-0123456789");

    SessionRevocation::recordIfRevoked(&providerAnswer, revokedBody, &sent);
    // With no request, the response's URL alone has to rule the answer out, although a stored
    // token is there to be recorded.
    SessionRevocation::recordIfRevoked(&providerAnswer, revokedBody, nullptr);
    settle();

    EXPECT_EQ(record(), std::nullopt);
    EXPECT_EQ(notifications, 0);
}

TEST_F(SessionRevocationRecordTest, NothingHappensWithoutARevocationOrAToken)
{
    const auto revoked = response(401);
    const auto forbidden = response(403);
    const auto sent = request(u"https://api.wyvra.test/api/v1/me"_s, "Bearer " + longToken.toUtf8());
    const auto emptyBearer = request(u"https://api.wyvra.test/api/v1/me"_s, "Bearer ");

    // Each call lacks one thing: a response, the 401, the revoked code, or, in the last two, a
    // token to record. Their effects would add up in one record and one count, so a single settle
    // covers all five.
    SessionRevocation::recordIfRevoked(nullptr, revokedBody, &sent);
    SessionRevocation::recordIfRevoked(&forbidden, revokedBody, &sent);
    SessionRevocation::recordIfRevoked(&revoked, R"({"code":"other"})", &sent);
    SessionRevocation::recordIfRevoked(&revoked, revokedBody, nullptr);      // no token stored
    SessionRevocation::recordIfRevoked(&revoked, revokedBody, &emptyBearer); // an empty bearer value
    settle();

    EXPECT_EQ(record(), std::nullopt);
    EXPECT_EQ(notifications, 0);
}

TEST_F(SessionRevocationRecordTest, WithoutASuiteTheNotificationIsStillPosted)
{
    // There is no suite to hold a record, so the notification is the one trace left to check.
    withoutSuite();
    const auto answer = response(401);
    const auto sent = request(u"https://api.wyvra.test/api/v1/me"_s, "Bearer " + longToken.toUtf8());
    SessionRevocation::recordIfRevoked(&answer, revokedBody, &sent);
    settle();
    EXPECT_EQ(notifications, 1);
}

} // namespace
} // namespace wyvra
