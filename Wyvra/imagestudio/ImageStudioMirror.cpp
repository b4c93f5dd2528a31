// The studio's copy on the backend: uploads of new images, the restore of missing ones, and the
// server side of deletions and renames. The device is the master copy; every server failure is
// silent and the next pass tries again.

#include "Wyvra/imagestudio/ImageStudioStore.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/GeneratedImagesApi.h"
#include "platform/tasks/LongWorkPool.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Carries local changes to the backend and brings missing images back, for a user who has a token.
// A deletion is taken out of the lists, recorded as a tombstone and persisted before the server is
// asked; syncUp resends unsent tombstones and then uploads images that have no uploadedAt. The
// restore goes the other way, skipping what is present or tombstoned. The passes wait often, so
// after waits they check that the store still exists and that m_generation is the one they started
// with, and stop if not.
bool hasToken()
{
    return WyvraDataService::authToken().has_value();
}

qint64 millisecondsOf(const QDateTime& date)
{
    return date.toMSecsSinceEpoch();
}

} // namespace

// False means either no token or a request the server didn't take; callers can't tell the two
// apart. The two deletions below answer the same way.
QCoro::Task<bool> ImageStudioStore::renameSessionOnServer(QUuid sessionId, QString title)
{
    if (!hasToken())
        co_return false;
    co_return co_await BackendClient::renameImageSession(ImageStudioRecords::uuidText(sessionId), title);
}

QCoro::Task<bool> ImageStudioStore::deleteSessionOnServer(QUuid sessionId)
{
    if (!hasToken())
        co_return false;
    co_return co_await BackendClient::deleteImageSession(ImageStudioRecords::uuidText(sessionId));
}

QCoro::Task<bool> ImageStudioStore::deleteImageOnServer(QUuid imageId)
{
    if (!hasToken())
        co_return false;
    co_return co_await BackendClient::deleteGeneratedImage(ImageStudioRecords::uuidText(imageId));
}

// Gathers names in a set, so a file named twice is removed once. The images must already be out of
// m_images, since their files are gone afterwards.
QCoro::Task<void> ImageStudioStore::deleteFiles(QList<GeneratedImage> images)
{
    QSet<QString> names;
    for (const GeneratedImage& image : std::as_const(images)) {
        names.insert(image.imagePath);
        if (image.thumbPath != image.imagePath)
            names.insert(image.thumbPath);
        if (image.referencePaths) {
            for (const QString& name : *image.referencePaths)
                names.insert(name);
        }
    }
    const std::optional<QString> currentFolder = folderPath();
    co_await removeFiles(names, currentFolder);
}

// One server DELETE for a tombstone; marked sent (and persisted) when the server took it.
QCoro::Task<void> ImageStudioStore::sendDelete(QUuid id, StudioTombstone::Kind kind)
{
    QPointer<ImageStudioStore> self(this);
    // If the generation changes during the request, the answer belongs to earlier state and must
    // not mark a tombstone in the present one.
    const qint64 generation = m_generation;
    bool sent = false;
    if (kind == StudioTombstone::Kind::image)
        sent = co_await deleteImageOnServer(id);
    else
        sent = co_await deleteSessionOnServer(id);
    // An unsent tombstone simply stays as it is, and syncUpPass picks it up later.
    if (!self || !sent || generation != m_generation)
        co_return;
    markTombstoneSent(id, kind);
    co_await persist();
}

