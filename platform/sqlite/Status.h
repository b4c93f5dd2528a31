#pragma once

#include <QString>

namespace wyvra::platform::sqlite {

// The outcome of one SQLite call: SQLite's extended result code and, on failure, its message.
// The result codes are SQLite's own so that callers can branch on them (busy, constraint, ...).
struct Status {
    int code = 0; // SQLITE_OK
    QString message;
    int systemError = 0; // the errno behind a failed file operation, 0 when none

    bool ok() const;      // no error: SQLITE_OK, SQLITE_ROW or SQLITE_DONE
    bool hasRow() const;  // a step produced a row
    bool isDone() const;  // a step ran to completion
    bool isBusy() const;  // another connection holds the lock (SQLITE_BUSY or SQLITE_LOCKED)
    // The disk (or the user's quota, or the file size the process may write) is full: SQLITE_FULL,
    // or a refused write (SQLITE_IOERR_WRITE) whose errno is one of those or unknown.
    bool isDiskFull() const;
    QString toString() const; // "5 database is locked", for log lines

    friend bool operator==(const Status&, const Status&) = default;
};

} // namespace wyvra::platform::sqlite
