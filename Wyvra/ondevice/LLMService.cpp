/*
 * Brings the selected on-device model from the hub into memory and publishes status, progress and
 * speed along the way. A request passes the memory checks, then starts a numbered run that waits
 * for the run before it, downloads if needed and loads the weights. Results count only while the
 * run's number equals m_loadGeneration, so raising that number disowns a run without waiting for
 * it. Progress has two sources, the client's reports and a one-second poll of the folder's size,
 * both applied on the main thread. A marker file in the model's folder tells a partial download
 * from a finished one.
 */
#include "Wyvra/ondevice/LLMService.h"

#include "Wyvra/ondevice/HubClient.h"
#include "Wyvra/ondevice/ModelRuntime.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"
#include "platform/network/UrlError.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"

#include "llm/runtime/ModelContainer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

// Binary units, 1024² and 1024³ bytes: a device reporting 8589934592 bytes counts as 8 GB.
constexpr double bytesPerMB = 1048576.0;
constexpr double bytesPerGB = 1073741824.0;

// The status texts the service sets that are looked up for display; the composed memory texts
// are not among them.
constexpr std::array knownStatusTexts{
    QT_TRANSLATE_NOOP("LLMService", "Idle"),
    QT_TRANSLATE_NOOP("LLMService", "Model Ready"),
    QT_TRANSLATE_NOOP("LLMService", "Engine changed — click install to download"),
    QT_TRANSLATE_NOOP("LLMService", "Model deleted — load a model to continue"),
    QT_TRANSLATE_NOOP("LLMService", "Download cancelled"),
    QT_TRANSLATE_NOOP("LLMService", "Connecting to HuggingFace..."),
    QT_TRANSLATE_NOOP("LLMService", "Loading weights into memory…"),
    QT_TRANSLATE_NOOP("LLMService", "Failed: no internet connection. Connect to a network and try again."),
    QT_TRANSLATE_NOOP("LLMService", "Failed: couldn't load the model. Re-download it in Settings → AI Models."),
    QT_TRANSLATE_NOOP("LLMService", "Low memory"),
    QT_TRANSLATE_NOOP("LLMService", "Thinking…"),
    QT_TRANSLATE_NOOP("LLMService", "Writing…"),
    QT_TRANSLATE_NOOP("LLMService", "Calculating…"),
    QT_TRANSLATE_NOOP("LLMService", "Correcting…"),
    QT_TRANSLATE_NOOP("LLMService", "Done"),
    QT_TRANSLATE_NOOP("LLMService", "Error: the model couldn't complete your request. Please try again."),
    QT_TRANSLATE_NOOP("LLMService", "Downloading…"),
    QT_TRANSLATE_NOOP("LLMService", "Connecting to Hugging Face…"),
    QT_TRANSLATE_NOOP("LLMService", "Resolving model files…"),
    QT_TRANSLATE_NOOP("LLMService", "Preparing transfer…"),
    QT_TRANSLATE_NOOP("LLMService", "Almost there — large model, hang on…"),
    QT_TRANSLATE_NOOP("LLMService", "Still connecting — check your internet, then click Cancel to retry if this persists."),
};

const QString statusIdle = u"Idle"_s;
const QString statusReady = u"Model Ready"_s;
const QString statusEngineChanged = u"Engine changed — click install to download"_s;
const QString statusDeleted = u"Model deleted — load a model to continue"_s;
const QString statusCancelled = u"Download cancelled"_s;
const QString statusConnecting = u"Connecting to HuggingFace..."_s;
const QString statusLoadingWeights = u"Loading weights into memory…"_s;
const QString statusNoInternet = u"Failed: no internet connection. Connect to a network and try again."_s;
const QString statusLoadFailed = u"Failed: couldn't load the model. Re-download it in Settings → AI Models."_s;
const QString statusDownloading = u"Downloading…"_s;

// Present from before the first file is fetched until the download is complete, so a run that was
// cut off, even by the process ending, leaves a folder that does not count as downloaded. No hub
// file can take this name, since isAcceptedName refuses a leading dot.
const QString incompleteMarkerName = u".wyvra-download-incomplete"_s;
const QString legacyInProgressKey = u"wyvra_dl_in_progress"_s;

// The one slot that shared() and install() both work on; null means that the default service is
// used.
LLMService*& installedService()
{
    static LLMService* service = nullptr;
    return service;
}

