/*
 * Reads the backend's date texts into QDateTime values or milliseconds, and writes milliseconds
 * back as text. syncDate and syncMilliseconds first try readQuickly, which picks the fields out by
 * position, and turn to the regular expression in readByPattern when the answer is unsure. An
 * answer of noDate is final, so readQuickly may give it just for texts that readByPattern would
 * refuse as well. A change to one reader must keep the two in agreement, because callers cannot
 * tell which one ran.
 */
#include "Wyvra/sync/SyncRecords.h"

#include <QRegularExpression>
#include <QStringView>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>

namespace wyvra::LibrarySync {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysSince1970(int year, int month, int day)
{
    // January and February count as months of the year before, so a leap day falls at the end of
    // the counted year.
    year -= month <= 2;
    // Division truncates towards zero, so negative years are shifted to round down: year -1 gives
    // era -1 and year 399 within it.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = int(year - era * 400);
    // Days since 1 March. For 1 May, (153 * 2 + 2) / 5 = 61, the 31 days of March and the 30 of
    // April.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 shifts day 0 to 1970-01-01. For 2024-05-01:
    // 5 * 146097 + 8827 - 719468 = 19844.
    return era * 146097 + dayOfEra - 719468;
}

// The ASCII digits at `at`, or -1.
int number(QStringView text, qsizetype at, qsizetype count)
{
    // The range is not checked against the text's length; the caller must keep at + count within
    // it.
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// With noDate the form is right but a value is impossible, such as month 13. With unsure the other
// reader has to decide. The milliseconds are set for date alone.
enum class Read { date, noDate, unsure };

// The common forms read without a regular expression, "2024-05-01T10:20:30Z" and
// "2024-05-01T10:20:30.123+02:00": at most three digits of fraction, an offset within 14 hours.
// Anything else is unsure and goes the long way, which stays the reference.
Read readQuickly(QStringView text, qint64& milliseconds)
{
    const qsizetype size = text.size();
    // Twenty characters is the shortest full form, which makes every fixed index up to 19 valid.
    if (size < 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return Read::unsure;
    const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    const int hour = number(text, 11, 2), minute = number(text, 14, 2), second = number(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return Read::unsure;
    qsizetype at = 19;
    int fraction = 0;
    if (text[at] == u'.') {
        qsizetype digits = 0;
        while (at + 1 + digits < size && number(text, at + 1 + digits, 1) >= 0)
            ++digits;
        // More than three digits need rounding, which is left to readByPattern.
        if (digits == 0 || digits > 3)
            return Read::unsure;
        // Scales to milliseconds: ".5" gives 5 * 100 = 500 and ".25" gives 25 * 10 = 250.
        fraction = number(text, at + 1, digits) * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
        at += 1 + digits;
    }
    int offset = 0;
    // The length is tested before the character, because after a fraction with no zone `at` equals
    // the size.
    const bool utc = at + 1 == size && text[at] == u'Z';
    if (!utc && at + 6 == size && (text[at] == u'+' || text[at] == u'-') && text[at + 3] == u':') {
        const int hours = number(text, at + 1, 2), minutes = number(text, at + 4, 2);
        if (hours < 0 || minutes < 0)
            return Read::unsure;
        if (hours > 23 || minutes > 59)
            return Read::noDate;
        offset = (hours * 60 + minutes) * 60 * (text[at] == u'-' ? -1 : 1);
        if (std::abs(offset) > 14 * 3600)
            return Read::unsure;
    } else if (!utc) {
        return Read::unsure;
    }
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, 0))
        return Read::noDate;
    // The offset is subtracted to reach UTC. "2024-05-01T10:20:30.123+02:00" gives (19844 * 86400
    // + 37230 - 7200) * 1000 + 123 = 1714551630123. The day count is 64-bit, so the product does
    // not overflow.
    milliseconds = (daysSince1970(year, month, day) * 86400 + (hour * 60 + minute) * 60 + second - offset) * 1000 + fraction;
    return Read::date;
}

std::optional<QDateTime> readByPattern(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int milliseconds = 0;
    // Rounding can reach 1000, as for ".9996", so the value is added to the finished date below,
    // where it carries into the next second.
    if (const QString fraction = match.captured(7); !fraction.isEmpty())
        milliseconds = int(std::lround(fraction.toDouble() * 1000)); // ".5" reads as 0.5
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(8);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (zone.startsWith(u'-') ? -1 : 1);
    }
    QDateTime out(date, time, QTimeZone(offset));
    out = out.addMSecs(milliseconds).toUTC();
    return out;
}

} // namespace

// Read on every pass for every listed document: the usual forms are read by hand.
std::optional<QDateTime> syncDate(const QString& text)
{
    qint64 milliseconds = 0;
    switch (readQuickly(text, milliseconds)) {
    case Read::date:
        return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    case Read::noDate:
        return std::nullopt;
    case Read::unsure:
        break;
    }
    return readByPattern(text);
}

std::optional<qint64> syncMilliseconds(const QString& text)
{
    qint64 milliseconds = 0;
    switch (readQuickly(text, milliseconds)) {
    case Read::date:
        return milliseconds;
    case Read::noDate:
        return std::nullopt;
    case Read::unsure:
        break;
    }
    const std::optional<QDateTime> date = readByPattern(text);
    return date ? std::optional<qint64>(date->toMSecsSinceEpoch()) : std::nullopt;
}

QString syncDateText(qint64 milliseconds)
{
    // Three fraction digits and a "Z" are a form that readQuickly accepts for four-digit years, so
    // the text reads back to the same value.
    return QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> syncDate(const std::optional<QString>& text)
{
    return text ? syncDate(*text) : std::nullopt;
}

} // namespace wyvra::LibrarySync
