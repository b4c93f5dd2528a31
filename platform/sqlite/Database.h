#pragma once

#include "platform/sqlite/Statement.h"
#include "platform/sqlite/Status.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

struct sqlite3;

namespace wyvra::platform::sqlite {

// One SQLite connection, closed with the object. A connection is used by one thread at a time:
// an owner shared between threads guards it (and its statements) with its own mutex.
//
// SQL text is always the program's own fixed text; values from outside go through the
// bindings of Statement, never into the text.
class Database final {
public:
    enum class OpenMode { readOnly, readWrite, readWriteCreate };

    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // readWriteCreate creates a missing file readable by its owner only (0600), since our
    // databases hold the user's data; SQLite gives its -wal and -shm files the same mode.
    // ":memory:" opens a private in-memory database.
    Status open(const QString& path, OpenMode mode);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // How long a statement waits for another connection's lock before it reports busy.
    Status setBusyTimeout(std::chrono::milliseconds timeout);
    // Switches the file to write-ahead logging (readers and one writer at a time, across processes).
    Status enableWriteAheadLog();
    // Takes over the log's checkpoints from this connection's commits: after each commit that
    // leaves the log at least `pages` pages long, `due` is called (on the committing thread) and the
    // connection itself checkpoints nothing; an empty `due` gives them back to SQLite.
    void checkpointElsewhere(int pages, std::function<void()> due);

    // Runs fixed SQL text (one or more statements, no results).
    Status exec(const char* sql);
    // A statement to bind, step and reuse; an invalid statement carries the error of preparing it.
    Statement prepare(std::string_view sql);

    // One stored value's bytes read straight into an array (a value of megabytes is copied once,
    // not assembled by SQLite and copied again); nothing for a missing row or a NULL value.
    // `table` and `column` are the program's own names.
    std::optional<QByteArray> readValue(const char* table, const char* column, qint64 rowId);

    qint64 lastInsertRowId() const;
    int changes() const; // rows changed by the last statement
    // Rows this connection changed since it opened (a counter that only grows while it is open).
    qint64 totalChanges() const;
    // Moves on whenever another connection (of this process or another) commits to the file;
    // nothing when it cannot be read.
    std::optional<qint64> dataVersion();
    // Whether a transaction is open on this connection.
    bool inTransaction() const;

private:
    Status lastError() const;

    sqlite3* m_db = nullptr;
    struct CheckpointDue {
        int pages = 0;
        std::function<void()> due;
    };
    std::unique_ptr<CheckpointDue> m_checkpointDue; // stays put however the connection moves
};

} // namespace wyvra::platform::sqlite
