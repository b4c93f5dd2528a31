/*
 * Fetches the signed-in user's chat list, keeps the last good one in the defaults, and deletes or
 * leaves chats singly or all together. The cache entry is keyed by user scope, and it is the state
 * these methods share: a fetch replaces it, while a confirmed delete takes its row out. Delete
 * requests pass through one helper that turns replies and exceptions into an outcome, whereas a
 * failed fetch throws.
 */
#include "Wyvra/assistant/ChatSessionsService.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantBackend.h"
#include "Wyvra/core/BackendClient.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/log/Log.h"

#include <QCoreApplication>

#include <exception>

using namespace Qt::StringLiterals;

namespace wyvra {

using platform::UrlDataResult;

namespace {

// Built anew on each call, so it follows the account of the moment. Code that suspends can compare
// the keys from before and after to notice a switch.
QString cacheKeyOfUser()
{
    return QString::fromLatin1(ChatSessionsService::cacheKey) + u'_' + WyvraDataService::userScope();
}

// What one delete or leave request says about the chat: gone (2xx, or unknown to the backend),
// refused, or no answer.
QCoro::Task<ChatSessionsService::DeleteOutcome> sendDelete(QString path, QByteArray method, std::optional<bool> retry)
{
    using Kind = ChatSessionsService::DeleteOutcome::Kind;
    std::optional<platform::UrlRequest> request = AssistantBackend::request(path, method, std::chrono::seconds(60));
    if (!request)
        co_return ChatSessionsService::DeleteOutcome{Kind::notSignedIn};
    try {
        const UrlDataResult result = co_await BackendClient::send(std::move(*request), false, retry);
        const int status = result.response.statusCode;
        // A 404 counts as deleted because the chat is gone either way. The status travels along so
        // that the bulk delete can still tell it from a 2xx.
        if (result.response.isSuccess() || status == 404)
            co_return ChatSessionsService::DeleteOutcome{Kind::deleted, status};
        co_return ChatSessionsService::DeleteOutcome{Kind::refused, status};
    } catch (const std::exception&) {
        co_return ChatSessionsService::DeleteOutcome{Kind::unreachable};
    }
}

} // namespace

QString ChatSessionsService::DeleteOutcome::message() const
{
    switch (kind) {
    case Kind::deleted:
        return {};
    case Kind::notSignedIn:
        return QCoreApplication::translate("ChatSessionsService", "Sign in to delete this chat.");
    case Kind::refused:
        return QCoreApplication::translate("ChatSessionsService", "Couldn't delete this chat. Please try again.");
    case Kind::unreachable:
        return QCoreApplication::translate("ChatSessionsService",
                                           "Couldn't reach Wyvra right now. Check your connection and try again.");
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return {};
}

void ChatSessionsService::clearCache()
{
    platform::Defaults::standard()->remove(cacheKeyOfUser());
}

QList<ChatSessionSummary> ChatSessionsService::cachedSessions()
{
    const std::optional<QByteArray> data = platform::Defaults::standard()->data(cacheKeyOfUser());
    if (!data)
        return {};
    // An entry that no longer decodes reads as an empty list, the same as no entry.
    return ChatSessionRecords::decodeSummaries(*data).value_or(QList<ChatSessionSummary>{});
}

QCoro::Task<QList<ChatSessionSummary>> ChatSessionsService::fetchSessions()
{
    // Checked first so that a missing sign-in gets its own error kind. A request that can't be
    // built after this is reported as decodeOrNetwork.
    if (!AssistantBackend::sessionToken())
        throw FetchError{FetchError::Kind::notSignedIn};
    std::optional<platform::UrlRequest> request = AssistantBackend::request(u"/api/v1/ai/sessions"_s, "GET",
                                                                            std::chrono::seconds(60));
    if (!request)
        throw FetchError{FetchError::Kind::decodeOrNetwork};
    // Taken before the suspension, as the account may change while the request is under way.
    const QString cacheKey = cacheKeyOfUser();
    const UrlDataResult result = co_await BackendClient::send(std::move(*request));
    // Signed out or switched meanwhile: this list is another account's and goes nowhere.
    if (cacheKeyOfUser() != cacheKey)
        throw FetchError{FetchError::Kind::notSignedIn};
    if (result.response.statusCode >= 400)
        throw FetchError{FetchError::Kind::http, result.response.statusCode};
    QString error;
    std::optional<QList<ChatSessionSummary>> list = ChatSessionRecords::decodeSummaries(result.body, &error);
    if (!list)
        throw DecodeError(error.toStdString());
    // The body is stored as received, and only after it has decoded, so a malformed reply leaves
    // the previous list in place.
    platform::Defaults::standard()->setData(cacheKey, result.body);
    co_return std::move(*list);
}

// Reads the whole list, drops the row and writes the rest back. The rewritten entry has the field
// names of `jsonFields` instead of the backend's own spelling; the decoder takes both. An id that
// isn't in the list changes no rows.
void ChatSessionsService::removeCachedSession(qint64 id)
{
    QList<ChatSessionSummary> list = cachedSessions();
    list.removeIf([id](const ChatSessionSummary& row) { return row.id == id; });
    const QByteArray bytes = json::encode(list);
    // Empty bytes would not parse as JSON later, so the entry is removed instead.
    if (bytes.isEmpty())
        platform::Defaults::standard()->remove(cacheKeyOfUser());
    else
        platform::Defaults::standard()->setData(cacheKeyOfUser(), bytes);
}

// The row leaves the cache only after the backend has answered, so a chat that could not be
// deleted stays listed.
QCoro::Task<ChatSessionsService::DeleteOutcome> ChatSessionsService::deleteSession(qint64 id)
{
    // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
    const QString path = u"/api/v1/ai/sessions/"_s + QString::number(id);
    const QByteArray method = "DELETE";
    DeleteOutcome outcome = co_await sendDelete(path, method, std::optional<bool>());
    if (outcome.succeeded())
        removeCachedSession(id);
    else
        log::info(log::core(), u"[ChatSessionsService] chat %1 not deleted (%2, status %3)"_s.arg(id).arg(int(outcome.kind))
                                   .arg(outcome.status));
    co_return outcome;
}

// Tries one bulk request first. If that doesn't end in a 2xx, it gets the current list and goes
// through the chats one by one, collecting the ids that failed.
QCoro::Task<ChatSessionsService::DeleteAllOutcome> ChatSessionsService::deleteAllSessions()
{
    // Read before the first suspension; it stands in for the list if the fetch further down fails.
    const QList<ChatSessionSummary> snapshot = cachedSessions();
    if (!AssistantBackend::sessionToken())
        co_return DeleteAllOutcome{false, {}};
    const QString bulkPath = u"/api/v1/ai/sessions"_s;
    const QByteArray deleteMethod = "DELETE";
    const QByteArray postMethod = "POST";
    const DeleteOutcome bulk = co_await sendDelete(bulkPath, deleteMethod, std::optional<bool>());
    // Only a 2xx deletes everything: a backend without the bulk route answers 404.
    if (bulk.kind == DeleteOutcome::Kind::deleted && bulk.status != 404) {
        clearCache();
        co_return DeleteAllOutcome{true, {}};
    }

    QList<ChatSessionSummary> list;
    bool listed = false;
    try {
        list = co_await fetchSessions();
        listed = true;
    } catch (...) {
        // Whatever the fetch threw, the work goes on with the rows known at the start.
        list = snapshot;
    }
    // With neither a fetched list nor cached rows, nothing shows that the chats are gone, so this
    // is a failure. A fetched empty list goes on, skips the loop and succeeds.
    if (!listed && list.isEmpty())
        co_return DeleteAllOutcome{false, {}};

    // The cache follows what is left: each chat leaves it once the backend let it go.
    platform::Defaults::standard()->setData(cacheKeyOfUser(), json::encode(list));
    DeleteAllOutcome outcome{true, {}};
    // Runs over the local list, so rewriting the cache inside the loop doesn't disturb it.
    for (const ChatSessionSummary& chat : std::as_const(list)) {
        const QString id = QString::number(chat.id);
        const QString ownPath = u"/api/v1/ai/sessions/"_s + id;
        // For chats shared by someone else, which the user can only leave: a row with `isShared`
        // true and `myRole` "member" is sent as a POST here, while one with "owner" goes to
        // `ownPath` as a DELETE.
        const QString leavePath = u"/api/v1/ai/shared/"_s + id + u"/leave"_s;
        // Not co_await inside a conditional expression: GCC 12 destroys what such an expression
        // yields once too often.
        auto deleting = chat.isOwn() ? sendDelete(ownPath, deleteMethod, std::optional<bool>())
                                     : sendDelete(leavePath, postMethod, std::optional<bool>(true));
        // Each request is finished before the next chat's begins, so the cache updates don't
        // overlap.
        const DeleteOutcome one = co_await std::move(deleting);
        if (one.succeeded())
            removeCachedSession(chat.id);
        else
            outcome.failedIds.append(chat.id);
    }
    // One failure doesn't stop the others. With chats 3, 5 and 9 where 5 is refused, `failedIds`
    // is [5], the result is false and the cache still holds 5.
    outcome.succeeded = outcome.failedIds.isEmpty();
    if (outcome.succeeded)
        clearCache();
    co_return outcome;
}

} // namespace wyvra
