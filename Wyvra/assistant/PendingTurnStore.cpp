/*
 * Stores queued chat turns as rows of a small SQLite table, so they outlive the process. Adding a
 * turn creates the file and the table when they are absent, while listing and removing give up
 * quietly when there is no file. Calls share nothing but the file, since openStore gives each
 * operation its own connection or nothing. The seq that add returns is the key that remove takes
 * and the order in which turnsOf lists.
 */
#include "Wyvra/assistant/PendingTurnStore.h"

#include "Wyvra/documents/DocumentDatabase.h"
#include "platform/sqlite/Database.h"

#include <QFile>

using namespace Qt::StringLiterals;
using wyvra::platform::sqlite::Database;
using wyvra::platform::sqlite::Statement;

namespace wyvra::PendingTurnStore {

namespace {

// AUTOINCREMENT keeps SQLite from giving a deleted row's seq to a later turn, so a seq held from
// an earlier add cannot come to name another turn.
constexpr auto createTable = "CREATE TABLE IF NOT EXISTS pending_turns (\n"
                             "    seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                             "    scope TEXT NOT NULL,\n"
                             "    session_id INTEGER NOT NULL,\n"
                             "    primary_body BLOB NOT NULL,\n"
                             "    fallback_body BLOB NOT NULL,\n"
                             "    client_ids TEXT NOT NULL\n"
                             ");";

// Made by the first save only: a start with nothing pending leaves no file behind.
std::optional<Database> openStore(bool create)
{
    const std::optional<QString> path = filePath();
    // Checked before opening, because the open mode below would itself create the missing file.
    if (!path || (!create && !QFile::exists(*path)))
        return std::nullopt;
    Database db;
    if (!db.open(*path, Database::OpenMode::readWriteCreate).ok())
        return std::nullopt;
    // Set before the first statement, so that creating the table also waits up to two seconds for
    // another connection's lock.
    db.setBusyTimeout(std::chrono::milliseconds(2000));
    if (!db.exec(createTable).ok())
        return std::nullopt;
    return db;
}

} // namespace

std::optional<QString> filePath()
{
    const std::optional<QString> folder = DocumentDatabase::databaseFolder();
    if (!folder)
        return std::nullopt;
    return *folder + u"/chat_turns.sqlite"_s;
}

std::optional<qint64> add(const QString& scope, qint64 sessionId, const QByteArray& primaryBody,
                          const QByteArray& fallbackBody, const QStringList& clientIds)
{
    std::optional<Database> db = openStore(true);
    if (!db)
        return std::nullopt;
    Statement insert = db->prepare("INSERT INTO pending_turns (scope, session_id, primary_body, fallback_body, client_ids)\n"
                                   "VALUES (?, ?, ?, ?, ?);");
    insert.bindText(1, scope);
    insert.bindInteger(2, sessionId);
    insert.bindBlob(3, primaryBody);
    insert.bindBlob(4, fallbackBody);
    // The ids share one column, a line each: "a" and "b" are stored as "a\nb". An id must
    // therefore not contain a line break.
    insert.bindText(5, clientIds.join(u'\n'));
    if (!insert.step().isDone())
        return std::nullopt;
    return db->lastInsertRowId();
}

void remove(qint64 seq)
{
    std::optional<Database> db = openStore(false);
    if (!db)
        return;
    Statement statement = db->prepare("DELETE FROM pending_turns WHERE seq=?;");
    statement.bindInteger(1, seq);
    statement.step();
}

QList<Turn> turnsOf(const QString& scope)
{
    QList<Turn> turns;
    std::optional<Database> db = openStore(false);
    if (!db)
        return turns;
    Statement select = db->prepare("SELECT seq, session_id, primary_body, fallback_body, client_ids\n"
                                   "FROM pending_turns WHERE scope=? ORDER BY seq;");
    select.bindText(1, scope);
    // Bound parameters count from 1, result columns from 0. Skipping empty parts turns the text of
    // an empty id list back into an empty list, not into a list of one empty id.
    while (select.step().hasRow())
        turns.append({select.columnInteger(0), scope, select.columnInteger(1), select.columnBlob(2), select.columnBlob(3),
                      select.columnText(4).split(u'\n', Qt::SkipEmptyParts)});
    return turns;
}

} // namespace wyvra::PendingTurnStore
