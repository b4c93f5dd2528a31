#pragma once

#include "platform/sqlite/Status.h"

namespace wyvra::platform::sqlite {

class Database;

// BEGIN IMMEDIATE on construction (takes the write lock at once, waiting up to the busy
// timeout), ROLLBACK on destruction unless commit() succeeded.
class Transaction final {
public:
    explicit Transaction(Database& database);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // The outcome of BEGIN: nothing runs inside the transaction unless it is ok.
    const Status& beginStatus() const { return m_begin; }
    bool isActive() const { return m_active; }

    Status commit();
    void rollback();

private:
    Database& m_database;
    Status m_begin;
    bool m_active = false;
};

} // namespace wyvra::platform::sqlite