QCoro::Task<void> ImageStudioStore::deleteSession(QUuid sessionId)
{
    // The store may go meanwhile (a view's delete outliving a test's store).
    QPointer<ImageStudioStore> self(this);
    co_await ensureLoaded();
    if (!self)
        co_return;
    // The images are copied before removal because their file names are still needed once the
    // lists no longer hold them.
    QList<GeneratedImage> removed;
    for (const GeneratedImage& image : std::as_const(m_images)) {
        if (image.sessionId == sessionId)
            removed.append(image);
    }
    m_images.removeIf([&](const GeneratedImage& image) { return image.sessionId == sessionId; });
    m_sessions.removeIf([&](const ImageSession& session) { return session.id == sessionId; });
    // One session tombstone covers its images too: restorePass checks the session's id as well as
    // the image's.
    addTombstone(sessionId, StudioTombstone::Kind::session);
    Q_EMIT changed();
    // The index is persisted before the files go. An interruption in between leaves files that
    // nothing claims, which reconcileFiles can remove, instead of entries without a file.
    co_await persist();
    co_await deleteFiles(removed);
    // Not awaited: the task runs on by itself, and the deletion counts as done without waiting for
    // the server.
    if (self)
        sendDelete(sessionId, StudioTombstone::Kind::session);
}

QCoro::Task<void> ImageStudioStore::deleteImage(QUuid imageId)
{
    QPointer<ImageStudioStore> self(this);
    co_await ensureLoaded();
    if (!self)
        co_return;
    const auto found = std::find_if(m_images.cbegin(), m_images.cend(),
                                    [&](const GeneratedImage& image) { return image.id == imageId; });
    // An unknown id, such as a second delete of the same image, leaves no tombstone and sends
    // nothing.
    if (found == m_images.cend())
        co_return;
    // A copy, because removeIf on the next line invalidates the iterator.
    const GeneratedImage image = *found;
    m_images.removeIf([&](const GeneratedImage& candidate) { return candidate.id == imageId; });
    addTombstone(imageId, StudioTombstone::Kind::image);
    Q_EMIT changed();
    co_await persist();
    QList<GeneratedImage> removed;
    removed.append(image);
    co_await deleteFiles(removed);
    if (self)
        sendDelete(imageId, StudioTombstone::Kind::image);
}

QCoro::Task<void> ImageStudioStore::syncUp()
{
    if (!hasToken())
        co_return;
    // A pass under way has already chosen what it sends: one more runs after it for what came since.
    if (m_isSyncingUp) {
        m_syncUpAgain = true;
        co_return;
    }
    m_isSyncingUp = true;
    QPointer<ImageStudioStore> self(this);
    do {
        // Cleared before the pass, so a request arriving during it sets the flag again. Three
        // calls during one pass lead to one further pass, not three.
        m_syncUpAgain = false;
        QCoro::Task<void> pass = syncUpPass();
        co_await std::move(pass);
        // With the store gone, its flags are gone too, so nothing is reset here.
        if (!self)
            co_return;
    } while (m_syncUpAgain && hasToken());
    m_isSyncingUp = false;
}

