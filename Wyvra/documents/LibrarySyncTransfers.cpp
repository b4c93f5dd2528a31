// The sync's transfers of whole documents: uploads of their records, deletes, the first-time bulk
// push and the pull of the server's list.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibrarySyncSnapshot.h"
#include "Wyvra/richtext/RichHTMLWriter.h"
#include "Wyvra/sync/DocumentDeletes.h"
#include "Wyvra/sync/StickerSync.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"
#include "Wyvra/sync/UnsentDocuments.h"

#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/network/UrlError.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace wyvra {

namespace {

int uploadsRunning = 0; // main thread

bool isDrawing(const DocumentEntry& entry)
{
    return entry.type == QLatin1String("sketch") || entry.type == QLatin1String("notebook");
}

} // namespace

QJsonObject LibrarySyncService::documentBody(const DocumentEntry& entry)
{
    QString format = QStringLiteral("plain");
    QString body = entry.content;
    if (!isDrawing(entry) && entry.contentRTF) {
        const auto rtf = QByteArray::fromBase64Encoding(entry.contentRTF->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (rtf) {
            // Stored formatting that no longer matches the text is stale: the plain text goes.
            if (const std::optional<AttributedText> text = LibrarySync::rtfToText(*rtf); text && text->text() == entry.content) {
                if (const std::optional<QString> html = RichHTML::Writer(*text).write()) {
                    format = QStringLiteral("rich");
                    body = *html;
                }
            }
        }
    }
    return QJsonObject{{QStringLiteral("clientUuid"), LibrarySync::uuidText(entry.id)},
                       {QStringLiteral("title"), entry.title},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("format"), format},
                       {QStringLiteral("type"), entry.type}};
}

LibrarySyncService::UploadReply LibrarySyncService::parseUploadReply(const QByteArray& body)
{
    UploadReply reply;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return reply;
    const QJsonObject object = document.object();
    if (const QJsonValue stored = object.value(QStringLiteral("document")); stored.isObject()) {
        if (const QJsonValue rev = stored.toObject().value(QStringLiteral("inkRev")); rev.isDouble())
            reply.inkRev = qint64(rev.toDouble());
    }
    if (const QJsonValue code = object.value(QStringLiteral("code")); code.isString())
        reply.code = code.toString();
    const QJsonValue message = object.value(QStringLiteral("message"));
    if (message.isString()) {
        reply.message = message.toString();
    } else if (message.isArray()) {
        QStringList texts;
        bool allTexts = true;
        for (const QJsonValue& part : message.toArray()) {
            allTexts = allTexts && part.isString();
            texts.append(part.toString());
        }
        if (allTexts)
            reply.message = texts.join(QStringLiteral("; "));
    }
    return reply;
}

bool LibrarySyncService::isQueuedForDelete(const QUuid& id)
{
    return LibrarySync::isQueuedForDelete(id);
}

QCoro::Task<void> LibrarySyncService::syncOnLaunch()
{
    if (WyvraDataService::authToken().value_or(QString()).isEmpty())
        co_return;
    if (passRunning) {
        auto waiter = std::make_shared<PassWaiter>();
        waiter->promise.start();
        QFuture<void> resumed = waiter->promise.future();
        m_passWaiters.append(waiter);
        co_await resumed;
        waiter->resumed = true;
        co_return;
    }
    passRunning = true;
    co_await runPass();
    while (!m_passWaiters.isEmpty()) {
        // Callers that came during a pass are answered by one that starts after their call.
        const QList<std::shared_ptr<PassWaiter>> taken = std::exchange(m_passWaiters, {});
        co_await runPass();
        for (const auto& waiter : taken)
            waiter->promise.finish();
        // The driver returns last: it goes on once its callers have (their resumptions are
        // queued), or after a moment for a caller that no longer waits.
        for (int turn = 0; turn < 200; ++turn) {
            const bool allResumed = std::all_of(taken.cbegin(), taken.cend(), [](const auto& w) { return w->resumed; });
            if (allResumed)
                break;
            co_await QCoro::sleepFor(std::chrono::milliseconds(turn == 0 ? 0 : 5));
        }
    }
    passRunning = false;
}

