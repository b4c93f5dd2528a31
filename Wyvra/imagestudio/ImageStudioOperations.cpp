// What the rest of the application does with the studio: sessions, new images, the reconcile pass.

#include "Wyvra/imagestudio/ImageStudioStore.h"

#include "platform/tasks/LongWorkPool.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace wyvra {

// Creates and renames sessions, adds new images and brings the index into line with the folder.
// Adding an image writes its files on the pool, then enters it in the list, persists and starts an
// upload. The reconcile pass drops entries whose file is missing and then removes files no entry
// claims. The two are kept apart by the count of writes in flight and the write epoch: a write
// must be announced before its first file exists and ended after its entry is stored.
QCoro::Task<ImageSession> ImageStudioStore::createSession()
{
    co_await ensureLoaded();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ImageSession session;
    session.id = QUuid::createUuid();
    session.createdAt = now;
    session.updatedAt = now;
    // The newest session goes first. Its title stays empty until addImage fills it from a prompt
    // or the user renames it.
    m_sessions.prepend(session);
    Q_EMIT changed();
    co_await persist();
    co_return session;
}

QCoro::Task<void> ImageStudioStore::renameSession(QUuid sessionId, QString title)
{
    co_await ensureLoaded();
    // The search comes after the wait, and nothing waits before the title is set, so the iterator
    // stays valid.
    const auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                                    [&](const ImageSession& session) { return session.id == sessionId; });
    if (found == m_sessions.end())
        co_return;
    const QString cleaned = cleanTitle(title);
    found->title = cleaned;
    Q_EMIT changed();
    co_await persist();
    // Not awaited, and the answer is dropped: a failed request doesn't undo the local rename.
    renameSessionOnServer(sessionId, cleaned);
}

QCoro::Task<std::optional<GeneratedImage>> ImageStudioStore::addImage(QImage image, QString prompt,
                                                                      std::optional<QString> enhancedPrompt,
                                                                      GeneratedImage::Source source, QUuid sessionId,
                                                                      QList<QByteArray> referenceImages)
{
    // Taken before the first wait, so a change during loading is noticed as well.
    const qint64 generation = m_generation;
    co_await ensureLoaded();
    if (generation != m_generation)
        co_return std::nullopt;
    const std::optional<QString> folder = folderPath();
    if (!folder)
        co_return std::nullopt;

    beginWrite();
    const QString path = *folder;
    auto writeJob = [image, path] { return writeImage(image, path); };
    QFuture<std::optional<WrittenImage>> writing = QtConcurrent::run(&platform::longWorkPool(), std::move(writeJob));
    const std::optional<WrittenImage> written = co_await writing;
    if (!written) {
        endWrite();
        co_return std::nullopt;
    }
    QStringList references;
    if (!referenceImages.isEmpty()) {
        // The references share the stem of the full image, so they can be written only once that
        // has succeeded. One that fails is left out and the image is stored all the same.
        const QString stem = written->stem;
        auto referenceJob = [referenceImages, stem, path] { return writeReferenceImages(referenceImages, stem, path); };
        QFuture<QStringList> referencing = QtConcurrent::run(&platform::longWorkPool(), std::move(referenceJob));
        references = co_await referencing;
    }
    // The studio's state changed while the files were being written. They are removed from the
    // folder they were written to, which may no longer be the one folderPath gives.
    if (generation != m_generation) {
        QSet<QString> names;
        names.insert(written->imageName);
        names.insert(written->thumbName);
        for (const QString& name : std::as_const(references))
            names.insert(name);
        co_await removeFiles(names, *folder);
        endWrite();
        co_return std::nullopt;
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    GeneratedImage stored;
    stored.id = QUuid::createUuid();
    stored.sessionId = sessionId;
    stored.prompt = prompt;
    stored.enhancedPrompt = enhancedPrompt;
    stored.source = source;
    stored.imagePath = written->imageName;
    stored.thumbPath = written->thumbName;
    stored.width = written->width;
    stored.height = written->height;
    stored.createdAt = now;
    if (!references.isEmpty())
        stored.referencePaths = references;
    m_images.append(stored);

    const auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                                    [&](const ImageSession& session) { return session.id == sessionId; });
    if (found != m_sessions.end()) {
        // Copied before the erase, which invalidates found. The session moves to the front: A, B,
        // C with an image for C becomes C, A, B. If no session matches, the image is still kept.
        ImageSession session = *found;
        session.updatedAt = now;
        if (session.title.isEmpty())
            session.title = cleanTitle(prompt);
        m_sessions.erase(found);
        m_sessions.prepend(session);
    }
    Q_EMIT changed();
    QPointer<ImageStudioStore> self(this);
    co_await persist();
    if (!self)
        co_return stored;
    // Ended after the persist, so reconcileFiles keeps away until the index has been handed over
    // for saving.
    endWrite();
    // Runs on its own; the returned copy therefore has no uploadedAt even if the upload succeeds.
    syncUp();
    co_return stored;
}

