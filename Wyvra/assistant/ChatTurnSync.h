#pragma once

#include "Wyvra/assistant/PendingTurnStore.h"
#include "platform/network/UrlRequest.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>

namespace wyvra {

namespace ChatTruncation {
enum class Holdup;
}

// The assistant's writes to a chat session on the backend, one after another per session in the
// order they were queued, so the backend sees a chat's messages in the order of its turns. A turn
// save that fails (no answer, a 5xx, a 4xx other than the client-id refusal) stays at the head
// of its session's queue and is sent again after a back-off, and the saves behind it wait; one
// that still fails after the last attempt is given up and announced (turnNotSaved), never dropped
// silently. A save that finds no session token, or another user signed in, waits in the store for
// that user's next start or sign-in and is not announced. Main thread.
class ChatTurnSync final : public QObject {
    Q_OBJECT
public:
    using Job = std::function<QCoro::Task<void>()>;

    // Waits between attempts of a save: first, doubling to longest, each ×0.75–1.25, or the
    // answer's Retry-After (seconds, up to retryAfterCap); attempts counts the first send too.
    struct RetryPolicy {
        std::chrono::milliseconds first{2000};
        std::chrono::milliseconds longest{60000};
        std::chrono::milliseconds retryAfterCap{300000};
        int attempts = 6;
    };

    static ChatTurnSync& shared();

    // Queues the job behind the session's earlier ones and returns at once.
    void submit(qint64 sessionId, Job job);
    // Returns when the jobs queued for the session before the call have ended, or after timeout.
    QCoro::Task<void> settle(qint64 sessionId, std::chrono::milliseconds timeout);
    // Jobs queued or running for the session.
    int pending(qint64 sessionId) const;

    // One turn save, as a job: the primary body, and once after a 400 whose body mentions
    // "clientId" the same save without client ids. `clientIds` names the saved messages for
    // turnNotSaved. The save is kept in PendingTurnStore until the backend takes it or it is given
    // up; its requests are made at each attempt with the session token of the moment.
    void submitSave(qint64 sessionId, QByteArray primaryBody, QByteArray fallbackBody, QStringList clientIds);
    // Queues the stored saves of the current user that this process is not sending yet (those an
    // earlier run or a sign-out left); at start and after each sign-in.
    void resumeStored();
    // The deletion of a cut's messages on the backend (ChatTruncation::deleteFromServer), behind
    // the session's earlier writes; nothing is queued for no ids.
    void enqueue(qint64 sessionId, QStringList serverIds, std::function<void(ChatTruncation::Holdup)> onHoldup);

    RetryPolicy retryPolicy;

Q_SIGNALS:
    // A save was given up after its last attempt: the client ids (lower-case UUID texts) of its messages.
    void turnNotSaved(qint64 sessionId, const QStringList& clientIds);
    void turnSaved(qint64 sessionId, const QStringList& clientIds);

private:
    struct Queue {
        std::deque<Job> jobs;
        bool running = false;
        quint64 queued = 0;   // jobs ever queued
        quint64 finished = 0; // jobs ever ended
    };
    QCoro::Task<void> drain(qint64 sessionId);
    enum class Outcome { saved, givenUp, held };
    void queueStored(PendingTurnStore::Turn turn);
    QCoro::Task<Outcome> sendSave(const PendingTurnStore::Turn& turn);

    QHash<qint64, Queue> m_queues;
    QSet<QString> m_sending; // stored saves queued in this process: the store's path and seq
};

} // namespace wyvra