QCoro::Task<void> LibrarySyncService::runPass()
{
    if (WyvraDataService::authToken().value_or(QString()).isEmpty())
        co_return;
    const QString scope = WyvraDataService::userScope();
    auto sameUser = [&scope] { return WyvraDataService::userScope() == scope; };
    // This pass sends whatever earlier requests could not; its own misses are noted again.
    LibrarySync::clearUnanswered();
    co_await LibrarySync::processDeleteQueue();
    if (!sameUser())
        co_return;
    co_await sendUnsentDocuments();
    if (!sameUser())
        co_return;
    co_await bulkPushDocuments();
    if (!sameUser())
        co_return;
    co_await pullDocuments();
    if (!sameUser())
        co_return;
    co_await LibrarySync::bulkPushStickers();
    if (!sameUser())
        co_return;
    co_await LibrarySync::pullStickers();
}

QCoro::Task<bool> LibrarySyncService::pushInk(DocumentEntry entry, bool withInk)
{
    const bool inkSupported =
        platform::Defaults::standard()->boolValue(LibrarySync::scopedKey(inkSyncSupportedKeyPrefix));
    if (!withInk || !inkSupported || !isDrawing(entry))
        co_return co_await uploadDocument(std::move(entry), false);
    const QUuid id = entry.id;
    if (inkPushInFlight.contains(id)) {
        inkRepushWanted.insert(id);
        co_return false;
    }
    inkPushInFlight.insert(id);
    bool taken = co_await uploadDocument(std::move(entry), true);
    inkPushInFlight.remove(id);
    if (inkRepushWanted.remove(id)) {
        // The follow-up sends the row as stored now, whatever the callers that asked held.
        if (std::optional<DocumentEntry> current = DocumentDatabase::shared().document(id))
            taken = co_await pushInk(std::move(*current), true);
    }
    // Each waiter looks again: a follow-up of another caller's may have started meanwhile.
    const QList<std::shared_ptr<QPromise<void>>> waiters = m_inkPushWaiters.values(id);
    m_inkPushWaiters.remove(id);
    for (const auto& waiter : waiters)
        waiter->finish();
    co_return taken;
}

QCoro::Task<void> LibrarySyncService::inkPushSettled(QUuid id)
{
    while (inkPushInFlight.contains(id)) {
        auto waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        QFuture<void> woken = waiter->future();
        m_inkPushWaiters.insert(id, waiter);
        co_await woken;
    }
}

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

