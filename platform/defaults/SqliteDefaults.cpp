#include "platform/defaults/SqliteDefaults.h"

#include "platform/defaults/PropertyList.h"
#include "platform/log/Log.h"

#include <QFileInfo>

#include <chrono>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// Long enough for any other process's write to finish: a write never fails for being second.
constexpr std::chrono::milliseconds busyTimeout{10'000};

// Ends the statement's read snapshot when the operation leaves, whichever way it leaves.
class ResetOnExit final {
public:
    explicit ResetOnExit(sqlite::Statement& statement) : m_statement(statement) {}
    ~ResetOnExit() { m_statement.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    sqlite::Statement& m_statement;
};

} // namespace

std::shared_ptr<SqliteDefaults> SqliteDefaults::open(const QString& path, sqlite::Status* failure)
{
    std::shared_ptr<SqliteDefaults> store(new SqliteDefaults);
    sqlite::Status status = store->setUp(path);
    if (failure)
        *failure = status;
    return status.ok() ? store : nullptr;
}

sqlite::Status SqliteDefaults::setUp(const QString& path)
{
    m_path = path;
    // A store made now holds nothing yet, so making it need not wait for the disk (a first start
    // would wait several times before its first frame); its later commits sync as any store's.
    const bool made = !QFileInfo::exists(path);
    sqlite::Status status = m_database.open(path, sqlite::Database::OpenMode::readWriteCreate);
    if (status.ok())
        status = m_database.setBusyTimeout(busyTimeout);
    if (status.ok() && made)
        status = m_database.exec("PRAGMA synchronous=OFF");
    // The first statement that reads the file; a file that is not a database fails here.
    if (status.ok())
        status = m_database.enableWriteAheadLog();
    if (status.ok())
        status = m_database.exec("CREATE TABLE IF NOT EXISTS entries ("
                                 "key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID");
    // In WAL mode a commit survives a crash of the program without a sync of its own.
    if (status.ok())
        status = m_database.exec("PRAGMA synchronous=NORMAL");
    if (!status.ok())
        return status;

    m_select = m_database.prepare("SELECT value FROM entries WHERE key = ?1");
    m_upsert = m_database.prepare("INSERT INTO entries (key, value) VALUES (?1, ?2) "
                                  "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    m_delete = m_database.prepare("DELETE FROM entries WHERE key = ?1");
    for (const sqlite::Statement* statement : {&m_select, &m_upsert, &m_delete}) {
        if (!statement->isValid())
            return statement->prepareStatus();
    }
    return {};
}

QVariant SqliteDefaults::object(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    ResetOnExit reset(m_select);
    m_select.bindText(1, key);
    const sqlite::Status status = m_select.step();
    if (status.hasRow())
        return PropertyList::decode(m_select.columnBlob(0));
    if (!status.ok())
        log::error(log::core(), u"[Defaults] read failed for %1 (%2)"_s.arg(key, status.toString()));
    return {};
}

bool SqliteDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        std::lock_guard guard(m_mutex);
        return removeLocked(key);
    }
    const std::optional<QByteArray> encoded = PropertyList::encode(value);
    if (!encoded)
        return false;

    std::lock_guard guard(m_mutex);
    ResetOnExit reset(m_upsert);
    m_upsert.bindText(1, key);
    m_upsert.bindBlob(2, *encoded);
    const sqlite::Status status = m_upsert.step();
    if (!status.isDone()) {
        log::error(log::core(), u"[Defaults] write failed for %1 (%2)"_s.arg(key, status.toString()));
        return false;
    }
    return true;
}

void SqliteDefaults::remove(const QString& key)
{
    std::lock_guard guard(m_mutex);
    removeLocked(key);
}

bool SqliteDefaults::removeLocked(const QString& key)
{
    ResetOnExit reset(m_delete);
    m_delete.bindText(1, key);
    const sqlite::Status status = m_delete.step();
    if (!status.isDone()) {
        log::error(log::core(), u"[Defaults] remove failed for %1 (%2)"_s.arg(key, status.toString()));
        return false;
    }
    return true;
}

bool SqliteDefaults::synchronize()
{
    // Every write is committed when set() returns and every read sees the file as it is now:
    // there is nothing left to flush or reload.
    std::lock_guard guard(m_mutex);
    return m_database.isOpen();
}

} // namespace wyvra::platform
