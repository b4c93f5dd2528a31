/*
 * Tests NotifyCenter, whose observers learn only that a name was posted, at three ranges: inside
 * the process, with a bus that cannot be reached, and over a real session bus between connections
 * and processes. Calls are counted per name, so a duplicate shows as clearly as a loss. Delivery
 * comes later than post(), so the tests wait for an expected count before they check that
 * something else did not happen. The tests that need a session bus obtain their centre through one
 * macro that also states the requirement.
 */
#include "WyvraTestPaths.h"
#include "platform/log/Log.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/MainThread.h"
#include "tests/support/Await.h"
#include "tests/support/Requirement.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace wyvra::platform;
using wyvra::testing::waitUntil;

namespace {

// The fresh UUID, 32 hex digits in this format, keeps tests and parallel runs that share one
// session bus from counting each other's posts.
QString uniqueName(const QString& event)
{
    return u"com.orvane.wyvra.test.%1.%2"_s.arg(event, QUuid::createUuid().toString(QUuid::Id128));
}

// Counts how often each name reached one centre, and whether every call came on the main thread.
struct Listener {
    QHash<QString, int> calls;
    bool allOnMain = true;

    void observe(NotifyCenter& center, const QString& name, QObject* context = nullptr)
    {
        // The callback keeps `this`, so a Listener must stay at its address for as long as the
        // centre can still deliver to it.
        center.observe(name, context, [this, name] {
            ++calls[name];
            // Once false it stays false, so a single call on the wrong thread cannot be hidden by
            // later ones.
            allOnMain = allOnMain && MainThread::isCurrent();
        });
    }
};

// A centre on the session bus that the test script provides, or nothing (the test then skips).
std::unique_ptr<NotifyCenter> sessionBusCenter()
{
    // Two separate conditions: without an address there is no bus to try, and with one the
    // connection can still fail, which isOnBus() reports.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    auto center = NotifyCenter::onSessionBus();
    return center->isOnBus() ? std::move(center) : nullptr;
}

// A macro rather than a function because it declares the centre under the given name in the test
// body and applies the requirement there.
#define REQUIRE_SESSION_BUS(center)                                                                    \
    auto center = sessionBusCenter();                                                                 \
    WYVRA_REQUIRE(center, "no session bus (run through scripts/test): cross-process notifications untested")

} // namespace

TEST(NotifyCenter, InProcessPostReachesEachObserverOfTheNameOnceOnTheMainThread)
{
    auto center = NotifyCenter::inProcess();
    Listener listener;
    const QString name = uniqueName(u"ai.request"_s);
    const QString other = uniqueName(u"ai.response"_s);
    listener.observe(*center, name);
    listener.observe(*center, name);
    listener.observe(*center, other);

    center->post(name);
    EXPECT_TRUE(listener.calls.isEmpty()) << "delivered from the event loop, not inside post()";
    std::thread([&] { center->post(name); }).join();

    // Two observers of the name times two posts, one from this thread and one from the worker,
    // make 4. The name nobody posted must not appear in the hash at all.
    ASSERT_TRUE(waitUntil([&] { return listener.calls.value(name) == 4; }));
    EXPECT_FALSE(listener.calls.contains(other));
    EXPECT_TRUE(listener.allOnMain);
}

TEST(NotifyCenter, ObserverEndsWithItsContextOrWhenStopped)
{
    auto center = NotifyCenter::inProcess();
    const QString name = uniqueName(u"theme.changed"_s);
    int owned = 0, stopped = 0, kept = 0;
    auto owner = std::make_unique<QObject>();
    center->observe(name, owner.get(), [&] { ++owned; });
    const ObserverToken token = center->observe(name, nullptr, [&] { ++stopped; });
    center->observe(name, nullptr, [&] { ++kept; });

    center->post(name); // queued before the observers go: still not delivered to them
    owner.reset();
    center->stopObserving(token);

    // The remaining observer's call shows that the queued post has been delivered. Before that,
    // the two zeros below would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return kept == 1; }));
    EXPECT_EQ(owned, 0);
    EXPECT_EQ(stopped, 0);
}

