#pragma once

#include "platform/defaults/Defaults.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Statement.h"

#include <memory>
#include <mutex>

namespace wyvra::platform {

// A defaults store in one SQLite file (WAL, table "entries" of key and CBOR-coded value) that
// several processes read and write at once. Each write is its own transaction, waiting for
// another process's lock rather than failing; each read goes to the file, so a change made
// elsewhere is seen at once. One connection per object, guarded by a mutex.
class SqliteDefaults final : public Defaults {
public:
    // Opens the file, creating it (mode 0600) when missing; null with the reason on failure.
    static std::shared_ptr<SqliteDefaults> open(const QString& path, sqlite::Status* failure = nullptr);

    QVariant object(const QString& key) const override;
    bool set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool synchronize() override;

    QString path() const { return m_path; }

private:
    SqliteDefaults() = default;
    sqlite::Status setUp(const QString& path);
    bool removeLocked(const QString& key);

    mutable std::mutex m_mutex;
    QString m_path;
    sqlite::Database m_database;
    // Kept prepared: a read is one bind and one step.
    mutable sqlite::Statement m_select;
    sqlite::Statement m_upsert;
    sqlite::Statement m_delete;
};

} // namespace wyvra::platform