QCoro::Task<bool> LibrarySyncService::uploadDocument(DocumentEntry entry, bool withInk, bool refused)
{
    // Counted until it ends: whoever takes the library or this service away lets it end first.
    const struct UnderWay {
        UnderWay() { ++uploadsRunning; }
        ~UnderWay() { --uploadsRunning; }
    } underWay;
    const QString scope = WyvraDataService::userScope();
    DocumentDatabase& database = DocumentDatabase::shared();
    // Whether rows exist is asked without reading them: a long document's row runs to megabytes.
    const bool existedAtStart = database.typeOf(entry.id).has_value();
    // Reading the stored RTF back and writing its HTML takes long for a long document: a worker
    // does it, from a copy of the row.
    QFuture<QJsonObject> building = QtConcurrent::run(&platform::longWorkPool(), &LibrarySyncService::documentBody, entry);
    QJsonObject body = co_await building;
    std::optional<InkUpload> ink;
    if (withInk)
        ink = co_await prepareInkUpload(entry);
    if (WyvraDataService::userScope() != scope)
        co_return false;
    if (ink) {
        body.insert(QStringLiteral("ink"), ink->json);
        body.insert(QStringLiteral("inkBaseRev"), ink->baseRev);
        if (ink->notebookBody)
            body.insert(QStringLiteral("body"), *ink->notebookBody);
        // Kept before sending: a conflict compares it with the hash of the server's ink.
        InkSyncState state = database.inkSyncState(entry.id);
        state.sentHash = InkCodec::sha256Hex(ink->json);
        database.setInkSyncState(state, entry.id);
    } else if (!isDrawing(entry)) {
        LibrarySync::markUnsent(entry.id, false);
        const bool mayGo = co_await textMayReplaceServer(entry);
        if (!mayGo)
            co_return false;
        // The check and the upload are two requests: the server refuses the text when another
        // one reached it in between (read after the check, which may have moved the base).
        if (const std::optional<DocumentDatabase::ServerBase> base = database.serverBase(entry.id))
            body.insert(QStringLiteral("baseUpdatedAt"), LibrarySync::syncDateText(base->updatedMs));
    }
    std::optional<platform::UrlRequest> request = LibrarySync::makeRequest(QStringLiteral("/documents"), "POST", body);
    if (!request)
        co_return false;
    std::optional<platform::UrlDataResult> reply;
    try {
        // Ink can run to megabytes: the long-running kind, never repeated on its own.
        // (Two awaits in one conditional expression miscompile with GCC.)
        if (ink)
            reply = co_await LibrarySync::send(std::move(*request), true, false);
        else
            reply = co_await LibrarySync::send(std::move(*request), false, true);
    } catch (const platform::UrlError&) {
    }
    if (reply && WyvraDataService::userScope() != scope)
        co_return false;
    // Deleted here while the request ran: the server's copy goes too.
    if (existedAtStart && (!database.typeOf(entry.id) || isQueuedForDelete(entry.id))) {
        co_await deleteDocument(entry.id);
        co_return false;
    }
    if (!reply)
        co_return false;
    const int status = reply->response.statusCode;
    const UploadReply summary = parseUploadReply(reply->body);
    const auto defaults = platform::Defaults::standard();
    const QString inkKey = LibrarySync::scopedKey(inkSyncSupportedKeyPrefix, scope);

    if (ink) {
        if (isSuccess(status)) {
            if (summary.inkRev) {
                InkSyncState state = database.inkSyncState(entry.id);
                state.syncedRev = *summary.inkRev;
                state.syncedHash = ink->fingerprint;
                state.cleanRawHash = ink->rawHash;
                state.blockedHash.reset();
                state.sentHash.reset();
                state.tooLargeBytes = 0;
                database.setInkSyncState(state, entry.id);
            }
            co_return true;
        }
        if (status == 400
            && (summary.code == QLatin1String("ink_invalid") || summary.code == QLatin1String("ink_type_mismatch"))) {
            InkSyncState state = database.inkSyncState(entry.id);
            state.blockedHash = ink->fingerprint;
            database.setInkSyncState(state, entry.id);
            co_return false;
        }
        if (status == 400) {
            const QString message = summary.message.value_or(QString()).toLower();
            if (message.contains(QLatin1String("should not exist")) && message.contains(QLatin1String("ink"))) {
                // A server that keeps no ink: the record goes without it.
                defaults->setBool(inkKey, false);
                co_return co_await uploadDocument(std::move(entry), false);
            }
            co_return false;
        }
        if (status == 413) {
            markTooLarge(entry, ink->json.toUtf8().size(), ink->fingerprint);
            co_return co_await uploadDocument(std::move(entry), false);
        }
        if (status == 409 && summary.code == QLatin1String("ink_conflict"))
            co_await resolveInkConflict(entry.id);
        co_return false;
    }

    if (isSuccess(status)) {
        textAccepted(entry, reply->body, scope);
        if (summary.inkRev && !defaults->boolValue(inkKey)) {
            // The server keeps ink: from now on drawings go with theirs, this one at once.
            defaults->setBool(inkKey, true);
            if (isDrawing(entry)) {
                if (std::optional<DocumentEntry> current = database.document(entry.id)) {
                    DocumentEntry row = std::move(*current);
                    QTimer::singleShot(0, qApp, [row] {
                        QCoro::connect(LibrarySyncService::shared().pushInk(row, true), qApp, [](bool) {});
                    });
                }
            }
        }
        co_return true;
    }
    if (status == 409 && summary.code == QLatin1String("text_conflict") && !refused) {
        // Another computer's text reached the server after the check: the check, asked again,
        // settles the two as it would have; a text it lets go is sent once more.
        const bool mayGo = co_await textMayReplaceServer(entry);
        if (!mayGo)
            co_return false;
        co_return co_await uploadDocument(std::move(entry), false, true);
    }
    if (status == 400) {
        // An older server that does not know the type: once more without it, and without the
        // version the text is based on when it refuses that too (the check before stands alone).
        body.remove(QStringLiteral("type"));
        if (summary.message.value_or(QString()).contains(QLatin1String("baseUpdatedAt")))
            body.remove(QStringLiteral("baseUpdatedAt"));
        std::optional<platform::UrlRequest> again = LibrarySync::makeRequest(QStringLiteral("/documents"), "POST", body);
        if (!again)
            co_return false;
        try {
            const platform::UrlDataResult second = co_await LibrarySync::send(std::move(*again), false, true);
            if (isSuccess(second.response.statusCode) && WyvraDataService::userScope() == scope)
                textAccepted(entry, second.body, scope);
            co_return isSuccess(second.response.statusCode);
        } catch (const platform::UrlError&) {
            co_return false;
        }
    }
    co_return false;
}

