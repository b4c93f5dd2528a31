#include "Wyvra/telemetry/WyvraNotification.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The internet date-time form: full date, "T", full time and a zone ("Z" or ±hh:mm); the second
// form adds fractional seconds. Each pattern is made once per process.
std::optional<QDateTime> parsed(const QString& text, const QRegularExpression& form)
{
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

} // namespace

std::optional<QDateTime> WyvraNotification::createdDate() const
{
    static const QRegularExpression plain(u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"_s);
    static const QRegularExpression fractional(u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d+(Z|[+-]\\d{2}:\\d{2})$"_s);
    if (auto date = parsed(createdAt, plain))
        return date;
    return parsed(createdAt, fractional);
}

} // namespace wyvra
