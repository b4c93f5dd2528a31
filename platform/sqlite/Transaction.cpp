/*
 * Ties a write transaction to a scope through m_active, set when BEGIN succeeds and cleared by a
 * successful commit() or by rollback().
 */
#include "platform/sqlite/Transaction.h"

#include "platform/sqlite/Database.h"

#include <sqlite3.h>

namespace wyvra::platform::sqlite {

Transaction::Transaction(Database& database)
    : m_database(database)
    , m_begin(database.exec("BEGIN IMMEDIATE"))
    , m_active(m_begin.ok())
{
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit()
{
    if (!m_active)
        return m_begin.ok() ? Status{SQLITE_MISUSE, QStringLiteral("transaction already ended")} : m_begin;
    Status status = m_database.exec("COMMIT");
    // A failed COMMIT leaves m_active set, so the caller can try again or let the destructor roll
    // back.
    if (status.ok())
        m_active = false;
    return status;
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    m_database.exec("ROLLBACK");
}

} // namespace wyvra::platform::sqlite
