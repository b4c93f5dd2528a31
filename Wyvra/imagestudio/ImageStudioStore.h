#pragma once

#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QHash>

#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace wyvra {

class StudioImageCache;

// A load of the index that is running; later callers wait for its finished().
class StudioLoad final : public QObject {
    Q_OBJECT
public:
    bool done = false;
Q_SIGNALS:
    void finished();
};

// The signed-in user's image studio: sessions and their images, kept as an index file beside a
// folder of image files in the app-group container, mirrored to the backend. One per process; all
// state lives on the main thread and changed() follows every change of it. The index loads lazily
// for whichever user scope is current at the first ensureLoaded(); reset() at sign-out empties it
// and raises `generation`, so work that waited across the sign-out drops its result.
class ImageStudioStore : public QObject {
    Q_OBJECT
public:
    // What writing one image's files gave.
    struct WrittenImage {
        QString imageName; // stem + ".png" or ".jpg"
        QString thumbName; // stem + "_thumb.jpg", or imageName when no thumbnail could be stored
        qint64 width = 0;
        qint64 height = 0;
        QString stem;      // the UUID text naming the image's files
        friend bool operator==(const WrittenImage&, const WrittenImage&) = default;
    };
    struct PendingRead {
        enum class Kind { entries, none, unusable };
        Kind kind = Kind::none;
        ImageStudioIndex index; // for entries
    };
    struct IndexRead {
        enum class Kind { loaded, unreadable, corrupt };
        Kind kind = Kind::loaded;
        ImageStudioIndex index;     // loaded: the index (empty without a file)
        bool setAsideBefore = false; // loaded: set-aside copies of this index exist
        bool keptAside = false;      // corrupt: the bad bytes are kept under a set-aside name
        PendingRead pending;
    };

    // The one store (or the one a test installed).
    static ImageStudioStore& shared();
    // Puts `store` in place of the shared one (nothing: the real one) and gives the one it
    // replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static ImageStudioStore* install(ImageStudioStore* store);

    explicit ImageStudioStore(QObject* parent = nullptr);
    ~ImageStudioStore() override;

    // --- Published state (main thread)
    const QList<ImageSession>& sessions() const { return m_sessions; }
    const QList<GeneratedImage>& images() const { return m_images; }
    const QList<StudioTombstone>& tombstones() const { return m_tombstones; }
    qint64 generation() const { return m_generation; }
    qint64 writesInFlight() const { return m_writesInFlight; }
    bool indexReady() const { return m_indexReady; }
    bool persistBlocked() const { return m_persistBlocked; }
    bool protectUnclaimedFiles() const { return m_protectUnclaimedFiles; }
    bool isSyncingUp() const { return m_isSyncingUp; }
    bool isRestoring() const { return m_isRestoring; }
    std::optional<QDateTime> lastRestoredAt() const { return m_lastRestoredAt; }
    bool isLoading() const { return m_loading != nullptr; }

    // Trimmed; past 80 characters (as the user sees them) the first 80 and "…".
    static QString cleanTitle(const QString& text);

    // Sign-out: empties the lists, forgets the load and the flags, raises `generation`.
    virtual void reset();
    // Sign-out, before reset(): deletes the current scope's studio folder, index, set-aside copies
    // and journal in the background; returns at once.
    virtual void removeLocalData();

    // --- Index file and journal
    static std::optional<QString> indexPath();
    static QString journalPath(const QString& indexPath);
    static QStringList corruptCopies(const QString& indexPath);
    QCoro::Task<void> ensureLoaded();
    // File work only; any thread.
    static IndexRead readIndex();
    QCoro::Task<void> persist(bool clearPending = false);

    QList<GeneratedImage> imagesInSession(const QUuid& sessionId) const;
    qsizetype imageCountInSession(const QUuid& sessionId) const;
    std::optional<GeneratedImage> coverImage(const QUuid& sessionId) const;
    std::optional<ImageSession> sessionWithId(const QUuid& sessionId) const;