QCoro::Task<void> ImageStudioStore::syncUpPass()
{
    // A store that goes away while the pass waits (a test's own store) is never touched again.
    QPointer<ImageStudioStore> self(this);
    const qint64 generation = m_generation;
    co_await ensureLoaded();
    if (!self || generation != m_generation)
        co_return;

    // Deletions the server has not taken yet go again first.
    bool changedTombstones = false;
    // A copy, because the loop below waits on the server and m_tombstones may change in the
    // meantime.
    const QList<StudioTombstone> unsent = [this] {
        QList<StudioTombstone> list;
        for (const StudioTombstone& tombstone : std::as_const(m_tombstones)) {
            if (!tombstone.sent)
                list.append(tombstone);
        }
        return list;
    }();
    for (const StudioTombstone& tombstone : unsent) {
        bool sent = false;
        if (tombstone.kind == StudioTombstone::Kind::image)
            sent = co_await deleteImageOnServer(tombstone.id);
        else
            sent = co_await deleteSessionOnServer(tombstone.id);
        if (!self || generation != m_generation)
            co_return;
        // A refused deletion stays unsent for the next pass and doesn't hold up the others.
        if (sent) {
            markTombstoneSent(tombstone.id, tombstone.kind);
            changedTombstones = true;
        }
    }

    QList<GeneratedImage> pending;
    for (const GeneratedImage& image : std::as_const(m_images)) {
        if (!image.uploadedAt)
            pending.append(image);
    }
    // With nothing to upload, the index is written only if a tombstone was marked; otherwise the
    // persist at the end covers both.
    if (pending.isEmpty()) {
        if (changedTombstones)
            co_await persist();
        co_return;
    }
    for (const GeneratedImage& image : std::as_const(pending)) {
        // pending was copied before the waits, so an image deleted during an earlier upload is
        // dropped here and not sent.
        if (std::none_of(m_images.cbegin(), m_images.cend(), [&](const GeneratedImage& c) { return c.id == image.id; }))
            continue;
        const std::optional<QByteArray> bytes = co_await readImageData(image.imagePath);
        if (!self)
            co_return;
        // An unreadable file is passed over; without uploadedAt the image comes up again in the
        // next pass.
        if (!bytes)
            continue;
        if (!self || generation != m_generation)
            co_return;
        std::optional<QString> sessionTitle;
        // The title is looked up just before the upload, so a rename made during the pass is the
        // one sent. An empty title goes as no value.
        if (const std::optional<ImageSession> session = sessionWithId(image.sessionId); session && !session->title.isEmpty())
            sessionTitle = session->title;
        const QString clientUuid = ImageStudioRecords::uuidText(image.id);
        const QString sessionText = ImageStudioRecords::uuidText(image.sessionId);
        const std::optional<QString> prompt = image.prompt.isEmpty() ? std::nullopt : std::optional<QString>(image.prompt);
        const QString source = image.source == GeneratedImage::Source::onDevice ? u"on_device"_s : u"cloud"_s;
        // The type is read back from the suffix that the write functions chose.
        const QString mimeType = image.imagePath.endsWith(u".png"_s) ? u"image/png"_s : u"image/jpeg"_s;
        QCoro::Task<bool> upload = BackendClient::uploadGeneratedImage(
            clientUuid, sessionText, sessionTitle, prompt, image.enhancedPrompt, std::nullopt, source, mimeType,
            int(image.width), int(image.height), millisecondsOf(image.createdAt), *bytes);
        const bool accepted = co_await std::move(upload);
        if (!self || generation != m_generation)
            co_return;
        if (!accepted)
            continue;
        // The entry is found again by id, since image is a copy and the list may have changed; if
        // it was deleted meanwhile, nothing matches.
        for (GeneratedImage& current : m_images) {
            if (current.id == image.id)
                current.uploadedAt = QDateTime::currentDateTimeUtc();
        }
        Q_EMIT changed();
    }
    if (generation == m_generation)
        co_await persist();
}

QCoro::Task<void> ImageStudioStore::restore(bool force)
{
    // A call during a running restore is dropped, not queued as in syncUp.
    if (!hasToken() || m_isRestoring)
        co_return;
    // Unless forced, a restore within 60 seconds of the last one is skipped: 59 seconds after it
    // returns here, 60 goes ahead.
    if (!force && m_lastRestoredAt && m_lastRestoredAt->secsTo(QDateTime::currentDateTimeUtc()) < 60)
        co_return;
    m_isRestoring = true;
    QPointer<ImageStudioStore> self(this);
    QCoro::Task<void> pass = restorePass();
    co_await std::move(pass);
    if (self)
        m_isRestoring = false;
}

