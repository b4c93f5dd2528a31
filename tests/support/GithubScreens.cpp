/*
 * Makes the GitHub widgets in named states for a catalogue of screens, with canned HTTP answers
 * behind them. githubScreens pairs each list of state names with a factory. A factory opens a
 * RenderSession, which points the app at one backend shared by the whole process, builds its
 * widget, drives it into the state and runs the event loop. The session ends when the factory
 * returns, so whatever the picture needs has to be loaded by then.
 */
#include "tests/support/GithubScreens.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/github/GithubInstallationsPage.h"
#include "Wyvra/github/GithubMergeSheet.h"
#include "Wyvra/github/GithubRepoBrowserPage.h"
#include "Wyvra/github/GithubReposPage.h"
#include "Wyvra/github/GithubReviewResultView.h"
#include "Wyvra/github/GithubReviewTriggerSheet.h"
#include "Wyvra/github/GithubReviewWindow.h"
#include "Wyvra/ui/SheetFrame.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::testing {

namespace {

constexpr auto mainPatch = "@@ -1,6 +1,7 @@\n #include <cstdio>\n \n int main(int argc, char** argv)\n {\n-    printf(\"%s\", argv[1]);\n+    if (argc > 1)\n+        std::printf(\"%s\\n\", argv[1]);\n     return 0;\n }\n";
constexpr auto readmePatch = "@@ -1,3 +1,4 @@\n # App\n \n-A small app.\n+A small app that prints its first argument, with a newline after it so that shells show the prompt on a line of its own.\n+Run it with one argument.\n\\ No newline at end of file\n";

// insert replaces a key that is already there, so extra overrides the defaults: completeRun's
// filesReviewed of 3 takes the place of 0.
QByteArray run(const char* status, const QJsonObject& extra = {})
{
    QJsonObject answer{{u"id"_s, u"run"_s}, {u"status"_s, QString::fromLatin1(status)}, {u"filesReviewed"_s, 0},
                       {u"filesSkipped"_s, 0}, {u"postedToGithub"_s, false}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        answer.insert(it.key(), it.value());
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QJsonObject completeRun()
{
    const QJsonArray findings{
        QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"line"_s, 6}, {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"bug"_s},
                    {u"message"_s, u"The newline changes the output format; callers that parse it may break."_s}},
        QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"line"_s, 5}, {u"side"_s, u"LEFT"_s}, {u"severity"_s, u"security"_s},
                    {u"message"_s, u"Passing user input as the format string was unsafe; good that it is gone."_s}},
        QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"line"_s, 6}, {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"warning"_s},
                    {u"message"_s, u"Consider returning 1 when no argument is given."_s}},
        QJsonObject{{u"file"_s, u"README.md"_s}, {u"line"_s, 4}, {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"nit"_s},
                    {u"message"_s, u"\"Run it with one argument\" could say what happens without one."_s}},
        QJsonObject{{u"file"_s, u"docs/design/very/deeply/nested/folder/of/the/project/architecture-notes.md"_s},
                    {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"info"_s},
                    {u"message"_s, u"The notes still describe the old output."_s}},
        QJsonObject{{u"file"_s, u"docs/design/very/deeply/nested/folder/of/the/project/architecture-notes.md"_s},
                    {u"line"_s, 12}, {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"warning"_s},
                    {u"message"_s, u"This example prints without the newline."_s}},
    };
    return {{u"summary"_s, u"**Two files changed.** The argument is now printed safely, with a newline.\n\n"
                           "- One behaviour change to check\n- One suggestion"_s},
            {u"findings"_s, findings},
            {u"filePatches"_s, QJsonArray{QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"patch"_s, QString::fromLatin1(mainPatch)}},
                                          QJsonObject{{u"file"_s, u"README.md"_s}, {u"patch"_s, QString::fromLatin1(readmePatch)}}}},
            {u"filesReviewed"_s, 3},
            {u"filesSkipped"_s, 1},
            {u"postedToGithub"_s, true}};
}

// What the account list answers: "list", "empty" or "error".
QString accountsAnswer = u"list"_s;

