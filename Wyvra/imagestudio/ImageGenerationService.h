#pragma once

#include "Wyvra/ondevice/ModelDownload.h"
#include "platform/network/UrlCancelToken.h"
#include "platform/network/UrlSessionConfiguration.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

namespace platform {
class UrlSession;
}

// What one on-device image is made with.
struct ImageRunSettings {
    QString prompt;
    QString negativePrompt;
    int steps = 20;
    quint32 seed = 0;
    double guidanceScale = 7.5;
};

// A loaded on-device image model. generate() runs on a worker thread; `progress` is called once per
// step with the step number and the step count and answers whether to go on (false: the run stops
// and gives an empty list). Throws when the run fails.
class ImagePipeline {
public:
    virtual ~ImagePipeline() = default;
    virtual QList<std::optional<QImage>> generate(const ImageRunSettings& settings,
                                                  const std::function<bool(int step, int steps)>& progress) = 0;
};

// The fast path first, the plain portable one on a second try.
enum class ImageComputeUnits { fast, portable };

// Creates a pipeline from the model folder and loads its resources, off the main thread; throws
// when that fails.
using ImagePipelineLoader = std::function<std::shared_ptr<ImagePipeline>(const QString& folder, ImageComputeUnits units)>;

// Turns a prompt (and perhaps reference images) into one image: on this computer with the
// downloaded model when a pipeline is loaded, else in the cloud through the backend's image proxy
// or the user's own provider key. Owns the model's life as the user sees it (download, load,
// delete) and publishes one status line for the model and one for the running generation; every
// change is announced by changed(). Main thread.
//
// The shared one loads the model on our own runtime (DiffusionImagePipeline) once hfRevision names
// the commit to download it from; a service without a loader makes images in the cloud only.
class ImageGenerationService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ImagePipelineLoader loader;                // none: no on-device images
        QString modelFolder;                       // empty: <AppData>/wyvra-sd/<model>
        QString olderModelFolder;                  // empty: <caches>/wyvra-sd/<model>
        std::function<std::optional<qint64>()> availableBytes; // none: QStorageInfo of the home folder
        std::optional<ModelSource> source;    // none: the model on the hub of the settings
        std::shared_ptr<platform::UrlSession> session; // none: one of its own
    };

    struct GenerationResult {
        std::optional<QImage> image;
        std::optional<QString> enhancedPrompt; // as the backend rewrote the prompt
        bool onDevice = false;                 // served, or meant to be served, on this computer
    };

    // The model: Stable Diffusion v1.4 in its safetensors layout, 16-bit weights.
    static constexpr auto hfRepo = "CompVis/stable-diffusion-v1-4";
    // The commit the files are taken from, so nothing is downloaded from a moving branch: the
    // listing at a commit never changes, and every file is checked against it.
    static constexpr auto hfRevision = "133a221b8aa7292a167afc5127cb63fb5005638b";
    static QStringList modelFiles();
    static constexpr qint64 requiredFreeBytes = 3758096384; // 3.5 GiB

    static ImageGenerationService& shared();
    // Tests only; the caller keeps ownership. Nothing puts the real one back.
    static ImageGenerationService* install(ImageGenerationService* service);

    // The model download's session when none is given: a 60 s request time-out, two hours for the
    // whole of one request, and waiting for the network while it is down.
    static platform::UrlSessionConfiguration downloadSessionConfiguration();

    explicit ImageGenerationService(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~ImageGenerationService() override;

    // Whether this version can make images on this computer at all.
    virtual bool isAvailable() const { return bool(m_dependencies.loader); }

    virtual QCoro::Task<GenerationResult> generate(QString prompt, bool refine, std::optional<QString> aspectRatio = {},
                                                   QList<QByteArray> referenceImages = {});
    // Stops an on-device run at its next step.
    virtual void cancelGeneration();
    // Loads the model when it is on disk and complete; waits for a load already running.
    virtual QCoro::Task<void> loadModelIfAvailable();
    QCoro::Task<void> loadModel();

    // Whether a chat message asks for a picture. Any thread.
    static bool isImageRequest(const QString& text);

    // --- Published state
    virtual bool isDownloading() const { return m_isDownloading; }
    virtual bool isLoadingModel() const { return m_isLoadingModel; }
    virtual double downloadProgress() const { return m_downloadProgress; }
    virtual qint64 downloadedBytes() const { return m_downloadedBytes; }
    virtual qint64 totalBytes() const { return m_totalBytes; }
    // The model's status line ("Idle", download lines, ...).
    virtual QString status() const { return m_status; }
    // The generation's status line ("Done" after a success; empty before anything ran).
    virtual QString generationStatus() const { return m_generationStatus; }
    bool isGenerating() const { return m_isGenerating; }
    int generationStep() const { return m_generationStep; }
    int generationTotal() const { return m_generationTotal; }
    std::optional<QImage> generatedImage() const { return m_generatedImage; }
    qint64 downloadGeneration() const { return m_downloadGeneration; }
    virtual bool isPipelineLoaded() const { return m_pipeline != nullptr; }

    // --- The model on disk
    virtual QString modelFolder() const;
    QString olderModelFolder() const;
    bool isModelComplete() const;
    // The folder exists and holds the whole model with no incomplete-download marker.
    virtual bool isModelDownloaded() const;
    // Neither complete on disk nor loaded while this version could make it, so the assistant
    // offers its download.
    virtual bool isModelMissing() const { return isAvailable() && !isPipelineLoaded() && !isModelDownloaded(); }
    static constexpr auto incompleteMarker = ".wyvra-download-incomplete";

    // Starts the download unless one runs, a model loads or the pipeline is loaded.
    virtual void downloadModel();
    // Stops a running download ("Download cancelled").
    virtual void cancelDownload();
    // Drops the pipeline and removes the model's folders ("Idle").
    virtual void deleteModel();

    // The user's text of a status the service sets; any other text as it is.
    static QString modelStateText(const QString& status);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runDownload(qint64 generation, platform::UrlCancelToken cancel);
    QCoro::Task<GenerationResult> generateOnDevice(QString prompt);
    QCoro::Task<GenerationResult> generateInCloud(QString prompt, bool refine, std::optional<QString> aspectRatio,
                                                  QList<QByteArray> referenceImages);
    QCoro::Task<std::shared_ptr<ImagePipeline>> createPipeline(ImageComputeUnits units);
    void moveOlderModel();
    std::optional<QString> spaceRefusal() const;
    void downloadFailed(qint64 generation, const std::exception_ptr& error);
    void setStatus(const QString& status);

    Dependencies m_dependencies;
    std::shared_ptr<platform::UrlSession> m_session;
    std::shared_ptr<ImagePipeline> m_pipeline;
    std::optional<QImage> m_generatedImage;
    bool m_isGenerating = false;
    bool m_onDeviceRunning = false;
    bool m_isLoadingModel = false;
    bool m_isDownloading = false;
    double m_downloadProgress = 0;
    qint64 m_downloadedBytes = 0;
    qint64 m_totalBytes = 0;
    int m_generationStep = 0;
    int m_generationTotal = 20;
    QString m_status = QStringLiteral("Idle");
    QString m_generationStatus;
    qint64 m_downloadGeneration = 0;
    std::optional<platform::UrlCancelToken> m_downloadCancel;
    std::shared_ptr<std::atomic<bool>> m_runStop;
};

} // namespace wyvra
