#include "platform/sqlite/Database.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace wyvra::platform::sqlite {

namespace {

bool isMemoryPath(const QString& path)
{
    return path.isEmpty() || path == QLatin1StringView(":memory:");
}

// SQLite would create the file with the default mode (0644 less the umask); create it first,
// owner only. An existing file keeps its mode.
bool createOwnerOnly(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

Database::~Database() { close(); }

Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_checkpointDue(std::move(other.m_checkpointDue))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_checkpointDue = std::move(other.m_checkpointDue);
    }
    return *this;
}

Status Database::open(const QString& path, OpenMode mode)
{
    close();
    const QByteArray encoded = isMemoryPath(path) ? QByteArray(":memory:") : QFile::encodeName(path);
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::readOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::readWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::readWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (!isMemoryPath(path) && !createOwnerOnly(encoded))
            return {SQLITE_CANTOPEN, QStringLiteral("cannot create %1").arg(path)};
        break;
    }

    // Without this each connection takes room for 20 pages (about 85 KB) at its first read, and
    // holds it while it lives; our stores are small, and most connections read a handful of pages.
    // Pages beyond are taken one by one as they are read, up to the cache's size as before.
    // Process-wide, before SQLite starts (later it has no effect).
    static const bool pagesOnDemand = [] { return sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK; }();
    Q_UNUSED(pagesOnDemand);

    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(encoded.constData(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        Status status{code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code))};
        sqlite3_close_v2(db);
        return status;
    }
    sqlite3_extended_result_codes(db, 1);
    m_db = db;
    return {};
}

void Database::close()
{
    // v2 defers the close until every statement of the connection is finalized.
    if (m_db) {
        sqlite3_wal_hook(m_db, nullptr, nullptr);
        sqlite3_close_v2(std::exchange(m_db, nullptr));
    }
    m_checkpointDue.reset();
}

void Database::checkpointElsewhere(int pages, std::function<void()> due)
{
    if (!m_db)
        return;
    if (!due) {
        m_checkpointDue.reset();
        sqlite3_wal_autocheckpoint(m_db, 1000); // SQLite's own, as when opened
        return;
    }
    m_checkpointDue = std::make_unique<CheckpointDue>(CheckpointDue{pages, std::move(due)});
    sqlite3_wal_hook(
        m_db,
        [](void* context, sqlite3*, const char*, int logPages) {
            const auto* wanted = static_cast<const CheckpointDue*>(context);
            if (logPages >= wanted->pages)
                wanted->due();
            return SQLITE_OK;
        },
        m_checkpointDue.get());
}

Status Database::setBusyTimeout(std::chrono::milliseconds timeout)
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("database not open")};
    const int code = sqlite3_busy_timeout(m_db, int(timeout.count()));
    return code == SQLITE_OK ? Status{} : lastError();
}

Status Database::enableWriteAheadLog()
{
    Statement pragma = prepare("PRAGMA journal_mode=WAL");
    Status status = pragma.step();
    if (!status.hasRow())
        return status;
    // The pragma answers with the mode now in force; an in-memory database stays "memory".
    const QString journalMode = pragma.columnText(0);
    if (journalMode.compare(QLatin1StringView("wal"), Qt::CaseInsensitive) != 0)
        return {SQLITE_ERROR, QStringLiteral("journal mode is %1, not wal").arg(journalMode)};
    return {};
}

std::optional<QByteArray> Database::readValue(const char* table, const char* column, qint64 rowId)
{
    if (!m_db)
        return std::nullopt;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(m_db, "main", table, column, rowId, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob); // NULL-safe; also the NULL value's refusal ends here
        return std::nullopt;
    }
    const int size = sqlite3_blob_bytes(blob);
    QByteArray bytes(size, Qt::Uninitialized);
    const int code = size > 0 ? sqlite3_blob_read(blob, bytes.data(), size, 0) : SQLITE_OK;
    sqlite3_blob_close(blob);
    if (code != SQLITE_OK)
        return std::nullopt;
    return bytes;
}

Status Database::exec(const char* sql)
{
    if (!m_db)
        return {SQLITE_MISUSE, QStringLiteral("database not open")};
    char* message = nullptr;
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (code == SQLITE_OK)
        return {};
    Status status{sqlite3_extended_errcode(m_db), QString::fromUtf8(message ? message : sqlite3_errstr(code)),
                  sqlite3_system_errno(m_db)};
    sqlite3_free(message);
    return status;
}

Statement Database::prepare(std::string_view sql)
{
    if (!m_db)
        return Statement(nullptr, {SQLITE_MISUSE, QStringLiteral("database not open")});
    sqlite3_stmt* stmt = nullptr;
    const int code = sqlite3_prepare_v3(m_db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (code != SQLITE_OK)
        return Statement(nullptr, lastError());
    if (!stmt) // text without a statement (only white space or a comment)
        return Statement(nullptr, {SQLITE_MISUSE, QStringLiteral("no statement in SQL text")});
    return Statement(stmt, {});
}

qint64 Database::lastInsertRowId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

int Database::changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

qint64 Database::totalChanges() const { return m_db ? sqlite3_total_changes64(m_db) : 0; }

std::optional<qint64> Database::dataVersion()
{
    Statement statement = prepare("PRAGMA data_version;");
    if (!statement.step().hasRow())
        return std::nullopt;
    return statement.columnInteger(0);
}

bool Database::inTransaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

Status Database::lastError() const
{
    return {sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_system_errno(m_db)};
}

} // namespace wyvra::platform::sqlite