QCoro::Task<void> ImageStudioStore::restorePass()
{
    QPointer<ImageStudioStore> self(this);
    const qint64 generation = m_generation;
    co_await ensureLoaded();
    if (!self || generation != m_generation || !m_indexReady || m_persistBlocked)
        co_return;
    const std::optional<QList<BackendClient::GeneratedImageDTO>> records = co_await BackendClient::listGeneratedImages();
    if (!self || !records || generation != m_generation)
        co_return;
    // Set once the list has arrived, so a failed listing doesn't hold off the next attempt, while
    // failed downloads do wait out the interval.
    m_lastRestoredAt = QDateTime::currentDateTimeUtc();

    bool added = false;
    for (const BackendClient::GeneratedImageDTO& record : *records) {
        const std::optional<QUuid> id = ImageStudioRecords::uuidFromText(record.clientUuid);
        const std::optional<QUuid> sessionId = ImageStudioRecords::uuidFromText(record.sessionId);
        if (!id || !sessionId)
            continue;
        // A lambda because the question is asked twice, before the download and again after the
        // file is written.
        auto present = [&] {
            return std::any_of(m_images.cbegin(), m_images.cend(), [&](const GeneratedImage& image) { return image.id == *id; });
        };
        // What the user deleted here stays deleted, whatever the server still holds.
        if (present() || isTombstoned(*id, StudioTombstone::Kind::image)
            || isTombstoned(*sessionId, StudioTombstone::Kind::session))
            continue;
        const std::optional<QByteArray> bytes = co_await BackendClient::downloadGeneratedImage(record.id);
        if (!self)
            co_return;
        if (!bytes)
            continue;
        if (!self || generation != m_generation)
            co_return;
        // Announced before the file appears, so that reconcileFiles doesn't take it for unclaimed.
        // While the store lives, each way out from here must call endWrite, or reconcileFiles
        // would keep returning early.
        beginWrite();
        const QByteArray body = *bytes;
        const QString mime = record.mimeType;
        auto writeJob = [body, mime] { return writeDownloadedImage(body, mime); };
        QFuture<std::optional<WrittenImage>> writing = QtConcurrent::run(&platform::longWorkPool(), std::move(writeJob));
        const std::optional<WrittenImage> written = co_await writing;
        if (!self)
            co_return;
        if (!written) {
            endWrite();
            continue;
        }
        if (generation != m_generation) {
            endWrite();
            co_return;
        }
        // The image may have been deleted or added during the waits. The files just written then
        // belong to no entry and are left for reconcileFiles.
        if (present() || isTombstoned(*id, StudioTombstone::Kind::image)
            || isTombstoned(*sessionId, StudioTombstone::Kind::session)) {
            endWrite();
            continue;
        }
        const QDateTime createdAt = record.clientCreatedAt
                                        ? QDateTime::fromMSecsSinceEpoch(*record.clientCreatedAt, Qt::UTC)
                                        : QDateTime::currentDateTimeUtc();
        // The first image of an unknown session creates it, and later ones find it. Without a
        // title from the server, the cleaned prompt serves.
        if (!sessionWithId(*sessionId)) {
            const QString title = record.sessionTitle ? *record.sessionTitle : cleanTitle(record.prompt.value_or(QString()));
            ImageSession made;
            made.id = *sessionId;
            made.title = title;
            made.createdAt = createdAt;
            made.updatedAt = createdAt;
            m_sessions.append(made);
        }
        GeneratedImage image;
        image.id = *id;
        image.sessionId = *sessionId;
        image.prompt = record.prompt.value_or(QString());
        image.enhancedPrompt = record.enhancedPrompt;
        image.imagePath = written->imageName;
        image.thumbPath = written->thumbName;
        image.source = record.source == u"on_device"_s ? GeneratedImage::Source::onDevice : GeneratedImage::Source::cloud;
        // The server's size wins; the measured one fills in and is 0 when the body couldn't be
        // decoded.
        image.width = record.width ? qint64(*record.width) : written->width;
        image.height = record.height ? qint64(*record.height) : written->height;
        image.createdAt = createdAt;
        // Marks the image as already on the server, otherwise syncUp would send it straight back.
        image.uploadedAt = QDateTime::currentDateTimeUtc();
        m_images.append(image);
        added = true;
        Q_EMIT changed();
        // Ends the write only after the image is in m_images, where its files count as claimed.
        endWrite();
    }
    if (added && generation == m_generation) {
        // Images were appended in the server's order as they arrived, so both lists are sorted
        // once at the end.
        ImageStudioRecords::sortSessions(m_sessions);
        ImageStudioRecords::sortImages(m_images);
        Q_EMIT changed();
        co_await persist();
    }
}

} // namespace wyvra
