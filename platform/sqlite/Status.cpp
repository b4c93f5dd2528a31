#include "platform/sqlite/Status.h"

#include <sqlite3.h>

#include <cerrno>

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

bool Status::isDiskFull() const
{
    if ((code & 0xff) == SQLITE_FULL)
        return true;
    // SQLite keeps only ENOSPC apart; a quota or a file-size limit comes as a refused write, most
    // often without its errno.
    if (code != SQLITE_IOERR_WRITE)
        return false;
    return systemError == 0 || systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG;
}

QString Status::toString() const
{
    if (message.isEmpty())
        return QString::number(code) + u' ' + QString::fromUtf8(sqlite3_errstr(code));
    return QString::number(code) + u' ' + message;
}

} // namespace wyvra::platform::sqlite