// A start in the future, as after the clock was set back, gives 0 rather than a negative number,
// and the upper bound keeps the cast to int from overflowing.
int wholeSecondsSince(const QDateTime& start)
{
    const qint64 seconds = start.secsTo(platform::Clock::now());
    return seconds < 1 ? 0 : int(std::min<qint64>(seconds, INT32_MAX));
}

// A failure that means the network, by type or by what it says.
bool isNetworkFailure(const QString& description)
{
    // A plain substring search in lower-cased text: "Connection reset" counts as a network
    // failure, "Host not found" does not.
    const QString text = description.toLower();
    for (const char* word : {"network", "offline", "internet", "connection", "timed out"})
        if (text.contains(QLatin1StringView(word)))
            return true;
    return false;
}

} // namespace

LLMService& LLMService::shared()
{
    // Looked up on each call, so an installed service takes over even after the default was
    // created. The default is built by the first call that finds nothing installed.
    if (LLMService* current = installedService())
        return *current;
    static LLMService* instance = new LLMService(); // lives until the process ends
    return *instance;
}

LLMService* LLMService::install(LLMService* implementation)
{
    // Gives back the previous pointer so the caller can restore it later; null returns to the
    // default. The service is not deleted here, so ownership stays with the caller.
    return std::exchange(installedService(), implementation);
}

LLMService::LLMService(Dependencies dependencies)
    : m_memory(dependencies.memory ? std::move(dependencies.memory) : DeviceMemory::system())
    , m_defaults(dependencies.defaults ? std::move(dependencies.defaults) : platform::Defaults::standard())
    , m_loader(dependencies.loader ? std::move(dependencies.loader) : ModelRuntime::load)
    , m_generator(dependencies.generator ? std::move(dependencies.generator) : ModelRuntime::generate)
{
    platform::MainThread::adopt(this);

    // A stored choice counts only if the catalogue still knows it and this device has the memory
    // for it. Otherwise the recommended model is selected, without writing that back over the
    // stored value.
    const auto stored = m_defaults->string(QString::fromLatin1(modelChoiceKey));
    const auto storedChoice = stored ? ModelCatalogue::fromRawValue(*stored) : std::nullopt;
    m_selectedModel = storedChoice && deviceMemoryFits(*storedChoice) ? *storedChoice : recommendedModel();

    // A download never survives a relaunch; its folder keeps the marker and counts as not downloaded.
    m_defaults->remove(legacyInProgressKey);
    // A start date left by an earlier process would otherwise be kept by the next run, and its
    // elapsed time would count from then.
    removeRunKeys();

    connect(&m_elapsedTimer, &QTimer::timeout, this, &LLMService::tickElapsed);
    connect(&m_diskPollTimer, &QTimer::timeout, this, &LLMService::pollDownloadFolder);
    startKeyboardMonitoring();
}

// Waiting coroutines are not stopped here. They hold a QPointer to the service and check it after
// a wait before they touch members again.
LLMService::~LLMService()
{
    if (m_downloadBgTaskID != platform::BackgroundTasks::invalidTask)
        platform::BackgroundTasks::shared().end(m_downloadBgTaskID);
}

QString LLMService::localizedStatus(const QString& status)
{
    // Compares with the untranslated text, so a status must match its entry in knownStatusTexts to
    // the character. The memory messages are translated while they are composed and come back
    // unchanged.
    for (const char* known : knownStatusTexts)
        if (status == QString::fromUtf8(known))
            return QCoreApplication::translate("LLMService", known);
    return status;
}

double LLMService::physicalMemoryGB() const
{
    return double(m_memory->physicalBytes()) / bytesPerGB;
}

LLMService::ModelChoice LLMService::recommendedModel() const
{
    return ModelCatalogue::recommended(physicalMemoryGB());
}

bool LLMService::deviceMemoryFits(ModelChoice choice) const
{
    return physicalMemoryGB() >= ModelCatalogue::minimumMemoryGB(choice);
}

void LLMService::setStatus(const QString& status)
{
    assign(m_status, status);
}

void LLMService::setSelectedModel(ModelChoice choice)
{
    if (choice == m_selectedModel)
        return; // not a new choice: the loaded model stays
    m_selectedModel = choice;
    m_defaults->setString(QString::fromLatin1(modelChoiceKey), ModelCatalogue::rawValue(choice));
    Q_EMIT changed();
    // The container belongs to the engine that was selected before, so it must go. Without a
    // loaded model the status stays as it was.
    if (m_modelContainer) {
        m_modelContainer.reset();
        modelHeldChanged();
        setStatus(statusEngineChanged);
        Q_EMIT changed();
    }
}

