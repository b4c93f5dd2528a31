/*
 * Works out from copies of the transcript what a cut removes, then deletes it on the backend and
 * repeats until that is done, cancelled or the account has changed. The index and id functions are
 * pure and take a cut position. The ids they yield go to deleteFromServer, which runs
 * deleteAttempt in a loop and sleeps through a replaceable Pacing. ChatTurnSync::enqueue, at the
 * end, wraps that loop as a session job, so a deletion runs after the writes queued before it.
 */
#include "Wyvra/assistant/ChatTruncation.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/assistant/AssistantBackend.h"
#include "Wyvra/assistant/ChatTurnSync.h"
#include "Wyvra/core/BackendClient.h"
#include "platform/log/Log.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace wyvra::ChatTruncation {

namespace {

constexpr double firstBackoffSeconds = 2.0;
constexpr double longestBackoffSeconds = 60.0;
// This cap shortens an accepted wait, while the limit below rejects a header outright: 3600 is
// accepted and waited as 300 seconds, 90000 counts as no header at all.
constexpr double retryAfterCapSeconds = 300.0;
constexpr double retryAfterLimitSeconds = 86400.0;
constexpr auto deleteTimeout = std::chrono::seconds(20);

QString lowerClientId(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

// Sleeps, cut short when the token is cancelled.
QCoro::Task<void> cancellableSleep(std::chrono::milliseconds duration, platform::UrlCancelToken cancel)
{
    if (cancel.isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // The timer lives in the coroutine's frame, so the cancel callback holds it weakly. Cancelling
    // restarts it with a zero interval through the event loop, and the wait then ends by an
    // ordinary timeout. Callers therefore have to test the token themselves afterwards.
    QPointer<QTimer> guard(&timer);
    const int subscription = cancel.subscribe([guard] {
        QMetaObject::invokeMethod(
            guard, [guard] { if (guard) guard->start(0); }, Qt::QueuedConnection);
    });
    timer.start(duration);
    // QCoro's own timer wait: its wait on a Qt private signal binds a null reference.
    co_await timer;
    cancel.unsubscribe(subscription);
}

Pacing defaultPacing()
{
    return Pacing{cancellableSleep, [] { return 0.75 + QRandomGenerator::global()->generateDouble() * 0.5; }};
}

Pacing& pacingSlot()
{
    static Pacing current = defaultPacing();
    return current;
}

} // namespace

Message Message::from(const AssistantMessage& message)
{
    return Message{message.id,
                   message.remoteId,
                   message.isUser(),
                   message.content,
                   !message.isStreaming && !message.isSystemNotice,
                   message.githubReviewRunId.has_value()};
}

QList<Message> snapshot(const QList<AssistantMessage>& messages)
{
    QList<Message> list;
    list.reserve(messages.size());
    for (const AssistantMessage& message : messages)
        list.append(Message::from(message));
    return list;
}

std::optional<qsizetype> regenerableReplyIndex(const QList<Message>& messages)
{
    const qsizetype n = messages.size();
    if (n < 2)
        return std::nullopt;
    const Message& last = messages[n - 1];
    // Both of the last two messages count: user, reply gives index 1, but a reply that follows
    // another reply gives nothing, since there is no prompt directly before it to send again.
    if (last.isUser || !last.isSettled || last.isGithubReview || !messages[n - 2].isUser)
        return std::nullopt;
    return n - 1;
}

std::optional<qsizetype> userMessageIndex(const QList<Message>& messages, const QUuid& id)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].id == id)
            return messages[i].isUser ? std::optional<qsizetype>(i) : std::nullopt;
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> exchangesToForget(const QList<Message>& messages, qsizetype cut)
{
    const qsizetype n = messages.size();
    QList<std::pair<QString, QString>> exchanges;
    if (cut < 0 || cut >= n || n == 1)
        return exchanges;
    // Starts at 1 at the earliest because a reply is paired with the message before it. For user,
    // reply, user, reply, a cut at 3 still yields the pair of messages 2 and 3, although that
    // prompt itself stays.
    for (qsizetype i = std::max<qsizetype>(cut, 1); i < n; ++i) {
        if (!messages[i].isUser && messages[i - 1].isUser)
            exchanges.append({messages[i - 1].content, messages[i].content.trimmed()});
    }
    return exchanges;
}

QStringList serverIdsToDelete(const QList<Message>& messages, qsizetype cut)
{
    QStringList ids;
    if (cut < 0 || cut >= messages.size())
        return ids;
    // Order matters: the ids run from the cut towards the end, and deleteAttempt stops at the
    // first one the backend accepts.
    for (qsizetype i = cut; i < messages.size(); ++i)
        ids.append(messages[i].remoteId ? QString::number(*messages[i].remoteId) : lowerClientId(messages[i].id));
    return ids;
}

std::optional<double> retryAfter(const platform::UrlResponse& response)
{
    const std::optional<QByteArray> header = response.header("Retry-After");
    if (!header)
        return std::nullopt;
    // White space other than line breaks is trimmed; the rest must be one C-locale number.
    static const QRegularExpression number(u"^[\\t\\f\\v ]*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)[\\t\\f\\v ]*$"_s);
    const QRegularExpressionMatch match = number.match(QString::fromLatin1(*header));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = match.captured(1).toDouble(&ok);
    // The pattern has already kept out dates, "nan" and "inf"; a number such as 1e9 matches it and
    // is turned away here.
    if (!ok || seconds < 0 || seconds > retryAfterLimitSeconds)
        return std::nullopt;
    return seconds;
}

