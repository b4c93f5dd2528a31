#pragma once

#include "Wyvra/ondevice/DeviceMemory.h"
#include "Wyvra/ondevice/GenerationProfile.h"
#include "Wyvra/ondevice/ModelChoice.h"
#include "Wyvra/ondevice/ServiceTask.h"
#include "platform/tasks/BackgroundTasks.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvra {

namespace llm {
class ModelContainer;
struct ChatMessage;
struct GenerationInfo;
struct GenerateParameters;
}
namespace platform {
class Defaults;
}

// The language models that run on this computer: the catalogue and the chosen model, download
// from the model hub into the caches folder, loading on the runtime (llm/), and the observable
// state every view reads (status, progress, speed, elapsed time). One instance for the process.
//
// Main thread only. Downloads are asynchronous; loading and generation run on a thread of their
// own, and their results are applied back on the main thread. A long operation carries a run
// number (loadGeneration): a late result of a run that was cancelled or replaced is dropped.
class LLMService : public QObject {
    Q_OBJECT

public:
    using ModelChoice = wyvra::ModelChoice;
    // Reads a model folder into a container; runs away from the main thread.
    using ModelLoader = std::function<std::shared_ptr<llm::ModelContainer>(const QString& folder,
                                                                            const llm::ModelConfiguration& configuration)>;

    // Writes the reply to a prompt on the loaded model: the pieces go to onText (false stops),
    // `stop` is checked between tokens. Runs on the runtime's thread; throws when the prompt or
    // the generation cannot start.
    using TextGenerator = std::function<llm::GenerationInfo(
        llm::ModelContainer& container, const std::vector<llm::ChatMessage>& messages,
        const llm::GenerateParameters& parameters, const std::function<bool(std::string_view piece)>& onText,
        const std::atomic<bool>* stop)>;

    struct Dependencies {
        std::shared_ptr<DeviceMemory> memory;         // none: this computer's
        std::shared_ptr<platform::Defaults> defaults; // none: the standard defaults
        ModelLoader loader;                           // none: the runtime's
        TextGenerator generator;                      // none: the container's chat template and generation
    };

    // The one instance, made on first use (or the one a test installed).
    static LLMService& shared();
    // Puts `implementation` in place of the shared one (nothing: the real one) and gives the one
    // it replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static LLMService* install(LLMService* implementation);

    explicit LLMService(Dependencies dependencies = {});
    ~LLMService() override;

    // Stored keys of the standard defaults.
    static constexpr auto modelChoiceKey = "wyvra_model_choice";
    static constexpr auto startDateKey = "wyvra_dl_start_date";
    static constexpr auto progressKey = "wyvra_dl_progress";

    // The catalogue.
    static QString modelDisplayName(ModelChoice choice) { return ModelCatalogue::displayName(choice); }
    static llm::ModelConfiguration modelConfiguration(ModelChoice choice) { return ModelCatalogue::configuration(choice); }
    // The status text to show: a known text looked up for the current locale, any other as it is.
    static QString localizedStatus(const QString& status);

    // Memory of this computer, in GiB (2^30 bytes).
    double physicalMemoryGB() const;
    ModelChoice recommendedModel() const;
    bool deviceMemoryFits(ModelChoice choice) const;

    // Observable state; changed() announces every change.
    const QString& output() const { return m_output; }
    const QString& status() const { return m_status; }
    QString displayStatus() const { return localizedStatus(m_status); }
    bool isRunning() const { return m_isRunning; }
    bool isDownloading() const { return m_isDownloading; }
    double downloadProgress() const { return m_downloadProgress; }
    double downloadedMB() const { return m_downloadedMB; }
    double totalMB() const { return m_totalMB; }
    double speedMBps() const { return m_speedMBps; }
    int elapsedSeconds() const { return m_elapsedSeconds; }
    ModelChoice selectedModel() const { return m_selectedModel; }
    // Stores the choice; a different choice drops the loaded model. Choosing the model already
    // chosen does nothing.
    void setSelectedModel(ModelChoice choice);

    bool isModelLoaded() const { return m_modelContainer != nullptr; }
    std::shared_ptr<llm::ModelContainer> modelContainer() const { return m_modelContainer; }
    // "~3m left" or "~45s left" while the speed and progress allow an estimate.
    std::optional<QString> remainingTimeText() const;
    // "1m 5s" or "45s" since the stored start of the run.
    std::optional<QString> elapsedText() const;
    std::optional<QDateTime> downloadStartDate() const;

    // Storage: <caches>/models/<owner>/<name>, complete when it holds no incomplete marker.
    QString modelFolder(ModelChoice choice) const;
    bool isModelDownloaded(ModelChoice choice) const;
    bool isModelFolderPresent(ModelChoice choice) const;
    QString incompleteMarkerURL(ModelChoice choice) const;
    void markDownloadIncomplete(ModelChoice choice);
    void clearDownloadIncomplete(ModelChoice choice);
    virtual bool isSelectedModelDownloaded() { return isModelDownloaded(m_selectedModel); }