// Gives nothing unless the speed is positive and the progress lies strictly between 0 and 1, which
// also rules out a division by zero. Half of 2000 MB left at 10 MB/s is 100 seconds, shown as "~1m
// left" because minutes are rounded down.
std::optional<QString> LLMService::remainingTimeText() const
{
    if (!(m_speedMBps > 0 && m_downloadProgress > 0 && m_downloadProgress < 1))
        return std::nullopt;
    const auto seconds = qint64((1 - m_downloadProgress) * m_totalMB / m_speedMBps);
    if (seconds > 59)
        return QCoreApplication::translate("LLMService", "~%1m left").arg(seconds / 60);
    return QCoreApplication::translate("LLMService", "~%1s left").arg(seconds);
}

std::optional<QString> LLMService::elapsedText() const
{
    const auto start = downloadStartDate();
    if (!start)
        return std::nullopt;
    // 125 seconds become "2m 5s", 59 stay "59s".
    const int seconds = wholeSecondsSince(*start);
    if (seconds > 59)
        return u"%1m %2s"_s.arg(seconds / 60).arg(seconds % 60);
    return u"%1s"_s.arg(seconds);
}

std::optional<QDateTime> LLMService::downloadStartDate() const
{
    return m_defaults->date(QString::fromLatin1(startDateKey));
}

// Storage

QString LLMService::modelFolder(ModelChoice choice) const
{
    return HubClient::shared().localFolder(ModelCatalogue::repository(choice));
}

bool LLMService::isModelDownloaded(ModelChoice choice) const
{
    // Judges by the folder and the marker alone. The marker must therefore be written before the
    // first file and removed only after the last.
    return QFileInfo(modelFolder(choice)).isDir() && !QFileInfo::exists(incompleteMarkerURL(choice));
}

bool LLMService::isModelFolderPresent(ModelChoice choice) const
{
    return QFileInfo(modelFolder(choice)).isDir();
}

QString LLMService::incompleteMarkerURL(ModelChoice choice) const
{
    return modelFolder(choice) + u'/' + incompleteMarkerName;
}

void LLMService::markDownloadIncomplete(ModelChoice choice)
{
    // The folder has to exist before the marker can be created in it. The marker stays empty, as
    // its presence is all that is read.
    QDir().mkpath(modelFolder(choice));
    QFile marker(incompleteMarkerURL(choice));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.close();
}

void LLMService::clearDownloadIncomplete(ModelChoice choice)
{
    QFile::remove(incompleteMarkerURL(choice));
}

// Runs

void LLMService::installModel()
{
    if (isModelLoaded() || m_isDownloading)
        return;
    // Kept in a member so that cancelDownload can reach the token that runDownloadAndLoad is given
    // as its caller.
    m_downloadTask = std::make_shared<ServiceTask>();
    // A QCoro task starts at once and carries on when the returned object is dropped, so this
    // returns at the first suspension while the install goes on.
    runInstall(m_downloadTask);
}

QCoro::Task<void> LLMService::runInstall(std::shared_ptr<ServiceTask> task)
{
    auto running = runDownloadAndLoad(task->token());
    co_await std::move(running);
    task->finish();
}

QCoro::Task<void> LLMService::downloadAndLoad()
{
    return runDownloadAndLoad({});
}

