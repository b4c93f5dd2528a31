#pragma once

#include "Wyvra/assistant/ChatSessionSummary.h"
#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <stdexcept>

namespace wyvra {

// The backend's list of the user's assistant chats, cached per user in the standard defaults so
// that a list shows at once, and the deletion of one chat or of all of them. Main thread; the
// requests go through BackendClient::send. Tests install a double.
class ChatSessionsService : public ServiceSeam<ChatSessionsService> {
public:
    static constexpr auto cacheKey = "wyvra_chat_sessions_cache"; // + "_" + user scope, standard defaults

    // Why a fetch of the chat list failed (transport errors pass as platform::UrlError).
    struct FetchError {
        enum class Kind { http, notSignedIn, decodeOrNetwork };
        Kind kind = Kind::decodeOrNetwork;
        int status = 0; // for http
    };
    // A list body that does not decode.
    struct DecodeError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // How a deletion ended. Anything but `deleted` leaves the chat in the cache.
    struct DeleteOutcome {
        enum class Kind { deleted, notSignedIn, refused, unreachable };
        Kind kind = Kind::deleted;
        int status = 0; // the backend's status, when it answered
        bool succeeded() const { return kind == Kind::deleted; }
        // The sentence for the user when the chat could not be deleted; empty when it was.
        QString message() const;
    };
    // How deleting every chat ended: the chats that could not be deleted or left stay listed.
    struct DeleteAllOutcome {
        bool succeeded = false;
        QList<qint64> failedIds;
    };

    // Removes the current user's cached list.
    virtual void clearCache();
    // The current user's cached list; empty when there is none or it cannot be read.
    virtual QList<ChatSessionSummary> cachedSessions();
    // GET /api/v1/ai/sessions; a success replaces the cache with the body as received. Throws
    // FetchError, DecodeError or the transport's platform::UrlError; the cache then stays.
    virtual QCoro::Task<QList<ChatSessionSummary>> fetchSessions();
    // DELETE /api/v1/ai/sessions/<id>; the chat leaves the cache when the backend deleted it (or
    // no longer knows it). Never throws.
    virtual QCoro::Task<DeleteOutcome> deleteSession(qint64 id);
    // The bulk DELETE, else one by one (own chats deleted, others' shared chats left) over the
    // fetched list or the cached one. Never throws.
    virtual QCoro::Task<DeleteAllOutcome> deleteAllSessions();
    // Rewrites the cache without that chat.
    void removeCachedSession(qint64 id);
};

} // namespace wyvra