int LibrarySyncService::uploadsUnderWay()
{
    return uploadsRunning;
}

QCoro::Task<std::optional<LibrarySyncService::InkUpload>> LibrarySyncService::prepareInkUpload(DocumentEntry entry)
{
    const auto defaults = platform::Defaults::standard();
    if (!defaults->boolValue(LibrarySync::scopedKey(inkSyncSupportedKeyPrefix)) || !isDrawing(entry))
        co_return std::nullopt;
    const bool notebook = entry.type == QLatin1String("notebook");
    const QString scope = WyvraDataService::userScope();
    DocumentDatabase& database = DocumentDatabase::shared();
    const InkSyncState before = database.inkSyncState(entry.id);
    if (before.newerVersion != 0)
        co_return std::nullopt; // never overwrite a drawing kept in a newer format
    const QString raw = rawInkHash(entry, notebook);
    if (before.cleanRawHash == raw)
        co_return std::nullopt;
    std::optional<LocalDrawing> snapshot = co_await localDrawing(entry, notebook, before);
    if (!snapshot || WyvraDataService::userScope() != scope)
        co_return std::nullopt;
    InkSyncState state = database.inkSyncState(entry.id);
    const bool emptyNeverSynced = !state.syncedHash && state.syncedRev == 0 && !snapshot->hasStrokes && !snapshot->hasText;
    if (emptyNeverSynced || state.syncedHash == snapshot->fingerprint) {
        state.cleanRawHash = raw;
        database.setInkSyncState(state, entry.id);
        co_return std::nullopt;
    }
    if (state.blockedHash == snapshot->fingerprint)
        co_return std::nullopt;
    QString rawHash = raw;
    if (notebook && state.syncedRev == 0 && !LibrarySync::sameWords(entry.content, snapshot->document.notebookText())) {
        // A notebook whose text was written elsewhere (an older version kept it in the body): its
        // pages take the text before the first upload.
        if (openEditors.contains(entry.id))
            co_return std::nullopt;
        const std::optional<DocumentEntry> row = database.document(entry.id);
        if (!row || rawInkHash(*row, true) != raw || LibrarySync::sameWords(row->content, snapshot->document.notebookText()))
            co_return std::nullopt;
        const DocumentEntry withText = notebookEntryWithText(*row, row->content);
        if (!database.update(withText))
            co_return std::nullopt;
        postLibraryChanged();
        snapshot = co_await localDrawing(withText, true, state);
        if (!snapshot || WyvraDataService::userScope() != scope)
            co_return std::nullopt;
        if (state.syncedHash == snapshot->fingerprint || (!state.syncedHash && !snapshot->hasStrokes && !snapshot->hasText))
            co_return std::nullopt;
        rawHash = snapshot->rawHash;
    }
    if (!state.refWidth) {
        state.refWidth = snapshot->document.w;
        database.setInkSyncState(state, entry.id);
    }
    InkUpload upload;
    upload.baseRev = state.syncedRev;
    QByteArray json = InkCodec::encode(snapshot->document);
    if (json.size() > InkCodec::sizeLimit) {
        const std::optional<QByteArray> reduced = InkCodec::encodeForUpload(snapshot->document);
        if (!reduced) {
            markTooLarge(entry, json.size(), snapshot->fingerprint);
            co_return std::nullopt;
        }
        json = *reduced;
    }
    upload.json = QString::fromUtf8(json);
    if (notebook)
        upload.notebookBody = snapshot->document.notebookText();
    upload.fingerprint = snapshot->fingerprint;
    upload.rawHash = rawHash;
    co_return upload;
}

