/*
 * Drives whole runs of the service against a fake hub: download, check, load, cancel, resume and
 * delete. A run is a task that the test starts and later awaits, while status, progress and the
 * folder on disk are read in between. Throttled weights hold a run open during its download, and a
 * blocking loader holds it open during its load. Replacing the service with a new one over the
 * same folder and defaults stands for a relaunch, since only what is stored outlives it.
 */
#include "tests/Wyvra/ondevice/OnDeviceFixture.h"

#include "Wyvra/ondevice/ModelRuntime.h"

#include "llm/runtime/ModelContainer.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using Choice = ModelChoice;

// Failures end in one of these two texts, depending on whether the cause looks like the network or
// like the model.
const QString noInternet = u"Failed: no internet connection. Connect to a network and try again."_s;
const QString loadFailed = u"Failed: couldn't load the model. Re-download it in Settings → AI Models."_s;

class ModelDownload : public OnDeviceFixture {
protected:
    ModelDownload()
    {
        // 2.5 GiB lies between the 2.4 and 3.4 GiB steps, so creation settles on the model served
        // below. It has to be set before makeService().
        memory->physical = qint64(2.5 * GiB); // the chosen model is the Multilingual Engine
        serveTinyModel(Choice::qwen25);
        service = makeService();
    }

    QString weightsName() const
    {
        const QStringList names = QDir(service->modelFolder(Choice::qwen25)).entryList({u"*.safetensors"_s});
        return names.isEmpty() ? QString() : names.first();
    }

    // Starts a run whose weights crawl in, and waits until bytes arrive.
    QCoro::Task<void> startSlowRun()
    {
        // Covers the names of a single weights file and of a two-part one, so the run is slow
        // whichever way the tiny model is written.
        for (const QString& name : {u"model-00001-of-00002.safetensors"_s, u"model-00002-of-00002.safetensors"_s,
                                    u"model.safetensors"_s})
            hub.throttle(name, 64, 50);
        // The task starts running at the call and is handed back unfinished. The caller has to
        // await it, or the run's end is never observed.
        auto run = service->downloadAndLoad();
        EXPECT_TRUE(waitUntil([&] { return service->downloadProgress() > 0; }));
        return run;
    }

    // Held by the derived class, so it is destroyed before the base fixture puts back the previous
    // hub client and drops the hub.
    std::unique_ptr<LLMService> service;
};

TEST_F(ModelDownload, ARunDownloadsChecksAndLoadsTheChosenModel)
{
    QStringList statuses;
    // The signal also fires when the status is unchanged, so repeats in a row are folded into one
    // entry.
    QObject::connect(service.get(), &LLMService::changed, [&] {
        if (statuses.isEmpty() || statuses.last() != service->status())
            statuses << service->status();
    });
    EXPECT_FALSE(service->isModelDownloaded(Choice::qwen25));

    await(service->downloadAndLoad());

    EXPECT_EQ(statuses.first(), u"Connecting to HuggingFace..."_s);
    EXPECT_TRUE(statuses.contains(u"Loading weights into memory…"_s)) << statuses.join(u" | ").toStdString();
    EXPECT_EQ(statuses.last(), u"Model Ready"_s);
    EXPECT_TRUE(service->isModelLoaded());
    EXPECT_TRUE(service->isModelDownloaded(Choice::qwen25));
    // The marker is there while a download is incomplete; its absence goes with the folder
    // counting as downloaded.
    EXPECT_FALSE(QFile::exists(service->incompleteMarkerURL(Choice::qwen25)));
    EXPECT_TRUE(service->modelFolder(Choice::qwen25).endsWith(u"/models/mlx-community/Qwen2.5-1.5B-Instruct-4bit"_s));
    EXPECT_EQ(service->downloadProgress(), 1.0);
    // The catalogue's expected size, 0.9 × 1024, and not the few bytes the tiny model really has.
    EXPECT_DOUBLE_EQ(service->downloadedMB(), 921.6);
    EXPECT_FALSE(service->isDownloading());
    // A finished run leaves neither a start date nor progress behind, so the elapsed text has
    // nothing to count from.
    EXPECT_EQ(defaults->object(QString::fromLatin1(LLMService::startDateKey)), QVariant());
    EXPECT_EQ(defaults->object(QString::fromLatin1(LLMService::progressKey)), QVariant());
    EXPECT_TRUE(platform::BackgroundTasks::shared().running().isEmpty());

    // Loaded: installing again starts nothing.
    const auto requests = hub.backend().requestCount();
    service->installModel();
    EXPECT_FALSE(service->isDownloading());
    EXPECT_EQ(hub.backend().requestCount(), requests);
}