// The routes are set up once, on the first call, and serve the later screens too. The review
// routes end in a state name, which makeReviewWindow uses as the run id.
FakeBackend& githubBackend()
{
    static auto* backend = [] {
        auto* made = new FakeBackend; // kept for the process: never torn down after the application
        // The long delay holds the answer back, so the view is still loading when it is handed
        // over; makeReviewWindow does not wait for this state.
        made->on("GET", "/api/v1/github/review/loading").delay(3'600'000).reply(500, "{}");
        made->on("GET", "/api/v1/github/review/queued").reply(200, run("queued"));
        made->on("GET", "/api/v1/github/review/running").reply(200, run("running"));
        made->on("GET", "/api/v1/github/review/failed").reply(200, run("failed"));
        made->on("GET", "/api/v1/github/review/failed-own-words")
            .reply(200, run("failed", {{u"errorMessage"_s, u"The diff was too large to review."_s}}));
        made->on("GET", "/api/v1/github/review/error").reply(404, R"({"message":"That review doesn't exist."})");
        made->on("GET", "/api/v1/github/review/unreachable").reply(503, "{}");
        made->on("GET", "/api/v1/github/review/complete").reply(200, run("complete", completeRun()));
        made->on("GET", "/api/v1/github/review/complete-clean")
            .reply(200, run("complete", {{u"filesReviewed"_s, 4}, {u"summary"_s, u"Nothing to remark on."_s}}));

        // The conditions read accountsAnswer when they are evaluated, not when the route is added,
        // which lets makeGithubPages switch the answer of a backend that is set up just once. The
        // third route has no condition and gives the normal list.
        made->on("GET", "/api/v1/github/installations").when([](const auto&) { return accountsAnswer == u"empty"_s; }).reply(200, "[]");
        made->on("GET", "/api/v1/github/installations").when([](const auto&) { return accountsAnswer == u"error"_s; }).reply(503, "{}");
        made->on("GET", "/api/v1/github/installations")
            .reply(200, R"([{"id":"a","installationId":"11","accountLogin":"wyvra-demo","accountType":"Organization","repositorySelection":"all","createdAt":"t"},
                             {"id":"b","installationId":"12","accountLogin":"priya","accountType":"User","repositorySelection":"selected","createdAt":"t"},
                             {"id":"c","installationId":"13","accountLogin":"old-org","accountType":"Organization","repositorySelection":"all","createdAt":"t","suspendedAt":"s"}])");
        made->on("GET", "/api/v1/github/installations/11/repos")
            .reply(200, R"([{"owner":"wyvra-demo","repo":"app"},{"owner":"wyvra-demo","repo":"website"},{"owner":"wyvra-demo","repo":"a-repository-with-a-rather-long-name"}])");
        // Pull 2 should keep the same number and title as readmePull, which the sheets use without
        // loading this list.
        made->on("GET", "/api/v1/github/repos/wyvra-demo/app/pulls")
            .reply(200, R"([{"number":1,"title":"Print a newline after the argument","headSha":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","baseRef":"main","headRef":"newline","updatedAt":"2025-03-07T08:00:00Z"},
                             {"number":2,"title":"Rewrite the README so that it says what the program does, how to build it and how to run it","headSha":"cccccccccccccccccccccccccccccccccccccccc","baseRef":"main","headRef":"readme","updatedAt":"2025-03-06T08:00:00Z"}])");
        made->on("GET", "/api/v1/github/repos/wyvra-demo/app/commits")
            .reply(200, R"([{"sha":"abc0abc0abc0abc0abc0abc0abc0abc0abc0abc0","message":"Print a newline after the argument","authorLogin":"ada","committedAt":"2025-03-07T08:00:00Z"},
                             {"sha":"abc1abc1abc1abc1abc1abc1abc1abc1abc1abc1","message":"First version","committedAt":"2025-03-01T08:00:00Z"}])");
        // Pulls fail while commits load, which is the case browser-one-failed shows.
        made->on("GET", "/api/v1/github/repos/wyvra-demo/website/pulls").reply(500, R"({"message":"GitHub is not answering."})");
        made->on("GET", "/api/v1/github/repos/wyvra-demo/website/commits")
            .reply(200, R"([{"sha":"abc1abc1abc1abc1abc1abc1abc1abc1abc1abc1","message":"First version","committedAt":"2025-03-01T08:00:00Z"}])");
        // A refused merge comes as status 200 with merged false, so the failure can be seen in the
        // body but not in the status.
        made->on("POST", "/api/v1/github/repos/wyvra-demo/app/pulls/2/merge")
            .reply(200, R"({"merged":false,"sha":"","message":"Merge conflict between base and head."})");
        // The failed state of the trigger sheet depends on this refusal.
        made->on("POST", "/api/v1/github/review").reply(400, R"({"message":"Reviews are paused for this repository."})");
        return made;
    }();
    return *backend;
}

