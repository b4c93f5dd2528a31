#pragma once

#include "platform/sqlite/Status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

struct sqlite3_stmt;

namespace wyvra::platform::sqlite {

class Database;

// A prepared statement, finalized with the object. Parameters are numbered from 1 or named as
// written in the SQL (":key"); columns are numbered from 0. Binding or stepping a statement
// that failed to prepare gives the error of preparing it.
class Statement final {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    const Status& prepareStatus() const { return m_prepareStatus; }

    Status bindInteger(int index, qint64 value);
    Status bindDouble(int index, double value);
    Status bindText(int index, const QString& value);     // a null QString binds an empty text
    Status bindBlob(int index, const QByteArray& value);  // an empty array binds an empty blob
    // UTF-8 the caller has already, bound as a text (copied by SQLite).
    Status bindUtf8(int index, QByteArrayView utf8);
    Status bindNull(int index);

    Status bindInteger(const char* name, qint64 value);
    Status bindDouble(const char* name, double value);
    Status bindText(const char* name, const QString& value);
    Status bindBlob(const char* name, const QByteArray& value);
    Status bindNull(const char* name);

    // hasRow() while rows come, isDone() at the end, !ok() on failure.
    Status step();

    int columnCount() const;
    bool columnIsNull(int column) const;
    qint64 columnInteger(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;
    // The column's text as SQLite holds it, without a copy: valid until the next step, reset or
    // column read of the same row.
    QByteArrayView columnUtf8(int column) const;

    // Makes the statement ready to run again with no values bound. Reset a kept statement as
    // soon as its rows are read: until then it holds a read snapshot of the database.
    void reset();

private:
    friend class Database;
    Statement(sqlite3_stmt* stmt, Status prepareStatus);

    template <typename Bind>
    Status bindNamed(const char* name, Bind bind);
    Status result(int code) const;

    sqlite3_stmt* m_stmt = nullptr;
    Status m_prepareStatus;
    // The UTF-8 of bound texts, held until the bindings are cleared: SQLite reads them in place
    // instead of copying (a notebook's pages run to megabytes).
    QList<QByteArray> m_boundTexts;
};

} // namespace wyvra::platform::sqlite
