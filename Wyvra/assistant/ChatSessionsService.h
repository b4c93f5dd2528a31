#pragma once

#include "Wyvra/assistant/ChatSessionSummary.h"
#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QList>

namespace wyvra {

// The assistant's chat sessions. Until the conversation engine lands there is no cached list, the
// fetch knows of no chat and a delete has nothing to remove.
class ChatSessionsService : public ServiceSeam<ChatSessionsService> {
public:
    // Why a fetch of the chat list failed.
    struct FetchError {
        enum class Kind { http, notSignedIn, decodeOrNetwork };
        Kind kind = Kind::decodeOrNetwork;
        int status = 0; // for http
    };

    // Removes the current user's cached session list.
    virtual void clearCache() {}
    // The signed-in user's cached list; empty when there is none or it cannot be read.
    virtual QList<ChatSessionSummary> cachedSessions() { return {}; }
    // The server's list (also refreshes the cache); throws FetchError.
    virtual QCoro::Task<QList<ChatSessionSummary>> fetchSessions();
    // Deletes the chat on the server and drops it from the cache; a failure is swallowed.
    virtual QCoro::Task<void> deleteSession(qint64 id);
};

inline QCoro::Task<QList<ChatSessionSummary>> ChatSessionsService::fetchSessions()
{
    co_return QList<ChatSessionSummary>{};
}

inline QCoro::Task<void> ChatSessionsService::deleteSession(qint64)
{
    co_return;
}

} // namespace wyvra
