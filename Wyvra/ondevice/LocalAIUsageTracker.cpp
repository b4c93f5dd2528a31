/*
 * Keeps daily counts of local model runs as one encoded map in the shared defaults, keyed by
 * calendar day. record() loads the map, raises one count, prunes old days and saves it, all under
 * one lock; history() lays the stored counts over a gapless list of days. Both take their day
 * names from the same zone and format, which is what makes the keys match.
 */
#include "Wyvra/ondevice/LocalAIUsageTracker.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/time/Clock.h"

#include <QTimeZone>

#include <limits>
#include <mutex>

namespace wyvra {

namespace {

// Guards the whole load, change and save. Without it, two threads could both read 4 and both store
// 5, losing a run.
std::mutex& usageLock()
{
    static std::mutex lock;
    return lock;
}

QTimeZone usageZone()
{
    // Looked up once; the system's zone stands in if the time zone data lacks this one.
    static const QTimeZone zone = [] {
        QTimeZone kolkata(QByteArrayLiteral("Asia/Kolkata"));
        return kolkata.isValid() ? kolkata : QTimeZone::systemTimeZone();
    }();
    return zone;
}

QString bucketOf(const QDate& date)
{
    return QString::asprintf("%d-%02d-%02d", date.year(), date.month(), date.day());
}

QString usageKey()
{
    return WyvraDataService::perUserKey(QString::fromLatin1(LocalAIUsageTracker::storageKey));
}

} // namespace

QString LocalAIUsageTracker::dayBucket(const QDateTime& moment)
{
    // 20:00 UTC on 2025-03-07 is 01:30 the next day in Kolkata, so it yields "2025-03-08". An
    // invalid moment gets a fixed bucket.
    const QDate date = moment.toTimeZone(usageZone()).date();
    return date.isValid() ? bucketOf(date) : QStringLiteral("1970-01-01");
}

QStringList LocalAIUsageTracker::recentDayBuckets(int n)
{
    const QDate today = platform::Clock::now().toTimeZone(usageZone()).date();
    QStringList buckets;
    // For n = 3 the offsets are -2, -1 and 0. Zero or a negative n gives an empty list.
    for (int offset = -(n - 1); offset <= 0; ++offset) {
        const QDate day = today.addDays(offset);
        if (day.isValid())
            buckets << bucketOf(day);
    }
    return buckets;
}

LocalAIUsageTracker::Days LocalAIUsageTracker::load()
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return {};
    const auto stored = defaults->data(usageKey());
    if (!stored)
        return {};
    // One member without both counts makes the whole value unreadable.
    return json::decode<Days>(*stored).valueOr({});
}

void LocalAIUsageTracker::save(const Days& days)
{
    const auto defaults = WyvraDataService::sharedDefaults();
    if (!defaults)
        return;
    const QByteArray encoded = json::encode(days);
    // An empty encoding is not written, so the earlier value stays.
    if (!encoded.isEmpty())
        defaults->setData(usageKey(), encoded);
}

void LocalAIUsageTracker::prune(Days& days)
{
    const QStringList window = recentDayBuckets(retentionDays);
    // Also drops a day after today, left by a clock that was set back.
    for (auto day = days.begin(); day != days.end();) {
        if (window.contains(day.key()))
            ++day;
        else
            day = days.erase(day);
    }
}

void LocalAIUsageTracker::record(Kind kind)
{
    std::lock_guard lock(usageLock());
    if (!WyvraDataService::sharedDefaults())
        return;
    const QString today = dayBucket(platform::Clock::now());
    Days days = load();
    DayCounts counts = days.value(today);
    // Refers into the local copy, so the raised count reaches the map only through insert().
    qint64& count = kind == Kind::image ? counts.image : counts.llm;
    if (count == std::numeric_limits<qint64>::max())
        return; // full: keep what is stored
    ++count;
    days.insert(today, counts);
    prune(days);
    save(days);
}

QList<LocalAIUsageTracker::DayEntry> LocalAIUsageTracker::history(int days) const
{
    const Days stored = load();
    QList<DayEntry> entries;
    // A request for 0 days gives 1, and one for 100 gives 60.
    for (const QString& bucket : recentDayBuckets(std::clamp(days, 1, retentionDays)))
        entries.append({bucket, stored.value(bucket)});
    return entries;
}

void LocalAIUsageTracker::reset()
{
    std::lock_guard lock(usageLock());
    if (const auto defaults = WyvraDataService::sharedDefaults())
        defaults->remove(usageKey());
}

} // namespace wyvra