// Refuses or sets up a run, then waits for it. Nothing suspends between the first check and
// setting m_isDownloading, so a second request on the main thread finds it true and returns
// instead of starting another run.
QCoro::Task<void> LLMService::runDownloadAndLoad(platform::UrlCancelToken caller)
{
    if (isModelLoaded() || m_isDownloading)
        co_return;
    const ModelChoice choice = m_selectedModel;
    const QString name = modelDisplayName(choice);
    if (!deviceMemoryFits(choice)) {
        setStatus(name + QCoreApplication::translate("LLMService", " needs a higher-memory device. Try the Lightning or Multilingual engine."));
        co_return;
    }
    // Only a positive reading can refuse the load; zero or less is passed over as no usable
    // figure.
    const qint64 available = m_memory->availableBytes();
    if (available > 0 && double(available) < ModelCatalogue::requiredFreeBytes(choice)) {
        setStatus(QCoreApplication::translate("LLMService", "Not enough free memory to load ") + name
                  + QCoreApplication::translate("LLMService", " right now. Close other apps and try again."));
        co_return;
    }
    if (caller.isCancelled())
        co_return;

    const llm::ModelConfiguration configuration = modelConfiguration(choice);
    const bool needsDownload = !isModelDownloaded(choice);
    // From here on an older run is stale: its reports and its failure are ignored. Its task is
    // still kept as previous, because it may not have let go of the folder yet.
    const int number = ++m_loadGeneration;
    std::shared_ptr<ServiceTask> previous = m_loadTask;

    if (!downloadStartDate())
        m_defaults->setDate(QString::fromLatin1(startDateKey), platform::Clock::now());
    m_isDownloading = true;
    m_loadingChoice = choice;
    m_status = statusConnecting;
    m_totalMB = ModelCatalogue::expectedDownloadMB(choice);
    m_lastProgressUpdate = QDateTime();
    Q_EMIT changed();

    startElapsedTimer();
    startDiskPolling();
    beginDownloadBackgroundTask();

    auto run = std::make_shared<ServiceTask>();
    // Stored before performRun is called, since that coroutine begins to execute within the call,
    // and so that cancelDownload and deleteModel can reach the run.
    m_loadTask = run;
    performRun(run, previous, choice, configuration, needsDownload, number);

    auto waiting = awaitUnlessCancelled(run, caller);
    co_await std::move(waiting);
    // A caller that gives up takes its run along. The run is not torn down here; it sees its
    // token, ends by itself and still calls finish().
    if (caller.isCancelled())
        run->cancel();
}

QCoro::Task<void> LLMService::performRun(std::shared_ptr<ServiceTask> run, std::shared_ptr<ServiceTask> previous,
                                         ModelChoice choice, llm::ModelConfiguration configuration, bool needsDownload,
                                         int number)
{
    // The service may be destroyed during a wait. Testing self first keeps the generation check
    // below from reading a member of a dead object.
    QPointer<LLMService> self(this);
    // Two runs never touch the folder at once.
    if (previous) {
        auto waiting = awaitUnlessCancelled(previous);
        co_await std::move(waiting);
    }
    // A run that was cancelled or overtaken while it waited does no work and leaves the folder
    // alone, but still reaches finish() below.
    if (self && m_loadGeneration == number) {
        if (needsDownload)
            markDownloadIncomplete(choice);
        auto performing = performDownloadAndLoad(choice, std::move(configuration), needsDownload, number, run->token());
        co_await std::move(performing);
    }
    // Has to be reached on every path, because the next run and removeAfter wait for it.
    // performDownloadAndLoad turns failures into a status instead of letting them out, so they do
    // not skip this line.
    run->finish();
}

