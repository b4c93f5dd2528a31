/*
 * Runs the GitHub review service against a fake backend and checks the requests it builds, the
 * sentences its failures become, and how an attempt to connect an account ends. A failed call
 * throws an error whose text is meant for display; a helper turns it into a string so tests can
 * compare it. Connecting takes several steps: ask the backend for a link, open it in the browser,
 * then wait until a callback, a cancel or the time limit decides. The fixture replaces the browser
 * and lets a test answer in its place.
 */
#include "Wyvra/github/GithubReviewService.h"

#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/Await.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <exception>
#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using Service = GithubReviewService;

const QString signInText = u"Sign in to Wyvra to use GitHub review."_s;
const QString genericText = u"Something went wrong. Please try again."_s;

constexpr auto runBody =
    R"({"id":"r1","status":"complete","summary":"Fine.","filesReviewed":2,"filesSkipped":0,"postedToGithub":true,
        "findings":[{"file":"a.cpp","line":3,"side":"RIGHT","severity":"bug","message":"Off by one."}]})";

// The text a task fails with; empty when it succeeded.
template <typename T>
QString failureOf(QCoro::Task<T>&& task)
{
    // Only this error type is caught; another exception escapes and fails the test.
    try {
        await(std::move(task));
    } catch (const Service::GithubReviewError& error) {
        return error.text();
    }
    return {};
}

class GithubReviewServiceTest : public testing::BackendTestFixture {
protected:
    GithubReviewServiceTest()
    {
        // Stands in for the system browser: notes the link, lets the test react, then reports
        // whether opening worked.
        service.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            if (onOpen)
                onOpen(url);
            return browserOpens;
        };
    }

    Service service;
    QList<QUrl> opened;
    bool browserOpens = true;
    // Called with the link before openBrowser returns.
    std::function<void(const QUrl&)> onOpen;
};

TEST_F(GithubReviewServiceTest, requestsCarryTheSessionAndEncodeEveryValue)
{
    signIn(u"tok"_s);
    backend.on("GET", QRegularExpression(u".*"_s)).reply(200, "[]");

    await(service.listPulls(u"4 2"_s, u"a b"_s, u"../x?y#z"_s));
    await(service.listCommits(u"1&admin=1"_s, u"o"_s, u"r"_s));
    await(service.listRepos(u"9/../../admin"_s));

    const auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 3);
    // The slash, question mark and hash in the repository name are escaped, so it stays one
    // segment; the dots are kept.
    EXPECT_EQ(seen[0].path, u"/api/v1/github/repos/a%20b/..%2Fx%3Fy%23z/pulls"_s);
    EXPECT_EQ(seen[0].query, u"installationId=4%202"_s);
    EXPECT_EQ(seen[1].path, u"/api/v1/github/repos/o/r/commits"_s);
    EXPECT_EQ(seen[1].queryItem(u"installationId"_s), u"1&admin=1"_s);
    EXPECT_EQ(seen[2].path, u"/api/v1/github/installations/9%2F..%2F..%2Fadmin/repos"_s);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(GithubReviewServiceTest, nothingIsSentWithoutASessionOrForAnEmptySegment)
{
    // The sentence depends on the call: reviewing, GitHub mode and managing accounts each have
    // their own.
    EXPECT_EQ(failureOf(service.listPulls(u"1"_s, u"o"_s, u"r"_s)), signInText);
    EXPECT_EQ(failureOf(service.assist(u"hi"_s)), u"Sign in to Wyvra to use GitHub mode."_s);
    EXPECT_EQ(failureOf(service.disconnect(u"1"_s)), u"Sign in to Wyvra to manage GitHub."_s);

    // With a session in place the refusals below can only come from the arguments.
    signIn(u"tok"_s);
    EXPECT_EQ(failureOf(service.listPulls(u"1"_s, u""_s, u"r"_s)), genericText) << "not the sign-in sentence";
    // Escaping leaves dots alone, so a segment of just .. would still mean the parent folder and
    // is refused. The name ../x?y#z in the test above is accepted because its escaped slash makes
    // it a longer segment.
    EXPECT_EQ(failureOf(service.fetchRun(u".."_s)), genericText);
    EXPECT_EQ(failureOf(service.listPulls(u""_s, u"o"_s, u"r"_s)), genericText);
    EXPECT_EQ(backend.requestCount(), 0);
}

