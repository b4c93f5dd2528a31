/*
 * Keeps the studio's sessions, images and tombstones in memory and mirrors them in one index file
 * per user scope. ensureLoaded() reads the file on a worker thread, and load() merges it with its
 * journal and with whatever memory gathered in the meantime. persist() hands a snapshot to a
 * serial writer, which replaces the index or, while the index is not loaded or must not be
 * overwritten, adds to the ".pending" journal. A later load takes the journal in and removes it
 * once the index holds its entries. reset() raises a generation number so that a read still
 * running is discarded.
 */
#include "Wyvra/imagestudio/ImageStudioStore.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/text/Characters.h"
#include "platform/time/SerialQueue.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// A reference to the one static pointer, so that install() can exchange it and shared() sees the
// change.
ImageStudioStore*& installedStore()
{
    static ImageStudioStore* store = nullptr;
    return store;
}

ImageStudioStore& realStore()
{
    static ImageStudioStore* store = new ImageStudioStore; // lives until exit
    return *store;
}

// Index writes reach the disk one after the other, in the order persist() was called.
platform::SerialQueue& indexWriter()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.imagestudio.index"_s);
    return queue;
}

// QSaveFile writes to a temporary file and puts it in place in commit(), so after a failed or
// short write the old file at path is still whole.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!ContainerFile::openOwnerOnly(file))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Gives the whole file, or nothing on a read error. For 1000 bytes it reserves 1064, and the 64
// left over are the room decode() needs to skip its copy.
std::optional<QByteArray> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Room after the bytes lets the JSON parser read them in place instead of copying them.
    const qint64 size = file.size();
    QByteArray bytes;
    bytes.reserve(qsizetype(size) + ImageStudioRecords::parsingPadding);
    bytes.resize(qsizetype(size));
    const qint64 read = file.read(bytes.data(), size);
    if (read < 0)
        return std::nullopt;
    // The file may have shrunk since its size was taken; this drops the bytes that were not read.
    bytes.resize(qsizetype(read));
    bytes.append(file.readAll()); // what the file gained since it was opened
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Keeps a missing journal apart from one that exists but cannot be read or decoded, because load()
// raises m_protectUnclaimedFiles for the latter.
ImageStudioStore::PendingRead readJournal(const QString& journal)
{
    if (!QFileInfo::exists(journal))
        return {ImageStudioStore::PendingRead::Kind::none, {}};
    const std::optional<QByteArray> bytes = readWhole(journal);
    if (!bytes)
        return {ImageStudioStore::PendingRead::Kind::unusable, {}};
    std::optional<ImageStudioIndex> index = ImageStudioRecords::decode(*bytes);
    if (!index)
        return {ImageStudioStore::PendingRead::Kind::unusable, {}};
    return {ImageStudioStore::PendingRead::Kind::entries, std::move(*index)};
}

// Joins by id and kind together, keeping the order of first. A tombstone sent in either list stays
// sent: an unsent one in first and a sent one in second give one sent entry.
QList<StudioTombstone> unitedTombstones(QList<StudioTombstone> first, const QList<StudioTombstone>& second)
{
    for (const StudioTombstone& tombstone : second) {
        const auto found = std::find_if(first.begin(), first.end(), [&](const StudioTombstone& kept) {
            return kept.id == tombstone.id && kept.kind == tombstone.kind;
        });
        if (found == first.end())
            first.append(tombstone);
        else
            found->sent = found->sent || tombstone.sent;
    }
    return first;
}

// Drops what the tombstones name: images by id or by their session, sessions by id.
void applyTombstones(ImageStudioIndex& index)
{
    if (index.tombstones.isEmpty())
        return;
    // Two sets, because an image goes when its own id is named or when its session's is. The
    // tombstones themselves stay in the index.
    QSet<QUuid> images, sessions;
    for (const StudioTombstone& tombstone : std::as_const(index.tombstones))
        (tombstone.kind == StudioTombstone::Kind::image ? images : sessions).insert(tombstone.id);
    index.images.removeIf([&](const GeneratedImage& image) {
        return images.contains(image.id) || sessions.contains(image.sessionId);
    });
    index.sessions.removeIf([&](const ImageSession& session) { return sessions.contains(session.id); });
}

