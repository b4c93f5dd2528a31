/*
 * Exercises event buffering, batching and resending against a fake backend and a manual clock,
 * then the JSON form of events and their metadata. A tracker test registers an answer for the
 * batch route, records numbered events, triggers a flush and inspects the requests that arrived.
 * The back-off state behind BackendReachability is shared by the whole process, so the fixture
 * resets it before and after each test. Answers come in through the event loop, which is why
 * settle() precedes checks on what an answer did to the buffer.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/telemetry/ActivityEvent.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/AnyCodable.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::waitUntil;

class ActivityTrackerTest : public testing::BackendTestFixture {
protected:
    ActivityTrackerTest() { BackendReachability::resetForTesting(); }
    ~ActivityTrackerTest() override
    {
        // No request of this test may still be on its way when the tracker goes.
        waitUntil([this] { return !tracker.isFlushing(); });
        BackendReachability::resetForTesting();
    }

    // Each event carries its number as metadata "n", so the first event of a batch tells which
    // part of the sequence the batch holds.
    void trackNumbered(int from, int count)
    {
        for (int i = from; i < from + count; ++i)
            tracker.track(u"doc_saved"_s, std::nullopt, {{u"n"_s, i}});
    }
    QList<testing::FakeBackend::Request> batches() const { return backend.requests("POST", u"/api/v1/activity/batch"); }
    static QJsonArray events(const testing::FakeBackend::Request& request)
    {
        return request.json().object().value(u"events"_s).toArray();
    }
    // A first event without "n" gives -1, which cannot be mistaken for event 0.
    static int firstNumber(const testing::FakeBackend::Request& request)
    {
        return events(request).first().toObject().value(u"metadata"_s).toObject().value(u"n"_s).toInt(-1);
    }
    // Every request made so far has been answered and its outcome applied.
    void settle()
    {
        ASSERT_TRUE(waitUntil([this] { return !tracker.isFlushing(); }));
        // Delivering posted work can start a further request, such as the next batch after a
        // success, so the flushing state is waited out a second time.
        testing::deliverPosted();
        ASSERT_TRUE(waitUntil([this] { return !tracker.isFlushing(); }));
    }

    // Declared before the tracker, so the clock is in place when the tracker is built and outlives
    // it.
    testing::ScopedManualClock clock;
    // With the timer off, no periodic flush can slip in between a test's steps; a test that wants
    // one calls timerFired().
    ActivityTracker tracker{ActivityTracker::Options{.startsTimer = false}};
};

TEST_F(ActivityTrackerTest, TheTenthEventStartsARequestAndFewerWaitForTheTimer)
{
    backend.on("POST", "/api/v1/activity/batch").reply(200, "{}");
    trackNumbered(0, 9);
    settle();
    EXPECT_EQ(tracker.bufferedCount(), 9u);
    EXPECT_EQ(backend.requestCount(), 0);

    trackNumbered(9, 1);
    ASSERT_TRUE(backend.waitForRequests(1));
    EXPECT_EQ(events(batches().at(0)).size(), 10);
    settle();

    // The first ten have left the buffer, so 10, 11 and 12 count from zero again and stay below
    // the threshold of ten until the timer fires.
    trackNumbered(10, 3);
    EXPECT_EQ(tracker.bufferedCount(), 3u);
    tracker.timerFired();
    ASSERT_TRUE(backend.waitForRequests(2));
    EXPECT_EQ(events(batches().at(1)).size(), 3);
    EXPECT_EQ(firstNumber(batches().at(1)), 10);
}

TEST_F(ActivityTrackerTest, TheRequestCarriesTheEventsAsTheBackendTakesThem)
{
    backend.on("POST", "/api/v1/activity/batch").reply(200, "{}");
    signIn(u"token-1"_s);
    tracker.track(u"tab_opened"_s, u"assistant"_s, {});
    tracker.track(u"app_background"_s, std::nullopt, {{u"count"_s, 3}});
    tracker.flush();
    ASSERT_TRUE(backend.waitForRequests(1));

    const auto request = backend.lastRequest();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    // The key must be a UUID in upper case without braces, whereas QUuid's own text form is lower
    // case.
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                    .match(QString::fromLatin1(request.header("X-Idempotency-Key")))
                    .hasMatch());
    const QJsonArray sent = events(request);
    ASSERT_EQ(sent.size(), 2);
    const QJsonObject first = sent.at(0).toObject();
    // QJsonObject returns its keys sorted, so this compares the complete set: empty metadata
    // leaves no "metadata" member at all, and below a missing subtype leaves no "eventSubtype".
    EXPECT_EQ(first.keys(), (QStringList{u"deviceId"_s, u"eventSubtype"_s, u"eventType"_s, u"platform"_s}));
    EXPECT_EQ(first.value(u"deviceId"_s), WyvraDataService::deviceId());
    EXPECT_EQ(first.value(u"eventSubtype"_s), u"assistant"_s);
    EXPECT_EQ(first.value(u"platform"_s), u"mac"_s);
    const QJsonObject second = sent.at(1).toObject();
    EXPECT_EQ(second.keys(), (QStringList{u"deviceId"_s, u"eventType"_s, u"metadata"_s, u"platform"_s}));
    EXPECT_EQ(second.value(u"metadata"_s).toObject().value(u"count"_s), 3);
}

TEST_F(ActivityTrackerTest, BatchesNeverMixSessionsAndKeepTheRecordingOrder)
{
    backend.on("POST", "/api/v1/activity/batch").reply(200, "{}");
    trackNumbered(0, 2);
    EXPECT_EQ(tracker.bufferedCount(), 2u); // recorded, with the token of that moment
    signIn(u"token-2"_s);
    trackNumbered(2, 3);
    // One flush yields two requests: events 0 and 1 were recorded signed out and go without a
    // token, although a token exists by now, and 2 to 4 go with token-2.
    tracker.flush();
    ASSERT_TRUE(backend.waitForRequests(2));

    const auto sent = batches();
    EXPECT_FALSE(sent.at(0).hasHeader("Authorization"));
    EXPECT_EQ(events(sent.at(0)).size(), 2);
    EXPECT_EQ(firstNumber(sent.at(0)), 0);
    EXPECT_EQ(sent.at(1).header("Authorization"), "Bearer token-2");
    EXPECT_EQ(events(sent.at(1)).size(), 3);
    EXPECT_EQ(firstNumber(sent.at(1)), 2);
}

TEST_F(ActivityTrackerTest, ABacklogDrainsInBatchesOfAtMostTwoHundredBackToBack)
{
    backend.on("POST", "/api/v1/activity/batch").reply(200, "{}");
    // While the back-off lasts, passing the threshold of ten sends nothing, which lets the buffer
    // grow beyond one batch.
    BackendReachability::noteFailure(); // the backend was out of reach: nothing leaves for now
    trackNumbered(0, 450);
    settle();
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_EQ(tracker.bufferedCount(), 450u);

    // Moves the clock past the back-off; the single flush below then drains everything, each
    // success starting the next batch: 450 = 200 + 200 + 50, so the third begins at event 400.
    clock->advance(61);
    tracker.flush();
    ASSERT_TRUE(backend.waitForRequests(3));
    settle();
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(events(sent.at(0)).size(), 200);
    EXPECT_EQ(events(sent.at(1)).size(), 200);
    EXPECT_EQ(events(sent.at(2)).size(), 50);
    EXPECT_EQ(firstNumber(sent.at(2)), 400);
    EXPECT_EQ(tracker.bufferedCount(), 0u);
}

TEST_F(ActivityTrackerTest, TheBufferKeepsTheNewestFiveHundred)
{
    backend.on("POST", "/api/v1/activity/batch").reply(200, "{}");
    BackendReachability::noteFailure();
    trackNumbered(0, 600);
    // Of the 600 events the oldest 100 were pushed out, so the first one sent is number 100.
    EXPECT_EQ(tracker.bufferedCount(), 500u);

    clock->advance(61);
    tracker.flush();
    ASSERT_TRUE(backend.waitForRequests(1));
    EXPECT_EQ(firstNumber(batches().at(0)), 100);
}

TEST_F(ActivityTrackerTest, EachOutcomeDecidesBetweenSendingAgainAndDropping)
{
    struct Case {
        int status; // 0: the connection is lost
        bool sentAgain;
        bool backsOff;
    };
    // Only a lost connection and 502, 503 and 504 keep the events and start a back-off. The other
    // answers listed, 500 and 501 among them, drop the batch and leave the next request free to go
    // at once.
    const Case cases[] = {
        {503, true, true}, {502, true, true}, {504, true, true}, {0, true, true},
        {401, false, false}, {400, false, false}, {500, false, false}, {501, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        BackendReachability::resetForTesting();
        // Removes the 200 route of the previous case, which would otherwise still be there to
        // answer this case's first request.
        backend.clearRoutes();
        auto& first = backend.on("POST", "/api/v1/activity/batch");
        if (c.status == 0)
            first.reply(200, "{}").dropConnection().times(1);
        else
            first.reply(c.status, "{}").times(1);
        backend.on("POST", "/api/v1/activity/batch").reply(200, "{}");
        // The request log is not cleared between cases, so counts and indexes are taken relative
        // to this value: the first request is at before, the next at before + 1.
        const qsizetype before = backend.requestCount();

        trackNumbered(0, 2);
        tracker.flush();
        ASSERT_TRUE(backend.waitForRequests(before + 1));
        settle();
        // Relies on the previous case having ended with an accepted request, which left the buffer
        // empty.
        EXPECT_EQ(tracker.bufferedCount(), c.sentAgain ? 2u : 0u);
        EXPECT_EQ(BackendReachability::isBackingOff(), c.backsOff);

        // The next request waits for the back-off, then carries the same events under a new key.
        trackNumbered(2, 1);
        // After a 503 this flush is held back and the request count stays the same until the clock
        // moves; after a 400 it sends event 2 immediately.
        tracker.flush();
        settle();
        if (c.backsOff) {
            EXPECT_EQ(backend.requestCount(), before + 1);
            clock->advance(61);
            tracker.flush();
        }
        ASSERT_TRUE(backend.waitForRequests(before + 2));
        settle();
        const auto sent = backend.requests();
        const auto& retry = sent.at(before + 1);
        // With 503, events 0 and 1 were kept and 2 joined them, giving three events from 0; with
        // 400, only event 2 is left.
        EXPECT_EQ(events(retry).size(), c.sentAgain ? 3 : 1);
        EXPECT_EQ(firstNumber(retry), c.sentAgain ? 0 : 2);
        // The retry is a different batch from the failed one, as event 2 was added, so it must not
        // reuse the earlier key.
        EXPECT_NE(retry.header("X-Idempotency-Key"), sent.at(before).header("X-Idempotency-Key"));
    }
}

TEST_F(ActivityTrackerTest, AFlushWhileARequestIsInFlightOrWithNothingBufferedDoesNothing)
{
    tracker.flush();
    settle();
    EXPECT_EQ(backend.requestCount(), 0);

    // The delay keeps the first request open long enough for event 1 to be recorded and two more
    // flushes to be tried meanwhile.
    backend.on("POST", "/api/v1/activity/batch").reply(200, "{}").delay(300);
    trackNumbered(0, 1);
    tracker.flush();
    ASSERT_TRUE(waitUntil([this] { return tracker.isFlushing(); }));
    trackNumbered(1, 1);
    tracker.flush();
    tracker.flush();
    ASSERT_TRUE(backend.waitForRequests(1));
    settle();
    // Only the success of the first starts the next.
    ASSERT_TRUE(backend.waitForRequests(2));
    settle();
    // Three flush() calls with something buffered end in two requests: the two made during the
    // first request add none of their own, and event 1 leaves once that request succeeds.
    EXPECT_EQ(backend.requestCount(), 2);
    EXPECT_EQ(firstNumber(batches().at(1)), 1);
}

TEST(AnyCodableTest, MetadataValuesEncodeByTheirKind)
{
    struct Case {
        QVariant value;
        json::Value expected;
    };
    // A double with a whole value becomes an integer if it fits a signed 64-bit one: 2.0 gives 2
    // and -0.0 gives 0. 9223372036854775808.0 is one past that range and stays a double, as does
    // the largest unsigned value. Kinds without a JSON counterpart here, such as dates and raw
    // bytes, and non-finite numbers become null.
    const Case cases[] = {
        {3, 3},
        {true, true},
        {2.0, 2},
        {2.5, 2.5},
        {-0.0, 0},
        {u"create"_s, "create"},
        {QDateTime::currentDateTimeUtc(), nullptr},
        {QVariant(), nullptr},
        {QByteArray("raw"), nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
        {9223372036854775808.0, 9223372036854775808.0},
        {QVariant::fromValue(qulonglong(18446744073709551615ULL)), 18446744073709551615.0},
        {QVariantList{1, u"a"_s, 1.5}, json::Value::array({1, "a", 1.5})},
        {QVariantMap{{u"k"_s, false}}, json::Value{{"k", false}}},
    };
    for (const Case& c : cases) {
        const json::Value encoded = AnyCodable::encode(c.value);
        EXPECT_EQ(encoded, c.expected) << c.value.typeName() << " " << encoded.dump();
        // JSON numbers compare by value, so 2 and 2.0 would pass as equal above; the integer kind
        // has to be checked separately.
        EXPECT_EQ(encoded.is_number_integer(), c.expected.is_number_integer()) << encoded.dump();
    }
}

TEST(AnyCodableTest, DecodingTakesABoolATextAnIntegerOrADoubleAndNothingElse)
{
    EXPECT_EQ(AnyCodable::decode(true), QVariant(true));
    EXPECT_EQ(AnyCodable::decode("x"), QVariant(u"x"_s));
    EXPECT_EQ(AnyCodable::decode(7), QVariant(qint64(7)));
    EXPECT_EQ(AnyCodable::decode(7.5), QVariant(7.5));
    // An invalid QVariant is the answer for null as well as for arrays and objects, so decoding
    // does not reverse encode() for lists and maps.
    EXPECT_FALSE(AnyCodable::decode(nullptr).isValid());
    EXPECT_FALSE(AnyCodable::decode(json::Value::array({1})).isValid());
    EXPECT_FALSE(AnyCodable::decode(json::Value{{"a", 1}}).isValid());
}

TEST(ActivityEventTest, AnEventReadsBackFromItsOwnKeys)
{
    const auto event = ActivityEvent::fromJson(
        json::Value{{"deviceId", "D"}, {"eventType", "doc_saved"}, {"platform", "mac"}, {"metadata", {{"n", 2.0}}}});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->eventType, u"doc_saved"_s);
    EXPECT_FALSE(event->eventSubtype);
    // The metadata value went in as 2.0 and comes out as 2, because writing applies the
    // whole-number rule of AnyCodable; the absent subtype is left out, not written as null.
    EXPECT_EQ(event->toJson().dump(), R"({"deviceId":"D","eventType":"doc_saved","metadata":{"n":2},"platform":"mac"})");
    // Without an eventType there is no event at all, even though the other members are fine.
    EXPECT_FALSE(ActivityEvent::fromJson(json::Value{{"deviceId", "D"}, {"platform", "mac"}}));
}

} // namespace
} // namespace wyvra