// A missing folder gives no value, while an empty one gives an empty set. The difference matters,
// because reconcileFiles would read an empty set as every image having lost its file.
QCoro::Task<std::optional<QSet<QString>>> ImageStudioStore::listFolder(QString folder)
{
    auto job = [folder]() -> std::optional<QSet<QString>> {
        const QDir dir(folder);
        if (!dir.exists())
            return std::nullopt;
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return QSet<QString>(names.cbegin(), names.cend());
    };
    QFuture<std::optional<QSet<QString>>> listing = QtConcurrent::run(&platform::longWorkPool(), std::move(job));
    co_return co_await listing;
}

QCoro::Task<void> ImageStudioStore::reconcileFiles()
{
    if (m_writesInFlight != 0 || !m_indexReady)
        co_return;
    const qint64 generation = m_generation;
    // The epoch reveals a write that both began and ended during the listing, which the count
    // alone would miss.
    const qint64 epoch = m_writeEpoch;
    const std::optional<QString> folder = folderPath();
    if (!folder)
        co_return;
    // The store may go while the folder is listed (a view's pass outliving a test's store).
    QPointer<ImageStudioStore> self(this);
    const std::optional<QSet<QString>> listing = co_await listFolder(*folder);
    if (!self || !listing || generation != m_generation)
        co_return;

    // An image written since the listing is missing from it though its files exist: prune only
    // when no write started or ended meanwhile.
    bool pruned = false;
    if (epoch == m_writeEpoch && m_writesInFlight == 0) {
        const qsizetype imagesBefore = m_images.size();
        // Only the full image decides; a missing thumbnail doesn't cost the entry. No tombstone is
        // added, so a restore may fetch the image again.
        m_images.removeIf([&](const GeneratedImage& image) { return !listing->contains(image.imagePath); });
        QSet<QUuid> used;
        for (const GeneratedImage& image : std::as_const(m_images))
            used.insert(image.sessionId);
        // A session without images gets an hour, as createSession makes it empty: one last updated
        // at 10:00 goes in a pass after 11:00.
        const QDateTime idleBefore = QDateTime::currentDateTimeUtc().addSecs(-3600);
        const qsizetype sessionsBefore = m_sessions.size();
        m_sessions.removeIf([&](const ImageSession& session) {
            return !used.contains(session.id) && session.updatedAt < idleBefore;
        });
        pruned = m_images.size() != imagesBefore || m_sessions.size() != sessionsBefore;
    }
    if (pruned) {
        Q_EMIT changed();
        co_await persist();
        if (!self)
            co_return;
    }
    // Checked again because writes may have begun during the waits. Protecting unclaimed files
    // stops the removal below but not the pruning above.
    if (m_writesInFlight != 0 || m_protectUnclaimedFiles || !m_indexReady || generation != m_generation)
        co_return;
    // Claims come from the present list, so an image whose write finished after the listing is
    // covered.
    QSet<QString> claimed;
    for (const GeneratedImage& image : std::as_const(m_images)) {
        claimed.insert(image.imagePath);
        claimed.insert(image.thumbPath);
        if (image.referencePaths) {
            for (const QString& name : *image.referencePaths)
                claimed.insert(name);
        }
    }
    // If the folder holds a.jpg, a_thumb.jpg and b.jpg and the entries name the first two, b.jpg
    // is what remains to be removed.
    QSet<QString> unclaimed = *listing;
    unclaimed.subtract(claimed);
    if (!unclaimed.isEmpty())
        co_await removeFiles(unclaimed, *folder);
}

} // namespace wyvra
