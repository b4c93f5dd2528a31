/*
 * Drives the review result view through its poll loop against a fake backend and reads back its
 * state, texts and requests. The loop fetches the run, then either ends or waits through the
 * view's pause function and fetches again; the fixture replaces that function so waits are
 * recorded instead of slept. Tests queue answers in the order they are to be used, then run the
 * loop to its end or hold it in a wait. The last test covers the windows that host the view.
 */
#include "Wyvra/github/DiffView.h"
#include "Wyvra/github/GithubReviewResultView.h"
#include "Wyvra/github/GithubReviewWindow.h"

#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QScreen>
#include <QAbstractButton>
#include <QLabel>
#include <QCoro/QCoroTimer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::waitUntil;
using State = GithubReviewResultView::State;

// The extra text lands just before the closing brace, so it must bring its own leading comma.
QByteArray runAnswer(const char* status, const QByteArray& extra = {})
{
    return QByteArray(R"({"id":"r1","status":")") + status
           + R"(","filesReviewed":2,"filesSkipped":0,"postedToGithub":false)" + extra + "}";
}

class GithubReviewResultViewTest : public testing::BackendTestFixture {
protected:
    GithubReviewResultViewTest()
    {
        // Signs in first, because a signed-out view sends nothing.
        signIn(u"tok"_s);
        // Records the length asked for and returns at once unless holdPauses is set, so the
        // back-off can be checked without waiting for it. While held it sleeps in short steps,
        // which keeps the event loop running.
        view.pause = [this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            pauses.append(pause);
            ++pausing;
            while (holdPauses)
                co_await QCoro::sleepFor(5ms);
            --pausing;
        };
    }
    // A pause still held reads this fixture when it wakes.
    ~GithubReviewResultViewTest() override
    {
        // Releases held pauses and lets the count reach zero before the members go. EXPECT is used
        // because gtest's ASSERT macros can't stand in a destructor.
        holdPauses = false;
        EXPECT_TRUE(waitUntil([this] { return pausing == 0; }, 5s));
    }

    // Polls as coming on screen does and waits for the loop to end.
    void pollToEnd()
    {
        view.startPolling();
        ASSERT_TRUE(waitUntil([this] { return !view.isPolling(); }, 10s));
    }
    qsizetype fetches() const { return backend.requests("GET", "/api/v1/github/review/r1").size(); }

    GithubReviewResultView view{u"r1"_s};
    QList<std::chrono::milliseconds> pauses;
    bool holdPauses = false;
    int pausing = 0;
};

TEST_F(GithubReviewResultViewTest, aRunCompleteAtOnceIsFetchedOnceAndShown)
{
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("complete"));
    EXPECT_EQ(view.state(), State::loading);
    EXPECT_TRUE(view.shownTexts().contains(u"Loading…"_s));
    pollToEnd();
    EXPECT_EQ(fetches(), 1);
    // An ended run leaves the loop before the pause, so no wait is recorded.
    EXPECT_TRUE(pauses.isEmpty());
    EXPECT_EQ(view.state(), State::complete);
    const QStringList texts = view.shownTexts();
    EXPECT_TRUE(texts.contains(u"2 files reviewed"_s));
    EXPECT_TRUE(texts.contains(u"No issues found. Nice work!"_s));
    EXPECT_FALSE(texts.contains(u"0 skipped"_s));
    EXPECT_FALSE(texts.contains(u"Posted to GitHub"_s));
}

TEST_F(GithubReviewResultViewTest, aWaitingRunIsAskedForEveryTwoSecondsUntilItEnds)
{
    QStringList seen;
    QObject::connect(&view, &GithubReviewResultView::stateChanged, &view, [&] {
        if (view.state() == State::waiting)
            seen.append(view.shownTexts().join(u'|'));
    });
    // Each of these answers serves one request, in the order given; the last has no limit.
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("queued")).times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, "null").times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("running")).times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("pending")).times(1);
    backend.on("GET", "/api/v1/github/review/r1")
        .reply(200, runAnswer("failed", R"(,"errorMessage":"The diff was too large to review.")"));
    pollToEnd();
    EXPECT_EQ(fetches(), 5);
    EXPECT_EQ(pauses, (QList<std::chrono::milliseconds>{2s, 2s, 2s, 2s}));
    // Four answers leave the run unfinished but only three texts are collected: the null answer
    // adds none.
    EXPECT_EQ(seen, (QStringList{u"Queued…"_s, u"Reviewing changed files…"_s, u"Queued…"_s}));
    EXPECT_EQ(view.state(), State::failed);
    EXPECT_TRUE(view.shownTexts().contains(u"The diff was too large to review."_s));
}