QCoro::Task<void> LLMService::performDownloadAndLoad(ModelChoice choice, llm::ModelConfiguration configuration,
                                                     bool needsDownload, int number, platform::UrlCancelToken cancel)
{
    // Does the run's work: download, then load, then publish the container. After each wait it
    // checks in turn that the service still exists and that the run was not cancelled, and it
    // changes shared state only if its number is current. Whatever is thrown on the way ends up in
    // applyFailure.
    QPointer<LLMService> self(this);
    std::exception_ptr failure;
    try {
        auto report = [self, number](double fraction) {
            if (self)
                self->handleLoadProgress(fraction, number);
        };
        if (needsDownload) {
            // Shared with the progress callback, which may hold the flag longer than this scope
            // does, and atomic so that it does not matter which thread reports.
            auto completed = std::make_shared<std::atomic<bool>>(false);
            auto downloading = HubClient::shared().download(
                QString::fromStdString(configuration.id), QString::fromStdString(configuration.revision),
                [completed, report](double fraction) {
                    if (fraction >= 1)
                        completed->store(true);
                    report(fraction);
                },
                cancel);
            co_await std::move(downloading);
            if (!self)
                co_return;
            if (cancel.isCancelled())
                throw platform::UrlError(platform::UrlError::Cancelled);
            // The client reports 1 only once all files are in place. A download that returns
            // without having done so is treated as a lost connection, and the marker stays, so the
            // next run downloads again.
            if (!completed->load())
                throw platform::UrlError(platform::UrlError::NotConnectedToInternet);
            // An overtaken run leaves the marker alone, since the folder's state is now for the
            // newer run to decide.
            if (number == m_loadGeneration)
                clearDownloadIncomplete(choice);
        }

        // The files are all there: what follows is reading the weights.
        report(1.0);
        // The job takes copies of the loader, the folder and the configuration, so it needs
        // nothing from the service while it runs on the runtime's queue.
        auto loading = ModelRuntime::queue().run(
            [loader = m_loader, folder = modelFolder(choice), configuration] { return loader(folder, configuration); });
        auto container = co_await std::move(loading);
        if (!self)
            co_return;
        // The loader gets no token, so a cancel during loading is noticed only after it has
        // returned; the fresh container is then dropped.
        if (cancel.isCancelled())
            throw platform::UrlError(platform::UrlError::Cancelled);
        if (number != m_loadGeneration)
            co_return; // a newer run owns the state; this container is dropped

        m_modelContainer = std::move(container);
        modelHeldChanged();
        clearDownloadIncomplete(choice);
        m_downloadProgress = 1;
        m_downloadedMB = ModelCatalogue::expectedDownloadMB(m_selectedModel);
        m_status = statusReady;
        Q_EMIT changed();
        removeRunKeys();
        stopDownloadTracking();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        applyFailure(failure, number);
}

void LLMService::applyFailure(std::exception_ptr failure, int number)
{
    // The newer run, or cancelDownload, has already set the state that should be shown.
    if (number != m_loadGeneration)
        return;
    enum class Outcome { cancelled, network, other } outcome = Outcome::other;
    try {
        // Thrown again so that the type can decide. HubError has to be caught before
        // std::exception, its base, or its own branch would never be reached.
        std::rethrow_exception(failure);
    } catch (const platform::UrlError& error) {
        // Any transport error other than a cancel is shown as a missing connection, whatever its
        // code.
        outcome = error.code() == platform::UrlError::Cancelled ? Outcome::cancelled : Outcome::network;
    } catch (const HubError& error) {
        outcome = isNetworkFailure(error.message()) ? Outcome::network : Outcome::other;
        log::error(log::network(), u"[LLMService] download failed: %1"_s.arg(error.message()));
    } catch (const std::exception& error) {
        const QString description = QString::fromUtf8(error.what());
        outcome = isNetworkFailure(description) ? Outcome::network : Outcome::other;
        log::error(log::core(), u"[LLMService] load failed: %1"_s.arg(description));
    } catch (...) {
    }
    switch (outcome) {
    // Only a cancel sets the progress back to zero; after the other failures it stays where it
    // was.
    case Outcome::cancelled:
        m_downloadProgress = 0;
        m_downloadedMB = 0;
        m_status = statusCancelled;
        break;
    case Outcome::network:
        m_status = statusNoInternet;
        break;
    case Outcome::other:
        m_status = statusLoadFailed;
        break;
    }
    Q_EMIT changed();
    removeRunKeys();
    stopDownloadTracking();
}

void LLMService::cancelDownload()
{
    if (m_downloadTask) {
        m_downloadTask->cancel();
        m_downloadTask.reset();
    }
    // The task is cancelled but not reset: the next run waits for it before it touches the folder,
    // and deleteModel uses it to clean up afterwards.
    if (m_loadTask)
        m_loadTask->cancel();
    if (!m_isDownloading)
        return;
    // Comes before the state changes, and lets the interface show the cancel at once instead of
    // waiting for the run to end.
    ++m_loadGeneration; // whatever the cancelled run still reports is ignored
    stopDownloadTracking();
    m_downloadProgress = 0;
    m_downloadedMB = 0;
    m_status = statusCancelled;
    Q_EMIT changed();
    removeRunKeys();
}

// The common end of a run, whether it succeeded, failed or was cancelled. Clearing the samples
// keeps an old run's speed out of the next one, resetting the id keeps the background task from
// being ended twice, and clearing m_isDownloading lets a new run start.
void LLMService::stopDownloadTracking()
{
    m_diskPollTimer.stop();
    m_speedSamples.clear();
    m_elapsedTimer.stop();
    if (m_downloadBgTaskID != platform::BackgroundTasks::invalidTask) {
        platform::BackgroundTasks::shared().end(m_downloadBgTaskID);
        m_downloadBgTaskID = platform::BackgroundTasks::invalidTask;
    }
    m_loadingChoice.reset();
    assign(m_isDownloading, false);
}

void LLMService::removeRunKeys()
{
    m_defaults->remove(QString::fromLatin1(startDateKey));
    m_defaults->remove(QString::fromLatin1(progressKey));
}

void LLMService::deleteModel(ModelChoice choice)
{
    // Cancelled first, so that the run stops writing into the folder that is about to go. A run
    // for another model is left to continue.
    if (m_isDownloading && m_loadingChoice == choice)
        cancelDownload();
    const QString folder = modelFolder(choice);
    QDir(folder).removeRecursively();
    if (m_loadTask) {
        // The cancelled run may still write a file after this; remove the folder again once it ended.
        removeAfter(m_loadTask, choice, folder);
    }
    // Deleting a model that is not selected leaves the loaded container in place.
    if (choice == m_selectedModel) {
        m_modelContainer.reset();
        modelHeldChanged();
        m_status = statusDeleted;
    }
    Q_EMIT changed();
}

QCoro::Task<void> LLMService::removeAfter(std::shared_ptr<ServiceTask> task, ModelChoice choice, QString folder)
{
    QPointer<LLMService> self(this);
    auto waiting = awaitUnlessCancelled(task);
    co_await std::move(waiting);
    // A new download of the same model may have started during the wait. The folder is then in use
    // again and must not be removed.
    if (!self || (m_isDownloading && m_loadingChoice == choice))
        co_return;
    QDir(folder).removeRecursively();
    Q_EMIT changed();
}

QCoro::Task<void> LLMService::ensureModelLoaded(platform::UrlCancelToken cancel)
{
    // Loads only what is already on disk; a model that is missing or marked incomplete is left for
    // installModel.
    if (isModelLoaded() || !isModelDownloaded(m_selectedModel))
        co_return;
    // Joins the run under way instead of starting a second one. The caller's token ends this wait,
    // not the run.
    if (m_isDownloading && m_loadTask) {
        auto waiting = awaitUnlessCancelled(m_loadTask, cancel);
        co_await std::move(waiting);
        co_return;
    }
    auto running = downloadAndLoad();
    co_await std::move(running);
}

// Progress, speed and phases

void LLMService::handleLoadProgress(double fraction, int run)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Applied on the main thread, where the run number is compared at that moment: a report posted
    // just before a cancel is still discarded.
    platform::MainThread::post(this, [this, fraction, run] {
        if (run != m_loadGeneration)
            return;
        const QDateTime now = platform::Clock::now();
        // Reports less than 100 ms after the last accepted one are dropped to spare the interface.
        // The final 1 always gets past this test, since it switches the status to loading.
        if (fraction < 1 && m_lastProgressUpdate.isValid() && m_lastProgressUpdate.msecsTo(now) < 100)
            return;
        m_lastProgressUpdate = now;
        // Progress only rises here, because the folder poll may already have shown a higher value.
        if (fraction > m_downloadProgress) {
            m_downloadProgress = fraction;
            m_downloadedMB = ModelCatalogue::expectedDownloadMB(m_selectedModel) * fraction;
            m_defaults->setDouble(QString::fromLatin1(progressKey), fraction);
            Q_EMIT changed();
        }
        if (fraction >= 1) {
            setStatus(statusLoadingWeights);
            assign(m_speedMBps, 0.0);
        }
    });
}