struct AnswerCase {
    const char* name;
    int status;
    const char* body;
    const char* failure; // empty: success
};

// The fixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class GithubAnswers : public GithubReviewServiceTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GithubAnswers, becomeTheirSentences)
{
    signIn(u"tok"_s);
    backend.on("GET", "/api/v1/github/installations/1/repos").reply(GetParam().status, GetParam().body);
    EXPECT_EQ(failureOf(service.listRepos(u"1"_s)), QString::fromUtf8(GetParam().failure));
}

// The server's message is shown for a 404, trimmed, and not for a 500. An error key doesn't count
// as a message and leaves the general sentence. A null body is unreadable here, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, GithubAnswers,
    ::testing::Values(
        AnswerCase{"ok", 200, R"([{"owner":"o","repo":"r"}])", ""},
        AnswerCase{"notAnArray", 200, R"({"owner":"o"})", "Couldn't read the response. Please try again."},
        AnswerCase{"null", 200, "null", "Couldn't read the response. Please try again."},
        AnswerCase{"notFoundWithSentence", 404, R"({"message":"  That repository is gone.  "})", "That repository is gone."},
        AnswerCase{"notFoundWithoutSentence", 404, R"({"error":"x"})", "Something went wrong. Please try again."},
        AnswerCase{"serverErrorWithSentence", 500, R"({"message":"That repository is gone."})",
                   "Something went wrong. Please try again."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GithubReviewServiceTest, aDroppedConnectionIsUnreachable)
{
    signIn(u"tok"_s);
    // The request ends without an HTTP status, which has a sentence apart from the ones for bad
    // answers.
    backend.on("GET", "/api/v1/github/installations").dropConnection();
    EXPECT_EQ(failureOf(service.listInstallations()),
              u"Couldn't reach Wyvra right now. Check your connection and try again."_s);
}

TEST_F(GithubReviewServiceTest, theInstallationListIsPublishedAndPrunedOnlyBySuccess)
{
    signIn(u"tok"_s);
    const char* list = R"([{"id":"a","installationId":"1","accountLogin":"x","accountType":"User","repositorySelection":"all","createdAt":"t"},
                           {"id":"b","installationId":"2","accountLogin":"y","accountType":"Organization","repositorySelection":"all","createdAt":"t"}])";
    backend.on("GET", "/api/v1/github/installations").reply(200, list).times(1);
    backend.on("GET", "/api/v1/github/installations").reply(500, "{}");
    await(service.listInstallations());
    ASSERT_EQ(service.installations.size(), 2);
    EXPECT_FALSE(failureOf(service.listInstallations()).isEmpty());
    EXPECT_EQ(service.installations.size(), 2) << "a failure leaves the list";

    backend.on("DELETE", "/api/v1/github/installations/1").reply(500, "{}").times(1);
    backend.on("DELETE", "/api/v1/github/installations/1").status(204);
    // Disconnecting has its own failure sentence, and the entry stays until the server has
    // confirmed.
    EXPECT_EQ(failureOf(service.disconnect(u"1"_s)), u"Couldn't disconnect that GitHub account. Please try again."_s);
    EXPECT_EQ(service.installations.size(), 2);
    EXPECT_EQ(failureOf(service.disconnect(u"1"_s)), QString());
    ASSERT_EQ(service.installations.size(), 1);
    // The entry is matched by installationId, not by id: 1 removed the record a, so b is left.
    EXPECT_EQ(service.installations[0].id, u"b"_s);
}

