/*
 * Drives the usage page against a scripted backend, a manual clock and a fixed locale, and checks
 * how the cloud report and the device's own run counts are joined in the tiles, sections and
 * chart. A page test records on-device runs and registers a reply per range, shows the page, waits
 * for the load and then reads accessors and named child widgets. Several tests overlap loads on
 * purpose and depend on the reply delays being ordered. The last tests need no backend and cover
 * date texts, provider names and axis marks.
 */
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "Wyvra/settings/AIUtilisationView.h"
#include "Wyvra/settings/UsageChart.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/time/Clock.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Range = BackendClient::UsageRange;

// Noon in Kolkata on 7 March 2025.
const QDateTime today(QDate(2025, 3, 7), QTime(6, 30), Qt::UTC);

// Joins raw JSON text. `rest` is placed after a comma and before the closing brace, so it must
// hold at least one member and neither start nor end with a comma. The `days` value stays 1 even
// for a week's report.
QByteArray report(const QByteArray& from, const QByteArray& to, const QByteArray& rest)
{
    return R"({"range":{"from":")" + from + R"(","to":")" + to + R"(","days":1},)" + rest + "}";
}

// Has no totals, so the figures come from summing an empty provider list and end up as zero.
const QByteArray emptyReport = report("2025-03-07", "2025-03-07", R"("providers":[],"models":[],"daily":[])");

class UsagePage : public testing::BackendTestFixture {
protected:
    // A default-constructed QLocale is the current default, so it has to be saved before
    // setDefault replaces it. The British locale fixes the expected texts, such as "7 Mar" and the
    // digit grouping of the figures.
    UsagePage()
    {
        previousClock = platform::Clock::install(clock);
        previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        WyvraDataService::setCurrentUserId(u"7"_s);
        signIn(u"token"_s);
    }
    // The clock and the default locale are process-wide, so both go back to what they were;
    // otherwise later tests would run on 7 March 2025 with this locale.
    ~UsagePage() override
    {
        platform::Clock::install(previousClock);
        QLocale::setDefault(previousLocale);
    }

    // On-device runs `daysAgo` days before today (oldest first: the counter forgets days after its today).
    void runOnDevice(int daysAgo, LocalAIUsageTracker::Kind kind, int times = 1)
    {
        // Moves the clock so that the runs are counted under the earlier day: with `daysAgo` 2
        // they land on 5 March. The clock then returns to 7 March, the day the page is meant to
        // see.
        clock->set(today.addDays(-daysAgo));
        for (int i = 0; i < times; ++i)
            LocalAIUsageTracker::shared().record(kind);
        clock->set(today);
    }
    // Matches the range query as well as the path, so day, week and month can each have their own
    // reply in one test. The lambda keeps the bare pointer, so `range` must outlive the route, as
    // a string literal does.
    auto& onRange(const char* range) { return backend.on("GET", QRegularExpression(u"^/api/v1/usage/me/range$"_s)).when([range](const auto& request) { return request.queryItem(u"range"_s) == QLatin1StringView(range); }); }

    // A name that finds no widget counts as not shown, the same as a hidden one. Visibility is
    // relative to the page, so it does not depend on the page itself being on screen.
    static bool shows(const QWidget& page, const QString& name)
    {
        const auto* child = page.findChild<QWidget*>(name);
        return child && child->isVisibleTo(&page);
    }
    static QString text(const QWidget& page, const QString& name) { return page.findChild<QLabel*>(name)->text(); }
    // Call it after show(), which starts the first load; before that there is nothing to wait for.
    // A timeout is fatal only to this helper, and the test carries on.
    static void loaded(AIUtilisationView& page)
    {
        ASSERT_TRUE(testing::waitUntil([&page] { return !page.isLoading(); }));
    }

    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>(today);
    std::shared_ptr<platform::Clock> previousClock;
    QLocale previousLocale;
};

