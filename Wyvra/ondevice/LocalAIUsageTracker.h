#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <tuple>

namespace wyvra {

// How many text replies and images the models on this computer made, per user and per calendar
// day in Asia/Kolkata (the days the backend's usage rows name), kept 60 days in the app-group
// suite under wyvra_local_ai_usage_<scope>. Cloud requests are the backend's to count.
//
// Nothing is held in memory but one lock: every call reads the stored value anew, under the key
// of whoever is signed in at that moment. Any thread.
class LocalAIUsageTracker : public ServiceSeam<LocalAIUsageTracker> {
public:
    enum class Kind { llm, image };

    struct DayCounts {
        qint64 llm = 0;
        qint64 image = 0;
        friend bool operator==(const DayCounts&, const DayCounts&) = default;
        static constexpr auto jsonFields =
            std::tuple{json::field("llm", &DayCounts::llm), json::field("image", &DayCounts::image)};
    };
    struct DayEntry {
        QString dayBucket; // "2025-03-07"
        DayCounts counts;
        friend bool operator==(const DayEntry&, const DayEntry&) = default;
    };

    static constexpr auto storageKey = "wyvra_local_ai_usage"; // per user
    static constexpr int retentionDays = 60;

    // Adds one run of the kind to today's counts of the current user.
    virtual void record(Kind kind);
    // The last `days` days (1 to 60), oldest first, ending with today; days without counts read 0.
    virtual QList<DayEntry> history(int days) const;
    // Removes the current user's counts (signing out, while the scope still names the user).
    virtual void reset();

    // The calendar day of a moment in Asia/Kolkata, as "2025-03-07".
    static QString dayBucket(const QDateTime& moment);
    // The last n day buckets, oldest first, today last.
    static QStringList recentDayBuckets(int n);

private:
    using Days = QMap<QString, DayCounts>;
    static Days load();
    static void save(const Days& days);
    static void prune(Days& days);
};

} // namespace wyvra
