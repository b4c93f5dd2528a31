#include "Wyvra/sync/SyncRecords.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace wyvra::LibrarySync {

std::optional<QDateTime> syncDate(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int milliseconds = 0;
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

std::optional<QDateTime> syncDate(const std::optional<QString>& text)
{
    return text ? syncDate(*text) : std::nullopt;
}

} // namespace wyvra::LibrarySync
