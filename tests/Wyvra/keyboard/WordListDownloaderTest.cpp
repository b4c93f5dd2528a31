/*
 * Drives the downloader of keyboard word lists from end to end against a fake web host: when a run
 * starts, which status it ends in, and how it retries after a failure. Time, network state and
 * delayed work are in the tests' hands: a manual clock, ScriptedPaths in place of the platform's
 * path monitor, and a scheduler that stores retries and never runs them by itself. A test usually
 * sets up the host, calls run, activate or fireRetry, then checks the status or the number of
 * manifest requests. The fetch test stands apart and calls the static fetch directly.
 */
#include "Wyvra/keyboard/WordListDownloader.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/KeyboardLanguages.h"
#include "Wyvra/keyboard/WordListText.h"
#include "platform/network/Hosts.h"
#include "platform/network/NetworkPathMonitor.h"
#include "platform/network/UrlError.h"
#include "shared/SecurityRules.h"
#include "tests/Wyvra/keyboard/KeyboardFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Requirement.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/WordListHost.h"

#include <QFile>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using Status = WordListDownloader::Status;
using testing::WordListHost;

// A path monitor the test drives: it reports what the test says, when it says so. A report may
// make the downloader drop the monitor (a rerun stops it): the handler runs from a copy, so a
// downloader that reruns when it should not fails the checks written for it instead of crashing.
struct ScriptedPaths {
    struct Monitor final : platform::NetworkPathMonitor {
        explicit Monitor(ScriptedPaths& paths) : m_paths(paths) {}
        // cancel clears live, so the test is not left with a pointer to a destroyed monitor.
        ~Monitor() override { cancel(); }
        void start(Handler handler) override
        {
            // live and started are set before the first report, because the handler runs inside
            // start and may already drop this monitor.
            m_paths.live = this;
            ++m_paths.started;
            m_handler = std::move(handler);
            if (m_paths.reportAtStart)
                deliver(*m_paths.reportAtStart);
        }
        void cancel() override
        {
            // A newer monitor may have registered itself before this one goes; its pointer must
            // stay.
            if (m_paths.live == this)
                m_paths.live = nullptr;
            m_handler = {};
        }
        void report(bool satisfied) { deliver(satisfied); }
        // Nothing of the monitor is touched after the handler: it may be gone by then.
        void deliver(bool satisfied)
        {
            if (const Handler handler = m_handler)
                handler(satisfied);
        }
        ScriptedPaths& m_paths;
        Handler m_handler;
    };

    ScriptedPaths()
    {
        // The factory holds a pointer to this object, so the destructor has to clear it.
        platform::NetworkPathMonitor::setFactory([this] { return std::make_unique<Monitor>(*this); });
    }
    ~ScriptedPaths() { platform::NetworkPathMonitor::setFactory({}); }

    std::optional<bool> reportAtStart = true; // the platform's monitor reports the current path at once
    Monitor* live = nullptr;
    int started = 0;
};

class WordListDownloaderTest : public testing::KeyboardFixture {
protected:
    WordListDownloaderTest()
    {
        WyvraDataService::resetAppConfigForTesting();
        WyvraDataService::resetKeyboardLanguagesForTesting();
        WyvraDataService::setShowHiddenLanguages(true);
        WyvraDataService::setKeyboardLanguages({u"en"_s, u"sv"_s});
        downloader.setPublicKeyForTesting(WordListHost::publicKey());
        // Retries are kept with their delay and run only when a test asks, so back-offs of up to
        // an hour cost no time.
        downloader.setSchedulerForTesting([this](std::chrono::milliseconds delay, std::function<void()> work) {
            scheduled.append({delay, std::move(work)});
        });
        host.publish(u"sv"_s, WordListHost::listText(u"sv"_s, 120));
    }
    // These settings are static and outlive the fixture, so they are reset after the test as well
    // as before.
    ~WordListDownloaderTest() override
    {
        WyvraDataService::resetAppConfigForTesting();
        WyvraDataService::resetKeyboardLanguagesForTesting();
    }

