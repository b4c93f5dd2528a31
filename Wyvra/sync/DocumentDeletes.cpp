/*
 * Keeps a stored queue of document ids per user and sends a DELETE for each one. deleteDocument
 * stores the id before anything is sent, so a failed request leaves it for a later
 * processDeleteQueue run.
 */
#include "Wyvra/sync/DocumentDeletes.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/sync/SyncRequests.h"

#include "platform/defaults/Defaults.h"
#include "platform/network/UrlError.h"

#include <QSet>

namespace wyvra::LibrarySync {

namespace {

QStringList readQueue(const QString& key)
{
    return platform::Defaults::standard()->stringArray(key).value_or(QStringList());
}

void writeQueue(const QString& key, const QStringList& queue)
{
    if (queue.isEmpty())
        platform::Defaults::standard()->remove(key);
    else
        platform::Defaults::standard()->setStringArray(key, queue);
}

// Reads the stored queue afresh, so ids added while a request was awaited are not overwritten by
// an older snapshot.
void removeFromQueue(const QString& key, const QString& text)
{
    QStringList queue = readQueue(key);
    queue.removeAll(text);
    writeQueue(key, queue);
}

} // namespace

QStringList deleteQueue()
{
    return readQueue(scopedKey(deleteQueueKeyPrefix));
}

bool isQueuedForDelete(const QUuid& id)
{
    return deleteQueue().contains(uuidText(id));
}

QCoro::Task<void> deleteDocument(QUuid id)
{
    const QString key = scopedKey(deleteQueueKeyPrefix);
    QStringList queue = readQueue(key);
    const QString text = uuidText(id);
    if (!queue.contains(text)) {
        queue.append(text);
        writeQueue(key, queue);
    }
    co_await processDeleteQueue();
}

QCoro::Task<void> processDeleteQueue()
{
    // Fixed before the first co_await, so the whole run works on one user's queue even if another
    // signs in.
    const QString scope = WyvraDataService::userScope();
    const QString key = scopedKey(deleteQueueKeyPrefix, scope);
    const QStringList snapshot = readQueue(key);
    for (const QString& text : snapshot) {
        // The path is built from the id, never from the stored text as it stands: a text that is
        // no UUID (the store was edited or damaged) can never be sent and leaves the queue.
        const std::optional<QUuid> id = uuidFromText(text);
        if (!id) {
            removeFromQueue(key, text);
            continue;
        }
        std::optional<platform::UrlRequest> request = makeRequest(documentPath(*id), "DELETE");
        if (!request)
            co_return; // no session token: everything stays queued
        std::optional<platform::UrlDataResult> reply;
        try {
            reply = co_await LibrarySync::send(std::move(*request));
        } catch (const platform::UrlError&) {
        }
        // After a change of user the run stops, as further requests would go out under the wrong
        // session; the id stays in the first user's queue.
        if (WyvraDataService::userScope() != scope)
            co_return;
        // A network failure leaves this id queued and the next one is still tried.
        if (!reply)
            continue;
        const int status = reply->response.statusCode;
        // A 404 means the document is already gone, so the id is done; a 500, for example, keeps
        // it queued.
        if ((status >= 200 && status <= 299) || status == 404)
            removeFromQueue(key, text);
    }
}

} // namespace wyvra::LibrarySync
