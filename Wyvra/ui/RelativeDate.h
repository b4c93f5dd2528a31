#pragma once

#include <QDateTime>
#include <QString>

// Dates as a person reads them, in the current locale, through ICU.
namespace wyvra::ui {

enum class RelativeStyle {
    wide,  // "3 hours ago", and named days where the language has them ("yesterday")
    short_ // "3 hr. ago"
};

// `date` relative to `now`: the largest unit that fits (seconds up to years).
QString relativeDate(const QDateTime& date, const QDateTime& now, RelativeStyle style);
// The date alone in the abbreviated style ("Jan 5, 2026").
QString abbreviatedDate(const QDateTime& date);

} // namespace wyvra::ui