void LibrarySyncService::markTooLarge(const DocumentEntry& entry, qint64 bytes, const QString& fingerprint)
{
    DocumentDatabase& database = DocumentDatabase::shared();
    InkSyncState state = database.inkSyncState(entry.id);
    state.blockedHash = fingerprint;
    state.tooLargeBytes = std::max<qint64>(bytes, InkCodec::sizeLimit + 1);
    database.setInkSyncState(state, entry.id);
    const QString title =
        entry.title.isEmpty() ? QCoreApplication::translate("LibrarySyncService", "Untitled") : entry.title;
    const QString message = QCoreApplication::translate("LibrarySyncService", "\u201C%1\u201D is too large to sync. It's saved on this device.")
                                .arg(title);
    InkSyncNotices::shared().show(message, QStringLiteral("too-large|") + LibrarySync::uuidText(entry.id));
}

QCoro::Task<void> LibrarySyncService::deleteDocument(QUuid id)
{
    co_await LibrarySync::deleteDocument(id);
}

QCoro::Task<void> LibrarySyncService::bulkPushDocuments()
{
    const QString scope = WyvraDataService::userScope();
    const QString marker = LibrarySync::scopedKey(docsBulkPushedKeyPrefix, scope);
    if (platform::Defaults::standard()->boolValue(marker))
        co_return;
    const QList<DocumentEntry> documents = DocumentDatabase::shared().allDocuments();
    bool allTaken = true;
    for (const DocumentEntry& entry : documents) {
        const bool taken = co_await pushInk(entry, false);
        if (WyvraDataService::userScope() != scope)
            co_return;
        allTaken = allTaken && taken;
    }
    if (allTaken)
        platform::Defaults::standard()->setBool(marker, true);
}

