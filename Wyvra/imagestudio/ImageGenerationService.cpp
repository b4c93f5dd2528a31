/*
 * Makes one image from a prompt, on this computer or in the cloud, and looks after the local model
 * from download to deletion. generate() loads the model if it can and then picks the path;
 * requests with reference images go to the cloud. Loading and running the model happen on the
 * long-work pool, while the members are written back on the main thread. Since the service may be
 * destroyed during a wait, the coroutines hold a QPointer to it and test that before they touch a
 * member again. A marker file tells a broken-off download from a whole one, and a generation
 * number keeps an old download from changing the state of a newer one.
 */
#include "Wyvra/imagestudio/ImageGenerationService.h"

#include "Wyvra/imagestudio/DiffusionImagePipeline.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"
#include "Wyvra/cloudai/CloudImages.h"
#include "Wyvra/core/DomainError.h"
#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "platform/folders/Folders.h"
#include "platform/network/Hosts.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "platform/tasks/LongWorkPool.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/xattr.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

// Gives a reference to the pointer itself, so install() can swap it and shared() reads the same
// one.
ImageGenerationService*& installedService()
{
    static ImageGenerationService* service = nullptr;
    return service;
}

QString translated(const char* text)
{
    return QCoreApplication::translate("ImageGenerationService", text);
}

constexpr auto modelName = "stable-diffusion-v1-4";
// The arrow in this text is outside Latin-1, so it has to be read with fromUtf8().
constexpr auto deviceFailureText = QT_TRANSLATE_NOOP(
    "ImageGenerationService",
    "On-device model failed to load. Re-download the model in Settings → AI Models, or turn off Prefer On-Device Model to use Cloud AI.");
constexpr auto busyText = QT_TRANSLATE_NOOP("ImageGenerationService",
                                            "Another image is being made on this computer. Please wait for it to finish.");
// Must begin with "Error": generateOnDevice() looks for that word to keep this line from being
// replaced by "No image returned".
constexpr auto runFailureText = "Error: couldn't generate the image. Please try again.";

// Backup tools that follow the freedesktop attribute leave the model out; failures are ignored.
void excludeFromBackups(const QString& folder)
{
    // The value is written as the five letters of "false" without a closing zero, and the flags 0
    // let the call create the attribute or replace it.
    const QByteArray path = QFile::encodeName(folder);
    ::setxattr(path.constData(), "user.xdg.robots.backup", "false", 5, 0);
}

// Takes exactly 40 lowercase hex digits, so a branch name such as "main" or a shortened commit is
// refused.
bool isCommitId(const QString& revision)
{
    static const QRegularExpression commit(u"^[0-9a-f]{40}$"_s);
    return commit.match(revision).hasMatch();
}

