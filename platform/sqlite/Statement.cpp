/*
 * Wraps one sqlite3_stmt through its cycle: bind values, step, read the current row's columns,
 * reset before the next run. Binding and stepping first check for a missing handle and then return
 * the prepare status; otherwise SQLite's code passes through result(), which adds the message on
 * failure. The overloads that take a name look up its index and forward to the numbered ones.
 */
#include "platform/sqlite/Statement.h"

#include <sqlite3.h>

#include <utility>

namespace wyvra::platform::sqlite {

namespace {
// SQLITE_RANGE is also what SQLite gives for a parameter number out of range, so a wrong name and
// a wrong number carry the same code.
const Status unknownParameter{SQLITE_RANGE, QStringLiteral("no such parameter")};
}

Statement::Statement(sqlite3_stmt* stmt, Status prepareStatus)
    : m_stmt(stmt)
    , m_prepareStatus(std::move(prepareStatus))
{
}

// Finalizing a null handle does nothing, which covers moved-from statements. The bound texts are
// destroyed after this body, so they outlast the handle that points into them.
Statement::~Statement() { sqlite3_finalize(m_stmt); }

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_prepareStatus(std::move(other.m_prepareStatus))
    , m_boundTexts(std::move(other.m_boundTexts))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // The old handle goes before m_boundTexts is replaced, since its bindings may still point
        // into those buffers.
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_prepareStatus = std::move(other.m_prepareStatus);
        m_boundTexts = std::move(other.m_boundTexts);
    }
    return *this;
}

Status Statement::result(int code) const
{
    // SQLITE_ROW and SQLITE_DONE count as ok here and return without a message. The connection's
    // error state is read only after a failure.
    if (Status status{code, {}}; status.ok())
        return status;
    sqlite3* db = sqlite3_db_handle(m_stmt);
    return {sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_system_errno(db)};
}

Status Statement::bindInteger(int index, qint64 value)
{
    if (!m_stmt)
        return m_prepareStatus;
    return result(sqlite3_bind_int64(m_stmt, index, value));
}

Status Statement::bindDouble(int index, double value)
{
    if (!m_stmt)
        return m_prepareStatus;
    return result(sqlite3_bind_double(m_stmt, index, value));
}

Status Statement::bindText(int index, const QString& value)
{
    if (!m_stmt)
        return m_prepareStatus;
    QByteArray utf8 = value.toUtf8(); // constData() is never null, so "" stays a text
    const char* data = utf8.constData();
    const auto size = sqlite3_uint64(utf8.size());
    // When the list grows, only the QByteArray handles move, not the bytes, so pointers bound
    // earlier stay good. Binding an index again adds an entry; the older text stays until reset().
    m_boundTexts.append(std::move(utf8)); // moving keeps the buffer where it is
    return result(sqlite3_bind_text64(m_stmt, index, data, size, SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bindBlob(int index, const QByteArray& value)
{
    if (!m_stmt)
        return m_prepareStatus;
    // constData() is not null even for an empty array; a null pointer would bind NULL instead of
    // an empty blob.
    return result(sqlite3_bind_blob64(m_stmt, index, value.constData(), sqlite3_uint64(value.size()),
                                      SQLITE_TRANSIENT));
}

Status Statement::bindUtf8(int index, QByteArrayView utf8)
{
    if (!m_stmt)
        return m_prepareStatus;
    // A null view has no data pointer, which SQLite would bind as NULL; "" with size 0 binds an
    // empty text.
    const char* data = utf8.isNull() ? "" : utf8.data();
    return result(sqlite3_bind_text64(m_stmt, index, data, sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bindNull(int index)
{
    if (!m_stmt)
        return m_prepareStatus;
    return result(sqlite3_bind_null(m_stmt, index));
}

template <typename Bind>
Status Statement::bindNamed(const char* name, Bind bind)
{
    if (!m_stmt)
        return m_prepareStatus;
    // The lookup gives 0 for a name the SQL does not contain, as real parameters start at 1.
    const int index = sqlite3_bind_parameter_index(m_stmt, name);
    return index > 0 ? bind(index) : unknownParameter;
}

Status Statement::bindInteger(const char* name, qint64 value)
{
    return bindNamed(name, [&](int index) { return bindInteger(index, value); });
}

Status Statement::bindDouble(const char* name, double value)
{
    return bindNamed(name, [&](int index) { return bindDouble(index, value); });
}

Status Statement::bindText(const char* name, const QString& value)
{
    return bindNamed(name, [&](int index) { return bindText(index, value); });
}

Status Statement::bindBlob(const char* name, const QByteArray& value)
{
    return bindNamed(name, [&](int index) { return bindBlob(index, value); });
}

Status Statement::bindNull(const char* name)
{
    return bindNamed(name, [&](int index) { return bindNull(index); });
}

Status Statement::step()
{
    if (!m_stmt)
        return m_prepareStatus;
    return result(sqlite3_step(m_stmt));
}

int Statement::columnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

bool Statement::columnIsNull(int column) const
{
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 Statement::columnInteger(int column) const
{
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

double Statement::columnDouble(int column) const
{
    return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0;
}

QString Statement::columnText(int column) const
{
    if (!m_stmt)
        return {};
    // The text is fetched before its size because this call may convert the value: an integer 12
    // becomes "12", and the size is then 2. A NULL column gives a null pointer and size 0, hence a
    // null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

QByteArrayView Statement::columnUtf8(int column) const
{
    if (!m_stmt)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QByteArrayView(text, sqlite3_column_bytes(m_stmt, column));
}

QByteArray Statement::columnBlob(int column) const
{
    if (!m_stmt)
        return {};
    // SQLite returns a null pointer for an empty blob as well as for NULL, so both give a null
    // array; columnIsNull() tells them apart.
    const void* blob = sqlite3_column_blob(m_stmt, column);
    return QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(m_stmt, column));
}

void Statement::reset()
{
    if (!m_stmt)
        return;
    // The return code is dropped because it only repeats a failure that step() has already
    // reported. The texts are freed last, once no binding points to them.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_boundTexts.clear();
}

} // namespace wyvra::platform::sqlite
