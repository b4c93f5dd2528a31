/*
 * Turns a date into words through ICU in the locale QLocale() reports, either as a distance from
 * another moment or as a plain date. relativeDate() picks a unit by size, cuts the amount to a
 * whole number and lets ICU phrase it; when ICU reports a failure, Qt's short format is used
 * instead.
 */
#include "Wyvra/ui/RelativeDate.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace wyvra::ui {

namespace {

icu::Locale currentLocale()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    return U_FAILURE(status) ? icu::Locale::getDefault() : locale;
}

QString fromIcu(const icu::UnicodeString& text)
{
    // Both sides hold UTF-16, so the units are copied by length and the buffer needs no
    // terminating null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

QString relativeDate(const QDateTime& date, const QDateTime& now, RelativeStyle style)
{
    const double seconds = double(now.msecsTo(date)) / 1000.0; // negative: in the past
    const double magnitude = std::abs(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = seconds;
    // Months count as 30 days and years as 365, so 45 days is 1.5 months and ends up as 1.
    if (magnitude >= 365.0 * 86400) {
        unit = UDAT_REL_UNIT_YEAR;
        amount = seconds / (365.0 * 86400);
    } else if (magnitude >= 30.0 * 86400) {
        unit = UDAT_REL_UNIT_MONTH;
        amount = seconds / (30.0 * 86400);
    } else if (magnitude >= 7.0 * 86400) {
        unit = UDAT_REL_UNIT_WEEK;
        amount = seconds / (7.0 * 86400);
    } else if (magnitude >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        amount = seconds / 86400;
    } else if (magnitude >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = seconds / 3600;
    } else if (magnitude >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        amount = seconds / 60;
    }
    // Cut toward zero, so an age is not rounded up: 119 minutes ago is -1.98 hours and becomes -1.
    amount = std::trunc(amount);

    UErrorCode status = U_ZERO_ERROR;
    const UDateRelativeDateTimeFormatterStyle icuStyle = style == RelativeStyle::wide ? UDAT_STYLE_LONG : UDAT_STYLE_SHORT;
    icu::RelativeDateTimeFormatter formatter(currentLocale(), nullptr, icuStyle, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return QLocale().toString(date, QLocale::ShortFormat);
    icu::UnicodeString text;
    // format() may use a named day, so -1 day can read "yesterday"; formatNumeric() keeps the
    // number, as in "1 day ago".
    if (style == RelativeStyle::wide)
        formatter.format(amount, unit, text, status);
    else
        formatter.formatNumeric(amount, unit, text, status);
    if (U_FAILURE(status))
        return QLocale().toString(date, QLocale::ShortFormat);
    return fromIcu(text);
}

QString abbreviatedDate(const QDateTime& date)
{
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, currentLocale()));
    if (!format)
        return QLocale().toString(date.date(), QLocale::ShortFormat);
    // The format takes ownership of the zone, so it must not be deleted here.
    format->adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString text;
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

} // namespace wyvra::ui