void LLMService::startDiskPolling()
{
    m_diskPollTimer.stop();
    // A first point at the start gives the first poll, about a second later, something to measure
    // against.
    m_speedSamples = {{platform::Clock::now(), m_downloadedMB}};
    m_diskPollTimer.start(1000);
}

void LLMService::pollDownloadFolder()
{
    const QString folder = modelFolder(m_selectedModel);
    const double expected = ModelCatalogue::expectedDownloadMB(m_selectedModel);
    // Walking the folder can be slow, so it runs on the pool with copies of what it needs. The
    // service is looked at again only back on the main thread, where it may be gone.
    platform::longWorkPool().start([self = QPointer<LLMService>(this), folder, expected] {
        const double megabytes = double(folderSize(folder)) / bytesPerMB;
        platform::MainThread::post([self, megabytes, expected] {
            if (self)
                self->applyDiskSample(megabytes, expected);
        });
    });
}

// Adds up files through all subfolders, partial ones included, which is what lets the poll show
// progress inside a file. Links are skipped, so a link back to a parent cannot make the recursion
// endless. A missing folder gives 0.
qint64 LLMService::folderSize(const QString& folder)
{
    qint64 total = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            total += folderSize(entry.filePath());
        else
            total += std::max<qint64>(entry.size(), 0);
    }
    return total;
}

