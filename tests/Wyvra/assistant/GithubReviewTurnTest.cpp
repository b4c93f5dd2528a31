/*
 * Runs GitHub turns of the assistant tab against scripted backend answers. A review adds the
 * user's message and a placeholder reply, then fetches the run again and again, pausing in
 * between, until it completes or fails; a completed one fills the reply and is saved. The pause is
 * replaced by a hook that returns at once, so polling takes no real time and a test can act
 * between two fetches. The last test covers an ordinary message sent in GitHub mode.
 */
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"

#include "tests/support/Await.h"
#include "tests/support/EventLoopWait.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::waitUntil;

// A run with three reviewed files and two identical findings. extra is placed right after the
// findings array, so it must be empty or begin with a comma.
QByteArray runAnswer(const char* status, const char* extra = "")
{
    return QByteArray(R"({"id":"r1","status":")") + status
           + R"(","filesReviewed":3,"filesSkipped":0,"postedToGithub":true,"findings":[)"
             R"({"file":"a","side":"RIGHT","severity":"bug","message":"m"},{"file":"a","side":"RIGHT","severity":"bug","message":"m"}])"
           + extra + "}";
}

class GithubReviewTurnTest : public testing::AssistantTurnFixture {
protected:
    GithubReviewTurnTest()
    {
        // Records each pause and returns without waiting, so the intervals can be checked without
        // spending them.
        tab.githubPollPause = [this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            pauses.append(pause);
            co_return;
        };
    }
    // Starts the review of run r1 and waits for the reply to leave "Reviewing…".
    void review()
    {
        // An empty chat lets one test call this repeatedly and still find exactly the request and
        // its reply.
        tab.messages.clear();
        tab.startGithubReview(u"r1"_s, u"Review PR #4 in o/r"_s);
        ASSERT_EQ(tab.messages.size(), 2);
        EXPECT_EQ(tab.messages[1].content, u"Reviewing…"_s);
        ASSERT_TRUE(waitUntil([this] { return !tab.messages.isEmpty() && !tab.messages.last().isStreaming; },
                              std::chrono::seconds(10)));
    }
    qsizetype runFetches() const { return backend.requests("GET", "/api/v1/github/review/r1").size(); }

    QList<std::chrono::milliseconds> pauses;
};

TEST_F(GithubReviewTurnTest, aRunningReviewIsAskedForEveryTwoSecondsUntilItCompletes)
{
    serveSession();
    // The answers come in the order running, running, 500, queued, complete. The 500 does not end
    // the review; it is polled past like an unfinished run.
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("running")).times(2);
    backend.on("GET", "/api/v1/github/review/r1").reply(500, "{}").times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("queued")).times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("complete", R"(,"summary":"Looks good.")"));

    review();

    EXPECT_EQ(runFetches(), 5);
    // Five fetches have four gaps, and the last answer is followed by no pause.
    EXPECT_EQ(pauses, (QList<std::chrono::milliseconds>(4, std::chrono::seconds(2))));
    const AssistantMessage& reply = tab.messages.last();
    EXPECT_EQ(reply.content, u"Looks good."_s);
    EXPECT_EQ(reply.githubReviewRunId, u"r1"_s);
    // Three files and two findings: the findings are counted as listed, although both are the
    // same.
    EXPECT_EQ(reply.githubReviewStats, (GithubReviewStats{3, 2, true}));
    const QList<QJsonArray> saved = saves();
    ASSERT_EQ(saved.size(), 1);
    ASSERT_EQ(saved[0].size(), 2);
    EXPECT_EQ(saved[0][0].toObject().value(u"content"_s).toString(), u"Review PR #4 in o/r"_s);
    EXPECT_EQ(saved[0][1].toObject().value(u"githubReviewRunId"_s).toString(), u"r1"_s);
}

TEST_F(GithubReviewTurnTest, endingsAndTheirTexts)
{
    // An empty summary is replaced by a standard text, but an empty errorMessage is shown as it
    // is; only a missing one gets the standard failure text. "completed" ends a review just as
    // "complete" does. A 404 ends it as failed, while the 500 in the test above was retried.
    const struct {
        QByteArray answer;
        int status;
        QString text;
        bool saved;
    } cases[] = {
        {runAnswer("completed", R"(,"summary":"")"), 200, u"Review completed."_s, true},
        {runAnswer("failed"), 200, u"The review couldn't be completed. Please try again."_s, false},
        {runAnswer("failed", R"(,"errorMessage":"")"), 200, QString(), false},
        {runAnswer("failed", R"(,"errorMessage":"Too big.")"), 200, u"Too big."_s, false},
        {"{}", 404, u"The review couldn't be completed. Please try again."_s, false},
    };
    serveSession();
    for (const auto& item : cases) {
        // Drops the requests of the case before, so the number of saves belongs to this case
        // alone.
        backend.clearRequests();
        backend.on("GET", "/api/v1/github/review/r1").reply(item.status, item.answer).times(1);
        review();
        EXPECT_EQ(tab.messages.last().content, item.text) << item.answer.constData();
        // The run id is attached only to a completed review, the same condition under which it is
        // saved.
        EXPECT_EQ(tab.messages.last().githubReviewRunId.has_value(), item.saved);
        EXPECT_EQ(saves().size(), item.saved ? 1 : 0) << item.answer.constData();
    }
}

TEST_F(GithubReviewTurnTest, aReplyNoLongerShownIsNeitherChangedNorSaved)
{
    serveSession();
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("running")).times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("complete"));
    // Empties the chat during the first pause, between the running answer and the complete one.
    // The second fetch still happens, but its result finds no reply to fill.
    tab.githubPollPause = [this](std::chrono::milliseconds) -> QCoro::Task<> {
        tab.messages.clear();
        co_return;
    };
    tab.startGithubReview(u"r1"_s, u"Review commit abcdef0 in o/r"_s);
    ASSERT_TRUE(waitUntil([this] { return runFetches() == 2; }));
    EXPECT_TRUE(tab.messages.isEmpty());
    EXPECT_TRUE(saves().isEmpty());
}

TEST_F(GithubReviewTurnTest, aGithubModeTurnAsksTheBackend)
{
    serveSession();
    backend.on("POST", "/api/v1/github/assist").reply(200, R"({"reply":"Two pull requests are open."})");
    tab.configMode = AIConfigMode::wyvraAI;
    // With this flag on, the message goes to the GitHub assist endpoint although the mode is still
    // wyvraAI.
    tab.githubMode = true;
    send(u"What is open?"_s);
    ASSERT_EQ(tab.messages.size(), 2);
    EXPECT_EQ(tab.messages[1].content, u"Two pull requests are open."_s);
    EXPECT_TRUE(backend.requests("POST", "/api/v1/github/assist")[0].json().object().value(u"message"_s).toString().contains(
        u"What is open?"_s));
}

} // namespace
} // namespace wyvra
