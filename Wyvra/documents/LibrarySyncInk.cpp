// The drawings' side of the sync: the catch-up after a pull (server ink imported, local ink
// pushed), one server drawing imported and applied, drawings parked for an open editor, and ink
// conflicts.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncSnapshot.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"

#include "platform/defaults/Defaults.h"
#include "platform/tasks/LongWorkPool.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>

namespace wyvra {

namespace {

// Three answers, not two: true for a notebook, false for a sketch, empty for other types. Callers
// test the optional itself first, so `!notebook` there means "no drawing at all", and `*notebook`
// tells the two kinds apart.
std::optional<bool> drawingKindOf(const QString& type)
{
    if (type == QLatin1String("notebook"))
        return true;
    if (type == QLatin1String("sketch"))
        return false;
    return std::nullopt;
}

// The latest of the entry's date and the server's document and ink dates (unreadable ones left
// out).
QDateTime latestDate(const QDateTime& local, const std::optional<LibrarySync::RemoteDocument>& remote)
{
    // An import never moves a document's date back: a local date later than both server dates
    // stays. A local date that is not valid gives way to the first readable server date.
    QDateTime out = local;
    if (!remote)
        return out;
    for (const std::optional<QDateTime>& date : {LibrarySync::syncDate(remote->updatedAt), LibrarySync::syncDate(remote->inkUpdatedAt)}) {
        if (date && (!out.isValid() || *date > out))
            out = *date;
    }
    return out;
}

// Canvas units per unit of the server's ink width. A canvas 800 wide and ink 400 wide give 2; ink
// 10 wide would give 80 and is held to 50.
double importScale(double canvasWidth, double inkWidth)
{
    // Also keeps a zero width out of the division below.
    if (inkWidth <= 0)
        return 50;
    return std::clamp(canvasWidth / inkWidth, 0.05, 50.0);
}

} // namespace

// The catch-up after a pull.

QCoro::Task<void> LibrarySyncService::catchUpInk(QList<LibrarySync::RemoteDocument> records, QString scope)
{
    // Import goes first, so a drawing changed on both sides meets the server's revision before the
    // push looks at it. The user can change while the import awaits; the push would then work on
    // another user's library, hence the check against the caller's scope.
    co_await importPulledInk(std::move(records));
    if (WyvraDataService::userScope() != scope)
        co_return;
    co_await pushChangedInk();
}

QCoro::Task<void> LibrarySyncService::importPulledInk(QList<LibrarySync::RemoteDocument> records)
{
    const QString scope = WyvraDataService::userScope();
    DocumentDatabase& database = DocumentDatabase::shared();
    // Read once: a drawing in step with the server is passed over without a read of its own.
    const std::shared_ptr<const LibrarySyncSnapshot> snapshot = m_passSnapshot;
    // The snapshot's states serve only while it still stands for the database. They merely decide
    // which records to pass over: importServerInk reads a drawing's state again before acting on
    // it.
    const QHash<QUuid, InkSyncState> states =
        snapshot && snapshot->inkStatesStand(database) ? snapshot->inkStates : database.inkSyncStates();
    for (const LibrarySync::RemoteDocument& record : std::as_const(records)) {
        if (!record.inkRev)
            continue; // most of a list: no drawing
        // A record without a readable id, or whose type is not a drawing's, has nothing here to be
        // matched with.
        const std::optional<QUuid> id = record.clientUuid ? LibrarySync::uuidFromText(*record.clientUuid) : std::nullopt;
        const std::optional<bool> notebook = record.type ? drawingKindOf(*record.type) : std::nullopt;
        // A closed notebook goes on even at the same revision, because the listed record can carry
        // other words than its ink does. With syncedRev 5 and inkRev 5, a sketch is passed over
        // here, while a closed notebook is looked at for its text.
        if (!id || !notebook)
            continue;
        // As importServerInk decides it first, from the states as read above.
        if (*record.inkRev == states.value(*id).syncedRev && (!*notebook || openEditors.contains(*id)))
            continue;
        co_await importServerInk(*id, *notebook, *record.inkRev, record);
        // The remaining records were listed for the earlier user, so the loop ends as soon as the
        // scope differs.
        if (WyvraDataService::userScope() != scope)
            co_return;
    }
}

QCoro::Task<void> LibrarySyncService::pushChangedInk()
{
    const QString scope = WyvraDataService::userScope();
    DocumentDatabase& database = DocumentDatabase::shared();
    // The drawings' stored data hashed as stored and their states read once (by the pull's worker
    // when nothing written since can change them): only the rows of drawings changed since they were in step
    // are read whole (and checked again as they are now).
    const std::shared_ptr<const LibrarySyncSnapshot> snapshot = m_passSnapshot;
    // This is a list of candidates, not a verdict: each push awaits, and later rows can change
    // meanwhile. That is why the loop asks for the open editor, the state, the row and its hash
    // again for each drawing.
    const QList<std::pair<QUuid, QString>> changed =
        snapshot && snapshot->changedInkStands(database)
            ? snapshot->changedInk
            : LibrarySyncSnapshot::changedDrawings(database.inkSyncStates(), [&](const LibrarySyncSnapshot::DrawingVisit& visit) {
                  database.forEachDrawingInk(visit);
              });
    for (const auto& [id, type] : changed) {
        const std::optional<bool> notebook = drawingKindOf(type);
        // An open drawing is left to its editor, whose saves start uploads themselves.
        if (openEditors.contains(id))
            continue;
        const InkSyncState state = database.inkSyncState(id);
        // The server holds ink of a newer version than could be decoded here; pushing this
        // device's drawing would go over it.
        if (state.newerVersion > 0)
            continue;
        std::optional<DocumentEntry> current = database.document(id);
        // The row may be gone or have turned into another type since the list was made, and the
        // hash below depends on the kind.
        if (!current || current->type != type)
            continue;
        // A missing cleanRawHash counts as changed. The import paths clear it on purpose to have a
        // drawing sent up here.
        if (state.cleanRawHash && *state.cleanRawHash == rawInkHash(*current, *notebook))
            continue;
        co_await pushInk(std::move(*current), true);
        // An upload already under way (one started as the server turned out to keep ink, say)
        // takes the drawing as stored after it: the pass is not over before that is sent.
        co_await inkPushSettled(id);
        if (WyvraDataService::userScope() != scope)
            co_return;
    }
}

// One server drawing.

QCoro::Task<void> LibrarySyncService::importServerInk(QUuid id, bool notebook, qint64 serverRev, LibrarySync::RemoteDocument listed)
{
    const QString scope = WyvraDataService::userScope();
    auto sameUser = [&scope] { return WyvraDataService::userScope() == scope; };
    DocumentDatabase& database = DocumentDatabase::shared();
    // Good for decisions only. The writes further down read the state again, so that fields
    // changed during an await are not put back to old values.
    const InkSyncState state = database.inkSyncState(id);
    // In step with the server, and nothing to take in whatever changed here: the common case of a
    // pass, decided without reading the drawing.
    if (serverRev == state.syncedRev && (!notebook || openEditors.contains(id)))
        co_return;
    const std::optional<DocumentEntry> entry = database.document(id);
    if (!entry)
        co_return;
    // An empty answer means it could not be told whether the drawing changed; nothing is imported
    // or pushed on a guess.
    const std::optional<bool> changed = co_await localInkChanged(*entry, notebook, state);
    if (!changed || !sameUser())
        co_return;

    // The revision is the known one, so there is no ink to fetch. Only the words of a closed,
    // locally unchanged notebook are taken in; one with local changes keeps them, and
    // pushChangedInk deals with it after the import.
    if (serverRev == state.syncedRev) {
        if (notebook && !*changed && !openEditors.contains(id))
            co_await importServerNotebookText(*entry, listed, serverRev);
        co_return;
    }
    if (state.syncedRev > 0 && serverRev == 0) {
        // The server forgot the drawing's ink: the next upload starts it again.
        InkSyncState reset = database.inkSyncState(id);
        // With syncedRev 7 and a server revision of 0, the state falls back to "never synced".
        // Clearing cleanRawHash matters as much as the revision: with it left in place,
        // pushChangedInk would pass the drawing over as clean.
        reset.syncedRev = 0;
        reset.syncedHash.reset();
        reset.cleanRawHash.reset();
        database.setInkSyncState(reset, id);
        co_return;
    }
    // Replacing the row under an open editor would pit its next save against the import. The id is
    // parked instead, and editorClosed starts refreshDeferredDrawing for it.
    if (openEditors.contains(id)) {
        deferredDrawings.insert(id);
        co_return;
    }
    // Changed here and at a new revision there, for instance synced at 4 with the server at 5:
    // neither side may simply overwrite the other.
    if (*changed) {
        co_await resolveInkConflict(id);
        co_return;
    }

    // The path is built from the id itself, whatever text the list spelt it with.
    const std::optional<LibrarySync::RemoteDocument> fetched = co_await fetchDocument(id);
    if (!fetched || !sameUser())
        co_return;
    // Taken from the row as it was before the first await, not from a fresh read. applyServerInk
    // compares it with the row just before writing, so a stroke saved during the fetch or the
    // import stops the overwrite.
    const QString baselineRaw = rawInkHash(*entry, notebook);
    if (!fetched->inkRev || !fetched->ink)
        co_return;
    const InkDecodeResult read = InkCodec::decode(*fetched->ink, notebook);
    // The row is left as it is. Recording the revision keeps later passes from fetching the same
    // ink again, and newerVersion keeps pushChangedInk from sending over it.
    if (read.newerVersion > 0) {
        InkSyncState newer = database.inkSyncState(id);
        newer.syncedRev = *fetched->inkRev;
        newer.newerVersion = read.newerVersion;
        database.setInkSyncState(newer, id);
        co_return;
    }
    if (!read.document)
        co_return;
    InkDocument server = *read.document;
    bool textMerged = false;
    if (notebook) {
        // The server document's words win over those inside its ink. The result is then no longer
        // what the server's ink holds, which textMerged tells prepareImport, so that the drawing
        // is not marked as in step.
        if (const std::optional<QString> text = LibrarySync::serverNotebookText(*fetched, server.notebookText())) {
            server = LibrarySync::replacingNotebookText(server, *text);
            textMerged = true;
        }
    }
    // The revision passed on is the fetched one, which belongs to the ink just decoded; the listed
    // one may be older by now.
    co_await applyServerInk(std::move(server), *fetched->inkRev, fetched, id, notebook, textMerged, baselineRaw);
}

// Takes in words changed on the server while the ink revision stayed the same. It first compares
// texts read straight from the stored pages, and builds the full local drawing only when they
// differ.
QCoro::Task<void> LibrarySyncService::importServerNotebookText(DocumentEntry entry, LibrarySync::RemoteDocument listed, qint64 serverRev)
{
    if (serverRev < 1)
        co_return;
    const QString scope = WyvraDataService::userScope();
    DocumentDatabase& database = DocumentDatabase::shared();
    QStringList texts;
    const NotePage::Decoded decoded = NotePage::decodePages(entry.pages);
    if (std::holds_alternative<QList<NotePage>>(decoded)) {
        for (const NotePage& stored : std::get<QList<NotePage>>(decoded)) {
            const NotePage page = NotePage::resolvedBlocks(stored);
            for (const NoteBlock& block : page.blocks.value_or(QList<NoteBlock>())) {
                if (block.kind == NoteBlockKind::text && !block.text.isEmpty())
                    texts.append(block.text);
            }
        }
    }
    const std::optional<QString> text = LibrarySync::serverNotebookText(listed, texts.join(QStringLiteral("\n\n")));
    if (!text)
        co_return;
    // The caller awaited after reading its state, so an upload may have moved the revision on; the
    // listed words would then be set against the wrong ink.
    const InkSyncState state = database.inkSyncState(entry.id);
    if (state.syncedRev != serverRev)
        co_return;
    const std::optional<LocalDrawing> snapshot = co_await localDrawing(entry, true, state);
    if (!snapshot || WyvraDataService::userScope() != scope)
        co_return;
    // Asked a second time, now of the drawing itself: its text may be put together differently
    // from the quick join above, and if the two agree there is nothing to write.
    if (!LibrarySync::serverNotebookText(listed, snapshot->document.notebookText()))
        co_return;
    const InkDocument merged = LibrarySync::replacingNotebookText(snapshot->document, *text);
    // Hash of the row the merged drawing was built from, compared with the stored row once the
    // conversion is done.
    const QString baselineRaw = rawInkHash(entry, true);
    const double scale = importScale(canvasWidth(true), merged.w);
    QFuture<std::optional<QList<InkCodec::ImportedPage>>> importing = QtConcurrent::run(&platform::longWorkPool(), &LibrarySyncService::notebookImport, merged, scale);
    const std::optional<QList<InkCodec::ImportedPage>> pages = co_await importing;
    if (!pages || WyvraDataService::userScope() != scope)
        co_return;

    // The last await is over, so the editor, delete and hash checks from here still hold when the
    // row is written. Another await added below would need them repeated.
    if (openEditors.contains(entry.id)) {
        deferredDrawings.insert(entry.id);
        co_return;
    }
    std::optional<DocumentEntry> current = database.document(entry.id);
    if (!current || isQueuedForDelete(entry.id) || rawInkHash(*current, true) != baselineRaw)
        co_return;
    applyImportedPages(*pages, *current);
    current->updatedAt = latestDate(current->updatedAt, listed);
    if (!database.update(*current))
        co_return;
    // Written only after the row was saved. The hashes are cleared because the server's ink does
    // not have these words yet: the notebook counts as changed and goes up on top of serverRev.
    // Width and scale are those the pages were just converted with.
    InkSyncState written = database.inkSyncState(entry.id);
    written.syncedRev = serverRev;
    written.syncedHash.reset();
    written.cleanRawHash.reset();
    written.refWidth = merged.w;
    written.localScale = scale;
    written.blockedHash.reset();
    written.tooLargeBytes = 0;
    written.newerVersion = 0;
    database.setInkSyncState(written, entry.id);
    postLibraryChanged();
}

// Runs on a worker and throws on strokes that cannot be read; prepareImport turns that into an
// empty result. A drawing without strokes leaves `ink` unset, which clears the row's ink. The
// height is scaled like the strokes: 300 at scale 2 becomes 600.
LibrarySyncService::PendingImport::Sketch LibrarySyncService::sketchImport(const InkDocument& server, double scale)
{
    PendingImport::Sketch out;
    const std::vector<InkStroke> strokes = server.strokes.value_or(std::vector<InkStroke>());
    const std::optional<Drawing> drawing = InkCodec::drawing(strokes, scale);
    if (!drawing)
        throw std::runtime_error("malformed stroke");
    if (!drawing->isEmpty())
        out.ink = drawing->base64();
    if (server.h)
        out.canvasHeight = *server.h * scale;
    return out;
}

std::optional<QList<InkCodec::ImportedPage>> LibrarySyncService::notebookImport(const InkDocument& server, double scale)
{
    return InkCodec::importPages(server, scale);
}

// Does the slow, awaiting part of an import for applyServerInk and resolveInkConflict and writes
// nothing to the database. An empty result means the ink could not be converted, the row is gone
// or the user changed. Since the row can change meanwhile, the caller checks it again before
// writing.
QCoro::Task<std::optional<LibrarySyncService::PendingImport>> LibrarySyncService::prepareImport(
    InkDocument server, QUuid id, bool notebook, std::optional<LibrarySync::RemoteDocument> document, bool textMerged)
{
    const QString scope = WyvraDataService::userScope();
    const double scale = importScale(canvasWidth(notebook), server.w);
    PendingImport pending;
    pending.server = server;
    pending.scale = scale;
    if (notebook) {
        QFuture<std::optional<QList<InkCodec::ImportedPage>>> made = QtConcurrent::run(&platform::longWorkPool(), &LibrarySyncService::notebookImport, server, scale);
        pending.notebook = co_await made;
        if (!pending.notebook)
            co_return std::nullopt;
    } else {
        // The exception is caught inside the worker, so a malformed sketch arrives here as an
        // empty optional, as a failed notebook does.
        QFuture<std::optional<PendingImport::Sketch>> made = QtConcurrent::run(&platform::longWorkPool(), [server, scale]() -> std::optional<PendingImport::Sketch> {
            try {
                return sketchImport(server, scale);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
        pending.sketch = co_await made;
        if (!pending.sketch)
            co_return std::nullopt;
    }
    if (WyvraDataService::userScope() != scope)
        co_return std::nullopt;
    // After a text merge the fingerprint stays empty: what will be stored differs from the
    // server's ink, and a fingerprint would claim they match.
    if (textMerged)
        co_return pending;

    DocumentDatabase& database = DocumentDatabase::shared();
    std::optional<DocumentEntry> entry = database.document(id);
    if (!entry)
        co_return std::nullopt;
    // The drawing as it will be once written, for the fingerprint it will have.
    if (notebook) {
        applyImportedPages(*pending.notebook, *entry);
    } else {
        entry->sketchInk = pending.sketch->ink;
        // The ink's own height comes first and is already scaled; the document's is in server
        // units and is scaled here. With neither, the row keeps its height. applyServerInk and
        // resolveInkConflict choose the same way, and must, or the fingerprint would describe
        // another row.
        if (pending.sketch->canvasHeight)
            entry->sketchCanvasHeight = pending.sketch->canvasHeight;
        else if (document && document->canvasHeight)
            entry->sketchCanvasHeight = *document->canvasHeight * scale;
    }
    // A working copy that is not stored: the drawing is read back with the width and scale it is
    // being imported at, not those of the earlier ink.
    InkSyncState state = database.inkSyncState(id);
    state.refWidth = server.w;
    state.localScale = scale;
    const std::optional<LocalDrawing> snapshot = co_await localDrawing(*entry, notebook, state);
    if (!snapshot || WyvraDataService::userScope() != scope)
        co_return std::nullopt;
    pending.baselineFingerprint = snapshot->fingerprint;
    co_return pending;
}

// Returns true only when the row was written. False leaves row and state untouched, whether the
// editor was opened, the document is being deleted or the drawing changed. Without an
// expectedRawHash the last check is skipped.
QCoro::Task<bool> LibrarySyncService::applyServerInk(InkDocument server, qint64 rev, std::optional<LibrarySync::RemoteDocument> document,
                                                     QUuid id, bool notebook, bool textMerged, std::optional<QString> expectedRawHash)
{
    const std::optional<PendingImport> pending = co_await prepareImport(server, id, notebook, document, textMerged);
    if (!pending)
        co_return false;
    // From here on nothing awaits: the checks hold for the writes.
    if (openEditors.contains(id)) {
        deferredDrawings.insert(id);
        co_return false;
    }
    DocumentDatabase& database = DocumentDatabase::shared();
    std::optional<DocumentEntry> entry = database.document(id);
    if (!entry || isQueuedForDelete(id))
        co_return false;
    if (expectedRawHash && rawInkHash(*entry, notebook) != *expectedRawHash)
        co_return false; // drawn on while the import was prepared
    if (notebook) {
        if (pending->notebook)
            applyImportedPages(*pending->notebook, *entry);
    } else if (pending->sketch) {
        entry->sketchInk = pending->sketch->ink;
        if (pending->sketch->canvasHeight)
            entry->sketchCanvasHeight = pending->sketch->canvasHeight;
        else if (document && document->canvasHeight)
            entry->sketchCanvasHeight = *document->canvasHeight * pending->scale;
    }
    entry->updatedAt = latestDate(entry->updatedAt, document);
    if (!database.update(*entry))
        co_return false;
    // Starts from a fresh state, so earlier blocked, too-large and newer-version marks fall away
    // with the ink they spoke of. Only sentHash is carried over; resolveInkConflict uses it to
    // recognise this device's own upload.
    const InkSyncState before = database.inkSyncState(id);
    InkSyncState state;
    state.syncedRev = rev;
    state.syncedHash = pending->baselineFingerprint;
    // The raw hash is taken from the row with its new ink. After a text merge it stays unset, so
    // pushChangedInk sends the merged words up.
    if (pending->baselineFingerprint)
        state.cleanRawHash = rawInkHash(*entry, notebook);
    state.refWidth = server.w;
    state.localScale = pending->scale;
    state.sentHash = before.sentHash;
    database.setInkSyncState(state, id);
    postLibraryChanged();
    co_return true;
}

// Rebuilds the notebook's fields in `entry` alone; saving is the caller's part. Two things the
// imported pages do not supply are carried over by id: a page's hasTriggeredNextPage and the
// formatting of a text block.
void LibrarySyncService::applyImportedPages(const QList<InkCodec::ImportedPage>& imported, DocumentEntry& entry)
{
    QHash<QUuid, bool> triggered;
    QHash<QUuid, NoteBlock> oldText;
    const NotePage::Decoded decoded = NotePage::decodePages(entry.pages);
    if (std::holds_alternative<QList<NotePage>>(decoded)) {
        for (const NotePage& stored : std::get<QList<NotePage>>(decoded)) {
            const NotePage page = NotePage::resolvedBlocks(stored);
            triggered.insert(page.id, page.hasTriggeredNextPage);
            for (const NoteBlock& block : page.blocks.value_or(QList<NoteBlock>())) {
                if (block.kind == NoteBlockKind::text)
                    oldText.insert(block.id, block);
            }
        }
    }
    QList<NotePage> pages;
    for (qsizetype i = 0; i < imported.size(); ++i) {
        const InkCodec::ImportedPage& source = imported[i];
        NotePage page;
        page.id = source.id;
        // The order follows the position in the imported list, whatever order the old pages had.
        page.order = i;
        page.paperStyle = source.paper;
        page.hasTriggeredNextPage = triggered.value(source.id, false);
        QList<NoteBlock> blocks;
        for (const InkCodec::ImportedBlock& from : source.blocks) {
            NoteBlock block;
            block.id = from.id;
            block.kind = from.kind;
            if (from.kind == NoteBlockKind::text) {
                block.text = from.text;
                block.inkHeight = 140.0;
                // Formatting survives when the words did not change.
                if (const auto old = oldText.constFind(from.id); old != oldText.constEnd() && old->text == from.text)
                    block.textRTF = old->textRTF;
            } else {
                block.inkData = from.inkBase64;
                block.inkHeight = from.inkHeight;
            }
            blocks.append(block);
        }
        page.blocks = blocks;
        pages.append(refreshedPage(page));
    }
    // A notebook keeps at least one page; the lines below read pages.front(), which an empty list
    // does not have.
    if (pages.isEmpty())
        pages.append(refreshedPage(NotePage::make(0, PaperStyle::clean)));
    QStringList texts;
    for (const NotePage& page : pages)
        texts.append(page.text);
    // Content, formatting and paper style repeat what the pages hold and must be renewed with
    // them. Pages reading "A" and "B" give the content "A", a blank line, "B"; formatting and
    // paper come from the first page only.
    entry.pages = NotePage::encodePages(pages);
    entry.content = texts.join(QStringLiteral("\n\n"));
    entry.contentRTF = pages.front().textRTF;
    entry.paperStyle = rawValue(pages.front().paperStyle);
    entry.type = QStringLiteral("notebook");
}

// A drawing parked while its editor was open.

QCoro::Task<void> LibrarySyncService::refreshDeferredDrawing(QUuid id)
{
    // Started by editorClosed for a parked drawing. It fetches the document anew instead of
    // keeping the one seen at parking time, since the editor may have saved and uploaded in
    // between.
    const QString scope = WyvraDataService::userScope();
    auto sameUser = [&scope] { return WyvraDataService::userScope() == scope; };
    if (!platform::Defaults::standard()->boolValue(LibrarySync::scopedKey(inkSyncSupportedKeyPrefix, scope)))
        co_return;
    DocumentDatabase& database = DocumentDatabase::shared();
    const std::optional<DocumentEntry> first = database.document(id);
    if (!first)
        co_return;
    const std::optional<bool> notebook = drawingKindOf(first->type);
    if (!notebook)
        co_return;
    const std::optional<LibrarySync::RemoteDocument> server = co_await fetchDocument(id);
    if (!server || !server->inkRev || !sameUser())
        co_return;
    // Read again after the fetch: the first read served only to find the kind, and the question
    // below is about the drawing as it is now.
    const std::optional<DocumentEntry> row = database.document(id);
    if (!row)
        co_return;
    const InkSyncState state = database.inkSyncState(id);
    const std::optional<bool> changed = co_await localInkChanged(*row, *notebook, state);
    if (!changed || !sameUser())
        co_return;
    const qint64 serverRev = *server->inkRev;
    // The server has nothing newer, either at the synced revision or, as with 6 here and 0 there,
    // without ink any more. What was drawn in the editor goes up; an unchanged drawing needs
    // nothing.
    if (serverRev == state.syncedRev || (state.syncedRev > 0 && serverRev == 0)) {
        if (*changed) {
            if (std::optional<DocumentEntry> current = database.document(id))
                co_await pushInk(std::move(*current), true);
        }
        co_return;
    }
    // The editor may have been opened again during the awaits; the drawing is parked once more for
    // the next closing.
    if (openEditors.contains(id)) {
        deferredDrawings.insert(id);
        co_return;
    }
    if (*changed) {
        co_await resolveInkConflict(id);
        co_return;
    }
    const std::optional<DocumentEntry> current = database.document(id);
    if (!current || !server->ink)
        co_return;
    // Guards the time applyServerInk spends converting: a row saved in that time no longer has
    // this hash and is not overwritten.
    const QString baselineRaw = rawInkHash(*current, *notebook);
    const InkDecodeResult read = InkCodec::decode(*server->ink, *notebook);
    if (read.newerVersion > 0) {
        InkSyncState newer = database.inkSyncState(id);
        newer.syncedRev = serverRev;
        newer.newerVersion = read.newerVersion;
        database.setInkSyncState(newer, id);
        co_return;
    }
    if (!read.document)
        co_return;
    InkDocument ink = *read.document;
    bool textMerged = false;
    if (*notebook) {
        if (const std::optional<QString> text = LibrarySync::serverNotebookText(*server, ink.notebookText())) {
            ink = LibrarySync::replacingNotebookText(ink, *text);
            textMerged = true;
        }
    }
    co_await applyServerInk(std::move(ink), serverRev, server, id, *notebook, textMerged, baselineRaw);
}

// Ink conflicts.

QCoro::Task<void> LibrarySyncService::resolveInkConflict(QUuid id)
{
    if (openEditors.contains(id)) {
        deferredDrawings.insert(id);
        co_return;
    }
    // A second run for the same drawing, started while this one awaits, would save a second
    // conflict copy.
    if (conflictInFlight.contains(id))
        co_return;
    conflictInFlight.insert(id);
    // Takes the id out again on whichever co_return ends the coroutine. An id left behind would
    // shut the drawing out of conflict handling.
    struct Leave {
        LibrarySyncService* service;
        QUuid id;
        ~Leave() { service->conflictInFlight.remove(id); }
    } leave{this, id};

    const QString scope = WyvraDataService::userScope();
    auto sameUser = [&scope] { return WyvraDataService::userScope() == scope; };
    DocumentDatabase& database = DocumentDatabase::shared();
    const std::optional<DocumentEntry> e0 = database.document(id);
    if (!e0)
        co_return;
    const std::optional<bool> kind = drawingKindOf(e0->type);
    if (!kind)
        co_return;
    const bool notebook = *kind;
    // The yardstick for the whole method: after each stretch of awaits the row must still have
    // this hash, or the method gives up and leaves the newer drawing alone.
    const QString rawAtStart = rawInkHash(*e0, notebook);

    const std::optional<LibrarySync::RemoteDocument> server = co_await fetchDocument(id);
    if (!server || !server->inkRev)
        co_return;
    const qint64 v = *server->inkRev;
    if (!sameUser())
        co_return;
    const InkSyncState before = database.inkSyncState(id);
    const std::optional<LocalDrawing> snapshot = co_await localDrawing(*e0, notebook, before);
    if (!snapshot || !sameUser())
        co_return;
    const std::optional<DocumentEntry> e1 = database.document(id);
    if (!e1 || rawInkHash(*e1, notebook) != rawAtStart)
        co_return; // drawn on while the server's copy came

    // Read again, because an upload finishing during the awaits can have moved the synced
    // revision.
    InkSyncState state = database.inkSyncState(id);
    const qint64 r = state.syncedRev;
    const QString& f = snapshot->fingerprint;

    // Takes the server's revision as the base without taking its ink, so this device's drawing
    // goes up on top of it. Used only where the server has no ink of another device to lose. It
    // captures locals by reference, so it must be awaited in place.
    const auto rebaseAndPush = [&]() -> QCoro::Task<void> {
        InkSyncState rebased = database.inkSyncState(id);
        rebased.syncedRev = v;
        rebased.syncedHash.reset();
        rebased.cleanRawHash.reset();
        database.setInkSyncState(rebased, id);
        co_await pushInk(*e1, true);
    };

    // Equal revisions are not yet agreement. At 0 with no synced hash the drawing was never in
    // step, and it is sent only if it has strokes or text. Otherwise a matching fingerprint ends
    // the matter, and a differing one goes on to the comparison.
    if (r == v) {
        if (v == 0 && !state.syncedHash) {
            if (snapshot->hasStrokes || snapshot->hasText)
                co_await rebaseAndPush();
            co_return;
        }
        if (state.syncedHash == f)
            co_return; // the server already holds this drawing
    }
    if (v <= 0 || !server->ink) {
        co_await rebaseAndPush();
        co_return;
    }
    const InkDecodeResult read = InkCodec::decode(*server->ink, notebook);
    if (read.newerVersion > 0) {
        // The server's ink cannot be shown here, so this device's drawing lives on as a copy that
        // can be uploaded. The original keeps its row but is marked with newerVersion, which holds
        // back its push.
        const std::optional<DocumentEntry> copy = saveConflictCopy(*e1, snapshot->document.w, state.localScale);
        if (!copy)
            co_return;
        InkSyncState newer = database.inkSyncState(id);
        newer.syncedRev = v;
        newer.newerVersion = read.newerVersion;
        database.setInkSyncState(newer, id);
        co_await pushInk(*copy, true);
        co_return;
    }
    if (!read.document)
        co_return;
    const InkDocument& d = *read.document;
    const std::optional<bool> comparison = InkCodec::compare(snapshot->document, d);
    // Only a definite false means equivalent. An empty result is not false, so a comparison that
    // could not decide goes on as a conflict, and no drawing is dropped on a guess.
    if (comparison == false) {
        // Equivalent: the server's revision is this drawing.
        InkSyncState adopted = database.inkSyncState(id);
        adopted.syncedRev = v;
        adopted.syncedHash = f;
        adopted.cleanRawHash = snapshot->rawHash;
        database.setInkSyncState(adopted, id);
        co_return;
    }
    // The same strokes with other words is no lighter a conflict: pushing over would drop the
    // other computer's words (a sketch's words never count, so it never gets here).
    if (state.sentHash && *state.sentHash == InkCodec::sha256Hex(*server->ink)) {
        // The server holds what this device sent last; its reply was lost.
        co_await rebaseAndPush();
        co_return;
    }

    // Both drawings changed: this device's becomes a copy, the server's goes into the document.
    const std::optional<PendingImport> pending = co_await prepareImport(d, id, notebook, server, false);
    if (!pending || !sameUser())
        co_return;
    if (openEditors.contains(id)) {
        deferredDrawings.insert(id);
        co_return;
    }
    const std::optional<DocumentEntry> e2 = database.document(id);
    if (!e2 || rawInkHash(*e2, notebook) != rawAtStart)
        co_return;
    // The copy must be stored before the document takes the server's ink. If saving it fails, the
    // document still holds this device's drawing. Width and scale go along so that the copy's ink
    // is measured as before.
    const std::optional<DocumentEntry> copy = saveConflictCopy(*e2, snapshot->document.w, state.localScale);
    if (!copy)
        co_return;
    std::optional<DocumentEntry> e3;
    // Saving the copy has shown a notice and announced a library change, so the editor and the row
    // are asked for once more. With an editor open, e3 stays empty: the document is parked and the
    // copy still goes up.
    if (openEditors.contains(id))
        deferredDrawings.insert(id);
    else
        e3 = database.document(id);
    if (e3 && !isQueuedForDelete(id) && rawInkHash(*e3, notebook) == rawAtStart) {
        if (notebook) {
            if (pending->notebook)
                applyImportedPages(*pending->notebook, *e3);
        } else if (pending->sketch) {
            e3->sketchInk = pending->sketch->ink;
            if (pending->sketch->canvasHeight)
                e3->sketchCanvasHeight = pending->sketch->canvasHeight;
            else if (server->canvasHeight)
                e3->sketchCanvasHeight = *server->canvasHeight * pending->scale;
        }
        e3->updatedAt = latestDate(e3->updatedAt, server);
        if (database.update(*e3)) {
            // Starts from the stored state, which keeps sentHash, and is written only once the row
            // is saved. Recording revision v without its ink in the row would make the old drawing
            // pass for the server's.
            InkSyncState written = database.inkSyncState(id);
            written.syncedRev = v;
            written.syncedHash = pending->baselineFingerprint;
            written.cleanRawHash = pending->baselineFingerprint ? std::optional<QString>(rawInkHash(*e3, notebook)) : std::nullopt;
            written.refWidth = d.w;
            written.localScale = pending->scale;
            written.blockedHash.reset();
            written.tooLargeBytes = 0;
            written.newerVersion = 0;
            database.setInkSyncState(written, id);
            postLibraryChanged();
        }
    }
    // The copy goes up even when the document could not take the server's ink, since it is the
    // stored form of this device's version.
    co_await pushInk(*copy, true);
    if (sameUser()) {
        // Read again after the copy's upload, as the document may have been changed or removed
        // while that was awaited.
        if (std::optional<DocumentEntry> conflicted = database.document(id))
            co_await pushInk(std::move(*conflicted), true);
    }
}

} // namespace wyvra