// Rethrowing is the way to learn the type held by an exception_ptr. The pointer must not be null,
// as a null one may not be rethrown.
bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::UrlError& url) {
        return url.code() == platform::UrlError::Cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace

// Paths relative to the model folder. The download, the completeness check and the loader's
// listing check share this list, so adding a name makes folders already on disk incomplete, and
// loadModelIfAvailable() then removes them.
QStringList ImageGenerationService::modelFiles()
{
    return {u"model_index.json"_s,
            u"scheduler/scheduler_config.json"_s,
            u"text_encoder/config.json"_s,
            u"text_encoder/model.fp16.safetensors"_s,
            u"tokenizer/merges.txt"_s,
            u"tokenizer/special_tokens_map.json"_s,
            u"tokenizer/tokenizer_config.json"_s,
            u"tokenizer/vocab.json"_s,
            u"unet/config.json"_s,
            u"unet/diffusion_pytorch_model.fp16.safetensors"_s,
            u"vae/config.json"_s,
            u"vae/diffusion_pytorch_model.fp16.safetensors"_s};
}

ImageGenerationService& ImageGenerationService::shared()
{
    // Looked up on each call, so a service installed after the real one was made still takes its
    // place.
    if (ImageGenerationService* installed = installedService())
        return *installed;
    // The on-device model on our own runtime; lives until exit.
    static ImageGenerationService* real = new ImageGenerationService(Dependencies{diffusionPipelineLoader()});
    return *real;
}

// Gives back the service installed before, or null. Installing null makes shared() fall back to
// the real one.
ImageGenerationService* ImageGenerationService::install(ImageGenerationService* service)
{
    return std::exchange(installedService(), service);
}

platform::UrlSessionConfiguration ImageGenerationService::downloadSessionConfiguration()
{
    // Gigabytes over a slow line may take hours; a dropped network is waited for, not failed.
    platform::UrlSessionConfiguration configuration = platform::UrlSessionConfiguration::defaultConfiguration();
    configuration.requestTimeout = std::chrono::seconds(60);
    configuration.resourceTimeout = std::chrono::seconds(7200);
    configuration.waitsForConnectivity = true;
    return configuration;
}

ImageGenerationService::ImageGenerationService(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    m_session = m_dependencies.session;
    if (!m_session)
        m_session = std::make_shared<platform::UrlSession>(downloadSessionConfiguration());
}

// Asks the download and the run to stop but does not wait for them. The run's worker has its own
// share of the pipeline and of the stop flag, so it can finish after the service is gone.
ImageGenerationService::~ImageGenerationService()
{
    if (m_downloadCancel)
        m_downloadCancel->cancel();
    if (m_runStop)
        m_runStop->store(true);
}

// Listeners read the state during changed(), so other members that belong to the same change must
// be set before this call.
void ImageGenerationService::setStatus(const QString& status)
{
    m_status = status;
    Q_EMIT changed();
}

// --- Choosing where an image is made

QCoro::Task<ImageGenerationService::GenerationResult> ImageGenerationService::generate(QString prompt, bool refine,
                                                                                       std::optional<QString> aspectRatio,
                                                                                       QList<QByteArray> referenceImages)
{
    // True when the user prefers the local model and it lies complete on disk. A load that fails
    // then ends in an error on this computer; otherwise a missing pipeline sends the prompt to the
    // cloud.
    const bool deviceRequired =
        isAvailable() && WyvraDataService::preferLocalModel() && isModelDownloaded() && referenceImages.isEmpty();
    if (referenceImages.isEmpty() && !m_pipeline)
        co_await loadModelIfAvailable();
    if (deviceRequired && !m_pipeline) {
        // Compares with the English texts that loadModel() and loadModelIfAvailable() set, so
        // m_status must hold them untranslated. Rewording them there means changing them here and
        // in modelStateText() too.
        m_generationStatus = m_status.startsWith(u"Failed to load image model"_s)
                                     || m_status.startsWith(u"Model files were incomplete"_s)
                                 ? m_status
                                 : QString::fromUtf8(deviceFailureText);
        Q_EMIT changed();
        GenerationResult failed;
        failed.onDevice = true;
        co_return failed;
    }
    // A loaded pipeline takes the prompt whatever the preference says; `refine` and `aspectRatio`
    // are not used on this path.
    if (m_pipeline && referenceImages.isEmpty())
        co_return co_await generateOnDevice(prompt);
    co_return co_await generateInCloud(prompt, refine, aspectRatio, referenceImages);
}

QCoro::Task<ImageGenerationService::GenerationResult> ImageGenerationService::generateOnDevice(QString prompt)
{
    GenerationResult result;
    result.onDevice = true;
    // One run at a time: two runs on one pipeline would share its memory and the published state.
    if (m_onDeviceRunning) {
        m_generationStatus = QString::fromUtf8(busyText);
        Q_EMIT changed();
        co_return result;
    }
    // There is no wait between the test above and this line, so a second call on the main thread
    // cannot slip in between.
    m_onDeviceRunning = true;
    m_isGenerating = true;
    m_generationStep = 0;
    m_generationTotal = 20;
    m_generatedImage.reset();
    m_generationStatus = u"Generating image…"_s;
    Q_EMIT changed();

    ImageRunSettings settings;
    settings.prompt = prompt;
    settings.negativePrompt = u"blurry, low quality, ugly, distorted, watermark"_s;
    settings.steps = 20;
    // The upper bound is left out, so seeds run from 0 to 4294967294.
    settings.seed = QRandomGenerator::global()->bounded(4294967295u);
    settings.guidanceScale = 7.5;
    // Each run gets a flag of its own, shared by the service, which sets it, and the worker, which
    // reads it after each step.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_runStop = stop;
    // This share keeps the pipeline alive when deleteModel() drops the service's own during the
    // run.
    std::shared_ptr<ImagePipeline> pipeline = m_pipeline;
    QPointer<ImageGenerationService> self(this);
    auto progress = [self, stop](int step, int steps) {
        // Progress comes in on the worker thread, so the writes are queued to the main thread. The
        // application is the receiver because the service may be gone by then, which the queued
        // call tests first. The answer to the worker does not wait for that call.
        QMetaObject::invokeMethod(
            qApp,
            [self, step, steps] {
                if (!self)
                    return;
                self->m_generationStep = step;
                self->m_generationTotal = steps;
                self->m_generationStatus = translated("Generating… %1/%2").arg(step).arg(steps);
                Q_EMIT self->changed();
            },
            Qt::QueuedConnection);
        return !stop->load();
    };
    // nothing: the run failed; an empty image: it ended without one.
    auto run = [pipeline, settings, progress]() -> std::optional<std::optional<QImage>> {
        // An empty list, a missing first image and a null image all count as a run that ended
        // without a picture. They return a filled outer optional with an empty inner one, which
        // the code after the wait tells apart from a failure.
        try {
            const QList<std::optional<QImage>> images = pipeline->generate(settings, progress);
            if (images.isEmpty() || !images.first() || images.first()->isNull())
                return std::optional<QImage>();
            return images.first();
        } catch (...) {
            // Leaves the outer optional empty, the sign of a failed run, and keeps the exception
            // from leaving the worker.
            return std::nullopt;
        }
    };
    QFuture<std::optional<std::optional<QImage>>> running = QtConcurrent::run(&platform::longWorkPool(), std::move(run));
    const std::optional<std::optional<QImage>> outcome = co_await running;
    if (!self)
        co_return result;
    // Clears the flag only if it is still this run's own.
    if (m_runStop == stop)
        m_runStop.reset();
    m_onDeviceRunning = false;
    // After a throw the outcome is empty, the error line is set and the last branch leaves it
    // alone. After a stop at step 7 the outcome is filled but holds no picture, so "Generating…
    // 7/20" becomes "No image returned".
    if (!outcome)
        m_generationStatus = QString::fromLatin1(runFailureText);
    if (outcome && *outcome) {
        m_generatedImage = **outcome;
        m_generationStatus = u"Done"_s;
        // Counted only for a run that gave a picture, not for a stopped or failed one.
        LocalAIUsageTracker::shared().record(LocalAIUsageTracker::Kind::image);
        result.image = **outcome;
    } else if (!m_generationStatus.startsWith(u"Error"_s)) {
        m_generationStatus = u"No image returned"_s;
    }
    m_isGenerating = false;
    Q_EMIT changed();
    co_return result;
}

QCoro::Task<ImageGenerationService::GenerationResult> ImageGenerationService::generateInCloud(
    QString prompt, bool refine, std::optional<QString> aspectRatio, QList<QByteArray> referenceImages)
{
    m_isGenerating = true;
    m_generationStatus = u"Generating image via Cloud AI…"_s;
    Q_EMIT changed();
    QPointer<ImageGenerationService> self(this);
    GenerationResult result;
    // Failures are kept and handled after the try block, so one test of `self` covers both success
    // and failure before any member is written.
    std::exception_ptr failure;
    try {
        using WyvraDataService::CloudAIProvider;
        // Stands inside the try so that an error from the access check ends in the status line
        // like one from the request.
        CloudAIService::requireCloudAccess(false, {CloudAIProvider::openai, CloudAIProvider::gemini, CloudAIProvider::xai});
        QCoro::Task<CloudAIService::ImageResult> request =
            CloudAIService::generateImageWithOptions(prompt, refine, aspectRatio, referenceImages);
        const CloudAIService::ImageResult image = co_await std::move(request);
        // An answer without a usable picture is turned into an error, so it takes the failure path
        // and is not reported as "Done".
        if (!image.image || image.image->isNull())
            throw CloudAIError::parseError(u"no picture in the answer"_s);
        result.image = image.image;
        result.enhancedPrompt = image.enhancedPrompt;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return result;
    if (failure) {
        m_generationStatus = FriendlyError::message(failure);
        result = GenerationResult{};
    } else {
        m_generatedImage = result.image;
        m_generationStatus = u"Done"_s;
    }
    m_isGenerating = false;
    Q_EMIT changed();
    co_return result;
}

// Sets the flag and returns at once; isGenerating() stays true until the worker has come back. A
// cloud request is not touched, and without a run there is no flag to set.
void ImageGenerationService::cancelGeneration()
{
    if (m_runStop)
        m_runStop->store(true);
}

// --- The model on disk

QString ImageGenerationService::modelFolder() const
{
    if (!m_dependencies.modelFolder.isEmpty())
        return m_dependencies.modelFolder;
    return QDir(platform::Folders::applicationSupport().value_or(platform::Folders::dataRoot()))
        .filePath(u"wyvra-sd/"_s + QLatin1StringView(modelName));
}

QString ImageGenerationService::olderModelFolder() const
{
    if (!m_dependencies.olderModelFolder.isEmpty())
        return m_dependencies.olderModelFolder;
    return QDir(platform::Folders::caches().value_or(platform::Folders::cacheRoot()))
        .filePath(u"wyvra-sd/"_s + QLatin1StringView(modelName));
}

// Looks at names, not at sizes or contents. A half-written file would pass, so the marker is
// tested first: while it exists the folder counts as incomplete, whatever it holds.
bool ImageGenerationService::isModelComplete() const
{
    const QDir folder(modelFolder());
    if (QFileInfo::exists(folder.filePath(QLatin1StringView(incompleteMarker))))
        return false;
    const QStringList files = modelFiles();
    return std::all_of(files.cbegin(), files.cend(), [&](const QString& file) { return QFileInfo::exists(folder.filePath(file)); });
}

bool ImageGenerationService::isModelDownloaded() const
{
    return QFileInfo(modelFolder()).isDir() && isModelComplete();
}

// Brings a model from the older folder to the current one. If the current folder exists already,
// the older is deleted without a look at which is complete.
void ImageGenerationService::moveOlderModel()
{
    const QString older = olderModelFolder();
    if (!QFileInfo(older).isDir())
        return;
    const QString current = modelFolder();
    if (QFileInfo(current).isDir()) {
        QDir(older).removeRecursively();
        return;
    }
    // Creates the parent only, because the rename needs the target itself to be absent. If the
    // move fails, the older copy is removed and the model has to be downloaded again.
    if (QDir().mkpath(QFileInfo(current).path()) && QDir().rename(older, current)) {
        excludeFromBackups(current);
        return;
    }
    QDir(older).removeRecursively();
}

// Gives the text to show when space is short, or nothing when the download may go on. Unknown free
// space does not refuse, nor does exactly the required amount. With 2147483648 bytes free the text
// says 3.5 GB needed and 2.0 GB available, both counted in units of 2^30 bytes.
std::optional<QString> ImageGenerationService::spaceRefusal() const
{
    std::optional<qint64> available;
    if (m_dependencies.availableBytes) {
        available = m_dependencies.availableBytes();
    } else {
        const QStorageInfo home(QDir::homePath());
        if (home.isValid())
            available = home.bytesAvailable();
    }
    if (!available || *available >= requiredFreeBytes)
        return std::nullopt;
    return translated("Not enough space — need %1 GB free, only %2 GB available.")
        .arg(3.5, 0, 'f', 1)
        .arg(double(*available) / 1073741824.0, 0, 'f', 1);
}

QCoro::Task<void> ImageGenerationService::loadModelIfAvailable()
{
    if (m_isLoadingModel) {
        // Polls four times a second until the other load ends, and looks at `self` after each
        // sleep because the service may be destroyed meanwhile.
        QPointer<ImageGenerationService> self(this);
        while (self && self->m_isLoadingModel)
            co_await QCoro::sleepFor(250ms);
        co_return;
    }
    // The download test matters for the files: a folder being filled has its marker and counts as
    // incomplete, so going on would delete it under the running download.
    if (m_pipeline || m_isDownloading || !isAvailable())
        co_return;
    moveOlderModel();
    // No folder means the model was not downloaded; the status line stays as it was.
    if (!QFileInfo(modelFolder()).isDir())
        co_return;
    if (isModelComplete()) {
        co_await loadModel();
        co_return;
    }
    // No download runs at this point, so an incomplete folder is a leftover and goes whole.
    QDir(modelFolder()).removeRecursively();
    setStatus(u"Model files were incomplete. Please re-download."_s);
}

// Gives null when there is no loader or when it throws; the reason of the failure is not passed
// on. The job works on copies of the loader and the folder, so the worker does not use the
// service.
QCoro::Task<std::shared_ptr<ImagePipeline>> ImageGenerationService::createPipeline(ImageComputeUnits units)
{
    ImagePipelineLoader loader = m_dependencies.loader;
    const QString folder = modelFolder();
    auto job = [loader, folder, units]() -> std::shared_ptr<ImagePipeline> {
        try {
            return loader ? loader(folder, units) : nullptr;
        } catch (...) {
            return nullptr;
        }
    };
    QFuture<std::shared_ptr<ImagePipeline>> loading = QtConcurrent::run(&platform::longWorkPool(), std::move(job));
    co_return co_await loading;
}

QCoro::Task<void> ImageGenerationService::loadModel()
{
    QPointer<ImageGenerationService> self(this);
    // Set before the first wait, so a loadModelIfAvailable() that comes in meanwhile waits for
    // this load and does not start a second one. It stays set through both tries.
    m_isLoadingModel = true;
    setStatus(u"Loading image model…"_s);
    std::shared_ptr<ImagePipeline> pipeline = co_await createPipeline(ImageComputeUnits::fast);
    if (!self)
        co_return;
    // The portable path is tried only after the fast one gave nothing.
    if (!pipeline)
        pipeline = co_await createPipeline(ImageComputeUnits::portable);
    if (!self)
        co_return;
    // Cleared before the status is set, so listeners of changed() see the load as ended.
    m_isLoadingModel = false;
    if (pipeline) {
        m_pipeline = std::move(pipeline);
        setStatus(u"Image model ready"_s);
    } else {
        setStatus(u"Failed to load image model. Re-download it in Settings → AI Models."_s);
    }
}

// Removes the parents of both model folders, so <AppData>/wyvra-sd goes and not just the model's
// folder in it. A folder given in the dependencies therefore needs a parent that holds nothing
// else worth keeping.
void ImageGenerationService::deleteModel()
{
    m_pipeline.reset();
    m_generatedImage.reset();
    QDir(QFileInfo(modelFolder()).path()).removeRecursively();
    QDir(QFileInfo(olderModelFolder()).path()).removeRecursively();
    setStatus(u"Idle"_s);
}

// --- The download

void ImageGenerationService::downloadModel()
{
    if (m_isDownloading || m_isLoadingModel || m_pipeline)
        return;
    moveOlderModel();
    const QString folder = modelFolder();
    // A folder with files missing is removed before the space check, so the room it took can count
    // as free. The marker is not looked at here: a folder that has all the names stays.
    if (QFileInfo(folder).isDir()) {
        const QDir dir(folder);
        const QStringList files = modelFiles();
        if (!std::all_of(files.cbegin(), files.cend(), [&](const QString& file) { return QFileInfo::exists(dir.filePath(file)); }))
            QDir(folder).removeRecursively();
    }
    // Refused before any download state is set, so isDownloading() stays false and there is
    // nothing to undo.
    if (const std::optional<QString> refusal = spaceRefusal()) {
        setStatus(*refusal);
        return;
    }
    m_isDownloading = true;
    m_downloadProgress = 0;
    m_downloadedBytes = 0;
    m_totalBytes = 0;
    m_status = u"Fetching model file list…"_s;
    QDir().mkpath(folder);
    // Written before the first file arrives. If the program ends during the transfer, the marker
    // stays behind and the folder counts as incomplete at the next start.
    QFile marker(QDir(folder).filePath(QLatin1StringView(incompleteMarker)));
    marker.open(QIODevice::WriteOnly);
    marker.close();
    // The new number makes late callbacks of earlier downloads fail their comparison.
    const qint64 generation = ++m_downloadGeneration;
    platform::UrlCancelToken cancel;
    m_downloadCancel = cancel;
    // Announced before the download starts, as runDownload() runs up to its first wait inside the
    // call and may already fail there.
    Q_EMIT changed();
    runDownload(generation, cancel);
}

QCoro::Task<void> ImageGenerationService::runDownload(qint64 generation, platform::UrlCancelToken cancel)
{
    QPointer<ImageGenerationService> self(this);
    ModelSource source;
    if (m_dependencies.source) {
        source = *m_dependencies.source;
    } else {
        source.hub = platform::Hosts::modelHub();
        source.repo = QLatin1StringView(hfRepo);
        source.revision = QLatin1StringView(hfRevision);
        source.files = modelFiles();
    }
    const QString folder = modelFolder();
    // A share of its own, because the transfer uses the session by reference and may outlast the
    // service.
    std::shared_ptr<platform::UrlSession> session = m_session;
    // Reports from a download that was cancelled or replaced are dropped here, as their number no
    // longer matches.
    auto onUpdate = [self, generation](double fraction, qint64 done, qint64 total, QString status) {
        if (!self || self->m_downloadGeneration != generation)
            return;
        self->m_downloadProgress = fraction;
        self->m_downloadedBytes = done;
        self->m_totalBytes = total;
        self->m_status = status;
        Q_EMIT self->changed();
    };
    std::exception_ptr failure;
    // The refusal of a revision is thrown inside the try too, so it goes through downloadFailed()
    // and the prepared folder is removed again.
    try {
        // Files are taken only from a fixed commit, never from a branch that moves.
        if (!isCommitId(source.revision))
            throw DomainError(u"ImageGen"_s, -2, translated("This version has no checked copy of the image model to download."));
        QCoro::Task<void> transfer = downloadModelFilesBackground(folder, source, *session, onUpdate, cancel);
        co_await std::move(transfer);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled download whose folder a newer one took over leaves it alone.
    if (!self || m_downloadGeneration != generation)
        co_return;
    if (failure) {
        downloadFailed(generation, failure);
        co_return;
    }
    // The marker has to go before the check, since isModelComplete() answers false while it
    // exists.
    QFile::remove(QDir(folder).filePath(QLatin1StringView(incompleteMarker)));
    if (!isModelComplete()) {
        downloadFailed(generation, std::make_exception_ptr(DomainError(
                                       u"ImageGen"_s, -3,
                                       translated("Download finished but some model files are missing. Please try again."))));
        co_return;
    }
    excludeFromBackups(folder);
    // Cleared before the model is loaded, so the download and the load are not shown as running at
    // the same time.
    m_isDownloading = false;
    m_downloadCancel.reset();
    Q_EMIT changed();
    if (isAvailable())
        co_await loadModel();
}

// Shared end of failed and cancelled downloads: removes the folder with its marker, sets the
// status and puts the counters back to 0. A call with an old number does nothing, so it cannot
// delete the files of a newer download.
void ImageGenerationService::downloadFailed(qint64 generation, const std::exception_ptr& error)
{
    if (generation != m_downloadGeneration)
        return;
    QDir(modelFolder()).removeRecursively();
    // A cancelled transfer gets its own fixed line, as the user asked for it; other errors are put
    // into words for the user.
    m_status = isCancellation(error) ? u"Download cancelled"_s : FriendlyError::message(error);
    m_downloadProgress = 0;
    m_downloadedBytes = 0;
    m_totalBytes = 0;
    m_isDownloading = false;
    m_downloadCancel.reset();
    Q_EMIT changed();
}

void ImageGenerationService::cancelDownload()
{
    if (!m_isDownloading)
        return;
    const qint64 cancelled = m_downloadGeneration;
    if (m_downloadCancel)
        m_downloadCancel->cancel();
    m_downloadCancel.reset();
    // The cancelled task finds its generation current and cleans up; a newer download would not
    // be touched by it.
    downloadFailed(cancelled, std::make_exception_ptr(platform::UrlError(platform::UrlError::Cancelled)));
    // Raised after the cleanup, which needs the number to be current. If download 3 is cancelled,
    // downloadFailed(3) passes its test, then the count becomes 4, and runDownload(3) returns
    // without cleaning up when it wakes.
    ++m_downloadGeneration;
}

// Looks for the exact English text and gives its translation. Texts put together at run time, such
// as "Generating… 3/20" or the space refusal, are translated where they are made and come back as
// they are. A new fixed status has to be added to this list to be translated.
QString ImageGenerationService::modelStateText(const QString& status)
{
    static constexpr const char* known[] = {
        QT_TRANSLATE_NOOP("ImageGenerationService", "Idle"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Fetching model file list…"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Download cancelled"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Model files were incomplete. Please re-download."),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Loading image model…"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Image model ready"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Failed to load image model. Re-download it in Settings → AI Models."),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Download complete"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Done"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Error: couldn't generate the image. Please try again."),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Generating image…"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Generating image via Cloud AI…"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "No image returned"),
    };
    for (const char* text : known) {
        if (status == QString::fromUtf8(text))
            return QCoreApplication::translate("ImageGenerationService", text);
    }
    return status;
}

} // namespace wyvra
