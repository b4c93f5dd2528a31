/*
 * Runs the writes of each chat session one at a time and keeps turn saves on disk until they are
 * settled. submit appends a job and starts drain when the session is idle; drain awaits the jobs
 * in order and counts them, and settle and pending read those counts. A turn save is first put in
 * PendingTurnStore, then queued by queueStored, sent by sendSave, and removed from the store
 * unless it is held. resumeStored feeds stored saves into the same path, with m_sending keeping a
 * save from being queued twice.
 */
#include "Wyvra/assistant/ChatTurnSync.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantBackend.h"
#include "Wyvra/core/BackendClient.h"
#include "platform/log/Log.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace wyvra {

using platform::UrlDataResult;

namespace {

// Retry-After in seconds (a date is not taken); nothing when absent or unreadable.
std::optional<std::chrono::milliseconds> retryAfter(const platform::UrlResponse& response)
{
    const std::optional<QByteArray> value = response.header("Retry-After");
    if (!value)
        return std::nullopt;
    bool ok = false;
    const double seconds = value->trimmed().toDouble(&ok);
    // A server's "nan" or "1e300" must not reach the integer conversion.
    if (!ok || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    // Clamped before the multiplication so the product fits the integer: 1.5 gives 1500 ms, 1e300
    // gives one day. sendSave then applies its own, lower cap.
    return std::chrono::milliseconds(qint64(std::min(seconds, 86400.0) * 1000));
}

} // namespace

ChatTurnSync& ChatTurnSync::shared()
{
    static ChatTurnSync* instance = new ChatTurnSync; // lives until the process ends
    return *instance;
}

void ChatTurnSync::submit(qint64 sessionId, Job job)
{
    Queue& queue = m_queues[sessionId];
    queue.jobs.push_back(std::move(job));
    ++queue.queued;
    // A QCoro task starts at once, so on an idle session the job begins inside this call and runs
    // to its first suspension. The discarded task goes on by itself.
    if (!queue.running)
        drain(sessionId);
}

int ChatTurnSync::pending(qint64 sessionId) const
{
    const auto it = m_queues.constFind(sessionId);
    // The running job has left the deque but is not yet counted as finished, so it is included:
    // three queued and one ended gives 2.
    return it == m_queues.cend() ? 0 : int(it->queued - it->finished);
}

QCoro::Task<void> ChatTurnSync::drain(qint64 sessionId)
{
    // The queue is looked up by key at each step, because a job for a new session may be submitted
    // during the await and move the hash's entries.
    m_queues[sessionId].running = true;
    while (!m_queues[sessionId].jobs.empty()) {
        // Moved into this frame because a coroutine lambda reads its captures from the function
        // object, which has to outlive the await.
        Job job = std::move(m_queues[sessionId].jobs.front());
        m_queues[sessionId].jobs.pop_front();
        try {
            co_await job();
        } catch (const std::exception& error) {
            log::error(log::core(), u"[ChatTurnSync] a write of session %1 failed: %2"_s.arg(sessionId).arg(
                                        QString::fromUtf8(error.what())));
        }
        // Counted after a failure too; otherwise settle would wait for that job until its timeout.
        ++m_queues[sessionId].finished;
    }
    m_queues[sessionId].running = false;
}

QCoro::Task<void> ChatTurnSync::settle(qint64 sessionId, std::chrono::milliseconds timeout)
{
    const auto it = m_queues.constFind(sessionId);
    if (it == m_queues.cend() || it->finished >= it->queued)
        co_return;
    // Fixed on entry: with 5 queued and 3 finished it waits for the count 5, even if more jobs are
    // added meanwhile.
    const quint64 target = it->queued;
    QElapsedTimer clock;
    clock.start();
    while (m_queues.value(sessionId).finished < target) {
        const qint64 left = timeout.count() - clock.elapsed();
        if (left <= 0)
            co_return;
        // Polls every 15 ms at most, with a shorter last sleep so that the timeout is kept.
        co_await QCoro::sleepFor(std::chrono::milliseconds(std::min<qint64>(left, 15)));
    }
}

void ChatTurnSync::submitSave(qint64 sessionId, QByteArray primaryBody, QByteArray fallbackBody, QStringList clientIds)
{
    PendingTurnStore::Turn turn{0, WyvraDataService::userScope(), sessionId, std::move(primaryBody), std::move(fallbackBody),
                                std::move(clientIds)};
    // A store that cannot be written still leaves the save in this process's queue.
    turn.seq = PendingTurnStore::add(turn.scope, turn.sessionId, turn.primaryBody, turn.fallbackBody, turn.clientIds)
                   .value_or(0);
    queueStored(std::move(turn));
}

void ChatTurnSync::resumeStored()
{
    const QString scope = WyvraDataService::userScope();
    for (PendingTurnStore::Turn& turn : PendingTurnStore::turnsOf(scope))
        queueStored(std::move(turn));
}

void ChatTurnSync::queueStored(PendingTurnStore::Turn turn)
{
    // A save that could not be stored has seq 0 and gets no key; resumeStored cannot find it
    // either, so it needs no guard against a second queueing.
    const QString key = turn.seq ? PendingTurnStore::filePath().value_or(QString()) + u'#' + QString::number(turn.seq) : QString();
    if (!key.isEmpty()) {
        if (m_sending.contains(key))
            return;
        m_sending.insert(key);
    }
    const qint64 sessionId = turn.sessionId;
    submit(sessionId, [this, key, turn = std::move(turn)]() -> QCoro::Task<void> {
        const Outcome outcome = co_await sendSave(turn);
        // Released before the outcome is handled, so that a held save can be queued again by the
        // next resumeStored.
        m_sending.remove(key);
        switch (outcome) {
        case Outcome::saved:
            PendingTurnStore::remove(turn.seq);
            Q_EMIT turnSaved(turn.sessionId, turn.clientIds);
            break;
        case Outcome::givenUp:
            log::error(log::core(), u"[ChatTurnSync] a turn of session %1 could not be saved"_s.arg(turn.sessionId));
            PendingTurnStore::remove(turn.seq);
            Q_EMIT turnNotSaved(turn.sessionId, turn.clientIds);
            break;
        case Outcome::held:
            break; // stays stored for its user's next start or sign-in
        }
    });
}

QCoro::Task<ChatTurnSync::Outcome> ChatTurnSync::sendSave(const PendingTurnStore::Turn& turn)
{
    // A copy, so a change of retryPolicy applies to later saves and not to one under way.
    const RetryPolicy policy = retryPolicy;
    const QString path = u"/api/v1/ai/sessions/"_s + QString::number(turn.sessionId) + u"/messages"_s;
    // Made at each attempt: the token may have been renewed, or the user may have signed out.
    const auto request = [&](bool withClientIds) -> std::optional<platform::UrlRequest> {
        if (WyvraDataService::userScope() != turn.scope)
            return std::nullopt;
        return AssistantBackend::jsonRequest(path, withClientIds ? turn.primaryBody : turn.fallbackBody,
                                             std::chrono::seconds(60));
    };
    // Once set it stays set for the remaining attempts, so the refused body is not sent again.
    bool withoutClientIds = false;
    std::chrono::milliseconds wait = policy.first;
    for (int attempt = 1;; ++attempt) {
        std::optional<std::chrono::milliseconds> asked;
        std::optional<platform::UrlRequest> made = request(!withoutClientIds);
        if (!made)
            co_return Outcome::held;
        try {
            UrlDataResult result = co_await BackendClient::send(std::move(*made), false, true);
            if (result.response.isSuccess())
                co_return Outcome::saved;
            if (!withoutClientIds && result.response.statusCode == 400
                && QString::fromUtf8(result.body).contains(u"clientId"_s)) {
                // The backend takes no client ids: this save and its repeats go without them.
                withoutClientIds = true;
                std::optional<platform::UrlRequest> fallback = request(false);
                if (!fallback)
                    co_return Outcome::held;
                // Sent without a pause and within the same attempt. If it fails as well, its
                // answer replaces the first one and decides the wait below.
                result = co_await BackendClient::send(std::move(*fallback), false);
                if (result.response.isSuccess())
                    co_return Outcome::saved;
            }
            asked = retryAfter(result.response);
        } catch (const std::exception&) {
            // No answer: tried again like a failure status.
        }
        // With the default of 6 attempts there are five pauses, 2, 4, 8, 16 and 32 s before
        // jitter, about a minute in all.
        if (attempt >= policy.attempts)
            co_return Outcome::givenUp;
        const std::chrono::milliseconds pause =
            asked ? std::min(*asked, policy.retryAfterCap)
                  : std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::nanoseconds(BackendClient::jitteredDelay(double(wait.count()) / 1000.0)));
        // Doubles even when Retry-After set this pause, so a later attempt without that header
        // continues from the longer step.
        wait = std::min(wait * 2, policy.longest);
        co_await QCoro::sleepFor(pause);
    }
}

} // namespace wyvra
