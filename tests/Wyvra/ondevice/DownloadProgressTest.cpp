/*
 * Checks the progress, phase text, speed and remaining time shown during a model download. Two
 * sources feed them: fractions reported by the loader and megabytes measured in the folder. The
 * tests hand both to the service directly, under a clock they move themselves, so the results do
 * not depend on real time. Where a run has to be active, a slowed download is started first and
 * cancelled at the end.
 */
#include "tests/Wyvra/ondevice/OnDeviceFixture.h"
#include "tests/support/ManualClock.h"

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

class DownloadProgress : public OnDeviceFixture {
protected:
    DownloadProgress()
    {
        // Set before the service is made, so that the service finds a 16 GiB machine when it picks
        // its model.
        memory->physical = qint64(16 * GiB); // the Advanced Engine, 2252.8 MB
        service = makeService();
    }

    void report(double fraction)
    {
        // Run number 0 is current while no download has been started. The report takes effect
        // through a posted event, which has to be delivered before anything is checked.
        service->handleLoadProgress(fraction, 0);
        deliverPosted();
    }

    // A run whose files crawl in, so that it stays active.
    void startRun()
    {
        serveTinyModel(ModelChoice::phi4Mini);
        for (const QString& name : {u"model-00001-of-00002.safetensors"_s, u"model-00002-of-00002.safetensors"_s})
            hub.throttle(name, 16, 200);
        running.emplace(service->downloadAndLoad());
        ASSERT_TRUE(service->isDownloading());
    }

    // Members are destroyed in reverse order: the task goes first, then the service, and the clock
    // last.
    ScopedManualClock clock;
    std::unique_ptr<LLMService> service;
    std::optional<QCoro::Task<void>> running;
};

TEST_F(DownloadProgress, ReportsComeThroughAtMostEveryTenthOfASecondAndNeverGoBack)
{
    report(0.30);
    EXPECT_DOUBLE_EQ(service->downloadProgress(), 0.30);
    clock->advance(0.05);
    // Only 0.05 s after the accepted report, so 0.31 is dropped.
    report(0.31);
    EXPECT_DOUBLE_EQ(service->downloadProgress(), 0.30);
    clock->advance(0.15);
    report(0.35);
    EXPECT_DOUBLE_EQ(service->downloadProgress(), 0.35);
    // Without a folder measurement the megabytes are estimated as the fraction of the model's
    // size.
    EXPECT_DOUBLE_EQ(service->downloadedMB(), 2252.8 * 0.35);
    EXPECT_DOUBLE_EQ(defaults->doubleValue(QString::fromLatin1(LLMService::progressKey)), 0.35);

    clock->advance(0.2);
    report(0.2); // late and lower: nothing moves back
    EXPECT_DOUBLE_EQ(service->downloadProgress(), 0.35);

    clock->advance(0.01);
    report(1.0); // the last report always counts
    EXPECT_EQ(service->downloadProgress(), 1.0);
    EXPECT_EQ(service->status(), u"Loading weights into memory…"_s);
    EXPECT_EQ(service->speedMBps(), 0.0);

    service->handleLoadProgress(0.5, 7); // a report of another run
    deliverPosted();
    EXPECT_EQ(service->downloadProgress(), 1.0);
}

TEST_F(DownloadProgress, TheFolderMeasurementReplacesTheEstimateButNeverCompletes)
{
    service->applyDiskSample(3000, 2252.8); // no run: ignored
    EXPECT_EQ(service->downloadedMB(), 0.0);

    startRun();
    EXPECT_EQ(service->status(), u"Connecting to HuggingFace..."_s);
    EXPECT_DOUBLE_EQ(service->totalMB(), 2252.8);
    service->applyDiskSample(3000, 2252.8);
    // 3000 of 2252.8 MB would be more than all of it. A measurement stops at 0.99, as only the
    // loader's own 1.0 means complete.
    EXPECT_DOUBLE_EQ(service->downloadProgress(), 0.99);
    EXPECT_DOUBLE_EQ(service->downloadedMB(), 3000);
    EXPECT_EQ(service->status(), u"Downloading…"_s);
    service->applyDiskSample(500, 2252.8);
    EXPECT_DOUBLE_EQ(service->downloadedMB(), 500); // both ways
    EXPECT_DOUBLE_EQ(service->downloadProgress(), 0.99);
    service->cancelDownload();
}