QCoro::Task<void> LibrarySyncService::pullDocuments()
{
    const QString scope = WyvraDataService::userScope();
    std::optional<platform::UrlRequest> request = LibrarySync::makeRequest(QStringLiteral("/documents"), "GET");
    if (!request)
        co_return;
    DocumentDatabase& database = DocumentDatabase::shared();
    // What the list is compared with is read while the list is on its way.
    QFuture<std::shared_ptr<const LibrarySyncSnapshot>> reading = LibrarySyncSnapshot::start(database);
    // Which rows were in step with a server version before the list was asked for: the reader's
    // bases, while nothing was written since its mark; without a reader, read here first.
    std::optional<QHash<QUuid, qint64>> basedBefore;
    if (!reading.isValid())
        basedBefore = database.serverBaseDates();
    platform::UrlDataResult reply;
    try {
        reply = co_await LibrarySync::send(std::move(*request));
    } catch (const platform::UrlError&) {
        co_return;
    }
    if (!reply.response.isSuccess() || WyvraDataService::userScope() != scope)
        co_return;
    std::optional<QList<LibrarySync::RemoteDocument>> listed = LibrarySync::decodeDocumentList(reply.body);
    if (!listed)
        co_return;
    const QList<LibrarySync::RemoteDocument>& records = *listed;

    const auto defaults = platform::Defaults::standard();
    const QString inkKey = LibrarySync::scopedKey(inkSyncSupportedKeyPrefix, scope);
    if (!records.isEmpty()) {
        const bool anyInk = std::any_of(records.begin(), records.end(), [](const auto& record) { return record.inkRev.has_value(); });
        defaults->setBool(inkKey, anyInk);
    }

    std::shared_ptr<const LibrarySyncSnapshot> snapshot;
    if (reading.isValid())
        snapshot = co_await reading;
    if (WyvraDataService::userScope() != scope)
        co_return;
    // Ids, types and dates only: the apply step reads the whole row of what it writes. The stamps
    // read meanwhile are read again when anything was written since.
    const bool stampsStand = snapshot && snapshot->current(database);
    if (stampsStand)
        basedBefore = snapshot->baseDates;
    QHash<QUuid, DocumentEntry> readNow;
    if (!stampsStand) {
        for (DocumentEntry& entry : database.documentStamps())
            readNow.insert(entry.id, std::move(entry));
    }
    const QHash<QUuid, DocumentEntry>& local = stampsStand ? snapshot->stamps : readNow;
    const QStringList queue = LibrarySync::deleteQueue();
    const QSet<QString> queuedDeletes(queue.begin(), queue.end());

    // One refresh of the keyboard's list for the whole pull instead of one per row, and one commit.
    const bool suppressed = database.suppressAppGroupSync();
    database.setSuppressAppGroupSync(true);
    bool changed = false;
    QSet<QUuid> listedIds;
    for (const LibrarySync::RemoteDocument& record : records) {
        if (const std::optional<QUuid> id = record.clientUuid ? LibrarySync::uuidFromText(*record.clientUuid) : std::nullopt)
            listedIds.insert(*id);
    }
    if (stampsStand)
        m_passBaseDates = snapshot->baseDates;
    database.inOneTransaction([&] {
        changed = applyServerDocuments(records, queuedDeletes, local, scope);
        // The list came whole: what it no longer holds was deleted elsewhere. A write while it
        // was on its way leaves the bases then unknown: a later pass settles them.
        const bool removed = basedBefore && settleDeletedElsewhere(listedIds, *basedBefore, scope);
        changed = changed || removed;
    });
    m_passBaseDates.reset();
    database.setSuppressAppGroupSync(suppressed);
    if (!suppressed && changed)
        database.refreshMirror(); // read on the mirror's queue, not here
    if (changed)
        postLibraryChanged();

    if (defaults->boolValue(inkKey)) {
        m_passSnapshot = snapshot;
        co_await catchUpInk(records, scope);
        m_passSnapshot.reset();
    }
    database.recordWrites(false);
    // A library's worth of rows and texts is let go on a worker rather than here.
    platform::longWorkPool().start([listed = std::move(listed), snapshot = std::move(snapshot)]() mutable {
        listed.reset();
        snapshot.reset();
    });
}

namespace {

// The signed-in user's documents as the server lists them; nothing when the list cannot be read.
QCoro::Task<std::optional<QHash<QUuid, LibrarySync::RemoteDocument>>> serverDocuments()
{
    std::optional<platform::UrlRequest> request = LibrarySync::makeRequest(QStringLiteral("/documents"), "GET");
    if (!request)
        co_return std::nullopt;
    platform::UrlDataResult reply;
    try {
        reply = co_await LibrarySync::send(std::move(*request));
    } catch (const platform::UrlError&) {
        co_return std::nullopt;
    }
    if (!reply.response.isSuccess())
        co_return std::nullopt;
    const std::optional<QList<LibrarySync::RemoteDocument>> listed = LibrarySync::decodeDocumentList(reply.body);
    if (!listed)
        co_return std::nullopt;
    QHash<QUuid, LibrarySync::RemoteDocument> out;
    for (const LibrarySync::RemoteDocument& record : *listed) {
        if (const std::optional<QUuid> id = record.clientUuid ? LibrarySync::uuidFromText(*record.clientUuid) : std::nullopt)
            out.insert(*id, record);
    }
    co_return out;
}

} // namespace