TEST_F(GithubReviewResultViewTest, aFailedRunWithoutItsOwnWordsSaysSoPlainly)
{
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("failed"));
    pollToEnd();
    EXPECT_TRUE(view.shownTexts().contains(u"The review couldn't be completed. Please try again."_s));
}

TEST_F(GithubReviewResultViewTest, failedFetchesAreShownAndAskedAgainLessOften)
{
    backend.on("GET", "/api/v1/github/review/r1").reply(500, "{}").times(2);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, "{").times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("running")).times(1);
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("complete"));
    QStringList errors;
    QObject::connect(&view, &GithubReviewResultView::stateChanged, &view, [&] {
        if (view.state() == State::error)
            errors.append(*view.fetchError);
    });
    pollToEnd();
    // Two entries for three failures: the second 500 repeats the first one's text and adds
    // nothing.
    EXPECT_EQ(errors, (QStringList{u"Something went wrong. Please try again."_s, u"Couldn't read the response. Please try again."_s}));
    // The wait doubles with each failure in a row: 4, 8 and 16 seconds after one, two and three.
    EXPECT_EQ(pauses, (QList<std::chrono::milliseconds>{4s, 8s, 16s, 2s})) << "back to 2 s once it answers";
    EXPECT_EQ(view.state(), State::complete);
    EXPECT_FALSE(view.fetchError);

}

TEST_F(GithubReviewResultViewTest, theBackOffLevelsOffAtAMinute)
{
    EXPECT_EQ(GithubReviewResultView::pauseAfter(0), 2s);
    EXPECT_EQ(GithubReviewResultView::pauseAfter(1), 4s);
    EXPECT_EQ(GithubReviewResultView::pauseAfter(4), 32s);
    // Doubling from 2 s would give 64 s after five failures, so the cap applies from here. The
    // count of 1000 shows that a long outage doesn't overflow the calculation.
    EXPECT_EQ(GithubReviewResultView::pauseAfter(5), 60s);
    EXPECT_EQ(GithubReviewResultView::pauseAfter(1000), 60s);
}

TEST_F(GithubReviewResultViewTest, anAnswerThatAskingAgainWillNotChangeStopsThePollUntilRetry)
{
    struct Case {
        int status;
        QByteArray body;
        QString shown;
        bool stops;
    };
    // 401 and 404 end the loop at the first answer; 429 and 503 may pass, so they are waited out.
    // The server's own sentence is shown for a 404 that has one.
    const Case cases[] = {
        {404, R"({"message":"That review doesn't exist."})", u"That review doesn't exist."_s, true},
        {404, "{}", u"Something went wrong. Please try again."_s, true},
        {401, "{}", u"Something went wrong. Please try again."_s, true},
        {429, "{}", u"Something went wrong. Please try again."_s, false},
        {503, "{}", u"Something went wrong. Please try again."_s, false},
    };
    for (const Case& c : cases) {
        backend.clearRoutes();
        pauses.clear();
        backend.on("GET", "/api/v1/github/review/r1").reply(c.status, c.body).times(1);
        backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("complete"));
        const qsizetype before = fetches();
        if (c.stops) {
            pollToEnd();
            EXPECT_EQ(fetches() - before, 1) << c.status;
            EXPECT_TRUE(pauses.isEmpty()) << c.status;
            EXPECT_EQ(view.state(), State::error) << c.status;
            EXPECT_TRUE(view.shownTexts().contains(c.shown)) << c.status;
            // Retry asks at once and carries on from there.
            auto* retry = view.findChild<QAbstractButton*>(u"githubRetry"_s);
            ASSERT_TRUE(retry);
            retry->click();
            ASSERT_TRUE(waitUntil([this] { return view.state() == State::complete; }, 10s));
        } else {
            pollToEnd();
            EXPECT_EQ(fetches() - before, 2) << c.status;
            EXPECT_EQ(pauses, QList<std::chrono::milliseconds>{4s}) << c.status;
        }
        // The next case must start without a finished run.
        view.run.reset();
    }
}