void LLMService::applyDiskSample(double megabytesOnDisk, double expectedMB)
{
    // A measurement can still arrive after the run has ended and must not bring back its progress.
    if (!m_isDownloading)
        return;
    recordSpeedSample(platform::Clock::now(), megabytesOnDisk);
    updateSpeed();
    assign(m_downloadedMB, megabytesOnDisk);
    if (m_totalMB == 0)
        assign(m_totalMB, expectedMB);
    if (megabytesOnDisk > 0) {
        // The measurement alone never shows a complete download.
        const double fraction = std::min(megabytesOnDisk / expectedMB, 0.99);
        if (fraction > m_downloadProgress) {
            assign(m_downloadProgress, fraction);
            m_defaults->setDouble(QString::fromLatin1(progressKey), fraction);
        }
    }
    updatePhaseStatus(megabytesOnDisk);
}

void LLMService::recordSpeedSample(const QDateTime& date, double megabytes)
{
    m_speedSamples.append({date, megabytes});
    // Samples older than the window are dropped from the front. The list is in order of arrival,
    // so the loop can stop at the first one that is recent enough.
    const QDateTime windowStart = date.addMSecs(-qint64(speedWindowSeconds * 1000));
    while (!m_speedSamples.isEmpty() && m_speedSamples.front().first < windowStart)
        m_speedSamples.removeFirst();
}

void LLMService::updateSpeed()
{
    double speed = 0;
    if (!m_speedSamples.isEmpty()) {
        // The average between the oldest and newest sample in the window: from 100 MB to 130 MB in
        // 3 seconds is 10 MB/s. A span of 0.25 seconds or less, or a folder that did not grow,
        // gives 0, and remainingTimeText then shows nothing.
        const auto& [d0, m0] = m_speedSamples.front();
        const auto& [d1, m1] = m_speedSamples.back();
        const double span = double(d0.msecsTo(d1)) / 1000.0;
        if (span > 0.25 && m1 - m0 > 0)
            speed = (m1 - m0) / span;
    }
    assign(m_speedMBps, speed);
}

void LLMService::updatePhaseStatus(double megabytesOnDisk)
{
    if (!m_isDownloading)
        return;
    if (megabytesOnDisk > 1) {
        // Once handleLoadProgress has announced the loading of the weights, the poll must not set
        // the status back to downloading.
        if (m_status != statusDownloading && !m_status.startsWith(u"Loading"))
            setStatus(statusDownloading);
        return;
    }
    // With at most 1 MB on disk the elapsed time picks the text: 2 seconds still say connecting, 3
    // say resolving, 25 say almost there and 60 say still connecting. The texts must match
    // knownStatusTexts, or they are shown untranslated.
    const int s = m_elapsedSeconds;
    const char* phase = s <= 2    ? "Connecting to Hugging Face…"
                        : s <= 9  ? "Resolving model files…"
                        : s <= 24 ? "Preparing transfer…"
                        : s <= 59 ? "Almost there — large model, hang on…"
                                  : "Still connecting — check your internet, then click Cancel to retry if this persists.";
    setStatus(QString::fromUtf8(phase));
}

void LLMService::startElapsedTimer()
{
    m_elapsedTimer.stop();
    m_elapsedTimer.start(1000);
    // Set at once instead of at the first tick, so a value left from the last run does not pick
    // the phase text. The start date must already be stored.
    if (const auto start = downloadStartDate())
        assign(m_elapsedSeconds, wholeSecondsSince(*start));
}

void LLMService::tickElapsed()
{
    const auto start = downloadStartDate();
    if (!start)
        return;
    assign(m_elapsedSeconds, wholeSecondsSince(*start));
    // Adds no sample; it only works out the speed again from those the poll has gathered.
    updateSpeed();
}

void LLMService::beginDownloadBackgroundTask()
{
    auto& tasks = platform::BackgroundTasks::shared();
    // An earlier task is ended before its id is overwritten, as nothing could end it afterwards.
    if (m_downloadBgTaskID != platform::BackgroundTasks::invalidTask)
        tasks.end(m_downloadBgTaskID);
    m_downloadBgTaskID = tasks.begin(u"WyvraModelDownload"_s);
}

} // namespace wyvra