// The index may not be written: the snapshot joins what the journal already holds.
void writeJournal(ImageStudioIndex snapshot, const QString& journal)
{
    // An empty snapshot has nothing to add to a journal and does not create one.
    if (snapshot.sessions.isEmpty() && snapshot.images.isEmpty() && snapshot.tombstones.isEmpty())
        return;
    if (QFileInfo::exists(journal)) {
        const std::optional<QByteArray> bytes = readWhole(journal);
        const std::optional<ImageStudioIndex> existing = bytes ? ImageStudioRecords::decode(*bytes) : std::nullopt;
        if (!existing)
            return; // a journal we cannot read is never overwritten
        // Where both hold the same id, the snapshot's record is kept, and the journal only
        // supplies what the snapshot lacks.
        QSet<QUuid> sessionIds, imageIds;
        for (const ImageSession& session : std::as_const(snapshot.sessions))
            sessionIds.insert(session.id);
        for (const GeneratedImage& image : std::as_const(snapshot.images))
            imageIds.insert(image.id);
        for (const ImageSession& session : existing->sessions) {
            if (!sessionIds.contains(session.id))
                snapshot.sessions.append(session);
        }
        for (const GeneratedImage& image : existing->images) {
            if (!imageIds.contains(image.id))
                snapshot.images.append(image);
        }
        // Tombstones are united before they are applied, so that a record deleted since the
        // journal was written does not come back from it.
        snapshot.tombstones = unitedTombstones(snapshot.tombstones, existing->tombstones);
        applyTombstones(snapshot);
    }
    writeWhole(journal, ImageStudioRecords::encode(snapshot));
}

void writeIndex(bool mayWriteIndex, const ImageStudioIndex& snapshot, const QString& index, const QString& journal,
                bool clearPending)
{
    if (!mayWriteIndex) {
        writeJournal(snapshot, journal);
        return;
    }
    if (!writeWhole(index, ImageStudioRecords::encode(snapshot)))
        return;
    // The journal goes only after the index has been committed. If the program stops between the
    // two steps, the next load merges the same entries again by id.
    if (clearPending)
        QFile::remove(journal);
}

} // namespace

ImageStudioStore& ImageStudioStore::shared()
{
    if (ImageStudioStore* installed = installedStore())
        return *installed;
    return realStore();
}

// Returns the store installed before, so that a caller can put it back; null makes shared() use
// the real store again. Ownership stays with the caller.
ImageStudioStore* ImageStudioStore::install(ImageStudioStore* store)
{
    return std::exchange(installedStore(), store);
}

ImageStudioStore::ImageStudioStore(QObject* parent)
    : QObject(parent)
{
}

ImageStudioStore::~ImageStudioStore() = default;

// The limit counts characters as the platform helper does, not UTF-16 units. 80 characters stay as
// they are; 81 become the first 80 and an ellipsis.
QString ImageStudioStore::cleanTitle(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (platform::characterCount(trimmed) <= 80)
        return trimmed;
    return platform::leadingCharacters(trimmed, 80) + u"…"_s;
}

// Clears memory and leaves the files alone. Dropping m_loading lets the next ensureLoaded() start
// a read of its own, and the raised generation makes load() throw away the result of one still
// running.
void ImageStudioStore::reset()
{
    m_sessions.clear();
    m_images.clear();
    m_tombstones.clear();
    m_loading.reset();
    m_indexReady = false;
    m_protectUnclaimedFiles = false;
    m_persistBlocked = false;
    m_lastRestoredAt.reset();
    ++m_generation;
    Q_EMIT changed();
}

// --- Locations

std::optional<QString> ImageStudioStore::indexPath()
{
    const std::optional<QString> container = WyvraDataService::containerPath();
    if (!container)
        return std::nullopt;
    // The scope is looked up on each call, so the path follows the current user.
    return QDir(*container).filePath(u"wyvra_image_sessions_%1.json"_s.arg(WyvraDataService::userScope()));
}