TEST_F(GithubReviewServiceTest, reviewBodiesCarryExactlyTheirTarget)
{
    signIn(u"tok"_s);
    backend.on("POST", "/api/v1/github/review").reply(200, R"({"runId":"r9"})");
    EXPECT_EQ(await(service.triggerReview(u"1"_s, u"o"_s, u"r"_s, true, 12, std::nullopt)), u"r9"_s);
    // Compares the whole object, so an extra key, even a null commitSha, would fail.
    EXPECT_EQ(backend.lastRequest().json().object(),
              (QJsonObject{{u"installationId"_s, u"1"_s}, {u"owner"_s, u"o"_s}, {u"repo"_s, u"r"_s},
                           {u"postToGithub"_s, true}, {u"prNumber"_s, 12}}));
    await(service.triggerReview(u"1"_s, u"o"_s, u"r"_s, false, std::nullopt, u"abc"_s));
    EXPECT_EQ(backend.lastRequest().json().object(),
              (QJsonObject{{u"installationId"_s, u"1"_s}, {u"owner"_s, u"o"_s}, {u"repo"_s, u"r"_s},
                           {u"postToGithub"_s, false}, {u"commitSha"_s, u"abc"_s}}));
}

TEST_F(GithubReviewServiceTest, aMergeSendsOnlyAFullCommitId)
{
    signIn(u"tok"_s);
    backend.on("POST", "/api/v1/github/repos/o/r/pulls/7/merge").reply(200, R"({"merged":true,"sha":"s","message":"m"})");
    // Forty hex digits in both cases. The variants below have 39 digits, 41 digits, a g in last
    // place, and nothing.
    const QString full = u"0123456789abcdefABCDEF0123456789abcdef01"_s;
    const struct {
        QString sha;
        bool sent;
    } cases[] = {{full, true}, {full.left(39), false}, {full + u"2"_s, false}, {full.left(39) + u"g"_s, false}, {{}, false}};
    for (const auto& item : cases) {
        // The merge goes out either way; an id that doesn't qualify is left out of the body.
        const Service::MergeResult result = await(service.merge(u"1"_s, u"o"_s, u"r"_s, 7, u"squash"_s, item.sha));
        EXPECT_TRUE(result.merged);
        const QJsonObject body = backend.lastRequest().json().object();
        EXPECT_EQ(body.contains(u"sha"_s), item.sent) << item.sha.toStdString();
        EXPECT_EQ(body.value(u"mergeMethod"_s).toString(), u"squash"_s);
    }
}

TEST_F(GithubReviewServiceTest, runFetchAndContext)
{
    signIn(u"tok"_s);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runBody);
    // A null answer means no run and gives an empty result, while the 404 below makes fetchRun
    // throw. fetchContext doesn't throw: for the missing run and without a session it gives an
    // empty result.
    backend.on("GET", "/api/v1/github/review/gone").reply(200, "null");
    backend.on("GET", "/api/v1/github/review/missing").reply(404, "{}");

    const std::optional<Service::ReviewRun> run = await(service.fetchRun(u"r1"_s));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->findings->size(), 1);
    EXPECT_FALSE(await(service.fetchRun(u"gone"_s)).has_value());
    EXPECT_EQ(failureOf(service.fetchRun(u"missing"_s)), genericText);
    EXPECT_FALSE(await(service.fetchContext(u"missing"_s)).has_value());
    // r1 was fetched a moment ago, so only the lost session can make it fail now.
    WyvraDataService::setAuthToken(QString());
    EXPECT_EQ(failureOf(service.fetchRun(u"r1"_s)), signInText);
    EXPECT_FALSE(await(service.fetchContext(u"r1"_s)).has_value());
}

// --- Connecting

TEST(GithubInstallTexts, reasonsBecomeTheirSentences)
{
    // The prefix github_ is matched with its case, and what follows goes into the brackets, even
    // when that is nothing; 401 has its own sentence. An unknown reason reads the same as none.
    const struct {
        std::optional<QString> reason;
        QString text;
    } cases[] = {
        {u"taken"_s, u"That GitHub account is already connected to a different Wyvra account. Disconnect it there first."_s},
        {u"github_401"_s, u"GitHub rejected Wyvra's app credentials — the server's App ID and private key don't match. Please try again later."_s},
        {u"github_500"_s, u"GitHub returned an error (500). Please try again."_s},
        {u"github_"_s, u"GitHub returned an error (). Please try again."_s},
        {u"GitHub_401"_s, u"We couldn't confirm that installation. Please try again."_s},
        {std::nullopt, u"We couldn't confirm that installation. Please try again."_s},
        {u"network"_s, u"Our server couldn't reach GitHub. Please try again in a moment."_s},
    };
    for (const auto& item : cases)
        EXPECT_EQ(Service::installFailureMessage(item.reason), item.text) << item.reason.value_or(u"none"_s).toStdString();

    // Keys are matched with their case, and an empty value counts as missing.
    const Service::QueryItems items{{u"state"_s, u"a"_s}, {u"state"_s, u"b"_s}, {u"code"_s, u""_s}};
    EXPECT_EQ(Service::parseInstallCallback(u"state"_s, items), u"a"_s) << "the first wins";
    EXPECT_EQ(Service::parseInstallCallback(u"code"_s, items), std::nullopt);
    EXPECT_EQ(Service::parseInstallCallback(u"State"_s, items), std::nullopt);
}

