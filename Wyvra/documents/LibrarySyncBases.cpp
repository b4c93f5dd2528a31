// Texts saved on two computers: each row remembers the server version it is based on, a save that
// did not reach the server stays marked until it does, and a text never goes up over a newer
// server text it has not seen.
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"
#include "Wyvra/sync/UnsentDocuments.h"

#include "platform/json/Json.h"
#include "platform/network/UrlError.h"
#include "platform/notify/NotificationCenter.h"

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
        const platform::UrlDataResult reply = co_await BackendClient::send(std::move(*request), true);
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

} // namespace

QString LibrarySyncService::wordsHash(const QString& text)
{
    return InkCodec::sha256Hex(InkCodec::words(text));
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
    const QString theirWords = wordsHash(theirs.content);
    const QString myWords = wordsHash(stored->content);
    const auto rebase = [&](const QString& words) { database.setServerBase(id, {*serverMs, words}); };
    if (theirWords == base->contentHash || theirWords == myWords) {
        // Only a title or nothing changed there, or both wrote the same: this text goes.
        rebase(theirWords);
        co_return true;
    }
    if (myWords == base->contentHash) {
        // Only the other computer changed the text: it is taken, with a title renamed here.
        DocumentEntry taken = theirs;
        const bool renamedHere = stored->title != server.document.title;
        if (renamedHere)
            taken.title = stored->title;
        if (!database.update(taken))
            co_return false;
        rebase(theirWords);
        deferredText.remove(id);
        if (!renamedHere)
            LibrarySync::clearUnsent(id, scope);
        postLibraryChanged();
        announce(id, std::nullopt);
        if (renamedHere)
            startUploads({taken});
        co_return false;
    }

    // Both changed the text: the other computer's stays in the document, this one's becomes a copy.
    const std::optional<DocumentEntry> copy = saveConflictCopy(*stored, std::nullopt, 1);
    if (!copy)
        co_return false;
    if (!database.update(theirs))
        co_return false;
    rebase(theirWords);
    deferredText.remove(id);
    LibrarySync::clearUnsent(id, scope);
    postLibraryChanged();
    announce(id, copy->id);
    startUploads({*copy});
    co_return false;
}

void LibrarySyncService::textAccepted(const DocumentEntry& entry, const QByteArray& replyBody, const QString& scope)
{
    if (isDrawing(entry))
        return;
    DocumentDatabase& database = DocumentDatabase::shared();
    const std::optional<DocumentEntry> stored = database.document(entry.id);
    // A save stored after this one's text left waits for its own upload.
    const bool later = stored && (stored->updatedAt > entry.updatedAt || stored->content != entry.content);
    if (const auto envelope = json::decode<LibrarySync::DocumentEnvelope>(replyBody)) {
        if (const std::optional<qint64> ms = LibrarySync::syncMilliseconds(envelope->document.updatedAt))
            database.setServerBase(entry.id, {*ms, wordsHash(entry.content)});
    }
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