    // Starts a download-and-load run from a button; nothing while a model is loaded or a run is active.
    void installModel();
    // Downloads the chosen model when needed and loads it; returns when the run has finished,
    // failed, been refused or been cancelled. Failures end up in status.
    virtual QCoro::Task<void> downloadAndLoad();
    void cancelDownload();
    void deleteModel(ModelChoice choice);
    // Loads the chosen model when it is downloaded and not loaded; never downloads. Waits for a
    // run that is under way instead of starting another; `cancel` ends the wait, not the run.
    QCoro::Task<void> ensureModelLoaded(platform::UrlCancelToken cancel = {});
    // The keyboard's wake-up (a bare link): loads the chosen model when it is downloaded, then
    // answers a request already waiting in the app group, holding a background task meanwhile.
    virtual QCoro::Task<void> loadIfDownloaded();

    // Progress of a run: reports from the hub client and the runtime (any thread), and the
    // once-a-second measurement of the model folder.
    void handleLoadProgress(double fraction, int run);
    void applyDiskSample(double megabytesOnDisk, double expectedMB);
    void recordSpeedSample(const QDateTime& date, double megabytes);
    void updateSpeed();
    void updatePhaseStatus(double megabytesOnDisk);
    // The elapsed clock's tick (once a second during a run): whole seconds since the stored start.
    void tickElapsed();
    // Bytes of the files below the folder, hidden ones left out (the marker, a hidden folder).
    static qint64 folderSize(const QString& folder);

    // Generation. A run borrows the loaded model; runs on it take turns in the order they were asked
    // for, and each gives back its own text and ending.
    struct Message {
        QString role; // "system", "user" or "assistant"
        QString text;
    };
    struct GenerationResult {
        enum class End {
            finished,  // the model stopped, or the profile's token limit
            stopped,   // the profile's stop rule or the collection cap
            cancelled, // the calling task was cancelled (chat)
            failed,    // no model, or the prompt or generation could not start
        };
        QString text; // as collected; callers trim it
        End end = End::failed;
    };
    // Runs the loaded model on the messages under the profile. The running text is copied to
    // output at most every 0.1 s (profiles that publish), with no final copy; onChunk gets each
    // piece (the chat's streaming). Never throws.
    QCoro::Task<GenerationResult> generate(QList<Message> messages, GenerationProfile profile,
                                           platform::UrlCancelToken cancel = {},
                                           std::function<void(const QString& chunk)> onChunk = {});
    // Enough memory is free for a longer run: the chosen model's headroom, at least 350 MiB.
    bool hasRoomToGenerate() const;

    // The assistant's chat with the on-device model.
    struct ChatTurn {
        bool isUser = true;
        QString text;
        friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
    };
    // The reply, or (failed) a sentence for the user, already translated.
    struct OnDeviceChatOutcome {
        QString text;
        bool failed = false;
        friend bool operator==(const OnDeviceChatOutcome&, const OnDeviceChatOutcome&) = default;
    };
    // One reply of the assistant's chat: `turns` in conversation order (the user's new message the
    // last user turn), `extra` the caller's context for the system text (none rather than empty),
    // `onChunk` each streamed piece on the main thread. Loads the chosen model when needed. Stops
    // where the model starts the next turn itself; `cancel` ends it with the text so far, which
    // then counts as no failure and is not recorded. Never throws.
    virtual QCoro::Task<OnDeviceChatOutcome> chatOnDevice(QList<ChatTurn> turns, std::optional<QString> extra = {},
                                                          std::function<void(const QString& chunk)> onChunk = {},
                                                          platform::UrlCancelToken cancel = {});
    QCoro::Task<OnDeviceChatOutcome> generateChatReply(QList<ChatTurn> turns, std::optional<QString> extra,
                                                       std::function<void(const QString& chunk)> onChunk,
                                                       platform::UrlCancelToken cancel);
    // The turns a small model sees: each its last 1200 characters, 4000 in all, the newest kept.
    static QList<ChatTurn> clipChatHistory(const QList<ChatTurn>& turns);
    // The messages of a reply: one user message opens with the system text, turns of one speaker
    // joined, no leading assistant turn.
    static QList<Message> chatMessages(const QList<ChatTurn>& turns, const std::optional<QString>& extra);
    static QString chatSystemPrompt();