TEST_F(GithubReviewResultViewTest, signedOutItSaysSoAndSendsNothing)
{
    // Undoes the fixture's sign-in. Being signed out ends the loop like a lasting error, so
    // polling finishes by itself.
    signIn(QString());
    pollToEnd();
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_EQ(view.fetchError, u"Sign in to Wyvra to use GitHub review."_s);
    EXPECT_TRUE(view.shownTexts().contains(u"Retry"_s));
}

TEST_F(GithubReviewResultViewTest, leavingTheScreenDuringTheWaitEndsTheLoopWithoutAnotherRequest)
{
    backend.on("GET", "/api/v1/github/review/r1").reply(200, runAnswer("running"));
    // Holds the loop in its wait, so that hiding the view falls between two fetches.
    holdPauses = true;
    view.show();
    ASSERT_TRUE(waitUntil([this] { return pauses.size() == 1; }, 10s));
    EXPECT_TRUE(view.isPolling());
    view.hide();
    // Hiding ends polling at once, although the held pause hasn't returned yet.
    EXPECT_FALSE(view.isPolling());
    holdPauses = false;
    QCoreApplication::processEvents();
    // The condition is never true: this only runs the event loop for 100 ms, giving an unwanted
    // second request time to show.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(fetches(), 1);
    // Coming back asks at once, the last run shown meanwhile.
    holdPauses = true;
    view.show();
    EXPECT_EQ(view.state(), State::waiting);
    EXPECT_TRUE(view.isPolling());
    ASSERT_TRUE(waitUntil([this] { return pauses.size() == 2; }, 10s));
    EXPECT_EQ(fetches(), 2);
    // Hides before the release so that the woken loop ends instead of fetching again.
    view.hide();
    holdPauses = false;
}

TEST_F(GithubReviewResultViewTest, aCompleteRunShowsItsFindingsByFileOnTheirDiffs)
{
    // The findings alternate between two files to show that they are grouped by file. a.txt has
    // two patches, of which the first counts, and b.txt has none.
    backend.on("GET", "/api/v1/github/review/r1")
        .reply(200, R"({"id":"r1","status":"complete","summary":"**Two files.**","filesReviewed":3,"filesSkipped":1,
                        "postedToGithub":true,
                        "findings":[{"file":"a.txt","line":1,"side":"RIGHT","severity":"bug","message":"first"},
                                    {"file":"b.txt","line":12,"side":"RIGHT","severity":"nit","message":"second"},
                                    {"file":"a.txt","side":"RIGHT","severity":"warning","message":"third"},
                                    {"file":"b.txt","side":"RIGHT","severity":"nit","message":"fourth"}],
                        "filePatches":[{"file":"a.txt","patch":"@@ -1 +1 @@\n-x\n+y"},{"file":"a.txt","patch":"ignored"}]})");
    pollToEnd();
    ASSERT_EQ(view.state(), State::complete);
    const QStringList texts = view.shownTexts();
    // Texts outside this list are ignored, but listed ones must come in this order and once each.
    // b.txt has no diff, so its findings appear as rows, with L12 for a line and a dash for none.
    const QStringList expected{u"**Two files.**"_s, u"3 files reviewed"_s, u"1 skipped"_s, u"Posted to GitHub"_s,
                               u"a.txt"_s,         u"b.txt"_s,           u"L12"_s,       u"second"_s,
                               u"—"_s,             u"fourth"_s};
    QStringList inOrder;
    for (const QString& text : texts) {
        if (expected.contains(text))
            inOrder.append(text);
    }
    EXPECT_EQ(inOrder, expected);
    const QList<DiffView*> diffs = view.findChildren<DiffView*>();
    ASSERT_EQ(diffs.size(), 1);
    EXPECT_EQ(diffs[0]->patch(), u"@@ -1 +1 @@\n-x\n+y"_s);
    EXPECT_EQ(diffs[0]->placement().underRow[2], std::vector<qsizetype>{0});
    EXPECT_EQ(diffs[0]->placement().others, std::vector<qsizetype>{1});
}

