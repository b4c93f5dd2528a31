#include "platform/sqlite/Status.h"

#include <sqlite3.h>

namespace wyvra::platform::sqlite {

bool Status::ok() const
{
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

bool Status::hasRow() const { return code == SQLITE_ROW; }

bool Status::isDone() const { return code == SQLITE_DONE; }

bool Status::isBusy() const
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString Status::toString() const
{
    if (message.isEmpty())
        return QString::number(code) + u' ' + QString::fromUtf8(sqlite3_errstr(code));
    return QString::number(code) + u' ' + message;
}

} // namespace wyvra::platform::sqlite
