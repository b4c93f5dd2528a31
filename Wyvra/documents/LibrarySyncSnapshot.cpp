/*
 * Moves the local reads of a sync pass onto a worker: start() notes the write mark, turns on the
 * write log and has the worker fill a snapshot over its own connection. Before using the results,
 * the pass asks whether they still hold; the write log is consulted only once the mark has moved.
 * changedDrawings() gets its rows through a visitor, so the same test works on any source of rows.
 */
#include "Wyvra/documents/LibrarySyncSnapshot.h"

#include "Wyvra/documents/LibrarySyncService.h"
#include "platform/tasks/LongWorkPool.h"

#include <QtConcurrent/QtConcurrentRun>

namespace wyvra {

QList<std::pair<QUuid, QString>> LibrarySyncSnapshot::changedDrawings(const QHash<QUuid, InkSyncState>& states,
                                                                      const std::function<void(const DrawingVisit&)>& visitEach)
{
    QList<std::pair<QUuid, QString>> changed;
    visitEach([&](const QUuid& id, const QString& type, const std::optional<QByteArray>& data) {
        const bool notebook = type == QLatin1String("notebook");
        if (!notebook && type != QLatin1String("sketch"))
            return;
        const auto state = states.constFind(id);
        // A drawing with no state, or whose state has no clean hash, has nothing to compare with
        // and counts as changed. The stored data is hashed only when a clean hash exists.
        if (state != states.constEnd()) {
            if (state->newerVersion > 0)
                return;
            if (state->cleanRawHash && *state->cleanRawHash == LibrarySyncService::rawInkHashOfStored(data, notebook))
                return;
        }
        changed.append({id, type});
    });
    return changed;
}

namespace {

bool isDrawingType(const QString& type)
{
    return type == QLatin1String("notebook") || type == QLatin1String("sketch");
}

std::optional<DocumentDatabase::Written> writtenSinceRead(const LibrarySyncSnapshot& snapshot, DocumentDatabase& database)
{
    // An unmoved mark yields an empty Written, meaning nothing changed; no value from
    // writtenSince() makes both callers answer false.
    if (snapshot.current(database))
        return DocumentDatabase::Written{};
    return database.writtenSince(snapshot.mark);
}

} // namespace

bool LibrarySyncSnapshot::inkStatesStand(DocumentDatabase& database) const
{
    const std::optional<DocumentDatabase::Written> written = writtenSinceRead(*this, database);
    return written && written->inkStates.isEmpty();
}

bool LibrarySyncSnapshot::changedInkStands(DocumentDatabase& database) const
{
    const std::optional<DocumentDatabase::Written> written = writtenSinceRead(*this, database);
    if (!written || !written->inkStates.isEmpty())
        return false;
    // A row that was no drawing then and is none now is in neither read of the drawings.
    for (const QUuid& id : written->documents) {
        // Catches a drawing that was rewritten, deleted or given another type since the read.
        if (drawings.contains(id))
            return false;
        // Catches a row that became a drawing after the read. A deleted text has no type and is
        // not in the set, so it leaves the list standing.
        if (const std::optional<QString> type = database.typeOf(id); type && isDrawingType(*type))
            return false;
    }
    return true;
}

QFuture<std::shared_ptr<const LibrarySyncSnapshot>> LibrarySyncSnapshot::start(DocumentDatabase& database)
{
    const std::optional<DocumentDatabase::WriteMark> mark = database.writeMark();
    const std::optional<QString> path = database.openPath();
    if (!mark || !path)
        return {};
    // Logging begins before the worker does, so writes made while it reads can be named later.
    database.recordWrites(true);
    return QtConcurrent::run(&platform::longWorkPool(), [mark = *mark, path = *path]() -> std::shared_ptr<const LibrarySyncSnapshot> {
        std::optional<platform::sqlite::Database> db = DocumentDatabase::openReader(path);
        // One read transaction: the reads see the same library.
        if (!db || !db->exec("BEGIN;").ok())
            return nullptr;
        auto snapshot = std::make_shared<LibrarySyncSnapshot>();
        snapshot->mark = mark;
        QList<DocumentEntry> stamps;
        bool whole = DocumentDatabase::readStamps(*db, stamps) && DocumentDatabase::readInkStates(*db, snapshot->inkStates)
                     && DocumentDatabase::readServerBaseDates(*db, snapshot->baseDates);
        snapshot->stamps.reserve(stamps.size());
        for (DocumentEntry& entry : stamps)
            snapshot->stamps.insert(entry.id, std::move(entry));
        snapshot->changedInk = changedDrawings(snapshot->inkStates, [&](const DrawingVisit& visit) {
            // One walk over the drawings fills both the id set and the changed list; it is skipped
            // if an earlier read failed.
            whole = whole && DocumentDatabase::readDrawingInk(*db, [&](const QUuid& id, const QString& type,
                                                                      const std::optional<QByteArray>& data) {
                snapshot->drawings.insert(id);
                visit(id, type, data);
            });
        });
        db->exec("COMMIT;");
        // A partial snapshot is dropped, since its missing rows would pass for rows the library
        // lacks.
        return whole ? snapshot : nullptr;
    });
}

} // namespace wyvra
