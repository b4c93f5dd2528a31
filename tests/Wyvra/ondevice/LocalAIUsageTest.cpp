/*
 * Exercises the tracker that counts local model runs per user and per Kolkata day. Each test moves
 * a manual clock, calls record() or reset() on the shared tracker, then compares history(), which
 * fills and bounds the window, with stored(), which decodes what is really in the suite. Reading
 * both sides matters because pruning happens on writing, not on reading. The process zone is set
 * to Los Angeles so that a bucket taken from local time would land on the wrong day.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/ondevice/LocalAIUsageTracker.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScopedSetting.h"

#include <ctime>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using UsageKind = LocalAIUsageTracker::Kind;
using Counts = LocalAIUsageTracker::DayCounts;

QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// Days are Kolkata's whatever the machine's zone.
class LocalAIUsage : public AppGroupFixture {
protected:
    // Members are initialised before this body runs, so TZ already holds Los Angeles when the C
    // library rereads it.
    LocalAIUsage() { tzset(); }
    ~LocalAIUsage() override { tzset(); }

    LocalAIUsageTracker& tracker() { return LocalAIUsageTracker::shared(); }
    // A missing value and one that does not decode both come back as an empty map, so a test that
    // must tell them apart has to look at the suite itself.
    QMap<QString, Counts> stored()
    {
        const auto data = suite().data(WyvraDataService::perUserKey(u"wyvra_local_ai_usage"_s));
        return data ? json::decode<QMap<QString, Counts>>(*data).valueOr({}) : QMap<QString, Counts>{};
    }

    ScopedSetting zone{"TZ", QByteArray("America/Los_Angeles")};
    ScopedManualClock clock{utc(2025, 3, 7, 6, 0)}; // 11:30 in Kolkata, 22:00 the day before here
};

TEST_F(LocalAIUsage, DaysBeginAtMidnightInKolkata)
{
    struct Row {
        QDateTime moment;
        const char* bucket;
    };
    // Kolkata is UTC+5:30: 18:29 UTC is 23:59 on the same day and 18:30 is midnight of the next.
    // The year 999 row pins that years are not padded to four digits.
    const Row rows[] = {
        {utc(2025, 3, 6, 18, 29), "2025-03-06"},
        {utc(2025, 3, 6, 18, 30), "2025-03-07"}, // 00:00 in Kolkata
        {utc(2025, 3, 7, 7, 59), "2025-03-07"},  // 23:59 on the 6th on this machine
        {utc(2024, 12, 31, 18, 30), "2025-01-01"},
        {utc(999, 1, 1, 0, 0), "999-01-01"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LocalAIUsageTracker::dayBucket(row.moment), QString::fromLatin1(row.bucket)) << row.bucket;

    clock->set(utc(2025, 3, 6, 18, 29));
    tracker().record(UsageKind::llm);
    clock->set(utc(2025, 3, 6, 18, 30));
    tracker().record(UsageKind::llm);
    tracker().record(UsageKind::image);
    EXPECT_EQ(stored(), (QMap<QString, Counts>{{u"2025-03-06"_s, {1, 0}}, {u"2025-03-07"_s, {1, 1}}}));
}

TEST_F(LocalAIUsage, HistoryEndsTodayWithinOneToSixtyDays)
{
    tracker().record(UsageKind::llm);
    struct Row {
        int asked;
        qsizetype given;
        const char* first;
    };
    // Requests are clamped to 1 through 60. Sixty days ending on 7 March take 7 from March, 28
    // from February and 25 from January, so they begin on 7 January.
    const Row rows[] = {{0, 1, "2025-03-07"}, {-3, 1, "2025-03-07"}, {7, 7, "2025-03-01"}, {100, 60, "2025-01-07"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        const auto history = tracker().history(row.asked);
        ASSERT_EQ(history.size(), row.given);
        EXPECT_EQ(history.first().dayBucket, QString::fromLatin1(row.first));
        EXPECT_EQ(history.last(), (LocalAIUsageTracker::DayEntry{u"2025-03-07"_s, {1, 0}}));
    }
    // Entries run oldest first, and a day with nothing stored is filled in with zeros.
    EXPECT_EQ(tracker().history(7)[0].counts, (Counts{0, 0}));
}

TEST_F(LocalAIUsage, KeepsSixtyDaysAndDropsTheRestAtTheNextCount)
{
    tracker().record(UsageKind::image); // 2025-03-07
    clock->set(utc(2025, 5, 5, 6, 0)); // the 59th day after: still inside
    tracker().record(UsageKind::llm);
    EXPECT_EQ(stored().size(), 2);
    EXPECT_EQ(tracker().history(60).first(), (LocalAIUsageTracker::DayEntry{u"2025-03-07"_s, {0, 1}}));

    clock->advance(86400); // 2025-05-06: the first day has left the window
    EXPECT_EQ(tracker().history(60).first().dayBucket, u"2025-03-08"_s);
    EXPECT_EQ(stored().size(), 2); // reading removes nothing
    tracker().record(UsageKind::llm);
    EXPECT_EQ(stored(), (QMap<QString, Counts>{{u"2025-05-05"_s, {1, 0}}, {u"2025-05-06"_s, {1, 0}}}));

    // The clock set back: days after today go too.
    clock->set(utc(2025, 5, 1, 6, 0));
    tracker().record(UsageKind::llm);
    EXPECT_EQ(stored(), (QMap<QString, Counts>{{u"2025-05-01"_s, {1, 0}}}));
}

TEST_F(LocalAIUsage, AnUnreadableValueReadsAsNoDays)
{
    const QString key = WyvraDataService::perUserKey(u"wyvra_local_ai_usage"_s);
    // The second day has no image count, which makes the whole value undecodable, so the complete
    // entry for the 6th reads as zero too.
    suite().setData(key, R"({"2025-03-06":{"llm":4,"image":1},"2025-03-07":{"llm":2}})");
    EXPECT_EQ(tracker().history(2), (QList<LocalAIUsageTracker::DayEntry>{{u"2025-03-06"_s, {}}, {u"2025-03-07"_s, {}}}));
    // Counting starts again from an empty map and overwrites the old value.
    tracker().record(UsageKind::llm);
    EXPECT_EQ(stored(), (QMap<QString, Counts>{{u"2025-03-07"_s, {1, 0}}}));

    // A count that cannot grow keeps what is stored.
    suite().setData(key, R"({"2025-03-07":{"llm":9223372036854775807,"image":0}})");
    tracker().record(UsageKind::llm);
    EXPECT_EQ(stored().value(u"2025-03-07"_s).llm, std::numeric_limits<qint64>::max());
}

TEST_F(LocalAIUsage, EachUserHasTheirOwnCountsAndSigningOutRemovesThem)
{
    tracker().record(UsageKind::llm); // nobody signed in
    WyvraDataService::setCurrentUserId(u"42"_s);
    EXPECT_EQ(tracker().history(1).last().counts, (Counts{0, 0}));
    tracker().record(UsageKind::llm);
    tracker().record(UsageKind::llm);
    EXPECT_EQ(tracker().history(1).last().counts, (Counts{2, 0}));
    EXPECT_TRUE(suite().data(u"wyvra_local_ai_usage_u42"_s).has_value());

    // Only the current user's key is removed, not zeroed; the count made before sign-in is still
    // there at the end.
    tracker().reset();
    EXPECT_EQ(tracker().history(1).last().counts, (Counts{0, 0}));
    EXPECT_FALSE(suite().data(u"wyvra_local_ai_usage_u42"_s).has_value());
    WyvraDataService::setCurrentUserId(std::nullopt);
    EXPECT_EQ(tracker().history(1).last().counts, (Counts{1, 0}));
}

TEST_F(LocalAIUsage, WithoutTheSuiteNothingIsCounted)
{
    withoutSuite();
    tracker().record(UsageKind::llm);
    tracker().reset();
    EXPECT_EQ(tracker().history(3).size(), 3);
    EXPECT_EQ(tracker().history(3).last().counts, (Counts{0, 0}));
}

} // namespace
} // namespace wyvra::testing
