/*
 * Maps each usage range to its query word, its localised label and its number of days; a new range
 * needs a case in all three switches.
 */
#include "Wyvra/core/UsageRecords.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra::BackendClient {

QString queryValue(UsageRange range)
{
    switch (range) {
    case UsageRange::day:
        return u"day"_s;
    case UsageRange::week:
        return u"week"_s;
    case UsageRange::month:
        return u"month"_s;
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {};
}

QString label(UsageRange range)
{
    switch (range) {
    case UsageRange::day:
        return QCoreApplication::translate("UsageRange", "Today");
    case UsageRange::week:
        return QCoreApplication::translate("UsageRange", "This week");
    case UsageRange::month:
        return QCoreApplication::translate("UsageRange", "This month");
    }
    return {};
}

int dayCount(UsageRange range)
{
    switch (range) {
    case UsageRange::day:
        return 1;
    case UsageRange::week:
        return 7;
    case UsageRange::month:
        // A fixed length, whatever the calendar month has.
        return 30;
    }
    return 0;
}

} // namespace wyvra::BackendClient