TEST_F(ModelDownload, TooLittleMemoryRefusesTheRunBeforeItStarts)
{
    // The choice is made while there is room for it, then memory drops to 4 GiB, below the 5.4 it
    // needs, so the refusal comes from the run itself.
    memory->physical = qint64(16 * GiB);
    service->setSelectedModel(Choice::phi4Mini);
    memory->physical = qint64(4 * GiB);
    await(service->downloadAndLoad());
    EXPECT_EQ(service->status(), u"Advanced Engine needs a higher-memory device. Try the Lightning or Multilingual engine."_s);
    EXPECT_FALSE(service->isDownloading());

    service->setSelectedModel(Choice::gemma3_1B);
    // The second gate: 4 GiB satisfies this model's 2.4 GiB minimum, but 900,000,000 bytes free is
    // less than the 977,105,059.84 required.
    memory->available = 900'000'000;
    await(service->downloadAndLoad());
    EXPECT_EQ(service->status(), u"Not enough free memory to load Lightning Engine right now. Close other apps and try again."_s);
    // Both refusals came before the hub was asked for anything.
    EXPECT_EQ(hub.backend().requestCount(), 0);

    memory->available = 0; // cannot tell: the run goes ahead
    // Back to the model the fixture serves, which also passes the physical check at 4 GiB.
    service->setSelectedModel(Choice::qwen25);
    await(service->downloadAndLoad());
    EXPECT_EQ(service->status(), u"Model Ready"_s);
}

