/*
 * Runs PushService against a fake backend and a fake push client and checks when the device token
 * is posted, tried again or withdrawn, and what a received notification opens. The fixture gives
 * the service a sleep function that notes the duration asked for but waits only realSleep, so
 * waits of many seconds pass quickly. Uploads run on the event loop, so the tests wait for a
 * request, the marker or pendingSleeps before they compare. The marker joins user, token and
 * session, and an upload is skipped while it still matches all three.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/PendingPushRoute.h"
#include "Wyvra/telemetry/PushMessagingClient.h"
#include "Wyvra/telemetry/PushService.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::waitUntil;

// A push network that knows this device and hands out the token the test sets.
class FakePushClient final : public PushMessagingClient {
public:
    bool hasDeviceToken() const override { return deviceToken; }
    void requestToken(std::function<void(std::optional<QString>)> done) override
    {
        ++requests;
        // Answers before it returns, so a refresh has its token within the same call.
        done(token);
    }
    void registerForRemoteNotifications() override { ++registrations; }
    // Plays the network handing out a new token unasked; the service, attached in the fixture,
    // answers it with an upload.
    void announce(const QString& newToken) { reportToken(newToken); }

    bool deviceToken = true;
    std::optional<QString> token{u"fcm-1"_s};
    int requests = 0;
    int registrations = 0;
};

// Builds three parts joined by dots, with the payload in the middle as URL-safe Base64 without
// padding. The signature is a fixed text that proves nothing, so these tokens work only where the
// session id is read without checking it.
QString jwt(const QByteArray& payload)
{
    return u"eyJhbGciOiJIUzI1NiJ9."_s
        + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + u".sig"_s;
}

class PushServiceTest : public testing::BackendTestFixture {
protected:
    PushServiceTest()
    {
        WyvraDataService::setCurrentUserId(u"u1"_s);
        signIn(jwt(R"({"sid":"s1"})"));
        push.attach();
    }

    QList<testing::FakeBackend::Request> posts() const { return backend.requests("POST", u"/api/v1/push/token"); }
    // The loop has ended: no sleep or request of it is pending.
    void settle() { waitUntil([this] { return pendingSleeps == 0; }, 300ms); testing::deliverPosted(); }

    std::shared_ptr<FakePushClient> client = std::make_shared<FakePushClient>();
    // Holds what the service asked for, not what was slept: a wait of 8 s is noted as 8 even when
    // realSleep is zero.
    QList<double> sleeps; // seconds asked
    // Goes up when a sleep starts and down when it ends, so 1 means that one loop is waiting
    // between two tries.
    int pendingSleeps = 0;
    // Zero lets retries follow each other quickly; a test that must act during a wait raises it.
    std::chrono::milliseconds realSleep{0};
    // Declared last because the sleep function reaches the members above through this: they must
    // be built before the service and outlive it.
    PushService push{PushService::Dependencies{
        client, [this](std::chrono::nanoseconds duration) -> QCoro::Task<void> {
            sleeps << std::chrono::duration<double>(duration).count();
            ++pendingSleeps;
            co_await QCoro::sleepFor(realSleep);
            --pendingSleeps;
        }}};
};

TEST_F(PushServiceTest, TheTokenIsUploadedOnceForEachUserTokenAndSession)
{
    backend.on("POST", "/api/v1/push/token").reply(201, "{}");
    client->deviceToken = false;
    push.refreshToken();
    testing::deliverPosted();
    EXPECT_EQ(client->requests, 0) << "no token is asked for before the device is registered";

    client->deviceToken = true;
    push.refreshToken();
    ASSERT_TRUE(backend.waitForRequests(1));
    const auto first = backend.lastRequest();
    EXPECT_EQ(first.json().object(), (QJsonObject{{u"fcmToken"_s, u"fcm-1"_s}}));
    EXPECT_EQ(first.header("Authorization"), "Bearer " + jwt(R"({"sid":"s1"})").toLatin1());
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    // The marker appears when the answer has been handled, later than the request. The next
    // refresh must not run before that, as it is the marker that tells it this upload is done.
    ASSERT_TRUE(waitUntil([&] { return push.uploadedMarker().has_value(); }));
    EXPECT_EQ(push.uploadedMarker(), u"u1|fcm-1|s1"_s);

    push.refreshToken();
    settle();
    EXPECT_EQ(posts().size(), 1);

    // From here each part of the marker changes in turn, and each change costs one request: the
    // session s1 to s2, the token fcm-1 to fcm-2, the user u1 to u2.
    signIn(jwt(R"({"sid":"s2"})"));
    push.refreshToken();
    ASSERT_TRUE(backend.waitForRequests(2));
    client->announce(u"fcm-2"_s);
    ASSERT_TRUE(backend.waitForRequests(3));
    // The refresh below asks the client again, which still hands out fcm-1. The last marker
    // therefore names fcm-1 and not the announced fcm-2.
    WyvraDataService::setCurrentUserId(u"u2"_s);
    push.refreshToken();
    ASSERT_TRUE(backend.waitForRequests(4));
    ASSERT_TRUE(waitUntil([&] { return push.uploadedMarker() == u"u2|fcm-1|s2"_s; }));
}

TEST_F(PushServiceTest, EachAnswerEndsOrRetriesTheLoop)
{
    struct Case {
        int status; // 0: the connection is lost
        // All tries together: 4 is the first one and three retries, 1 means that the first answer
        // ended the loop.
        int posts;
        bool uploaded;
    };
    // A lost connection, 408, 429 and the 5xx answers are tried again. The other 4xx answers end
    // the loop at once without a marker, since the same request would fail again.
    const Case cases[] = {
        {200, 1, true}, {201, 1, true}, {408, 4, false}, {429, 4, false}, {500, 4, false}, {503, 4, false},
        {0, 4, false}, {400, 1, false}, {401, 1, false}, {403, 1, false}, {404, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        backend.clearRoutes();
        if (c.status == 0)
            backend.on("POST", "/api/v1/push/token").reply(200, "{}").dropConnection();
        else
            backend.on("POST", "/api/v1/push/token").reply(c.status, "{}");
        // Requests of earlier cases stay in the list, so each case counts from here.
        const qsizetype before = posts().size();
        sleeps.clear();
        push.unregister(u"x"_s); // forgets the marker; its DELETE goes unanswered by these routes
        push.uploadIfNeeded(u"fcm-%1"_s.arg(c.status));
        ASSERT_TRUE(waitUntil([&] { return posts().size() >= before + c.posts; }));
        // The answer reaches the service a little after its request reached the backend.
        if (c.uploaded) {
            EXPECT_TRUE(waitUntil([&] { return push.uploadedMarker().has_value(); }));
        }
        settle();
        EXPECT_EQ(posts().size(), before + c.posts);
        EXPECT_EQ(push.uploadedMarker().has_value(), c.uploaded);
        if (c.posts == 4) {
            ASSERT_EQ(sleeps.size(), 3);
            // A wait may lie up to a quarter off its nominal length: 1.5 to 2.5 s, 6 to 10 s and
            // 22.5 to 37.5 s.
            const double nominal[] = {2, 8, 30};
            for (int i = 0; i < 3; ++i) {
                EXPECT_GE(sleeps.at(i), nominal[i] * 0.75);
                EXPECT_LE(sleeps.at(i), nominal[i] * 1.25);
            }
        }
    }
}

TEST_F(PushServiceTest, ANewUploadCancelsTheWaitingLoopAndASignOutEndsIt)
{
    // This route is used up after one answer, so the first try fails and the next request gets the
    // 201 below.
    backend.on("POST", "/api/v1/push/token").reply(503, "{}").times(1);
    backend.on("POST", "/api/v1/push/token").reply(201, "{}");
    realSleep = 150ms;
    push.uploadIfNeeded(u"fcm-a"_s);
    ASSERT_TRUE(backend.waitForRequests(1));
    ASSERT_TRUE(waitUntil([&] { return pendingSleeps == 1; }));
    push.uploadIfNeeded(u"fcm-b"_s);
    ASSERT_TRUE(backend.waitForRequests(2));
    EXPECT_EQ(backend.lastRequest().json().object().value(u"fcmToken"_s), u"fcm-b"_s) << "at once";
    // Waits out the sleep of the fcm-a loop. If that loop were still alive, it would post a third
    // time on waking.
    settle();
    EXPECT_EQ(posts().size(), 2) << "the first loop ended when it woke";

    backend.clearRoutes();
    backend.on("POST", "/api/v1/push/token").reply(503, "{}");
    backend.on("DELETE", "/api/v1/push/token").reply(200, "{}");
    WyvraDataService::setCurrentUserId(u"u3"_s);
    push.uploadIfNeeded(u"fcm-c"_s);
    ASSERT_TRUE(waitUntil([&] { return posts().size() == 3 && pendingSleeps == 1; }));
    // With an empty argument the DELETE carries the token of the stored session. The loop for
    // fcm-c is asleep at this moment and must not post again when it wakes.
    testing::await(push.unregister(QString()));
    const auto withdrawn = backend.lastRequest();
    EXPECT_EQ(withdrawn.method, "DELETE");
    EXPECT_TRUE(withdrawn.body.isEmpty());
    EXPECT_EQ(withdrawn.header("Authorization"), "Bearer " + jwt(R"({"sid":"s1"})").toLatin1());
    settle();
    EXPECT_EQ(posts().size(), 3);
    EXPECT_FALSE(push.uploadedMarker());

    signIn(QString());
    const qsizetype requests = backend.requestCount();
    testing::await(push.unregister(QString()));
    EXPECT_EQ(backend.requestCount(), requests) << "without a session nothing is withdrawn";
}

TEST_F(PushServiceTest, TheSessionIdIsTheUnverifiedSidClaim)
{
    EXPECT_EQ(PushService::jwtSessionId(jwt(R"({"sid":"abc","sub":"1"})")), u"abc"_s);
    // The bytes BC 3F 3E in this payload are coded as "vD8-", where the ordinary alphabet has
    // "vD8+", so a decoder for plain Base64 would fail here.
    EXPECT_EQ(PushService::jwtSessionId(jwt(R"({"sid":"ü?>"})")), u"ü?>"_s) << "URL-safe Base64";
    // In order: two parts, four parts, no Base64, no JSON, a sid that is a number, an array
    // instead of an object, and no sid. All give an empty id.
    for (const QString& token : {u"a.b"_s, u"a.b.c.d"_s, u"a.%%%.c"_s, jwt("not json"), jwt(R"({"sid":7})"),
                                 jwt(R"(["sid"])"), jwt(R"({"sub":"1"})")})
        EXPECT_EQ(PushService::jwtSessionId(token), QString()) << token.toStdString();
}

TEST_F(PushServiceTest, AClickOpensThePayloadsDestinationAndRecordsStringIds)
{
    QList<QVariant> opened;
    QObject observer;
    platform::NotificationCenter::shared().observe(
        QString::fromLatin1(PendingPushRoute::openPushRouteNotification), &observer,
        [&](const auto& notification) { opened << notification.userInfo.value(u"object"_s); });
    // The pending route is reached through static functions and is no member of the fixture, so
    // the test empties it before and after.
    PendingPushRoute::clear();

    push.didReceive({{u"type"_s, u"shared_session"_s}, {u"sessionId"_s, 42}, {u"notificationId"_s, u"n1"_s}});
    testing::deliverPosted();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).value<PushDestination>(), PushDestination::sharedSession(42));
    ASSERT_TRUE(PendingPushRoute::pending());
    EXPECT_EQ(PendingPushRoute::pending()->destination, PushDestination::sharedSession(42));

    // This click has an id that is a number, which is not recorded. The willPresent() below
    // records its id but opens nothing, so the list ends as n1, n2.
    push.didReceive({{u"deepLink"_s, u"nowhere"_s}, {u"notificationId"_s, 7}});
    push.willPresent({{u"notificationId"_s, u"n2"_s}});
    testing::deliverPosted();
    EXPECT_EQ(opened.size(), 1) << "no destination, nothing posted";
    EXPECT_EQ(standardDefaults().stringArray(QString::fromLatin1(InAppNotificationStore::pushDeliveredKey)),
              (QStringList{u"n1"_s, u"n2"_s}));
    PendingPushRoute::clear();
}

} // namespace
} // namespace wyvra