QString ImageStudioStore::journalPath(const QString& indexPath)
{
    return indexPath + u".pending"_s;
}

QStringList ImageStudioStore::corruptCopies(const QString& indexPath)
{
    // Matches the names readIndex() makes, such as the index's name followed by
    // ".corrupt-1700000000" or ".corrupt-1700000000-1".
    const QFileInfo info(indexPath);
    const QString prefix = info.fileName() + u".corrupt-"_s;
    QDir folder = info.dir();
    QStringList copies;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.startsWith(prefix))
            copies.append(folder.filePath(name));
    }
    return copies;
}

// --- Reading

ImageStudioStore::IndexRead ImageStudioStore::readIndex()
{
    // Runs on a worker thread and touches no member of a store; load() applies the result.
    IndexRead read;
    const std::optional<QString> index = indexPath();
    if (!index)
        return read;
    // Looked up before this call sets anything aside, so it tells of earlier copies only. The
    // journal is read before the index is looked for, so its entries arrive even when there is no
    // index.
    read.setAsideBefore = !corruptCopies(*index).isEmpty();
    read.pending = readJournal(journalPath(*index));
    if (!QFileInfo::exists(*index))
        return read;
    const std::optional<QByteArray> bytes = readWhole(*index);
    if (!bytes) {
        read.kind = IndexRead::Kind::unreadable;
        return read;
    }
    if (std::optional<ImageStudioIndex> decoded = ImageStudioRecords::decode(*bytes)) {
        read.index = std::move(*decoded);
        return read;
    }
    // Set the bad bytes aside under a name no earlier copy has (one-second names may clash).
    read.kind = IndexRead::Kind::corrupt;
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    QString aside = *index + u".corrupt-"_s + stamp;
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = *index + u".corrupt-"_s + stamp + u"-"_s + QString::number(n);
    // A copy will do when the rename fails. With neither, keptAside stays unset and load() blocks
    // index writes, so the bad bytes are not overwritten.
    if (QFile::rename(*index, aside))
        read.keptAside = true;
    else
        read.keptAside = writeWhole(aside, *bytes);
    return read;
}

// --- Loading

QCoro::Task<void> ImageStudioStore::ensureLoaded()
{
    // Callers share one read: the first starts it, later ones wait for its signal. Returning does
    // not promise a loaded index, since an unreadable file leaves m_indexReady false and the next
    // call tries again.
    if (m_indexReady)
        co_return;
    if (std::shared_ptr<StudioLoad> running = m_loading) {
        // The signal is emitted once; waiting for it after that would not end. The local pointer
        // keeps the object alive during the wait.
        if (!running->done)
            co_await qCoro(running.get(), &StudioLoad::finished);
        co_return;
    }
    auto load = std::make_shared<StudioLoad>();
    // Set before the first suspension, so that a second caller finds this load and does not start
    // another.
    m_loading = load;
    // A store may go while its index is read (a view's own, a test's): nothing of it is touched then.
    QPointer<ImageStudioStore> self(this);
    co_await this->load();
    // Set before the signal, so that whoever looks from now on returns at once.
    load->done = true;
    Q_EMIT load->finished();
    // After a reset() m_loading may already belong to a newer load, which has to stay.
    if (self && m_loading == load)
        m_loading.reset();
}

