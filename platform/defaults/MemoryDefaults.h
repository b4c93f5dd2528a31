#pragma once

#include "platform/defaults/Defaults.h"

#include <QHash>

#include <mutex>

namespace wyvra::platform {

// Defaults held in memory: the standard defaults when their file cannot be opened, and the test
// double for every store. Values come back in the same form as from SqliteDefaults.
class MemoryDefaults final : public Defaults {
public:
    MemoryDefaults() = default;

    QVariant object(const QString& key) const override;
    bool set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool synchronize() override;

    // Test controls: a store whose writes fail keeps what it holds (set() gives false and
    // remove() does nothing); one whose synchronize fails answers false.
    void setFailWrites(bool fail);
    void setFailSynchronize(bool fail);
    int synchronizeCount() const;
    QStringList keys() const; // sorted

private:
    mutable std::mutex m_mutex;
    QHash<QString, QVariant> m_values;
    bool m_failWrites = false;
    bool m_failSynchronize = false;
    int m_synchronizeCount = 0;
};

} // namespace wyvra::platform