QCoro::Task<Attempt> deleteAttempt(qint64 sessionId, QStringList serverIds)
{
    // Without a token the pass reports itself done, which ends the deletion. After a refusal the
    // loop in deleteFromServer waits for a new token instead and does not get here without one.
    if (!AssistantBackend::sessionToken())
        co_return Attempt{true};
    for (const QString& id : std::as_const(serverIds)) {
        // A slash would be encoded, so an id stays a single path segment; digits and UUID texts
        // pass unchanged.
        const QByteArray encoded = QUrl::toPercentEncoding(id, "!$&'()*+,;=:@");
        if (encoded.isEmpty())
            continue;
        const QString path = u"/api/v1/ai/sessions/"_s + QString::number(sessionId) + u"/messages/"_s
            + QString::fromLatin1(encoded);
        std::optional<platform::UrlRequest> request = AssistantBackend::request(path, "DELETE", deleteTimeout);
        if (!request)
            continue;
        platform::UrlDataResult result;
        try {
            result = co_await BackendClient::send(std::move(*request));
        } catch (const std::exception&) {
            co_return Attempt{false, std::nullopt, Holdup::offline};
        }
        const int status = result.response.statusCode;
        if (status == 0)
            co_return Attempt{false, std::nullopt, Holdup::offline};
        if (result.response.isSuccess())
            co_return Attempt{true};
        if (status == 404)
            continue; // the backend knows the message by its other id, or it is gone already
        // These answers are worth repeating, and they are the ones whose Retry-After is read.
        if (status == 429 || status >= 500)
            co_return Attempt{false, retryAfter(result.response), Holdup::offline};
        if (status == 401 || status == 403)
            co_return Attempt{false, std::nullopt, Holdup::signedOut};
        // Another refusal, such as a 400, counts as done so that the loop does not repeat a
        // request that was turned down for good.
        co_return Attempt{true};
    }
    // Reached when no id was accepted or held up, for example when each of them got a 404, and
    // also for an empty list.
    co_return Attempt{true};
}

QCoro::Task<void> deleteFromServer(qint64 sessionId, QStringList serverIds, std::function<void(Holdup)> onHoldup,
                                   platform::UrlCancelToken cancel)
{
    if (cancel.isCancelled())
        co_return;
    const std::optional<QString> owner = WyvraDataService::currentUserId();
    double backoff = firstBackoffSeconds;
    bool toldOffline = false;
    bool toldSignedOut = false;
    std::optional<QString> refusedToken; // the session the backend refused; a new sign-in replaces it
    for (;;) {
        // Read before the attempt, so that a token renewed while the request runs differs from the
        // refused one and is tried in the next round.
        const std::optional<QString> token = AssistantBackend::sessionToken();
        const bool awaitingSignIn = refusedToken && (!token || token == refusedToken);
        // This preset stands for a round without a request: while the refused token is still in
        // place, the loop just waits and looks again.
        Attempt attempt{false, std::nullopt, Holdup::signedOut};
        if (!awaitingSignIn) {
            attempt = co_await deleteAttempt(sessionId, serverIds);
            if (attempt.done)
                co_return;
            if (attempt.holdup == Holdup::signedOut)
                refusedToken = token.value_or(QString());
        }
        if (WyvraDataService::currentUserId() != owner)
            co_return; // another account now: the chat is not theirs to change
        const Holdup holdup = attempt.holdup.value_or(Holdup::offline);
        bool& told = holdup == Holdup::offline ? toldOffline : toldSignedOut;
        if (!told) {
            told = true;
            if (onHoldup)
                onHoldup(holdup);
        }
        // A copy, so the sleeper being awaited stays alive if resetPacing replaces the shared one
        // meanwhile.
        const Pacing pace = pacingSlot();
        // The longer wait wins. In the first round 2 s becomes 1.5 to 2.5 s, and a Retry-After of
        // 30 makes it 30 s.
        const double wait = std::max(backoff * pace.jitter(), std::min(attempt.retryAfter.value_or(0.0), retryAfterCapSeconds));
        co_await pace.sleep(std::chrono::milliseconds(qint64(wait * 1000.0)), cancel);
        if (cancel.isCancelled())
            co_return;
        // Grows 2, 4, 8, 16, 32, 60 and then stays, also over rounds that only waited for a
        // sign-in.
        backoff = std::min(2 * backoff, longestBackoffSeconds);
    }
}

Pacing& pacing()
{
    return pacingSlot();
}

void resetPacing()
{
    pacingSlot() = defaultPacing();
}

} // namespace wyvra::ChatTruncation

namespace wyvra {

void ChatTurnSync::enqueue(qint64 sessionId, QStringList serverIds, std::function<void(ChatTruncation::Holdup)> onHoldup)
{
    if (serverIds.isEmpty())
        return;
    // No cancel token is passed on, so the job holds back the session's later writes until the
    // deletion ends by itself.
    submit(sessionId, [sessionId, serverIds = std::move(serverIds), onHoldup = std::move(onHoldup)]() -> QCoro::Task<void> {
        co_await ChatTruncation::deleteFromServer(sessionId, serverIds, onHoldup);
    });
}

} // namespace wyvra