TEST_F(UsagePage, FiguresFollowTheTotalsWhenTheReportHasThemAndTheProvidersOtherwise)
{
    struct Case {
        const char* name;
        QByteArray body;
        qint64 calls, tokens, images;
        std::optional<QString> wyvraSubtitle;
    };
    // Summed, these give 4 + 6 = 10 calls and 100 + 1200 = 1300 tokens. The second provider has no
    // imageRequests, which counts as 0, so there is 1 image and 10 - 1 = 9 text calls.
    const QByteArray providers = R"("providers":[{"provider":"groq","requestsCount":4,"tokensCount":100,"imageRequests":1},
                                                 {"provider":"openai","requestsCount":6,"tokensCount":1200}])";
    // In the second case the totals replace the provider sums, 50 calls instead of 10, and zero
    // images leave no subtitle. In the third, 2 calls less 3 images would be -1, and the text
    // count stops at 0.
    const QList<Case> cases{
        {"sums over providers", report("2025-03-07", "2025-03-07", providers + R"(,"models":[],"daily":[])"), 10, 1300, 1,
         u"9 text · 1 image"_s},
        {"totals win", report("2025-03-07", "2025-03-07", providers + R"(,"models":[],"daily":[],"totals":{"requests":50,"tokens":12345,"imageRequests":0,"imageTokens":0,"textRequests":0,"textTokens":0})"),
         50, 12345, 0, std::nullopt},
        {"more images than calls", report("2025-03-07", "2025-03-07", providers + R"(,"models":[],"daily":[],"totals":{"requests":2,"tokens":5,"imageRequests":3,"imageTokens":0,"textRequests":0,"textTokens":0})"),
         2, 5, 3, u"0 text · 3 image"_s},
    };
    for (const auto& c : cases) {
        // Every case registers the same range, so the previous case's route has to go first.
        backend.clearRoutes();
        onRange("day").reply(200, c.body);
        AIUtilisationView page;
        page.show();
        loaded(page);
        EXPECT_EQ(page.cloudCalls(), c.calls) << c.name;
        EXPECT_EQ(page.cloudTokens(), c.tokens) << c.name;
        EXPECT_EQ(page.cloudImages(), c.images) << c.name;
        EXPECT_EQ(page.wyvraAISubtitle(), c.wyvraSubtitle) << c.name;
        EXPECT_EQ(text(page, u"tokensTileFigure"_s), QLocale().toString(c.tokens)) << c.name;
        EXPECT_TRUE(shows(page, u"wyvraAISection"_s)) << c.name;
    }
}

TEST_F(UsagePage, ATileFigureTooLongForItsTileShrinksToSevenTenthsBeforeItIsCut)
{
    onRange("day").reply(200, report("2025-03-07", "2025-03-07",
                                      R"("providers":[],"models":[],"daily":[],"totals":{"requests":1,"tokens":123456789012345,"imageRequests":0,"imageTokens":0,"textRequests":0,"textTokens":0})"));
    AIUtilisationView page;
    // The width is fixed so that the 15-digit figure is wider than its tile.
    page.resize(420, 900);
    page.show();
    loaded(page);
    auto* figure = qobject_cast<ui::FittingLabel*>(page.findChild<QLabel*>(u"tokensTileFigure"_s));
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->text(), QLocale().toString(123456789012345));
    // Measured in the label's own font, before any shrinking. The scale is room divided by needed
    // width, but at least 0.7: 160 of 200 gives 0.8, while 100 of 200 would give 0.5 and becomes
    // 0.7.
    const qreal needed = QFontMetricsF(figure->font()).horizontalAdvance(figure->text());
    const qreal room = figure->contentsRect().width();
    // Stops the test if the figure fits after all, since the expected scale below would then be 1
    // or more.
    ASSERT_GT(needed, room); // the figure does not fit at its size
    EXPECT_DOUBLE_EQ(figure->fittedScale(), std::max(0.7, room / needed));
    EXPECT_LT(figure->fittedScale(), 1.0);
    // A figure that fits keeps its size.
    EXPECT_EQ(qobject_cast<ui::FittingLabel*>(page.findChild<QLabel*>(u"callsTileFigure"_s))->fittedScale(), 1.0);
}