QCoro::Task<void> ImageStudioStore::load()
{
    const qint64 generation = m_generation;
    QPointer<ImageStudioStore> self(this);
    QFuture<IndexRead> reading = QtConcurrent::run(&platform::longWorkPool(), &ImageStudioStore::readIndex);
    IndexRead read = co_await reading;
    // The store is gone or was reset during the read, so the result belongs to a state that no
    // longer exists.
    if (!self || generation != m_generation)
        co_return;

    const PendingRead& pending = read.pending;
    // The index exists but could not be read. The journal's entries are shown from memory, while
    // m_indexReady stays false, so writes keep going to the journal and a later load can merge
    // everything.
    if (read.kind == IndexRead::Kind::unreadable) {
        if (pending.kind == PendingRead::Kind::entries) {
            ImageStudioIndex shown = pending.index;
            m_tombstones = unitedTombstones(m_tombstones, shown.tombstones);
            shown.tombstones = m_tombstones;
            applyTombstones(shown);
            QSet<QUuid> sessionIds;
            for (const ImageSession& session : std::as_const(m_sessions))
                sessionIds.insert(session.id);
            for (const ImageSession& session : std::as_const(shown.sessions)) {
                if (!sessionIds.contains(session.id))
                    m_sessions.append(session);
            }
            // What memory holds goes first, so deduplicated() prefers it to the journal's copy.
            QList<GeneratedImage> images = m_images;
            images.append(shown.images);
            m_images = ImageStudioRecords::deduplicated(images);
            Q_EMIT changed();
        }
        co_return;
    }

    ImageStudioIndex base;
    if (read.kind == IndexRead::Kind::loaded) {
        m_protectUnclaimedFiles = read.setAsideBefore;
        m_persistBlocked = false;
        base = std::move(read.index);
    } else {
        // Records may now exist only in the bytes set aside. Writing a new index is allowed when
        // those bytes were kept, and blocked otherwise.
        m_protectUnclaimedFiles = true;
        m_persistBlocked = !read.keptAside;
    }
    if (pending.kind == PendingRead::Kind::unusable)
        m_protectUnclaimedFiles = true;

    const bool journal = pending.kind == PendingRead::Kind::entries;
    // Ids of the base are needed only when something else may join it.
    QSet<QUuid> baseSessions, baseImages;
    // With nothing to join, the sets stay empty and the loops that would ask them have nothing to
    // go through.
    if (journal || !m_sessions.isEmpty() || !m_images.isEmpty()) {
        baseSessions.reserve(base.sessions.size());
        baseImages.reserve(base.images.size());
        for (const ImageSession& session : std::as_const(base.sessions))
            baseSessions.insert(session.id);
        for (const GeneratedImage& image : std::as_const(base.images))
            baseImages.insert(image.id);
    }

    QList<ImageSession> extraSessions;
    QSet<QUuid> keptSessions;
    // Precedence for equal ids is index, then memory, then journal. Sessions are filtered here one
    // at a time; an image in both memory and journal is left for deduplicated() below.
    auto considerSession = [&](const ImageSession& session) {
        if (!baseSessions.contains(session.id) && !keptSessions.contains(session.id)) {
            keptSessions.insert(session.id);
            extraSessions.append(session);
        }
    };
    for (const ImageSession& session : std::as_const(m_sessions))
        considerSession(session);
    if (journal) {
        for (const ImageSession& session : pending.index.sessions)
            considerSession(session);
    }
    QList<GeneratedImage> extraImages;
    for (const GeneratedImage& image : std::as_const(m_images)) {
        if (!baseImages.contains(image.id))
            extraImages.append(image);
    }
    if (journal) {
        for (const GeneratedImage& image : pending.index.images) {
            if (!baseImages.contains(image.id))
                extraImages.append(image);
        }
    }

    ImageStudioIndex merged;
    merged.tombstones = unitedTombstones(unitedTombstones(base.tombstones, m_tombstones),
                                         journal ? pending.index.tombstones : QList<StudioTombstone>());
    merged.sessions = base.sessions + extraSessions;
    ImageStudioRecords::sortSessions(merged.sessions);
    // Extras go behind the index's own images, so the index's copy of an id is the one kept.
    base.images.append(extraImages);
    merged.images = ImageStudioRecords::deduplicated(base.images);
    // Counted after duplicates are gone, so that a difference means a tombstone removed something.
    const qsizetype before = merged.sessions.size() + merged.images.size();
    applyTombstones(merged);
    const bool droppedByTombstones = merged.sessions.size() + merged.images.size() != before;

    m_sessions = std::move(merged.sessions);
    m_images = std::move(merged.images);
    // The union starts from the index's list and can only grow, so a different size means an
    // addition. It has to be compared before the list is moved away.
    const bool newTombstones = merged.tombstones.size() != base.tombstones.size();
    m_tombstones = std::move(merged.tombstones);
    // Must come before persist(), which would otherwise send the merged state to the journal.
    m_indexReady = true;
    Q_EMIT changed();

    // Writes back only if the merge differs from the file or a journal was taken in; passing
    // journal on lets the writer delete it afterwards.
    if (!extraSessions.isEmpty() || !extraImages.isEmpty() || journal || droppedByTombstones || newTombstones)
        co_await persist(journal);
}

