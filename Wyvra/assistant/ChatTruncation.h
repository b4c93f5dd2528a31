#pragma once

#include "Wyvra/assistant/AssistantMessage.h"
#include "platform/network/UrlCancelToken.h"
#include "platform/network/UrlResponse.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// The rules of cutting a chat for an edit or a regeneration, and the cut on the backend: which
// reply may be regenerated, where an edit cuts, which exchanges the AI memory forgets, which server
// messages go, and their deletion, tried until the backend has it. No state of its own.
namespace wyvra::ChatTruncation {

// A transcript message as the cut sees it.
struct Message {
    QUuid id;
    std::optional<qint64> remoteId;
    bool isUser = false;
    QString content;
    bool isSettled = true; // neither streaming nor a system notice
    bool isGithubReview = false;

    static Message from(const AssistantMessage& message);
    friend bool operator==(const Message&, const Message&) = default;
};
QList<Message> snapshot(const QList<AssistantMessage>& messages);

// The last reply when it may be regenerated: settled, no GitHub review, after a user message.
std::optional<qsizetype> regenerableReplyIndex(const QList<Message>& messages);
// The index of the user message `id`; nothing for a reply or an unknown id.
std::optional<qsizetype> userMessageIndex(const QList<Message>& messages, const QUuid& id);
// The (prompt, reply trimmed) exchanges whose reply the cut at `cut` removes.
QList<std::pair<QString, QString>> exchangesToForget(const QList<Message>& messages, qsizetype cut);
// The server ids of the messages from `cut` on: the remote id, else the lower-case client id.
QStringList serverIdsToDelete(const QList<Message>& messages, qsizetype cut);

// Why a deletion could not be done yet; each is told to the user once per deletion.
enum class Holdup {
    offline,   // no answer, a 429 or a 5xx: tried again after the back-off
    signedOut, // the backend refused the session (401, 403): tried again once the user signed in again
};

// One pass over the ids.
struct Attempt {
    bool done = false;
    std::optional<double> retryAfter; // seconds
    std::optional<Holdup> holdup;     // not done: why
};
QCoro::Task<Attempt> deleteAttempt(qint64 sessionId, QStringList serverIds);

// Deletes the messages on the backend: the first id that the backend knows takes the rest of the
// chat with it. Tried again after 2 s, doubling to 60 s (each ×0.75–1.25, or the answer's
// Retry-After up to 300 s), until done or cancelled; `onHoldup` runs on the main thread the first
// time each holdup happens.
QCoro::Task<void> deleteFromServer(qint64 sessionId, QStringList serverIds, std::function<void(Holdup)> onHoldup,
                                   platform::UrlCancelToken cancel = {});

// "Retry-After" in seconds (0 to 86,400, a plain C-locale number); nothing otherwise.
std::optional<double> retryAfter(const platform::UrlResponse& response);

// How the deletion waits: tests put in a sleeper that returns at once and a fixed factor.
struct Pacing {
    std::function<QCoro::Task<void>(std::chrono::milliseconds, platform::UrlCancelToken)> sleep;
    std::function<double()> jitter; // drawn for every wait, 0.75 to 1.25
};
Pacing& pacing();
void resetPacing();

} // namespace wyvra::ChatTruncation