    void run() { testing::await(downloader.run()); }
    // Runs the task that runIfNeeded started, if any; true when one ran.
    bool activate()
    {
        // A run is recognised by the manifest request it makes, so one that ends before asking
        // counts as none.
        const qsizetype before = manifestRequests();
        downloader.runIfNeeded();
        testing::waitUntil([&] { return !downloader.isRunning(); });
        return manifestRequests() > before;
    }
    qsizetype manifestRequests() const { return backend.requests("GET", u"/langdata/manifest.json").size(); }
    void failManifest() { backend.on("GET", "/langdata/manifest.json").reply(500); }
    // Runs the retry scheduled last, and the run it starts.
    void fireRetry()
    {
        ASSERT_FALSE(scheduled.isEmpty());
        // Taken out of the list before it is called, because the run it starts may schedule
        // another retry and change the list.
        auto work = scheduled.takeLast().second;
        work();
        testing::waitUntil([&] { return !downloader.isRunning(); });
    }

    // Order matters: web needs the backend's address, and the downloader comes last so that it is
    // destroyed first, while paths and scheduled, which its callbacks use, still exist.
    testing::ScopedManualClock clock;
    testing::FakeBackend backend;
    testing::ScopedSetting web{platform::Hosts::webVariable, backend.baseUrl().toEncoded()};
    WordListHost host{backend};
    ScriptedPaths paths;
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    WordListDownloader downloader;
};

TEST_F(WordListDownloaderTest, DownloadsTheUsersListsFromTheWebHost)
{
    EXPECT_EQ(WordListDownloader::missingLanguages(), QStringList{u"sv"_s});
    run();
    EXPECT_EQ(downloader.status(), Status::ready);
    EXPECT_TRUE(QFile::exists(containerPath() + u"/langdata/sv.txt"_s));
    EXPECT_EQ(WordListDownloader::loadInstalled().value(u"sv"_s).version, 1);
    EXPECT_TRUE(WordListDownloader::missingLanguages().isEmpty());
    EXPECT_TRUE(WordListFiles::matchesInstalled(host.files.value(u"sv/v1/words.txt"_s), u"sv"_s));
}

// The key the build was configured with (CI configures the test host's), not one a test hands in.
TEST_F(WordListDownloaderTest, TheBuildsOwnKeyVerifiesTheManifestSignedWithIt)
{
    WYVRA_REQUIRE(SecurityRules::wordListPublicKey == WordListHost::publicKey(),
                  "built without the test word-list key (-DWYVRA_WORD_LIST_PUBLIC_KEY, as .ci/run sets it)");
    // Drops the key the fixture handed in, so that the built-in one has to do the work.
    downloader.setPublicKeyForTesting(std::nullopt);
    run();
    EXPECT_EQ(downloader.status(), Status::ready);
    EXPECT_TRUE(QFile::exists(containerPath() + u"/langdata/sv.txt"_s));
}

TEST_F(WordListDownloaderTest, ActivationsRunAtMostEverySixHoursUnlessSomethingIsMissingOrFailed)
{
    EXPECT_TRUE(activate()) << "no run since launch";
    EXPECT_FALSE(activate()) << "just ran, nothing missing";
    // Six hours are 21600 seconds: at 21599 nothing runs, one second later the run is due.
    clock->advance(21599);
    EXPECT_FALSE(activate());
    clock->advance(1);
    EXPECT_TRUE(activate()) << "six hours since the last run";

    WyvraDataService::setKeyboardLanguages({u"en"_s, u"sv"_s, u"nb"_s});
    EXPECT_TRUE(activate()) << "a wanted language has no list";
    failManifest();
    EXPECT_TRUE(activate());
    EXPECT_EQ(downloader.lastOutcome(), WordListSync::Outcome::failed);
    EXPECT_TRUE(activate()) << "the last run failed";
}

TEST_F(WordListDownloaderTest, TheKillSwitchStopsEverythingWithoutCountingARun)
{
    WyvraDataService::AppConfigSnapshot config;
    config.killSwitches = {u"word_lists"_s};
    WyvraDataService::setAppConfig(config);
    run();
    EXPECT_EQ(downloader.status(), Status::none);
    // No run is recorded, so the six-hour wait does not begin while the switch is on.
    EXPECT_FALSE(downloader.lastRun());
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_FALSE(QFile::exists(containerPath() + u"/langdata/sv.txt"_s));
}

