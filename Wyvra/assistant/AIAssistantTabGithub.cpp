// Following a GitHub review started from the chat until its run ends.
#include "Wyvra/assistant/AIAssistantTab.h"

#include "Wyvra/assistant/AssistantSeams.h"
#include "platform/time/Clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QPointer>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

// The fresh id matters beyond display: pollGithubReview finds its placeholder again by it.
AssistantMessage githubEntry(AssistantMessage::Role role, const QString& content, bool streaming)
{
    AssistantMessage entry;
    entry.id = QUuid::createUuid();
    entry.role = role;
    entry.content = content;
    entry.isStreaming = streaming;
    entry.timestamp = platform::Clock::now();
    return entry;
}

QString githubText(const char* text)
{
    return QCoreApplication::translate("AIAssistantTab", text);
}

// The backend's runs say "complete"; "completed" is read the same way.
bool isCompleted(const QString& status)
{
    return status == u"complete"_s || status == u"completed"_s;
}

} // namespace

// Shows the request and a streaming placeholder at once, then leaves the rest to pollGithubReview.
// The returned task is dropped on purpose; the coroutine runs on without it.
void AIAssistantTab::startGithubReview(const QString& runId, const QString& requestText)
{
    const AssistantMessage request = githubEntry(AssistantMessage::Role::user, requestText, false);
    const AssistantMessage placeholder =
        githubEntry(AssistantMessage::Role::assistant, githubText("Reviewing…"), true);
    Q_EMIT resumeFollowingTail();
    messages.append(request);
    messages.append(placeholder);
    announce();
    pollGithubReview(runId, placeholder.id, request, requestText);
}

// Takes its arguments by value because it outlives the call in startGithubReview, whose locals
// would be gone after the first suspension.
QCoro::Task<void> AIAssistantTab::pollGithubReview(QString runId, QUuid replyID, AssistantMessage request,
                                                   QString requestText)
{
    // The tab may be destroyed during a wait, so self is checked after each one before a member is
    // touched.
    QPointer<AIAssistantTab> self(this);
    co_await awaitSessionId();
    if (!self)
        co_return;

    std::optional<GithubReviewService::ReviewRun> run;
    bool unknownRun = false;
    while (true) {
        // Cleared on each round, so a failed fetch cannot be judged by the status of the round
        // before.
        run.reset();
        try {
            run = co_await GithubReviewService::shared().fetchRun(runId);
        } catch (const GithubReviewService::GithubReviewError& error) {
            // The backend does not know the run (or refuses it for good): asking again is no use.
            unknownRun = error.isPermanent();
        } catch (const std::exception&) {
        }
        if (!self)
            co_return;
        // A fetch that failed for a passing reason leaves run empty and leads to another round. A
        // status such as "running" does the same.
        if (unknownRun || (run && (isCompleted(run->status) || run->status == u"failed"_s)))
            break;
        // A pause function, when set, takes the place of the real timer.
        if (githubPollPause)
            co_await githubPollPause(2s);
        else
            co_await QCoro::sleepFor(2s);
        if (!self)
            co_return;
    }

    // Unless unknownRun is set, the loop ended with a run in hand, so reading through the optional
    // is valid here and below.
    const bool completed = !unknownRun && isCompleted(run->status);
    QString text;
    if (completed)
        text = run->summary && !run->summary->isEmpty() ? *run->summary : githubText("Review completed.");
    else
        text = !unknownRun && run->errorMessage ? *run->errorMessage
                                               : githubText("The review couldn't be completed. Please try again.");

    const auto reply = std::find_if(messages.begin(), messages.end(),
                                    [&](const AssistantMessage& message) { return message.id == replyID; });
    if (reply == messages.end())
        co_return; // another chat is open now
    messages.modify(reply - messages.begin(), [&](AssistantMessage& message) {
        message.content = text;
        message.isStreaming = false;
        if (completed) {
            message.githubReviewRunId = runId;
            message.githubReviewStats = GithubReviewStats{int(run->filesReviewed),
                                                          int(run->findings ? run->findings->size() : 0),
                                                          run->postedToGithub};
        }
    });
    // Only a completed review is saved, and only with a session to save it to. A failed one just
    // changes the placeholder's text.
    if (completed && currentSessionId)
        saveTurn(TurnSave{request.id, true, AIConfigMode::wyvraAI}, *currentSessionId, requestText, {}, replyID, text,
                 runId);
    announce();
}

} // namespace wyvra
