#pragma once

#include "Wyvra/ondevice/ModelDownload.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace wyvra {

namespace platform {
class UrlSession;
}

// The default speech model, offered for download as the image model is: its files from one commit
// of its repository, each checked against that commit's listing, into the models folder where the
// recognizer looks. Every change is announced by changed(). Main thread.
class SpeechModelDownload : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        QString folder;                                 // empty: <caches>/models/<repository>
        std::optional<ModelSource> source;              // none: the model on the hub of the settings
        std::shared_ptr<platform::UrlSession> session;  // none: one of its own
    };

    // Whisper base, the size most computers run in real time.
    static constexpr auto repository = "openai/whisper-base";
    // Nothing is taken from a branch that moves: the listing at a commit never changes.
    static constexpr auto revision = "e37978b90ca9030d5170a5c07aadb050351a65bb";
    static QStringList modelFiles();
    // Shown before the listing gives the exact size.
    static constexpr int approximateMegabytes = 290;

    static SpeechModelDownload& shared();
    // The folder the download fills, and one of the folders the recognizer looks in.
    static QString defaultFolder();

    explicit SpeechModelDownload(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~SpeechModelDownload() override;

    QString folder() const;
    // Every file of the model is in place as the download checked it.
    bool isDownloaded() const;
    bool isDownloading() const { return m_isDownloading; }
    double progress() const { return m_progress; }
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    // The listing's total once it came; 0 before.
    qint64 totalBytes() const { return m_totalBytes; }
    // "Idle", the download's lines, or why it ended.
    QString status() const { return m_status; }
    // The model's size for the user: the listing's total when known, else the approximate one.
    QString sizeText() const;

    void download();
    void cancel();
    void remove();
    // The recognizer refused the model in `folder` as damaged: it no longer counts as downloaded,
    // and the folder says so until the next download (any thread; the shared download announces it).
    static void markDamaged(const QString& folder);
    static bool isMarkedDamaged(const QString& folder);
    bool isDamaged() const { return isMarkedDamaged(folder()); }
    static QString damagedText();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(qint64 generation, platform::UrlCancelToken cancel);
    void failed(qint64 generation, const std::exception_ptr& error);

    Dependencies m_dependencies;
    std::shared_ptr<platform::UrlSession> m_session;
    bool m_isDownloading = false;
    double m_progress = 0;
    qint64 m_downloadedBytes = 0;
    qint64 m_totalBytes = 0;
    QString m_status = QStringLiteral("Idle");
    qint64 m_generation = 0;
    std::optional<platform::UrlCancelToken> m_cancel;
};

} // namespace wyvra