TEST_F(WordListDownloaderTest, NothingWantedAndNothingInstalledIsNone)
{
    WyvraDataService::setKeyboardLanguages({u"en"_s});
    run();
    EXPECT_EQ(downloader.status(), Status::none);
    EXPECT_FALSE(downloader.lastRun());
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(WordListDownloaderTest, TheStatusFollowsTheOutcome)
{
    // serve changes the healthy host before the run; monitor says whether the downloader should be
    // left watching the network.
    struct Case {
        const char* name;
        std::function<void(testing::FakeBackend&, WordListHost&)> serve;
        Status status;
        bool monitor;
    };
    // Of these outcomes only the server error leaves the downloader waiting with a path monitor;
    // an absent manifest, a bad signature or a missing entry does not.
    const Case cases[] = {
        {"ready", [](auto&, auto&) {}, Status::ready, false},
        {"manifest missing", [](testing::FakeBackend& b, auto&) { b.on("GET", "/langdata/manifest.json").reply(404); },
         Status::notPublished, false},
        {"bad signature", [](auto&, WordListHost& h) { h.signatureOverride = QByteArray(64, 'x'); }, Status::mismatch,
         false},
        {"server error", [](testing::FakeBackend& b, auto&) { b.on("GET", "/langdata/manifest.json").reply(500); },
         Status::waiting, true},
        {"not in the manifest", [](auto&, WordListHost& h) { h.entries.clear(); }, Status::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        downloader.resetForTesting();
        downloader.setPublicKeyForTesting(WordListHost::publicKey());
        // The new host sets its routes on the shared backend, so the routes of the case before
        // must go first.
        backend.clearRoutes();
        WordListHost fresh(backend);
        fresh.publish(u"sv"_s, WordListHost::listText(u"sv"_s, 120));
        c.serve(backend, fresh);
        // The ready case comes first; what it stored would otherwise carry over into the cases
        // after it.
        suite().remove(u"wyvra_wordlists"_s);
        run();
        EXPECT_EQ(downloader.status(), c.status);
        EXPECT_EQ(downloader.hasPathMonitor(), c.monitor);
    }
}

TEST_F(WordListDownloaderTest, StatusIsDownloadingOnlyWhileAWantedListIsMissing)
{
    // The delay of 300 ms keeps the run under way long enough to look at it from outside.
    backend.on("GET", "/langdata/manifest.json").reply(200, host.manifest()).delay(300);
    auto first = downloader.run();
    EXPECT_TRUE(downloader.isRunning());
    EXPECT_EQ(downloader.status(), Status::downloading);
    testing::await(downloader.run()); // refused while one is under way
    EXPECT_TRUE(downloader.isRunning());
    testing::await(std::move(first));
    EXPECT_EQ(downloader.status(), Status::ready);
    EXPECT_EQ(manifestRequests(), 1);

    auto refresh = downloader.run();
    EXPECT_EQ(downloader.status(), Status::ready) << "refreshing installed lists keeps the last status";
    testing::await(std::move(refresh));
}

TEST_F(WordListDownloaderTest, AfterAFailureItWaitsForABackOffOrANetworkThatComesBack)
{
    failManifest();
    run();
    ASSERT_EQ(downloader.status(), Status::waiting);
    EXPECT_EQ(paths.started, 1);
    EXPECT_EQ(manifestRequests(), 1) << "the monitor's first report (usable) does not rerun at once";
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled.last().first, 60s);

    fireRetry();
    EXPECT_EQ(manifestRequests(), 2);
    EXPECT_EQ(downloader.status(), Status::waiting);
    // The retry's run stopped the first monitor, and its failure started a second.
    EXPECT_EQ(paths.started, 2);
    EXPECT_EQ(scheduled.last().first, 120s) << "the back-off doubles";

    // The network goes away and comes back: a rerun at once.
    paths.live->report(false);
    EXPECT_EQ(manifestRequests(), 2);
    // Only the change from unusable to usable counts: the reports of true at each start did not
    // cause a rerun.
    paths.live->report(true);
    testing::waitUntil([&] { return !downloader.isRunning(); });
    EXPECT_EQ(manifestRequests(), 3);
    EXPECT_EQ(scheduled.last().first, 240s);

    // A retry whose monitor was replaced does nothing.
    const qsizetype before = manifestRequests();
    // The 60 s entry was taken by fireRetry, so the list holds 120 s and 240 s. The first belongs
    // to the monitor that the returning network replaced.
    auto stale = scheduled.first().second;
    stale();
    EXPECT_EQ(manifestRequests(), before);

    backend.clearRoutes();
    WordListHost fresh(backend);
    fresh.publish(u"sv"_s, WordListHost::listText(u"sv"_s, 120));
    fireRetry();
    EXPECT_EQ(downloader.status(), Status::ready);
    EXPECT_FALSE(downloader.hasPathMonitor());
    EXPECT_EQ(downloader.retryDelay(), 60s) << "a success resets the back-off";
}

TEST_F(WordListDownloaderTest, TheBackOffIsCappedAndWaitsForAUsableNetwork)
{
    failManifest();
    // Doubling from 60 s would give 3840 s at the seventh failure, so ten failures are well past
    // the cap of one hour.
    for (int i = 0; i < 10; ++i)
        run();
    EXPECT_EQ(downloader.retryDelay(), 3600s);
    EXPECT_EQ(paths.started, 1) << "one monitor however often it waits";

    paths.live->report(false);
    const qsizetype before = manifestRequests();
    // The retry fires but finds the path unusable, so it leaves the rerun to the monitor, which
    // stays.
    fireRetry();
    EXPECT_EQ(manifestRequests(), before) << "no rerun while the network is unusable";
    EXPECT_TRUE(downloader.hasPathMonitor());
}

struct FetchCase {
    const char* name;
    std::function<void(testing::FakeBackend&)> serve;
    std::optional<int> error; // a URL error code; nothing: the body comes back
    // A 404 has its own exception, NotFound, because the sync treats it as not published and not
    // as a failure.
    bool notFound = false;
};

TEST_F(WordListDownloaderTest, FetchEnforcesTheSizeCapAndMapsStatuses)
{
    // A 204 is a success code but brings no list, so it is an error just like a 500.
    const FetchCase cases[] = {
        {"exactly the cap", [](testing::FakeBackend& b) { b.on("GET", "/f").reply(200, QByteArray(WordListFiles::maxBytes, 'a')); },
         std::nullopt},
        {"one byte more, declared",
         [](testing::FakeBackend& b) { b.on("GET", "/f").reply(200, QByteArray(WordListFiles::maxBytes + 1, 'a')); },
         platform::UrlError::DataLengthExceedsMaximum},
        {"one byte more, streamed",
         [](testing::FakeBackend& b) {
             // Sent in chunks the size is not declared, so the excess shows only when the last
             // byte is counted.
             b.on("GET", "/f").chunks({QByteArray(WordListFiles::maxBytes, 'a'), QByteArray("a")});
         },
         platform::UrlError::DataLengthExceedsMaximum},
        {"404", [](testing::FakeBackend& b) { b.on("GET", "/f").reply(404); }, std::nullopt, true},
        {"500", [](testing::FakeBackend& b) { b.on("GET", "/f").reply(500); }, platform::UrlError::BadServerResponse},
        {"204", [](testing::FakeBackend& b) { b.on("GET", "/f").reply(204); }, platform::UrlError::BadServerResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRoutes();
        c.serve(backend);
        try {
            const QByteArray body = testing::await(WordListDownloader::fetch(backend.url(u"/f")));
            // A body is right only for the case at exactly the cap, so its size must be the cap.
            EXPECT_FALSE(c.error || c.notFound);
            EXPECT_EQ(body.size(), WordListFiles::maxBytes);
        } catch (const WordListSync::NotFound&) {
            EXPECT_TRUE(c.notFound);
        } catch (const platform::UrlError& error) {
            EXPECT_EQ(error.code(), c.error.value_or(0));
        }
    }

    // An endless list: the network stops reading at the cap.
    testing::EndlessHttpServer endless(testing::EndlessHttpServer::Body::chunked, "text/plain");
    try {
        testing::await(WordListDownloader::fetch(endless.url(u"/f"_s)));
        ADD_FAILURE() << "an endless list was taken";
    } catch (const platform::UrlError& error) {
        EXPECT_EQ(error.code(), platform::UrlError::DataLengthExceedsMaximum);
    }
    // Bytes sent may still sit unread in network buffers, so the bound allows 64 MiB above the
    // cap.
    EXPECT_LT(endless.bytesSent(), WordListFiles::maxBytes + 64 * 1024 * 1024);
}

} // namespace
} // namespace wyvra