// --- Writing

QCoro::Task<void> ImageStudioStore::persist(bool clearPending)
{
    const std::optional<QString> index = indexPath();
    if (!index)
        co_return;
    // Decided at the time of the call, together with the snapshot and the path, so a reset or a
    // change of user does not alter a write already queued.
    const bool mayWriteIndex = m_indexReady && !m_persistBlocked;
    ImageStudioIndex snapshot;
    snapshot.sessions = m_sessions;
    snapshot.images = m_images;
    snapshot.tombstones = m_tombstones;
    const QString indexFile = *index;
    const QString journal = journalPath(indexFile);
    // The job captures values and not the store, so it can finish after the store is gone.
    std::function<void()> job = [mayWriteIndex, snapshot, indexFile, journal, clearPending] {
        writeIndex(mayWriteIndex, snapshot, indexFile, journal, clearPending);
    };
    QCoro::Task<void> writing = indexWriter().run(std::move(job));
    co_await std::move(writing);
}

// --- Lookups

QList<GeneratedImage> ImageStudioStore::imagesInSession(const QUuid& sessionId) const
{
    QList<GeneratedImage> found;
    for (const GeneratedImage& image : m_images) {
        if (image.sessionId == sessionId)
            found.append(image);
    }
    ImageStudioRecords::sortImages(found);
    return found;
}

qsizetype ImageStudioStore::imageCountInSession(const QUuid& sessionId) const
{
    return std::count_if(m_images.cbegin(), m_images.cend(),
                         [&](const GeneratedImage& image) { return image.sessionId == sessionId; });
}

std::optional<GeneratedImage> ImageStudioStore::coverImage(const QUuid& sessionId) const
{
    const QList<GeneratedImage> found = imagesInSession(sessionId);
    if (found.isEmpty())
        return std::nullopt;
    // imagesInSession() sorts oldest first, so the cover is the newest image.
    return found.last();
}

std::optional<ImageSession> ImageStudioStore::sessionWithId(const QUuid& sessionId) const
{
    for (const ImageSession& session : m_sessions) {
        if (session.id == sessionId)
            return session;
    }
    return std::nullopt;
}

// --- Tombstones and write epochs

bool ImageStudioStore::isTombstoned(const QUuid& id, StudioTombstone::Kind kind) const
{
    return std::any_of(m_tombstones.cbegin(), m_tombstones.cend(),
                       [&](const StudioTombstone& tombstone) { return tombstone.id == id && tombstone.kind == kind; });
}

void ImageStudioStore::addTombstone(const QUuid& id, StudioTombstone::Kind kind)
{
    // One entry per id and kind; an existing one keeps its sent flag. This changes memory only and
    // reaches the disk with the next persist().
    if (!isTombstoned(id, kind))
        m_tombstones.append(StudioTombstone{id, kind, false});
}

void ImageStudioStore::markTombstoneSent(const QUuid& id, StudioTombstone::Kind kind)
{
    for (StudioTombstone& tombstone : m_tombstones) {
        if (tombstone.id == id && tombstone.kind == kind)
            tombstone.sent = true;
    }
}

void ImageStudioStore::beginWrite()
{
    // The epoch moves at both ends of a write, from 4 to 5 here and to 6 in endWrite(), so
    // comparing two readings shows whether a write began or ended in between. The count shows
    // writes still under way, and needs one endWrite() for each beginWrite().
    ++m_writesInFlight;
    ++m_writeEpoch;
}

void ImageStudioStore::endWrite()
{
    --m_writesInFlight;
    ++m_writeEpoch;
}

} // namespace wyvra