    // Text answers for the editor's AI actions and the keyboard's free-form requests.
    enum class PromptIntent { writing, question, math, correction };
    // An answer, or (answered false) the request text given back because no engine answered.
    struct TextAnswer {
        QString text;
        bool answered = false;
        friend bool operator==(const TextAnswer&, const TextAnswer&) = default;
    };
    // Tries the system's own model (when the user switched it on), the downloaded model (when the
    // user prefers it), the backend's AI proxy, then the downloaded model again when the cloud
    // failed. The running text is in output, the step in status. Never throws.
    virtual QCoro::Task<TextAnswer> generateWithCloudFallback(QString text);
    // Sorts a request by its wording; math only for an arithmetic expression and nothing else.
    static PromptIntent classifyIntent(const QString& text);
    // The intent's instruction followed by the text.
    static QString intentPrompt(PromptIntent intent, const QString& text);
    static QString intentWord(PromptIntent intent); // "writing", "question", "math", "correction"
    QCoro::Task<TextAnswer> generateForIntent(QString text, PromptIntent intent);
    QCoro::Task<TextAnswer> answerViaCloud(QString text, PromptIntent intent);
    // The system language model's answer, none when it has none (Linux has no such model).
    QCoro::Task<std::optional<QString>> systemModelReply(QString text, PromptIntent intent);

    // The keyboard's requests: the app group holds one request and one answer per user, the
    // cross-process notifications announce them, and while a model is loaded a 0.4 s poll looks
    // too. On Linux the keyboard needs no window of ours in front, so requests are answered
    // while the program runs in the background.
    static constexpr int keyboardPollMilliseconds = 400;
    static constexpr qint64 keyboardRequestMaxAgeMs = 60'000;
    void startKeyboardMonitoring();
    bool isKeyboardPollRunning() const { return m_keyboardMonitorTimer.isActive(); }
    // Answers the waiting request, if any; one at a time.
    QCoro::Task<void> processKeyboardRequest();
    // A request's notification: acknowledges and loads the model when one can be loaded, then answers.
    QCoro::Task<void> onKeyboardRequestSignal();
    // Answers a waiting request with why no model could be loaded (never a word prediction).
    void answerKeyboardLoadFailure();
    QCoro::Task<QString> rephraseOnDevice(QString text);
    QCoro::Task<QString> correctOnDevice(QString text);
    QCoro::Task<QStringList> predictNextWords(QString text);
    // The words of a next-word reply: at most three, each of two characters or more.
    static QStringList parseNextWords(const QString& reply);

    // Held while a keyboard answer runs in the background; the shell ends it when it becomes active.
    platform::BackgroundTasks::TaskId keyboardBgTask = platform::BackgroundTasks::invalidTask;

Q_SIGNALS:
    void changed();

protected:
    void setStatus(const QString& status);

private:
    QCoro::Task<void> runInstall(std::shared_ptr<ServiceTask> task);
    QCoro::Task<void> runDownloadAndLoad(platform::UrlCancelToken caller);
    // Removes the folder again once the task ended, unless a run of the choice is active then.
    QCoro::Task<void> removeAfter(std::shared_ptr<ServiceTask> task, ModelChoice choice, QString folder);
    QCoro::Task<void> performRun(std::shared_ptr<ServiceTask> run, std::shared_ptr<ServiceTask> previous,
                                 ModelChoice choice, llm::ModelConfiguration configuration, bool needsDownload, int number);
    QCoro::Task<void> performDownloadAndLoad(ModelChoice choice, llm::ModelConfiguration configuration,
                                             bool needsDownload, int number, platform::UrlCancelToken cancel);
    void applyFailure(std::exception_ptr failure, int number);
    void stopDownloadTracking();
    void removeRunKeys();
    void startElapsedTimer();
    void startDiskPolling();
    void pollDownloadFolder();
    void beginDownloadBackgroundTask();
    void modelHeldChanged();
    QCoro::Task<void> answerInBackground();
    QCoro::Task<QString> keyboardRun(QString text, QString message, GenerationProfile::Kind kind);

    template <typename T>
    void assign(T& field, T value)
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT changed();
    }

    std::shared_ptr<DeviceMemory> m_memory;
    std::shared_ptr<platform::Defaults> m_defaults;
    ModelLoader m_loader;
    TextGenerator m_generator;

    QString m_output;
    QString m_status = QStringLiteral("Idle");
    bool m_isRunning = false;
    bool m_isDownloading = false;
    double m_downloadProgress = 0;
    double m_downloadedMB = 0;
    double m_totalMB = 0;
    double m_speedMBps = 0;
    int m_elapsedSeconds = 0;
    QDateTime m_lastOutputPublish; // invalid: the distant past
    ModelChoice m_selectedModel = ModelChoice::gemma3_1B;
    std::shared_ptr<llm::ModelContainer> m_modelContainer;

    QTimer m_elapsedTimer;
    QTimer m_diskPollTimer;
    QTimer m_keyboardMonitorTimer;
    bool m_processingKeyboardRequest = false;
    QDateTime m_lastProgressUpdate; // invalid: the distant past
    QList<std::pair<QDateTime, double>> m_speedSamples;
    static constexpr double speedWindowSeconds = 5;
    std::shared_ptr<ServiceTask> m_downloadTask;
    std::shared_ptr<ServiceTask> m_loadTask;
    int m_loadGeneration = 0;
    std::optional<ModelChoice> m_loadingChoice;
    platform::BackgroundTasks::TaskId m_downloadBgTaskID = platform::BackgroundTasks::invalidTask;
};

} // namespace wyvra