TEST_F(UsagePage, FirstOpeningWithTheBackendUnreachableShowsLoadingThenTheBannerAndNothingElse)
{
    // The delay holds the load open long enough to see the loading section before the failure
    // arrives.
    onRange("day").reply(500, "{}").delay(200);
    AIUtilisationView page;
    page.show();
    EXPECT_TRUE(shows(page, u"loadingSection"_s));
    EXPECT_FALSE(shows(page, u"failureBanner"_s));
    loaded(page);
    EXPECT_TRUE(page.cloudFailed());
    EXPECT_FALSE(shows(page, u"loadingSection"_s));
    EXPECT_TRUE(shows(page, u"failureBanner"_s));
    EXPECT_EQ(text(page, u"callsTileFigure"_s), u"0"_s);
    EXPECT_EQ(text(page, u"tokensTileFigure"_s), u"0"_s);
    // After a failure with no earlier report, even the period line and the empty state stay away:
    // "nothing used" is only said once a report has come.
    for (const QString& absent : {u"periodLine"_s, u"imageSection"_s, u"dailySection"_s, u"wyvraAISection"_s,
                                  u"apiKeysSection"_s, u"onDeviceSection"_s, u"emptyState"_s})
        EXPECT_FALSE(shows(page, absent)) << absent.toStdString();

    // "Try again" that reaches the backend takes the banner away.
    backend.clearRoutes();
    onRange("day").reply(200, emptyReport);
    page.findChild<QAbstractButton*>(u"tryAgainButton"_s)->click();
    ASSERT_TRUE(testing::waitUntil([&page] { return !page.cloudFailed(); }));
    EXPECT_FALSE(shows(page, u"failureBanner"_s));
    EXPECT_TRUE(shows(page, u"emptyState"_s));
}

TEST_F(UsagePage, NothingUsedShowsThePeriodAndTheEmptyState)
{
    onRange("day").reply(200, emptyReport);
    AIUtilisationView page;
    page.show();
    loaded(page);
    EXPECT_EQ(text(page, u"callsTileFigure"_s), u"0"_s);
    EXPECT_TRUE(shows(page, u"periodLine"_s));
    EXPECT_EQ(text(page, u"periodText"_s), u"7 Mar"_s);
    EXPECT_TRUE(shows(page, u"emptyState"_s));
    EXPECT_FALSE(shows(page, u"dailySection"_s));
    EXPECT_EQ(page.rangeFooter(), u"Resets at 00:00 IST. Press F5 to refresh."_s);
    // The token is the one the fixture signed in with.
    EXPECT_EQ(backend.lastRequest().header("Authorization"), "Bearer token");
}

TEST_F(UsagePage, OnDeviceRunsAloneFillTheImageAndOnDeviceRowsAndTheCallsTile)
{
    // Nine days back is 26 February, before the week's first day, 1 March. These 5 runs must
    // therefore be missing from every figure, and the llm row stays hidden. The image runs give 1
    // + 3 = 4. The calls go from oldest to newest, as the counter requires.
    runOnDevice(9, LocalAIUsageTracker::Kind::llm, 5); // outside the week
    runOnDevice(2, LocalAIUsageTracker::Kind::image, 1);
    runOnDevice(0, LocalAIUsageTracker::Kind::image, 3);
    onRange("week").reply(200, report("2025-03-01", "2025-03-07", R"("providers":[],"models":[],"daily":[])"));
    onRange("day").reply(200, emptyReport);
    AIUtilisationView page;
    page.show();
    page.setRange(Range::week);
    // Checks the start date too, because the day's report starts on 7 March and must not be taken
    // for the week's.
    ASSERT_TRUE(testing::waitUntil([&] { return page.snapshot() && page.snapshot()->range.from == u"2025-03-01"_s; }));
    // One entry per day of the week, including days without runs.
    EXPECT_EQ(page.localEntries().size(), 7);
    EXPECT_EQ(page.imageSubtitle(), u"4 on-device"_s);
    EXPECT_EQ(text(page, u"imageFigure"_s), u"4"_s);
    // No cloud calls plus 4 on-device runs; the runs add nothing to the tokens tile.
    EXPECT_EQ(text(page, u"callsTileFigure"_s), u"4"_s);
    EXPECT_EQ(text(page, u"tokensTileFigure"_s), u"0"_s);
    EXPECT_TRUE(shows(page, u"onDeviceSection"_s));
    EXPECT_TRUE(shows(page, u"imageRuns"_s));
    EXPECT_FALSE(shows(page, u"llmRuns"_s));
    EXPECT_FALSE(shows(page, u"wyvraAISection"_s));
    EXPECT_FALSE(shows(page, u"emptyState"_s));
    EXPECT_TRUE(shows(page, u"dailySection"_s));
    EXPECT_EQ(text(page, u"periodText"_s), u"1 Mar – 7 Mar"_s);
}

