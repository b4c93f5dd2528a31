// Telemetry's cost on the main thread, as figures against baselines measured in the same run:
//   - tracking: one track() call with metadata (what the caller's thread pays before the event
//     goes to the tracker's queue), against an empty call queued on a serial queue of its own;
//     goal: within 3x;
//   - notifications: a refresh that finds 1,000 notifications (request to a local backend,
//     decoding, the announced-ids check against the keychain) in steady state, against decoding
//     the same body alone; goal: within 2x. The bare request of the same body is printed beside
//     it, so the transport's share can be told apart.

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/UserNotificationCenter.h"
#include "Wyvra/telemetry/WyvraNotification.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/json/Json.h"
#include "platform/network/Hosts.h"
#include "platform/time/SerialQueue.h"
#include "tests/support/Await.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds the best of `rounds` runs of `work` took.
template <class F>
double bestSeconds(int rounds, F&& work)
{
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void tracking()
{
    constexpr int calls = 20000;
    std::printf("Tracking (best of 9 runs of %d calls, microseconds per call on the calling thread)\n", calls);
    ActivityTracker tracker(ActivityTracker::Options{.startsTimer = false});
    platform::SerialQueue queue(u"com.orvane.wyvra.bench"_s);
    const QVariantMap metadata{{u"screen"_s, u"assistant"_s}, {u"count"_s, 3}, {u"ratio"_s, 2.0},
                               {u"flags"_s, QVariantList{true, false}}};
    // Only the calls are timed; each queue is drained between runs, untimed, so each run starts alike.
    auto timedCalls = [](auto&& call, auto&& drain) {
        double best = 1e9;
        for (int round = 0; round < 9; ++round) {
            const auto start = Clock::now();
            for (int i = 0; i < calls; ++i)
                call();
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            drain();
        }
        return best;
    };
    const double track = timedCalls([&] { tracker.track(u"feature_used"_s, u"rewrite"_s, metadata); },
                                    [&] { tracker.bufferedCount(); });
    const double empty = timedCalls([&] { queue.async([] {}); }, [&] { queue.sync([] {}); });
    std::printf("  track with metadata  %8.2f us   empty queued call %8.2f us   ratio %.2f (goal 3)\n",
                track / calls * 1e6, empty / calls * 1e6, track / empty);
}

QByteArray notificationsBody(int count)
{
    QByteArray entries;
    for (int i = 0; i < count; ++i) {
        if (i)
            entries += ',';
        entries += R"({"id":"n)" + QByteArray::number(i) + R"(","title":"Your weekly summary is ready )" + QByteArray::number(i)
            + R"(","body":"You wrote 12 documents and asked the assistant 40 questions this week.","type":"summary","isRead":)"
            + (i % 3 ? "true" : "false") + R"(,"createdAt":"2025-03-0)" + QByteArray::number(1 + i % 9)
            + R"(T10:00:00Z","deepLink":"wyvra://docs"})";
    }
    return R"({"unread":)" + QByteArray::number((count + 2) / 3) + R"(,"notifications":[)" + entries + "]}";
}

// Announces nothing on the desktop: the benchmark measures the store, not the notification service.
class SilentCenter final : public UserNotificationCenter {
public:
    bool requestAuthorization() override { return false; }
    void add(const Request&) override {}
};

void notifications()
{
    constexpr int count = 1000;
    std::printf("Notifications (best of 9 runs, milliseconds; %d notifications)\n", count);
    const QByteArray body = notificationsBody(count);
    wyvra::testing::FakeBackend backend;
    backend.on("GET", "/api/v1/notifications").reply(200, body);
    wyvra::testing::ScopedSetting backendUrl(platform::Hosts::backendVariable, backend.baseUrl().toEncoded());
    SilentCenter center;
    UserNotificationCenter* previous = UserNotificationCenter::install(&center);
    InAppNotificationStore store;
    wyvra::testing::await(store.refresh()); // the first run takes every id as announced

    const double refresh = bestSeconds(9, [&] { wyvra::testing::await(store.refresh()); });
    const double decode = bestSeconds(9, [&] {
        const auto decoded = json::decode<WyvraNotificationEnvelope>(body).toOptional();
        if (!decoded || decoded->notifications.size() != count)
            std::printf("  the body did not decode\n");
    });
    const double request = bestSeconds(9, [&] {
        auto made = store.makeRequest(QString(), "GET");
        wyvra::testing::await(BackendClient::send(std::move(*made)));
    });
    std::printf("  refresh %8.3f ms   decoding alone %8.3f ms   ratio %.2f (goal 2)   bare request %8.3f ms (%.1f KB)\n",
                refresh * 1e3, decode * 1e3, refresh / decode, request * 1e3, double(body.size()) / 1024);
    std::printf("  refresh less the bare request, against decoding alone: ratio %.2f\n", (refresh - request) / decode);
    UserNotificationCenter::install(previous);
}

} // namespace

int main(int argc, char** argv)
{
    wyvra::testing::TestEnvironment environment; // private folders: nothing of the user's is touched
    QCoreApplication app(argc, argv);
    auto suite = std::make_shared<platform::MemoryDefaults>();
    platform::Defaults::setOpener([suite](const QString&) -> std::shared_ptr<platform::Defaults> { return suite; });
    wyvra::testing::ScopedFakeKeychain keychain;
    // Batches that the tracker sends meet a closed port and back off, as they would offline.
    wyvra::testing::ScopedSetting closed(platform::Hosts::backendVariable, "http://127.0.0.1:9");
    WyvraDataService::setCurrentUserId(u"1"_s);
    WyvraDataService::setAuthToken(u"benchmark-token"_s);

    tracking();
    notifications();
    return 0;
}