TEST_F(GithubReviewResultViewTest, runIdsGoIntoThePathAsOneSegment)
{
    backend.on("GET", QRegularExpression(u".*"_s)).reply(200, runAnswer("complete"));
    GithubReviewResultView hostile(u"../installations?x=1#y"_s);
    hostile.pause = view.pause;
    hostile.startPolling();
    ASSERT_TRUE(waitUntil([&] { return !hostile.isPolling(); }, 10s));
    ASSERT_EQ(backend.requestCount(), 1);
    EXPECT_EQ(backend.requests()[0].path, u"/api/v1/github/review/..%2Finstallations%3Fx%3D1%23y"_s);

    // The braces matter: with QString() this would declare a function.
    GithubReviewResultView empty(QString{});
    empty.pause = view.pause;
    empty.startPolling();
    ASSERT_TRUE(waitUntil([&] { return !empty.isPolling(); }, 10s));
    EXPECT_EQ(backend.requestCount(), 1) << "an empty id is no path";
    EXPECT_EQ(empty.fetchError, u"Something went wrong. Please try again."_s);
}

TEST_F(GithubReviewResultViewTest, theWindowIsTitledAndSizedAndOnePerRun)
{
    GithubReviewWindowView none(std::nullopt);
    none.show();
    EXPECT_FALSE(none.result());
    EXPECT_TRUE(none.findChild<QWidget*>(u"githubNoReview"_s));
    // Asks for less than the smallest size, which must hold at 720 by 560.
    none.resize(300, 200);
    EXPECT_GE(none.width(), 720);
    EXPECT_GE(none.height(), 560);
    EXPECT_EQ(backend.requestCount(), 0);

    backend.on("GET", QRegularExpression(u".*"_s)).reply(200, runAnswer("running"));
    GithubReviewWindowView* first = GithubReviewWindows::show(u"r1"_s);
    first->result()->pause = view.pause;
    GithubReviewWindowView* again = GithubReviewWindows::show(u"r1"_s);
    EXPECT_EQ(first, again);
    GithubReviewWindowView* other = GithubReviewWindows::show(u"r2"_s);
    EXPECT_NE(first, other);
    auto* title = first->findChild<QLabel*>(u"githubReviewTitle"_s);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), u"AI Review"_s);
    GithubReviewWindows::closeAll();
    ASSERT_TRUE(waitUntil([] { return !GithubReviewWindows::windowFor(u"r1"_s); }, 5s));

    // A new window opens over the window it was opened from.
    QWidget main;
    const QRect area = main.screen()->availableGeometry();
    // Leaves the top eighth of the screen free, which moves the centre down by a sixteenth: with a
    // height of 800, from about 400 to 450. A window centred on the screen would therefore miss
    // the tolerance of 2.
    main.setGeometry(area.adjusted(0, area.height() / 8, 0, 0));
    main.show();
    GithubReviewWindowView* over = GithubReviewWindows::show(u"r3"_s, &main);
    over->result()->pause = view.pause;
    EXPECT_LE(std::abs(over->geometry().center().y() - main.geometry().center().y()), 2) << over->geometry().y();
    EXPECT_TRUE(area.contains(over->geometry().topLeft()));
    GithubReviewWindows::closeAll();
    // Waits here so that the window is gone before main is destroyed.
    ASSERT_TRUE(waitUntil([] { return !GithubReviewWindows::windowFor(u"r3"_s); }, 5s));
}

} // namespace
} // namespace wyvra
