// Texts saved on two computers: each row remembers the server version it is based on, a save that
// did not reach the server stays marked until it does, and a text never goes up over a newer
// server text it has not seen.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"
#include "Wyvra/sync/UnsentDocuments.h"

#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/network/UrlError.h"
#include "platform/notify/NotificationCenter.h"

#include <QCoreApplication>
#include <QTimer>

namespace wyvra {

namespace {

bool isDrawing(const DocumentEntry& entry)
{
    return entry.type == QLatin1String("sketch") || entry.type == QLatin1String("notebook");
}

// The server's copy of one document: found, gone (404), or not known (no answer, another status).
struct ServerCopy {
    enum class State { found, absent, unknown } state = State::unknown;
    LibrarySync::RemoteDocument document;
};

QCoro::Task<ServerCopy> serverCopy(QUuid id)
{
    std::optional<platform::UrlRequest> request = LibrarySync::makeRequest(LibrarySync::documentPath(id), "GET");
    if (!request)
        co_return ServerCopy{};
    try {
        const platform::UrlDataResult reply = co_await LibrarySync::send(std::move(*request), true);
        if (reply.response.statusCode == 404)
            co_return ServerCopy{ServerCopy::State::absent, {}};
        if (!reply.response.isSuccess())
            co_return ServerCopy{};
        auto envelope = json::decode<LibrarySync::DocumentEnvelope>(reply.body);
        if (!envelope)
            co_return ServerCopy{};
        co_return ServerCopy{ServerCopy::State::found, std::move(envelope->document)};
    } catch (const platform::UrlError&) {
        co_return ServerCopy{};
    }
}

void announce(const QUuid& id, const std::optional<QUuid>& copy)
{
    QVariantMap info{{QStringLiteral("id"), LibrarySync::uuidText(id)}};
    if (copy)
        info.insert(QStringLiteral("copy"), LibrarySync::uuidText(*copy));
    platform::NotificationCenter::shared().post(QString::fromLatin1(LibrarySyncService::wyvraDocumentTextSettled), info);
}

// The server's text with its formatting, as it keeps it.
QString serverBodyHash(const LibrarySync::RemoteDocument& record)
{
    return InkCodec::sha256Hex(record.format + u'\n' + record.body);
}

// This computer's text with its formatting, as stored.
QString localFormHash(const DocumentEntry& row)
{
    return InkCodec::sha256Hex(row.content + u'\x1f' + row.contentRTF.value_or(QString()));
}

// How this computer's text meets a newer server version: which text stands, and the title.
struct TextMeeting {
    enum class Texts { mineGoes, theirsTaken, conflict } texts = Texts::conflict;
    QString title;
};

TextMeeting meetServerText(const DocumentDatabase::ServerBase& base, const LibrarySync::RemoteDocument& server,
                           const DocumentEntry& theirs, const DocumentEntry& mine)
{
    const QString theirWords = LibrarySyncService::wordsHash(theirs.content);
    const QString myWords = LibrarySyncService::wordsHash(mine.content);
    // Formatting counts as a change where the base knows it; a base from before knew the words only.
    const bool changedThere = base.bodyHash ? serverBodyHash(server) != *base.bodyHash : theirWords != base.contentHash;
    const bool changedHere = base.localHash ? localFormHash(mine) != *base.localHash : myWords != base.contentHash;
    bool same = theirWords == myWords;
    if (same) {
        const QJsonObject body = LibrarySyncService::documentBody(mine);
        const QString format = body.value(QStringLiteral("format")).toString();
        same = format == server.format && (format != QLatin1String("rich") || body.value(QStringLiteral("body")).toString() == server.body);
    }
    TextMeeting meeting;
    meeting.texts = !changedThere || same ? TextMeeting::Texts::mineGoes
                    : !changedHere        ? TextMeeting::Texts::theirsTaken
                                          : TextMeeting::Texts::conflict;
    // A rename is no conflict: the side that renamed since the base keeps its title (this one when
    // both did, as the later to reach the server).
    const bool renamedHere = base.title ? mine.title != *base.title : mine.title != server.title;
    meeting.title = renamedHere ? mine.title : server.title;
    return meeting;
}

} // namespace

QString LibrarySyncService::wordsHash(const QString& text)
{
    return InkCodec::sha256Hex(InkCodec::words(text));
}

void LibrarySyncService::recordServerBase(const QUuid& id, const LibrarySync::RemoteDocument& server, const DocumentEntry& row)
{
    if (const std::optional<qint64> milliseconds = LibrarySync::syncMilliseconds(server.updatedAt))
        DocumentDatabase::shared().setServerBase(
            id, {*milliseconds, wordsHash(row.content), server.title, serverBodyHash(server), localFormHash(row)});
}

void LibrarySyncService::recordListedBase(const QUuid& id, const LibrarySync::RemoteDocument& server, const QString& words)
{
    if (const std::optional<qint64> milliseconds = LibrarySync::syncMilliseconds(server.updatedAt))
        DocumentDatabase::shared().setServerBase(id, {*milliseconds, words, server.title, serverBodyHash(server), std::nullopt});
}

QCoro::Task<bool> LibrarySyncService::textMayReplaceServer(const DocumentEntry& entry)
{
    if (isDrawing(entry))
        co_return true; // a drawing's ink carries its base revision; the server checks it
    DocumentDatabase& database = DocumentDatabase::shared();
    const std::optional<DocumentDatabase::ServerBase> base = database.serverBase(entry.id);
    if (!base)
        co_return true; // never on the server from here: nothing there can be newer
    const QString scope = WyvraDataService::userScope();
    const QUuid id = entry.id;
    const ServerCopy server = co_await serverCopy(id);
    if (WyvraDataService::userScope() != scope)
        co_return false;
    if (server.state == ServerCopy::State::absent)
        co_return true; // deleted elsewhere: this computer's text brings it back
    if (server.state == ServerCopy::State::unknown)
        co_return false; // the save stays marked for the next pass
    const std::optional<qint64> serverMs = LibrarySync::syncMilliseconds(server.document.updatedAt);
    if (!serverMs || *serverMs <= base->updatedMs)
        co_return true;

    // The stored row, not the entry handed in: a later save may be stored already.
    std::optional<DocumentEntry> stored = database.document(id);
    if (!stored || isQueuedForDelete(id))
        co_return true; // the upload's own check deletes it on the server
    const DocumentEntry theirs = serverEntry(server.document, *stored);
    const TextMeeting meeting = meetServerText(*base, server.document, theirs, *stored);
    switch (meeting.texts) {
    case TextMeeting::Texts::mineGoes: {
        // Nothing of the text changed there, or both wrote the same: this text goes, based on the
        // server's version now (what this row was in step with stays: its save is not up yet).
        DocumentDatabase::ServerBase moved = *base;
        moved.updatedMs = *serverMs;
        moved.contentHash = wordsHash(theirs.content);
        moved.title = server.document.title;
        moved.bodyHash = serverBodyHash(server.document);
        database.setServerBase(id, moved);
        if (meeting.title == stored->title)
            co_return true;
        // Renamed there: this text goes up again under that title.
        DocumentEntry renamed = *stored;
        renamed.title = meeting.title;
        if (!database.update(renamed))
            co_return false;
        postLibraryChanged();
        announce(id, std::nullopt);
        startUploads({renamed});
        co_return false;
    }
    case TextMeeting::Texts::theirsTaken: {
        // Only the other computer changed the text: it is taken, with a title renamed here.
        DocumentEntry taken = theirs;
        const bool renamedHere = meeting.title != server.document.title;
        taken.title = meeting.title;
        if (!database.update(taken))
            co_return false;
        recordServerBase(id, server.document, taken);
        deferredText.remove(id);
        if (!renamedHere)
            LibrarySync::clearUnsent(id, scope);
        postLibraryChanged();
        announce(id, std::nullopt);
        if (renamedHere)
            startUploads({taken});
        co_return false;
    }
    case TextMeeting::Texts::conflict:
        break;
    }

    // Both changed the text: the other computer's stays in the document, this one's becomes a copy.
    const std::optional<DocumentEntry> copy = saveConflictCopy(*stored, std::nullopt, 1);
    if (!copy)
        co_return false;
    if (!database.update(theirs))
        co_return false;
    recordServerBase(id, server.document, theirs);
    deferredText.remove(id);
    LibrarySync::clearUnsent(id, scope);
    postLibraryChanged();
    announce(id, copy->id);
    startUploads({*copy});
    co_return false;
}

bool LibrarySyncService::settleDeletedElsewhere(const QSet<QUuid>& listed, const QHash<QUuid, qint64>& basedBefore,
                                                const QString& scope)
{
    DocumentDatabase& database = DocumentDatabase::shared();
    const QStringList unsentList = LibrarySync::unsentDocuments(scope);
    const QSet<QString> unsent(unsentList.begin(), unsentList.end());
    const bool inkKept = platform::Defaults::standard()->boolValue(LibrarySync::scopedKey(inkSyncSupportedKeyPrefix, scope));
    bool removed = false;
    QList<DocumentEntry> again;
    for (auto it = basedBefore.constBegin(); it != basedBefore.constEnd(); ++it) {
        const QUuid& id = it.key();
        if (listed.contains(id) || openEditors.contains(id) || isQueuedForDelete(id))
            continue;
        // Only rows still in step with the version from before the list was asked for: one taken
        // by the server meanwhile may be missing from it. An open editor's row waits for a later pass.
        const std::optional<DocumentDatabase::ServerBase> found = database.serverBase(id);
        if (!found || found->updatedMs != it.value())
            continue;
        const std::optional<DocumentEntry> row = database.document(id);
        if (!row)
            continue;
        const DocumentDatabase::ServerBase& base = *found;
        bool changedHere = unsent.contains(LibrarySync::uuidText(id)) || (base.title && row->title != *base.title)
                           || (base.localHash ? localFormHash(*row) != *base.localHash : wordsHash(row->content) != base.contentHash);
        InkSyncState ink = database.inkSyncState(id);
        if (isDrawing(*row) && inkKept)
            changedHere = changedHere || ink.cleanRawHash != rawInkHash(*row, row->type == QLatin1String("notebook"));
        if (!changedHere) {
            if (database.deleteDocument(id)) {
                LibrarySync::clearUnsent(id, scope);
                deferredText.remove(id);
                removed = true;
            }
            continue;
        }
        // Changed here since: nothing typed is lost, it goes up again as a document of its own.
        database.forgetServerBase(id);
        if (isDrawing(*row)) {
            ink.syncedRev = 0;
            ink.syncedHash.reset();
            ink.cleanRawHash.reset();
            ink.sentHash.reset();
            database.setInkSyncState(ink, id);
        }
        const QString title = row->title.isEmpty() ? QCoreApplication::translate("LibrarySyncService", "Untitled") : row->title;
        InkSyncNotices::shared().show(QCoreApplication::translate("LibrarySyncService",
                                                                  "\u201C%1\u201D was deleted on another device. The changes made on "
                                                                  "this device were kept.")
                                          .arg(title),
                                      QStringLiteral("deleted|") + LibrarySync::uuidText(id));
        again.append(*row);
    }
    if (!again.isEmpty())
        startUploads(again);
    return removed;
}

void LibrarySyncService::textAccepted(const DocumentEntry& entry, const QByteArray& replyBody, const QString& scope)
{
    if (isDrawing(entry))
        return;
    DocumentDatabase& database = DocumentDatabase::shared();
    const std::optional<DocumentEntry> stored = database.document(entry.id);
    // A save stored after this one's text left waits for its own upload.
    const bool later = stored && (stored->updatedAt > entry.updatedAt || stored->content != entry.content);
    if (const auto envelope = json::decode<LibrarySync::DocumentEnvelope>(replyBody))
        recordServerBase(entry.id, envelope->document, entry);
    if (!later)
        LibrarySync::clearUnsent(entry.id, scope);
}

QCoro::Task<void> LibrarySyncService::sendUnsentDocuments()
{
    const QString scope = WyvraDataService::userScope();
    DocumentDatabase& database = DocumentDatabase::shared();
    for (const QString& text : LibrarySync::unsentDocuments(scope)) {
        const std::optional<QUuid> id = LibrarySync::uuidFromText(text);
        if (!id)
            continue;
        std::optional<DocumentEntry> stored = database.document(*id);
        if (!stored) {
            LibrarySync::clearUnsent(*id, scope); // deleted here since: its delete is queued
            continue;
        }
        co_await pushInk(std::move(*stored), true);
        if (WyvraDataService::userScope() != scope)
            co_return;
    }
}

void LibrarySyncService::startUploads(QList<DocumentEntry> entries)
{
    for (const DocumentEntry& entry : entries) {
        if (!isDrawing(entry))
            LibrarySync::markUnsent(entry.id, true);
    }
    ++backgroundTasks;
    QTimer::singleShot(0, &m_changePostTimers, [this, entries = std::move(entries)] {
        QCoro::connect(uploadInOrder(entries), &m_changePostTimers, [this] { --backgroundTasks; });
    });
}

} // namespace wyvra