TEST_F(ModelDownload, FailuresBecomeTheirStatusTextsAndLeaveTheFolderAsItWas)
{
    struct Row {
        const char* name;
        // Takes the client by reference to pointer, so a row can either change its hub or put
        // another client in place. An empty function leaves both alone.
        std::function<void(FakeModelHub&, HubClient*&)> setUp;
        LLMService::ModelLoader loader;
        QString status;
        // Whether all files arrived. It is true for the rows that fail only in the loader: the
        // download is kept although nothing was loaded.
        bool complete;
    };
    // Nothing is expected to answer at this local port, so connecting fails. It is declared
    // outside the loop because a row installs its address.
    HubClient unreachable(QUrl(u"http://127.0.0.1:1"_s));
    // For the two loader rows, the exception's text decides the status: one that speaks of a
    // time-out is shown as a connection failure, the other as a model that could not be loaded.
    const Row rows[] = {
        {"unreachable hub", [&](FakeModelHub&, HubClient*& client) { client = &unreachable; }, {}, noInternet, false},
        {"unknown repository", [](FakeModelHub& hub, HubClient*&) { hub.addRepository(u"mlx-community/other"_s, {}); },
         {}, loadFailed, false},
        {"a file that is not what the hub lists",
         [](FakeModelHub& hub, HubClient*&) { hub.serveOtherBytes(ModelCatalogue::repository(Choice::qwen25), u"config.json"_s, "{}"); },
         {}, loadFailed, false},
        {"weights the runtime cannot read", {}, [](const QString&, const llm::ModelConfiguration&) -> std::shared_ptr<llm::ModelContainer> {
             throw std::runtime_error("model.safetensors: tensor data out of bounds");
         }, loadFailed, true},
        {"a load that timed out", {}, [](const QString&, const llm::ModelConfiguration&) -> std::shared_ptr<llm::ModelContainer> {
             throw std::runtime_error("Request Timed Out");
         }, noInternet, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A hub for each row keeps altered bytes and extra repositories from reaching the next
        // one.
        FakeModelHub rowHub;
        QTemporaryDir model;
        writeTinyModel(model.path().toStdString(), {.modelType = "llama"});
        if (QString::fromLatin1(row.name) != u"unknown repository"_s)
            rowHub.addFolder(ModelCatalogue::repository(Choice::qwen25), model.path());
        HubClient rowClient(rowHub.url());
        HubClient* client = &rowClient;
        if (row.setUp)
            row.setUp(rowHub, client);
        // Installed before the service is made and taken out at the end of the pass, before
        // rowClient is destroyed. The checks in between are EXPECTs so that none of them returns
        // early and skips that step.
        HubClient* previous = HubClient::install(client);
        auto rowService = makeService(row.loader);
        // The rows share one caches folder, so what an earlier row downloaded has to go; otherwise
        // the next row would not start from nothing.
        QDir(rowService->modelFolder(Choice::qwen25)).removeRecursively();

        await(rowService->downloadAndLoad());
        EXPECT_EQ(rowService->status(), row.status);
        EXPECT_FALSE(rowService->isModelLoaded());
        EXPECT_FALSE(rowService->isDownloading());
        EXPECT_EQ(rowService->isModelDownloaded(Choice::qwen25), row.complete);
        EXPECT_TRUE(rowService->isModelFolderPresent(Choice::qwen25));
        EXPECT_EQ(defaults->object(QString::fromLatin1(LLMService::startDateKey)), QVariant());
        if (!row.complete) { // nothing unchecked is left under a model file's name
            EXPECT_FALSE(QFile::exists(rowService->modelFolder(Choice::qwen25) + u"/config.json"_s));
        }
        HubClient::install(previous);
    }
}

TEST_F(ModelDownload, CancellingStopsTheRunAndTheNextRunResumesIt)
{
    auto run = startSlowRun();
    ASSERT_TRUE(service->isDownloading());
    ASSERT_TRUE(QFile::exists(service->incompleteMarkerURL(Choice::qwen25)));
    // Cancelling resets the visible state at once, before the run's task has ended, which is why
    // the checks come both before and after awaiting it.
    service->cancelDownload();
    EXPECT_EQ(service->status(), u"Download cancelled"_s);
    EXPECT_EQ(service->downloadProgress(), 0.0);
    EXPECT_EQ(service->downloadedMB(), 0.0);
    EXPECT_FALSE(service->isDownloading());
    await(std::move(run));
    EXPECT_EQ(service->status(), u"Download cancelled"_s); // the cancelled run's end changes nothing
    EXPECT_FALSE(service->isModelDownloaded(Choice::qwen25));
    // The partial files are kept on purpose: the next run continues from them.
    EXPECT_TRUE(service->isModelFolderPresent(Choice::qwen25));

    // After a relaunch the folder is still there, and counts as not downloaded.
    service = makeService();
    EXPECT_FALSE(service->isModelDownloaded(Choice::qwen25));
    for (const QString& name : {u"model-00001-of-00002.safetensors"_s, u"model-00002-of-00002.safetensors"_s, u"model.safetensors"_s})
        hub.throttle(name, 1 << 20, 0);
    await(service->downloadAndLoad());
    EXPECT_EQ(service->status(), u"Model Ready"_s);
    // Each transfer is noted by the range it asked for, and "0-" is one from the first byte. A
    // file fetched more than once whose last range differs therefore went on from where it
    // stopped; one such file is enough.
    bool resumed = false;
    for (const QString& name : QDir(service->modelFolder(Choice::qwen25)).entryList({u"*.safetensors"_s}))
        resumed = resumed || (hub.transfers(name).size() > 1 && hub.transfers(name).last() != u"0-"_s);
    EXPECT_TRUE(resumed);
}

TEST_F(ModelDownload, InstallAndCancelFromButtons)
{
    for (const QString& name : {u"model-00001-of-00002.safetensors"_s, u"model-00002-of-00002.safetensors"_s, u"model.safetensors"_s})
        hub.throttle(name, 64, 50);
    service->installModel();
    ASSERT_TRUE(service->isDownloading());
    service->installModel(); // a run is active: nothing more starts
    // Bytes must have arrived before cancelling, so that the later install meets a run that really
    // was under way.
    ASSERT_TRUE(waitUntil([&] { return service->downloadProgress() > 0; }));
    service->cancelDownload();
    EXPECT_EQ(service->status(), u"Download cancelled"_s);

    for (const QString& name : {u"model-00001-of-00002.safetensors"_s, u"model-00002-of-00002.safetensors"_s, u"model.safetensors"_s})
        hub.throttle(name, 1 << 20, 0);
    service->installModel(); // waits for the cancelled run's end, then completes
    // No task is held here, so the status is the only sign that the run has finished.
    EXPECT_TRUE(waitUntil([&] { return service->status() == u"Model Ready"_s; }));
}

TEST_F(ModelDownload, RemovingAModel)
{
    // The model of the active run: the run is cancelled first.
    auto run = startSlowRun();
    // Status and flags change at once, but the folder may go only after the cancelled run has
    // ended, hence the wait further down.
    service->deleteModel(Choice::qwen25);
    EXPECT_EQ(service->status(), u"Model deleted — load a model to continue"_s);
    EXPECT_FALSE(service->isDownloading());
    await(std::move(run));
    EXPECT_TRUE(waitUntil([&] { return !service->isModelFolderPresent(Choice::qwen25); }));

    // A model that is not chosen: the loaded one and the status stay.
    for (const QString& name : {u"model-00001-of-00002.safetensors"_s, u"model-00002-of-00002.safetensors"_s, u"model.safetensors"_s})
        hub.throttle(name, 1 << 20, 0);
    await(service->downloadAndLoad());
    ASSERT_TRUE(service->isModelLoaded());
    // An empty folder is enough for the model to count as present, without a second download.
    QDir().mkpath(service->modelFolder(Choice::gemma3_1B));
    service->deleteModel(Choice::gemma3_1B);
    EXPECT_FALSE(service->isModelFolderPresent(Choice::gemma3_1B));
    EXPECT_TRUE(service->isModelLoaded());
    EXPECT_EQ(service->status(), u"Model Ready"_s);

    // The chosen one: unloaded and gone.
    service->deleteModel(Choice::qwen25);
    EXPECT_FALSE(service->isModelLoaded());
    // With no run active the folder is gone when deleteModel() returns, so there is no waiting.
    EXPECT_FALSE(service->isModelFolderPresent(Choice::qwen25));
    EXPECT_EQ(service->status(), u"Model deleted — load a model to continue"_s);
}

TEST_F(ModelDownload, EnsureModelLoadedNeverDownloads)
{
    // Nothing is on disk, so the call returns with the status untouched and no request sent.
    await(service->ensureModelLoaded());
    EXPECT_EQ(service->status(), u"Idle"_s);
    EXPECT_EQ(hub.backend().requestCount(), 0);

    await(service->downloadAndLoad());
    service = makeService(); // a relaunch: downloaded, not loaded
    ASSERT_TRUE(service->isSelectedModelDownloaded());
    const auto requests = hub.backend().requestCount();
    await(service->ensureModelLoaded());
    EXPECT_EQ(service->status(), u"Model Ready"_s);
    EXPECT_TRUE(service->isModelLoaded());
    EXPECT_EQ(hub.backend().requestCount(), requests); // a downloaded model is only loaded

    await(service->ensureModelLoaded()); // loaded: returns at once
    EXPECT_EQ(service->status(), u"Model Ready"_s);
}

TEST_F(ModelDownload, EnsureModelLoadedWaitsForTheRunUnderWay)
{
    // Puts the files in place first, so the run below can be held in its loading step.
    await(service->downloadAndLoad());
    std::atomic<int> loads = 0;
    std::atomic<bool> release = false;
    // Blocks until the test lets go, and waitUntil() keeps going on the test's thread meanwhile,
    // so the counter and the flag are atomic. The real load follows, and the model ends up usable.
    service = makeService([&](const QString& folder, const llm::ModelConfiguration& configuration) {
        ++loads;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ModelRuntime::load(folder, configuration);
    });
    auto launch = service->downloadAndLoad();
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));

    // A caller that gives up stops waiting; the run goes on.
    platform::UrlCancelToken givingUp;
    // Cancelling this token ends only the caller's wait. The loader is still held, so a return
    // here cannot come from the run having finished.
    auto impatient = service->ensureModelLoaded(givingUp);
    givingUp.cancel();
    await(std::move(impatient));
    EXPECT_TRUE(service->isDownloading());

    // Has to begin before the release, so that it meets the run in progress instead of a loaded
    // model.
    auto waiting = service->ensureModelLoaded();
    release = true;
    await(std::move(waiting));
    EXPECT_TRUE(service->isModelLoaded());
    // Still one load: the waiting caller joined the run and did not start its own.
    EXPECT_EQ(loads, 1);
    // The loader refers to local variables, so the run is awaited before they go out of scope.
    await(std::move(launch));
    EXPECT_EQ(service->status(), u"Model Ready"_s);
}

} // namespace
} // namespace wyvra::testing