TEST_F(UsagePage, TheDailySeriesHasTheDevicesDaysJoinedWithTheBackendsRows)
{
    runOnDevice(1, LocalAIUsageTracker::Kind::llm, 2);
    onRange("day").reply(200, emptyReport);
    // The rows hold one plain day, one day listed twice with different counts, and one day before
    // the week, so that joining, repeats and stray days are all tried in one reply.
    onRange("week").reply(200, report("2025-03-01", "2025-03-07", R"("providers":[],"models":[],
        "daily":[{"dayBucket":"2025-03-06","requestsCount":3,"tokensCount":9},
                 {"dayBucket":"2025-03-07","requestsCount":1,"tokensCount":9},
                 {"dayBucket":"2025-03-07","requestsCount":40,"tokensCount":9},
                 {"dayBucket":"2025-02-20","requestsCount":99,"tokensCount":9}])"));
    onRange("month").reply(200, emptyReport);
    AIUtilisationView page;
    page.show();
    loaded(page);
    ASSERT_EQ(page.dailySeries().size(), 1);
    // 7 March 2025 is a Friday. Day and week label by weekday, the month by date, as checked at
    // the end of this test.
    EXPECT_EQ(page.chartDayLabel(page.dailySeries()[0].dayBucket), u"Fri"_s);

    page.setRange(Range::week);
    // Relies on the change of period dropping the day's report, so that any snapshot present is
    // the week's.
    ASSERT_TRUE(testing::waitUntil([&] { return page.snapshot().has_value(); }));
    const QList<AIUtilisationView::DailySeries> week = page.dailySeries();
    ASSERT_EQ(week.size(), 7);
    EXPECT_EQ(week.first().dayBucket, u"2025-03-01"_s);
    // Index 5 is 6 March: 3 calls from the backend's row and the 2 runs recorded on the device.
    EXPECT_EQ(week[5], (AIUtilisationView::DailySeries{u"2025-03-06"_s, 3, 2}));
    EXPECT_EQ(week[6], (AIUtilisationView::DailySeries{u"2025-03-07"_s, 1, 0})) << "a repeated day counts once";
    // Adds up 3 + 1 = 4: neither the repeated row's 40 nor the 99 of 20 February gets in.
    qint64 cloud = 0;
    for (const auto& day : week)
        cloud += day.cloud;
    EXPECT_EQ(cloud, 4) << "a day outside the device's list is not drawn";
    const auto* chart = page.findChild<usage::DailyChart*>();
    EXPECT_EQ(chart->days()[6].label, u"Fri"_s);

    page.setRange(Range::month);
    ASSERT_TRUE(testing::waitUntil([&] { return page.snapshot().has_value(); }));
    // The reply has no daily rows, so the 30 days come from the device's own list.
    EXPECT_EQ(page.dailySeries().size(), 30);
    EXPECT_EQ(page.chartDayLabel(u"2025-03-07"_s), u"7 Mar"_s);
}

TEST_F(UsagePage, OnlyTheNewestLoadIsAppliedWhenThePeriodChangesDuringALoad)
{
    const QByteArray dayReport = report("2025-03-07", "2025-03-07", R"("providers":[],"models":[],"daily":[],"totals":{"requests":11,"tokens":1,"imageRequests":0,"imageTokens":0,"textRequests":0,"textTokens":0})");
    // The day's reply is held back so that it arrives after the week's, which is requested second
    // but answered first.
    onRange("day").reply(200, dayReport).delay(400);
    onRange("week").reply(200, report("2025-03-01", "2025-03-07", R"("providers":[],"models":[],"daily":[],"totals":{"requests":22,"tokens":2,"imageRequests":0,"imageTokens":0,"textRequests":0,"textTokens":0})"));
    AIUtilisationView page;
    page.show();
    page.setRange(Range::week);
    ASSERT_TRUE(testing::waitUntil([&page] { return !page.isLoading(); }));
    EXPECT_EQ(page.cloudCalls(), 22);
    // The day's answer comes afterwards and changes nothing.
    ASSERT_TRUE(backend.waitForRequests(2));
    // Waits longer than the 400 ms delay, so the late reply has had time to arrive before the
    // figures are checked again.
    QTest::qWait(600);
    EXPECT_EQ(page.cloudCalls(), 22);
    EXPECT_EQ(page.range(), Range::week);

    // A failed load of another period shows the banner, never the previous period's report.
    backend.clearRoutes();
    onRange("month").reply(503, "{}");
    page.setRange(Range::month);
    // Waits for the failure itself; the figures then have to be zero, not the 22 calls of the
    // week.
    ASSERT_TRUE(testing::waitUntil([&page] { return page.cloudFailed(); }));
    EXPECT_FALSE(page.snapshot().has_value());
    EXPECT_EQ(page.cloudCalls(), 0);
    EXPECT_FALSE(shows(page, u"wyvraAISection"_s));
    EXPECT_TRUE(shows(page, u"failureBanner"_s));
}

TEST_F(UsagePage, ASupersededFailureRaisesNoBannerAndAReloadKeepsTheFiguresMeanwhile)
{
    onRange("day").reply(200, report("2025-03-07", "2025-03-07", R"("providers":[],"models":[],"daily":[],"totals":{"requests":5,"tokens":1,"imageRequests":0,"imageTokens":0,"textRequests":0,"textTokens":0})"));
    AIUtilisationView page;
    page.show();
    loaded(page);

    backend.clearRoutes();
    // times(1) limits the failure to the first request, so the second one falls through to the
    // good reply. The failure is due after about 300 ms and the good reply after about 600 ms.
    onRange("day").reply(500, "{}").delay(300).times(1);
    onRange("day").reply(200, report("2025-03-07", "2025-03-07", R"("providers":[],"models":[],"daily":[],"totals":{"requests":6,"tokens":1,"imageRequests":0,"imageTokens":0,"textRequests":0,"textTokens":0})")).delay(600);
    page.applicationStateChanged(Qt::ApplicationActive); // the slow failure
    EXPECT_FALSE(shows(page, u"loadingSection"_s)) << "a report is on screen";
    EXPECT_EQ(page.cloudCalls(), 5);
    bool refreshed = false;
    // Starts the second load while the first is still waiting, which makes the first one outdated.
    // The flag is set when the refresh task finishes.
    QCoro::connect(page.refresh(), &page, [&refreshed] { refreshed = true; });
    EXPECT_TRUE(page.isRefreshing());
    // 450 ms lies between the two replies: the failure has come in, the new figures have not, so
    // the old 5 calls must still stand.
    QTest::qWait(450);
    EXPECT_FALSE(page.cloudFailed()) << "the failure belongs to a load that was superseded";
    EXPECT_EQ(page.cloudCalls(), 5);
    ASSERT_TRUE(testing::waitUntil([&refreshed] { return refreshed; }));
    EXPECT_FALSE(page.isRefreshing());
    EXPECT_EQ(page.cloudCalls(), 6);
}

TEST_F(UsagePage, ReturningToTheProgramReloadsOnlyWhileThePageIsShown)
{
    onRange("day").reply(200, emptyReport);
    AIUtilisationView page;
    page.applicationStateChanged(Qt::ApplicationActive);
    // A request that should not happen cannot be waited for, so the test allows a short time for
    // one to show up.
    QTest::qWait(100);
    EXPECT_EQ(backend.requests().size(), 0);
    page.show();
    ASSERT_TRUE(backend.waitForRequests(1));
    loaded(page);
    // Becoming inactive must not load anything: the final count of 2 covers the first showing and
    // the one return to the active state.
    page.applicationStateChanged(Qt::ApplicationInactive);
    page.applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(backend.waitForRequests(2));
    page.hide();
    page.applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(100);
    EXPECT_EQ(backend.requests().size(), 2);
}

TEST(UsageTexts, PeriodLinesAndChartLabels)
{
    // There is no fixture here, so the test saves the default locale itself and puts it back at
    // the end.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    struct Case {
        QString from, to, shown;
    };
    // Equal days give one date and different days give two. If either text cannot be read as a
    // day, both are shown as received, joined by an arrow. A time after the date also makes it
    // unreadable. In "2025-13-40", month 13 becomes January 2026 and its day 40 is 9 February.
    const QList<Case> cases{
        {u"2025-03-07"_s, u"2025-03-07"_s, u"7 Mar"_s},
        {u"2025-03-01"_s, u"2025-03-07"_s, u"1 Mar – 7 Mar"_s},
        {u"2025-03"_s, u"2025-03-07"_s, u"2025-03 → 2025-03-07"_s},
        {u"2025-03-07T00:00:00Z"_s, u"2025-03-07"_s, u"2025-03-07T00:00:00Z → 2025-03-07"_s},
        {u"2025-13-40"_s, u"2025-03-07"_s, u"9 Feb – 7 Mar"_s}, // carried over to 9 February 2026
        {u"2025-1x-40"_s, u"2025-03-07"_s, u"2025-1x-40 → 2025-03-07"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIUtilisationView::dateRangeText(c.from, c.to), c.shown) << c.from.toStdString();
    // A day begins at midnight in Kolkata, 5:30 ahead of UTC, so 7 March starts at 18:30 UTC on 6
    // March.
    EXPECT_EQ(AIUtilisationView::dayDate(u"2025-03-07"_s)->toUTC(), QDateTime(QDate(2025, 3, 6), QTime(18, 30), Qt::UTC));
    EXPECT_FALSE(AIUtilisationView::dayDate(u"2025-3-x"_s));
    // Parts out of range carry over as the gregorian calendar builds dates.
    const QList<std::pair<QString, QDate>> carried{
        {u"2025-02-30"_s, QDate(2025, 3, 2)}, {u"2024-02-30"_s, QDate(2024, 3, 1)}, {u"2025-13-01"_s, QDate(2026, 1, 1)},
        {u"2025-03-00"_s, QDate(2025, 2, 28)}, {u"2025-00-10"_s, QDate(2024, 12, 10)}, {u"2025-+3-07"_s, QDate(2025, 3, 7)},
    };
    // February 2025 has 28 days, so its day 30 is 2 March; in the leap year 2024 it is 1 March.
    // Day 0 is the last day of the month before, and month 0 is the previous December. A plus sign
    // before a number is accepted.
    for (const auto& [bucket, date] : carried) {
        const auto shown = AIUtilisationView::dayDate(bucket);
        ASSERT_TRUE(shown) << bucket.toStdString();
        // Converted to Kolkata time first, because the UTC date of that midnight is the day
        // before.
        EXPECT_EQ(shown->toTimeZone(QTimeZone("Asia/Kolkata")).date(), date) << bucket.toStdString();
    }
    // A month this large gives no date instead of being carried over.
    EXPECT_FALSE(AIUtilisationView::dayDate(u"2025-99999999999-01"_s));
    EXPECT_EQ(AIUtilisationView(nullptr).chartDayLabel(u"not a day"_s), u"not a day"_s);
    QLocale::setDefault(previous);
}

TEST(UsageTexts, ProvidersByName)
{
    struct Case {
        QString provider, symbol, name;
    };
    // Known providers are matched without regard to case, so "GROQ" gives "Groq". Unknown ones get
    // the "cpu" symbol and a name with each word capitalised and the rest in lower case, as "open
    // ROUTER" becomes "Open Router".
    const QList<Case> cases{
        {u"openai"_s, u"circle.hexagongrid.fill"_s, u"OpenAI"_s},
        {u"xai"_s, u"circle.hexagongrid.fill"_s, u"xAI · Grok"_s},
        {u"Gemini"_s, u"sparkle"_s, u"Gemini"_s},
        {u"claude"_s, u"a.circle.fill"_s, u"Claude"_s},
        {u"GROQ"_s, u"bolt.fill"_s, u"Groq"_s},
        {u"mistral"_s, u"cpu"_s, u"Mistral"_s},
        {u"open ROUTER"_s, u"cpu"_s, u"Open Router"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AIUtilisationView::providerSymbol(c.provider), c.symbol) << c.provider.toStdString();
        EXPECT_EQ(AIUtilisationView::providerDisplayName(c.provider), c.name) << c.provider.toStdString();
    }
}

TEST(UsageChart, AxisMarksEndAtOrAboveTheLargestValue)
{
    // Marks start at 0 and rise in equal steps until they reach the value: 7 goes in steps of 2 up
    // to 8, and 130 in steps of 50 up to 150. A largest value of 0 still gives a top mark of 1, so
    // the axis has a height.
    EXPECT_EQ(usage::DailyChart::axisMarks(0), (QList<qint64>{0, 1}));
    EXPECT_EQ(usage::DailyChart::axisMarks(3), (QList<qint64>{0, 1, 2, 3}));
    EXPECT_EQ(usage::DailyChart::axisMarks(7), (QList<qint64>{0, 2, 4, 6, 8}));
    EXPECT_EQ(usage::DailyChart::axisMarks(130), (QList<qint64>{0, 50, 100, 150}));
}

} // namespace
} // namespace wyvra