TEST(NotifyCenter, WithoutABusItWarnsOnceAndStillDeliversInThisProcess)
{
    wyvra::log::Capture capture;
    // The socket path does not exist, so the connection fails even on a machine that has a session
    // bus.
    auto center = NotifyCenter::onBus(u"unix:path=/nonexistent/wyvra-test-bus"_s);
    Listener listener;
    const QString name = uniqueName(u"voice.result"_s);
    listener.observe(*center, name);

    center->post(name);
    center->post(name);
    center->flush();

    ASSERT_TRUE(waitUntil([&] { return listener.calls.value(name) == 2; }));
    EXPECT_FALSE(center->isOnBus());
    EXPECT_EQ(capture.countContaining(u"[NotifyCenter] no session bus"_s), 1);
    // Two posts and a flush still leave a single line in the log: the warning is not repeated, and
    // nothing else is logged.
    EXPECT_EQ(capture.lines().size(), 1);
}

TEST(NotifyCenter, OwnPostArrivesOnceAlthoughTheBusEchoesIt)
{
    REQUIRE_SESSION_BUS(first);
    auto second = NotifyCenter::onSessionBus(); // another connection: it hears posts only via the bus
    const QString name = uniqueName(u"systemWideWriting.toggled"_s);
    const QString marker = uniqueName(u"marker"_s);
    Listener atFirst, atSecond;
    atFirst.observe(*first, name);
    atFirst.observe(*first, marker);
    atSecond.observe(*second, name);
    // The bus hands the first post to both connections before it sees the marker, and each
    // connection reads in order: once the marker is back, the echo has been dealt with.
    second->observe(name, nullptr, [&] { second->post(marker); });

    first->post(name);

    ASSERT_TRUE(waitUntil([&] { return atFirst.calls.value(marker) == 1; }));
    // The post is delivered locally once, and its echo from the bus would raise this to 2 if it
    // were not recognised as the centre's own.
    EXPECT_EQ(atFirst.calls.value(name), 1);
    EXPECT_EQ(atSecond.calls.value(name), 1);
    EXPECT_TRUE(atFirst.allOnMain);
}

TEST(NotifyCenter, PostFromAnotherProcessReachesObserversHere)
{
    REQUIRE_SESSION_BUS(center);
    const QString name = uniqueName(u"voice.session.command"_s);
    Listener listener;
    listener.observe(*center, name);

    QProcess peer;
    peer.start(QStringLiteral(WYVRA_TEST_PEER), {u"notify"_s, u"post"_s, name});
    // This blocks until the peer has ended, so its exit code and output are complete when they are
    // checked. The notification itself is awaited separately below.
    ASSERT_TRUE(peer.waitForFinished(15000)) << "peer did not finish";
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(peer.readAllStandardOutput().trimmed(), "posted");

    ASSERT_TRUE(waitUntil([&] { return listener.calls.value(name) == 1; }));
    EXPECT_TRUE(listener.allOnMain);
}

TEST(NotifyCenter, PostFromHereReachesObserversInAnotherProcess)
{
    REQUIRE_SESSION_BUS(center);
    const QString name = uniqueName(u"voice.session.state"_s);

    QProcess peer;
    peer.start(QStringLiteral(WYVRA_TEST_PEER), {u"notify"_s, u"wait"_s, name, u"15000"_s});
    ASSERT_TRUE(peer.waitForStarted(15000));
    QByteArray output;
    // The peer must be observing before the post goes out, or it would miss it. Output can arrive
    // in pieces, so it is collected until the whole "ready" line is there; the loop gives up after
    // 15 seconds without new output or when the peer ends.
    while (!output.contains("ready\n") && peer.waitForReadyRead(15000))
        output += peer.readAllStandardOutput();
    ASSERT_TRUE(output.contains("ready\n")) << "peer never observed: " << output.toStdString();

    center->post(name);

    ASSERT_TRUE(peer.waitForFinished(20000)) << "peer did not finish";
    // Added to what the loop has already read, since "received" may have arrived together with
    // "ready" or only afterwards.
    output += peer.readAllStandardOutput();
    EXPECT_EQ(peer.exitCode(), 0);
    EXPECT_TRUE(output.contains("received\n")) << output.toStdString();
}