// Signed in to the fake backend while a screen is made.
class RenderSession final {
public:
    // The old token is read in the initialiser list, before the body replaces it, so the
    // destructor can put it back.
    RenderSession()
        : m_previous(WyvraDataService::authToken()),
          m_url("WYVRA_BACKEND_URL", githubBackend().baseUrl().toEncoded())
    {
        WyvraDataService::setAuthToken(u"render"_s);
    }
    ~RenderSession() { WyvraDataService::setAuthToken(m_previous); }

private:
    std::optional<QString> m_previous;
    ScopedSetting m_url;
};

// Runs a fixed number of rounds because handling one layout request can post another for a nested
// widget, and processEvents can bring in answers that change the content. It does not wait for a
// load to end, which is why the factories call waitUntil as well.
void settleGithub(QWidget& view, QSize size)
{
    view.resize(size);
    view.show();
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Stands for the first account of the fake list, so pages and sheets can open without loading it.
// Its 11 is the id in the repository route.
const GithubReviewService::Installation demo{u"a"_s, u"11"_s, u"wyvra-demo"_s, u"Organization"_s, u"all"_s, {}, u"t"_s};
const GithubReviewService::RepoRef app{u"wyvra-demo"_s, u"app"_s};
const GithubReviewService::PullSummary readmePull{
    2, u"Rewrite the README so that it says what the program does, how to build it and how to run it"_s,
    QString(40, u'c'), u"main"_s, u"readme"_s, u"2025-03-06T08:00:00Z"_s};

// The state doubles as the run id, so "failed" asks for /api/v1/github/review/failed; no-run
// passes no id at all.
std::unique_ptr<QWidget> makeReviewWindow(const QString& state, QSize size)
{
    RenderSession session;
    auto view = std::make_unique<GithubReviewWindowView>(state == u"no-run"_s ? std::nullopt : std::optional<QString>(state));
    view->setMinimumSize(0, 0); // the picture is taken at the size asked for
    settleGithub(*view, size);
    // There may be no result view, and the loading state would just run into the 10 s limit, so
    // both skip the wait.
    if (GithubReviewResultView* result = view->result(); result && state != u"loading"_s)
        waitUntil([result] { return result->state() != GithubReviewResultView::State::loading; }, 10s);
    settleGithub(*view, size);
    return view;
}

// States that begin with accounts stay on the root page; the rest push one page on top of it.
// Names without a step of their own, such as browser-pulls, show the pushed page as it opens.
std::unique_ptr<QWidget> makeGithubPages(const QString& state, QSize size)
{
    RenderSession session;
    // The service is shared by the process, so accounts from an earlier screen could still be
    // there.
    GithubReviewService::shared().installations.clear();
    auto* root = new GithubInstallationsPage;
    auto view = std::make_unique<GithubNavigation>(root);
    if (state.startsWith(u"accounts"_s)) {
        accountsAnswer = state == u"accounts-empty"_s ? u"empty"_s : state == u"accounts-error"_s ? u"error"_s : u"list"_s;
        settleGithub(*view, size);
        waitUntil([root] { return !root->isLoading; }, 10s);
        // Back to the normal list, or the next screen that asks for accounts would get this
        // state's answer.
        accountsAnswer = u"list"_s;
    } else if (state == u"repos"_s) {
        auto* repos = new GithubReposPage(demo, {});
        view->push(repos);
        waitUntil([repos] { return !repos->isLoading; }, 10s);
    } else {
        auto* browser = new GithubRepoBrowserPage(demo, state == u"browser-one-failed"_s
                                                            ? GithubReviewService::RepoRef{u"wyvra-demo"_s, u"website"_s}
                                                            : app,
                                                  {});
        view->push(browser);
        waitUntil([browser] { return !browser->isLoading; }, 10s);
        if (state == u"browser-commits"_s)
            browser->setMode(1);
        // Calls the page's handler directly instead of going through a merge sheet. It must come
        // after the wait, as the load fills pulls; value(0) gives a default pull instead of
        // reading past the end if the list is empty.
        if (state == u"browser-merged"_s)
            browser->handleMerged(browser->pulls.value(0), GithubMergeMethod::squash);
    }
    settleGithub(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeMergeSheet(const QString& state, QSize size)
{
    RenderSession session;
    // A method remembered from an earlier choice could change what the sheet starts with, so the
    // stored key is cleared first. It is cleared again at the end so that nothing stored by choose
    // or mergeNow reaches the next screen.
    platform::Defaults::standard()->remove(QString::fromLatin1(GithubMergeMethods::defaultsKey));
    auto view = std::make_unique<GithubMergeSheet>(demo, app, readmePull, [] {}, [](GithubMergeMethod) {});
    if (state == u"squash"_s)
        view->choose(GithubMergeMethod::squash);
    settleGithub(*view, size);
    // The merge is sent only after the sheet has settled. For pull 2 the backend answers merged
    // false, and the sheet is laid out again once isMerging has ended.
    if (state == u"failed"_s) {
        view->mergeNow();
        waitUntil([&view] { return !view->isMerging; }, 10s);
    }
    settleGithub(*view, size);
    platform::Defaults::standard()->remove(QString::fromLatin1(GithubMergeMethods::defaultsKey));
    return view;
}

// A target names either a pull number or a commit hash and leaves the other empty. The failed
// state keeps the pull target and then sends the review request that the backend refuses with 400.
std::unique_ptr<QWidget> makeTriggerSheet(const QString& state, QSize size)
{
    RenderSession session;
    GithubRepoBrowserPage::ReviewTarget target{QUuid::createUuid(), readmePull.number, std::nullopt, readmePull.title};
    if (state == u"commit"_s)
        target = {QUuid::createUuid(), std::nullopt, u"abc0abc0abc0abc0abc0abc0abc0abc0abc0abc0"_s,
                  u"Print a newline after the argument"_s};
    auto view = std::make_unique<GithubReviewTriggerSheet>(demo, app, target, [](const QString&, const QString&) {});
    settleGithub(*view, size);
    if (state == u"failed"_s) {
        view->trigger();
        waitUntil([&view] { return !view->isTriggering; }, 10s);
    }
    settleGithub(*view, size);
    return view;
}

} // namespace

// A new state needs its name here and a branch in its factory, or a route in githubBackend for the
// review window. A name that no branch matches is not refused: makeGithubPages would open the
// repository browser for it, and the sheets would show their starting state.
QList<Screen> githubScreens()
{
    const SheetFrame small = sheetFrame(false);
    const SheetFrame large = sheetFrame(true);
    return {
        {u"github-review"_s,
         {u"complete"_s, u"complete-clean"_s, u"loading"_s, u"queued"_s, u"running"_s, u"failed"_s, u"failed-own-words"_s,
          u"error"_s, u"unreachable"_s, u"no-run"_s},
         QSize(860, 680),
         makeReviewWindow,
         QSize(860, 680),
         GithubReviewWindowView::minimumWindowSize,
         {u"githubRetry"_s, u"githubReviewTitle"_s}},
        {u"github-pages"_s,
         {u"accounts"_s, u"accounts-empty"_s, u"accounts-error"_s, u"repos"_s, u"browser-pulls"_s, u"browser-commits"_s,
          u"browser-one-failed"_s, u"browser-merged"_s},
         large.ideal,
         makeGithubPages,
         large.ideal,
         large.minimum,
         {u"githubConnect"_s, u"githubBack"_s, u"githubRetry"_s}},
        {u"github-merge-sheet"_s,
         {u"merge"_s, u"squash"_s, u"failed"_s},
         small.ideal,
         makeMergeSheet,
         small.ideal,
         small.minimum,
         {u"githubMergeButton"_s, u"githubMergeCancel"_s}},
        {u"github-trigger-sheet"_s,
         {u"pull"_s, u"commit"_s, u"failed"_s},
         small.ideal,
         makeTriggerSheet,
         small.ideal,
         small.minimum,
         {u"githubRunReview"_s, u"githubTriggerClose"_s}},
    };
}

} // namespace wyvra::testing