QCoro::Task<int> LibrarySyncService::pushPendingBeforeSignOut()
{
    DocumentDatabase& database = DocumentDatabase::shared();
    // Without the server's list, what this computer cannot know is there: every document before
    // the first bulk push; after it, the texts still marked or never known there, and the drawings
    // not known to be in step.
    const auto everything = [&database] {
        const QList<DocumentEntry> all = database.allDocuments();
        if (!platform::Defaults::standard()->boolValue(LibrarySync::scopedKey(docsBulkPushedKeyPrefix)))
            return int(all.size());
        const QStringList marked = LibrarySync::unsentDocuments();
        const QHash<QUuid, DocumentDatabase::ServerBase> bases = database.serverBases();
        int count = 0;
        for (const DocumentEntry& entry : all) {
            if (isDrawing(entry))
                count += database.inkSyncState(entry.id).cleanRawHash != rawInkHash(entry, entry.type == QLatin1String("notebook"));
            else
                count += marked.contains(LibrarySync::uuidText(entry.id)) || !bases.contains(entry.id);
        }
        return count;
    };
    if (WyvraDataService::authToken().value_or(QString()).isEmpty())
        co_return everything();
    const QString scope = WyvraDataService::userScope();
    const auto inkKey = LibrarySync::scopedKey(inkSyncSupportedKeyPrefix, scope);
    co_await LibrarySync::processDeleteQueue();
    if (WyvraDataService::userScope() != scope)
        co_return 0; // someone else's library now: nothing of it is this sign-out's to count

    // Whether the server holds the row as stored here: listed, as new as it (or with the same
    // title and body, whatever the clocks say), and a drawing's ink in step.
    auto held = [this, &inkKey](const DocumentEntry& entry,
                                const QHash<QUuid, LibrarySync::RemoteDocument>& listed) -> QCoro::Task<bool> {
        const auto found = listed.constFind(entry.id);
        if (found == listed.constEnd())
            co_return false;
        const std::optional<QDateTime> updated = LibrarySync::syncDate(found->updatedAt);
        if (!updated || *updated < entry.updatedAt) {
            const QJsonObject body = documentBody(entry);
            if (found->title != entry.title || (!isDrawing(entry) && found->body != body.value(QStringLiteral("body")).toString()))
                co_return false;
        }
        if (!isDrawing(entry) || !platform::Defaults::standard()->boolValue(inkKey))
            co_return true;
        const InkSyncState state = DocumentDatabase::shared().inkSyncState(entry.id);
        if (state.newerVersion > 0)
            co_return true; // the server's drawing is the newer one
        const std::optional<bool> changed =
            co_await localInkChanged(entry, entry.type == QLatin1String("notebook"), state);
        co_return changed == false;
    };

    std::optional<QHash<QUuid, LibrarySync::RemoteDocument>> listed = co_await serverDocuments();
    if (WyvraDataService::userScope() != scope)
        co_return 0;
    if (!listed)
        co_return everything();
    for (const DocumentEntry& entry : database.allDocuments()) {
        const bool inStep = co_await held(entry, *listed);
        if (WyvraDataService::userScope() != scope)
            co_return 0;
        if (inStep)
            continue;
        if (std::optional<DocumentEntry> current = database.document(entry.id))
            co_await pushInk(std::move(*current), true);
        if (WyvraDataService::userScope() != scope)
            co_return 0;
    }

    listed = co_await serverDocuments();
    if (WyvraDataService::userScope() != scope)
        co_return 0;
    if (!listed)
        co_return everything();
    int missing = 0;
    for (const DocumentEntry& entry : database.allDocuments()) {
        const bool inStep = co_await held(entry, *listed);
        if (WyvraDataService::userScope() != scope)
            co_return 0;
        missing += inStep ? 0 : 1;
    }
    co_return missing;
}

void LibrarySyncService::postLibraryChanged()
{
    const QDateTime now = platform::Clock::now();
    const qint64 elapsed = m_lastChangePost.isValid() ? m_lastChangePost.msecsTo(now) : std::numeric_limits<qint64>::max();
    auto post = [] {
        platform::NotificationCenter::shared().post(QString::fromLatin1(wyvraLibrarySyncedFromServer));
    };
    if (elapsed >= 1000) {
        m_lastChangePost = now;
        post();
        return;
    }
    if (m_changePostPending)
        return; // the post already scheduled covers this change
    m_changePostPending = true;
    QTimer::singleShot(int(1000 - std::max<qint64>(elapsed, 0)), &m_changePostTimers, [this, post] {
        m_changePostPending = false;
        m_lastChangePost = platform::Clock::now();
        post();
    });
}

} // namespace wyvra