    // --- Image files (no store state; any thread unless said)
    // The user's studio folder (made when missing). This and the two below read the user's scope,
    // so they run on the main thread; workers are handed what they found.
    static std::optional<QString> folderPath();
    // The folder a file of that name would be in; none for a name that is not a bare file name.
    static std::optional<QString> folderFor(const QString& name);
    // The path of a bare file name in the studio folder, only when the file exists.
    static std::optional<QString> existingFilePath(const QString& name);
    static std::optional<WrittenImage> writeImage(const QImage& image, const QString& folder);
    static std::optional<WrittenImage> writeDownloadedImage(const QByteArray& bytes, const QString& mimeType);
    static QStringList writeReferenceImages(const QList<QByteArray>& images, const QString& stem, const QString& folder);
    // JPEG (quality 80), orientation applied, longest side at most maxPixelSize, never enlarged.
    static std::optional<QByteArray> makeThumbnail(const QByteArray& bytes, int maxPixelSize);
    static QCoro::Task<std::optional<QByteArray>> readImageData(QString name);
    // Names that are not bare file names are never removed.
    static QCoro::Task<void> removeFiles(QSet<QString> names, std::optional<QString> folder);

    // --- Operations
    QCoro::Task<ImageSession> createSession();
    QCoro::Task<void> renameSession(QUuid sessionId, QString title);
    QCoro::Task<std::optional<GeneratedImage>> addImage(QImage image, QString prompt, std::optional<QString> enhancedPrompt,
                                                        GeneratedImage::Source source, QUuid sessionId,
                                                        QList<QByteArray> referenceImages);
    // Decoded from the studio folder, through the shared cache; any thread.
    static QCoro::Task<std::optional<QImage>> loadImage(QString name);
    static StudioImageCache& imageCache();

    // --- Cloud mirror
    QCoro::Task<void> syncUp();
    QCoro::Task<void> restore(bool force = false);
    QCoro::Task<void> deleteSession(QUuid sessionId);
    QCoro::Task<void> deleteImage(QUuid imageId);
    static QCoro::Task<bool> renameSessionOnServer(QUuid sessionId, QString title);
    static QCoro::Task<bool> deleteSessionOnServer(QUuid sessionId);
    static QCoro::Task<bool> deleteImageOnServer(QUuid imageId);
    static QCoro::Task<void> deleteFiles(QList<GeneratedImage> images);

    // --- Reconcile of the folder with the index
    QCoro::Task<void> reconcileFiles();

Q_SIGNALS:
    void changed();

protected:
    // Tests: the state a sign-out, a crash or another program could leave.
    void setWritesInFlightForTesting(qint64 count) { m_writesInFlight = count; }
    // The names in the studio folder (hidden ones too), nothing when it cannot be listed; off the
    // main thread.
    virtual QCoro::Task<std::optional<QSet<QString>>> listFolder(QString folder);

private:
    QCoro::Task<void> load();
    QCoro::Task<void> runLoad(std::shared_ptr<StudioLoad> load);
    bool isTombstoned(const QUuid& id, StudioTombstone::Kind kind) const;
    void addTombstone(const QUuid& id, StudioTombstone::Kind kind);
    void markTombstoneSent(const QUuid& id, StudioTombstone::Kind kind);
    QCoro::Task<void> sendDelete(QUuid id, StudioTombstone::Kind kind);
    QCoro::Task<void> syncUpPass();
    QCoro::Task<void> restorePass();
    void beginWrite();
    void endWrite();

    QList<ImageSession> m_sessions;
    QList<GeneratedImage> m_images;
    QList<StudioTombstone> m_tombstones;
    std::shared_ptr<StudioLoad> m_loading;
    qint64 m_generation = 0;
    qint64 m_writesInFlight = 0;
    qint64 m_writeEpoch = 0; // raised when an image write starts or ends
    bool m_indexReady = false;
    bool m_persistBlocked = false;
    bool m_protectUnclaimedFiles = false;
    bool m_isSyncingUp = false;
    bool m_syncUpAgain = false; // asked for while a pass ran
    bool m_isRestoring = false;
    std::optional<QDateTime> m_lastRestoredAt;
};

// Decoded studio images by file name: at most 60 of them and 48 MiB of their files' bytes, the
// least recently used going first. Safe from any thread.
class StudioImageCache final {
public:
    static constexpr qsizetype maxEntries = 60;
    static constexpr qint64 maxCost = 50331648;

    std::optional<QImage> image(const QString& name);
    void insert(const QString& name, const QImage& image, qint64 cost);
    qsizetype count() const;
    qint64 totalCost() const;
    bool contains(const QString& name) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::list<std::pair<QString, std::pair<QImage, qint64>>> m_order; // most recent first
    QHash<QString, decltype(m_order)::iterator> m_entries;
    qint64 m_cost = 0;
};

} // namespace wyvra
