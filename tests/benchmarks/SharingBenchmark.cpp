// A shared chat between two members of the local backend: the time from a message posted by one
// member to its appearance in the other member's transcript, which the event stream rings for,
// beside the bare round trip of the fetch the ring makes, measured in the same run.
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AIAssistantTab.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlSession.h"
#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// The loop in main posts ten more than this and leaves those ten out, so each figure rests on
// exactly this many samples.
constexpr int messageCount = 200;

// Both figures are in the unit of the samples given, which is milliseconds here.
struct Spread {
    double median = 0;
    double p99 = 0;
};

// Takes its samples by value because it sorts them, and needs at least one: an empty vector has no
// middle to read. With 200 samples the median is samples[100] and the 99th percentile
// samples[198], the second largest.
Spread spread(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

// The bearer token alone decides which member a request speaks for, so one helper serves both.
platform::UrlRequest request(wyvra::testing::LocalBackend& local, const QString& token, const QByteArray& method, const QString& path,
                             const QByteArray& body = {})
{
    platform::UrlRequest made(local.backend().url(path));
    made.method = method;
    made.setHeader("Authorization", "Bearer " + token.toUtf8());
    made.setHeader("Content-Type", "application/json");
    made.body = body;
    return made;
}

// Blocks until the answer is in, so it serves the untimed setup only. A body that is not a JSON
// object comes back as an empty object, and values read from it fall back to 0 or an empty string.
QJsonObject call(wyvra::testing::LocalBackend& local, const QString& token, const QByteArray& method, const QString& path,
                 const QByteArray& body = {})
{
    const auto result = wyvra::testing::await(platform::UrlSession::shared().data(request(local, token, method, path, body)));
    return QJsonDocument::fromJson(result.body).object();
}

} // namespace

int main(int argc, char** argv)
{
    wyvra::testing::TestEnvironment environment; // private folders: nothing of the user's is touched
    QCoreApplication app(argc, argv);
    auto suite = std::make_shared<platform::MemoryDefaults>();
    // Every name opens the same in-memory suite, and the captured pointer keeps it alive as long
    // as the opener is held.
    platform::Defaults::setOpener([suite](const QString&) -> std::shared_ptr<platform::Defaults> { return suite; });
    wyvra::testing::ScopedFakeKeychain keychain;

    wyvra::testing::LocalBackend local;
    qputenv(platform::Hosts::backendVariable, local.backend().baseUrl().toEncoded());
    QString alice, bob;
    const QString aliceToken = local.signInForTesting(u"+15550101"_s, &alice);
    const QString bobToken = local.signInForTesting(u"+15550102"_s, &bob);
    // The process itself acts as Alice, whose tab is watched; Bob exists only as the token on his
    // requests.
    WyvraDataService::setCurrentUserId(alice);
    WyvraDataService::setAuthToken(aliceToken);

    // The three calls depend on each other: the session's id is needed to share it, and the
    // share's invite token to join it.
    const qint64 chat = call(local, aliceToken, "POST", u"/api/v1/ai/sessions"_s, "{}").value(u"id"_s).toInteger();
    const QString invite = call(local, aliceToken, "POST", u"/api/v1/ai/shared/%1/share"_s.arg(chat)).value(u"inviteToken"_s).toString();
    call(local, bobToken, "POST", u"/api/v1/ai/shared/join/"_s + invite);

    AIAssistantTab tab;
    tab.applySharedChatContext(chat);
    wyvra::testing::waitUntil([&] { return !tab.openingSessionId; });
    tab.setSharedFollowingOnScreen(true);
    // Nothing is posted before the stream is up, or the first samples would include the time to
    // connect.
    if (!wyvra::testing::waitUntil([&] { return tab.doorbellConnected; })) {
        std::fprintf(stderr, "the event stream did not connect\n");
        return 1;
    }

    const QString messagesPath = u"/api/v1/ai/shared/%1/messages"_s.arg(chat);
    std::vector<double> arrival;
    std::vector<double> roundTrip;
    QElapsedTimer clock;
    for (int i = 0; i < messageCount + 10; ++i) {
        const QString content = u"Message %1 from Bob"_s.arg(i);
        // Taken before the post, so the wait below can ask for growth as well as for the numbered
        // text.
        const qsizetype before = tab.messages.size();
        clock.start();
        // The post's answer is not awaited: the clock runs from here until the message shows in
        // Alice's transcript.
        platform::UrlSession::shared().data(
            request(local, bobToken, "POST", messagesPath, QJsonDocument(QJsonObject{{u"content"_s, content}, {u"wantsAi"_s, false}}).toJson()));
        // The size is tested first, which also keeps last() from being called on an empty list.
        if (!wyvra::testing::waitUntil([&] { return tab.messages.size() > before && tab.messages.last().content == content; },
                                std::chrono::seconds(20))) {
            std::fprintf(stderr, "message %d never arrived\n", i);
            return 1;
        }
        const double took = double(clock.nsecsElapsed()) / 1e6;
        // The fetch the ring makes, bare: the same request and its answer, nothing more.
        const qint64 afterId = tab.messages.value(tab.messages.size() - 2).remoteId.value_or(0);
        clock.start();
        // Asking after the last message but one leaves just the newest to fetch, as a ring would.
        wyvra::testing::await(platform::UrlSession::shared().data(
            request(local, aliceToken, "GET", messagesPath + u"?afterId=%1"_s.arg(afterId))));
        const double bare = double(clock.nsecsElapsed()) / 1e6;
        if (i >= 10) { // the first ten warm the connections up
            arrival.push_back(took);
            roundTrip.push_back(bare);
        }
    }
    tab.setSharedFollowingOnScreen(false);

    const Spread ours = spread(arrival);
    const Spread base = spread(roundTrip);
    // A bare 99th percentile of 3 ms, for example, sets the goal at 56 ms.
    const double goal = 2 * base.p99 + 50;
    std::printf("shared chat, %d messages posted by one member, seen by the other over the event stream\n", messageCount);
    std::printf("  bare fetch round trip       median %7.3f ms   p99 %7.3f ms\n", base.median, base.p99);
    std::printf("  post to other's transcript  median %7.3f ms   p99 %7.3f ms   (goal: p99 under %.3f ms, 2x round trip + 50)\n",
                ours.median, ours.p99, goal);
    // A missed goal is only printed; the exit code is 1 just when the stream does not connect or a
    // message does not arrive.
    std::printf("  %s\n", ours.p99 <= goal ? "goal met" : "goal missed");
    return 0;
}