struct CallbackCase {
    const char* name;
    const char* callback; // the query the browser comes back with; null: none (cancelled)
    bool connected;
    const char* error;    // empty: none
    bool finishSent;
};

class GithubCallbacks : public GithubReviewServiceTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(GithubCallbacks, decideTheAttempt)
{
    signIn(u"tok"_s);
    // The link carries the state S1, which the callback has to bring back.
    backend.on("POST", "/api/v1/github/install/start")
        .reply(200, R"({"installUrl":"https://github.example/apps/wyvra/installations/new?state=S1"})");
    // Accepts installation 77 alone. The status isn't set in either case: a refusal is told in the
    // body, so the service has to read it.
    backend.on("POST", "/api/v1/github/install/finish").handle([](const testing::FakeBackend::Request& request) {
        testing::FakeBackend::Response response;
        const bool ok = request.json().object().value(u"installationId"_s).toString() == u"77"_s;
        response.body = ok ? R"({"ok":true})" : R"({"ok":false,"reason":"taken"})";
        return response;
    });
    const char* callback = GetParam().callback;
    onOpen = [&](const QUrl&) {
        // Answers on a later turn of the event loop, as a browser would, because openBrowser has
        // not returned yet at this point.
        QTimer::singleShot(0, &service, [this, callback] {
            // True means that the callback was taken for the running attempt; the attempt itself
            // may still fail.
            if (callback)
                EXPECT_TRUE(service.handleInstallCallback(QUrl(u"wyvra://github/installed?"_s + QString::fromUtf8(callback))));
            else
                service.cancelInstall();
        });
    };

    EXPECT_EQ(await(service.startInstall()), GetParam().connected);
    EXPECT_FALSE(service.isConnecting);
    EXPECT_EQ(service.errorMessage.value_or(QString()), QString::fromUtf8(GetParam().error));
    const auto finishes = backend.requests("POST", "/api/v1/github/install/finish");
    // A callback turned down for its state or id must not reach the backend.
    EXPECT_EQ(finishes.size(), GetParam().finishSent ? 1 : 0);
    EXPECT_EQ(backend.requests("POST", "/api/v1/github/install/start")[0].json().object(),
              (QJsonObject{{u"finish"_s, u"app"_s}}));
}

// For callbacks whose state or id is absent or doesn't fit; the one below is for an answer that
// says nothing usable, and for a cancel.
const char* const missing = "GitHub didn't send the installation details. Please try connecting again.";
const char* const unconfirmed = "We couldn't confirm that installation. Please try again.";

// ok has to be exactly 1: true and a 1 with a trailing space both fail. Without finish=1 a
// matching state is enough; with it a second request is sent, which also needs an installation id.
// When state comes twice the first counts, so S2 before S1 fails. A refusal with a reason shows
// that reason even without a state.
INSTANTIATE_TEST_SUITE_P(
    Cases, GithubCallbacks,
    ::testing::Values(
        CallbackCase{"okWithState", "ok=1&state=S1", true, "", false},
        CallbackCase{"okWithoutState", "ok=1", false, missing, false},
        CallbackCase{"okWithOtherState", "ok=1&state=S2", false, missing, false},
        CallbackCase{"okWordTrue", "ok=true&state=S1", false, unconfirmed, false},
        CallbackCase{"okWithSpace", "ok=1%20&state=S1", false, unconfirmed, false},
        CallbackCase{"failureWithReason", "ok=0&reason=taken",
                     false, "That GitHub account is already connected to a different Wyvra account. Disconnect it there first.", false},
        CallbackCase{"finishAccepted", "ok=1&finish=1&installation_id=77&state=S1", true, "", true},
        CallbackCase{"finishRefused", "ok=1&finish=1&installation_id=78&state=S1&code=c",
                     false, "That GitHub account is already connected to a different Wyvra account. Disconnect it there first.", true},
        CallbackCase{"finishOtherState", "ok=1&finish=1&installation_id=77&state=S2", false, missing, false},
        CallbackCase{"finishFirstStateCounts", "ok=1&finish=1&installation_id=77&state=S2&state=S1", false, missing, false},
        CallbackCase{"finishEmptyId", "ok=1&finish=1&installation_id=&state=S1", false, missing, false},
        CallbackCase{"cancelled", nullptr, false, unconfirmed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GithubReviewServiceTest, theFinishRequestCarriesTheCodeOnlyWhenGiven)
{
    signIn(u"tok"_s);
    // A server error is returned as the reason network rather than thrown.
    backend.on("POST", "/api/v1/github/install/finish").reply(500, "{}").times(1);
    backend.on("POST", "/api/v1/github/install/finish").reply(200, R"({"ok":true})");
    auto [accepted, reason] = await(service.finishInstall(u"1"_s, u"s"_s, u""_s, u"s"_s));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(reason, u"network"_s);
    EXPECT_FALSE(backend.lastRequest().json().object().contains(u"code"_s));
    std::tie(accepted, reason) = await(service.finishInstall(u"1"_s, u"s"_s, u"c"_s, u"s"_s));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(backend.lastRequest().json().object().value(u"code"_s).toString(), u"c"_s);
}

TEST_F(GithubReviewServiceTest, unsolicitedAndLateCallbacksAreNotTaken)
{
    // No attempt is running yet, so there is nothing for the callback to settle.
    EXPECT_FALSE(service.handleInstallCallback(QUrl(u"wyvra://github/installed?ok=1&state=S1"_s)));

    signIn(u"tok"_s);
    backend.on("POST", "/api/v1/github/install/start").reply(200, R"({"installUrl":"https://github.example/i?state=S1"})");
    onOpen = [&](const QUrl&) { QTimer::singleShot(0, &service, [this] { service.cancelInstall(); }); };
    EXPECT_FALSE(await(service.startInstall()));
    // The state matches, but the cancel has already ended the attempt.
    EXPECT_FALSE(service.handleInstallCallback(QUrl(u"wyvra://github/installed?ok=1&state=S1"_s))) << "late";
    EXPECT_FALSE(service.isConnecting);
}

TEST_F(GithubReviewServiceTest, anAttemptEndsWhenTheBrowserNeverComesBackOrCannotOpen)
{
    signIn(u"tok"_s);
    backend.on("POST", "/api/v1/github/install/start").reply(200, R"({"installUrl":"https://github.example/i?state=S1"})");
    // onOpen isn't set, so nothing ever answers and only the limit can end the wait.
    service.installWaitLimit = std::chrono::milliseconds(20);
    EXPECT_FALSE(await(service.startInstall()));
    EXPECT_EQ(service.errorMessage, QString::fromUtf8(unconfirmed));
    EXPECT_FALSE(service.isConnecting);

    browserOpens = false;
    // Far longer than the test may take, so this attempt can only end through the failed opening.
    service.installWaitLimit = std::chrono::minutes(10);
    EXPECT_FALSE(await(service.startInstall()));
    EXPECT_FALSE(service.isConnecting);
}

TEST_F(GithubReviewServiceTest, aStartWithoutAWebLinkOpensNothing)
{
    signIn(u"tok"_s);
    // In turn: an empty link, no object at all, a scheme that isn't for the web, and no link. Each
    // comes with status 200, so the service has to judge the link itself.
    const char* answers[] = {R"({"installUrl":""})", "null", R"({"installUrl":"file:///etc/passwd"})", "{}"};
    for (const char* answer : answers) {
        backend.clearRoutes();
        backend.on("POST", "/api/v1/github/install/start").reply(200, answer);
        EXPECT_FALSE(await(service.startInstall())) << answer;
        EXPECT_EQ(service.errorMessage, u"Couldn't start the GitHub connection. Please try again."_s);
    }
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace wyvra