TEST_F(DownloadProgress, PhaseTextsFollowTheTimeSpentWhileNothingArrives)
{
    startRun();
    struct Row {
        int seconds;
        double megabytes;
        const char* status;
    };
    // Up to 1 MB counts as nothing arriving, and the text then depends on the seconds: it changes
    // at 3, 10, 30 and 60. With 1.5 MB the time no longer matters.
    const Row rows[] = {
        {0, 0.5, "Connecting to Hugging Face…"},
        {2, 0.5, "Connecting to Hugging Face…"},
        {3, 0, "Resolving model files…"},
        {10, 1.0, "Preparing transfer…"},
        {30, 0.5, "Almost there — large model, hang on…"},
        {60, 0.5, "Still connecting — check your internet, then click Cancel to retry if this persists."},
        {61, 1.5, "Downloading…"},
    };
    const QDateTime start = clock->currentTime();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        // Set from the start, not added up. The tick then brings the elapsed seconds up to date
        // before the sample chooses the text.
        clock->set(start.addSecs(row.seconds));
        service->tickElapsed();
        EXPECT_EQ(service->elapsedSeconds(), row.seconds);
        service->applyDiskSample(row.megabytes, 2252.8);
        EXPECT_EQ(service->status(), QString::fromUtf8(row.status));
    }
    EXPECT_EQ(service->elapsedText(), u"1m 1s"_s);

    // Loading is not turned back into downloading.
    service->handleLoadProgress(1.0, 1);
    deliverPosted();
    ASSERT_EQ(service->status(), u"Loading weights into memory…"_s);
    service->applyDiskSample(2000, 2252.8);
    EXPECT_EQ(service->status(), u"Loading weights into memory…"_s);
    service->cancelDownload();
}

TEST_F(DownloadProgress, SpeedIsTheMeanRateOverTheLastFiveSeconds)
{
    startRun();
    const QDateTime t = clock->currentTime().addSecs(100); // past the run's first sample
    struct Row {
        QList<std::pair<double, double>> samples; // seconds after t, megabytes
        double speed;
    };
    // Two samples 0.2 s apart are too close to give a rate, and a shrinking folder gives 0 instead
    // of a negative one. In the last row the sample at 0 is more than five seconds old, leaving
    // (200 − 110) / 5 = 18.
    const Row rows[] = {
        {{{0, 100}, {0.2, 120}}, 0},
        {{{0, 100}, {2, 120}}, 10},
        {{{0, 100}, {2, 90}}, 0},
        {{{0, 100}, {1, 110}, {6, 200}}, 18}, // the first sample left the window
    };
    double offset = 0;
    for (const Row& row : rows) {
        // Rows lie 100 s apart, so samples of an earlier row have left the window.
        offset += 100;
        for (const auto& [seconds, megabytes] : row.samples)
            service->recordSpeedSample(t.addMSecs(qint64((offset + seconds) * 1000)), megabytes);
        service->updateSpeed();
        EXPECT_DOUBLE_EQ(service->speedMBps(), row.speed);
    }
    service->cancelDownload();
}

TEST_F(DownloadProgress, RemainingTimeNeedsSpeedAndAProgressBetweenTheEnds)
{
    startRun();
    service->applyDiskSample(1126.4, 2252.8); // half
    EXPECT_EQ(service->remainingTimeText(), std::nullopt); // no speed yet
    const QDateTime t = clock->currentTime().addSecs(100);
    service->recordSpeedSample(t, 1000);
    service->recordSpeedSample(t.addSecs(2), 1004); // 2 MB/s
    service->updateSpeed();
    // (1 − 0.5) × 2252.8 / 2 = 563 s
    EXPECT_EQ(service->remainingTimeText(), u"~9m left"_s);
    // Speed samples do not move the progress: it stays at one half, so 1126.4 MB are still to
    // come.
    service->recordSpeedSample(t.addSecs(3), 1404);
    service->updateSpeed(); // (1404 − 1000) / 3 MB/s: 8 s
    EXPECT_EQ(service->remainingTimeText(), u"~8s left"_s);
    service->cancelDownload();
    EXPECT_EQ(service->remainingTimeText(), std::nullopt);
}

} // namespace
} // namespace wyvra::testing
