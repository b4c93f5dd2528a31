/*
 * Keeps defaults in a hash table under one mutex, passing each value through
 * PropertyList::normalized() on the way in so that reads need no conversion. Switches under the
 * same mutex can make writes or synchronize() report failure.
 */
#include "platform/defaults/MemoryDefaults.h"

#include "platform/defaults/PropertyList.h"

namespace wyvra::platform {

QVariant MemoryDefaults::object(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    return m_values.value(key);
}

bool MemoryDefaults::set(const QString& key, const QVariant& value)
{
    // Stored as a file store would give it back (qint64, UTC dates to the millisecond, ...).
    QVariant stored;
    // An invalid value skips normalization and reaches the removal below; a valid one that cannot
    // be normalized is refused before the lock is taken.
    if (value.isValid()) {
        stored = PropertyList::normalized(value);
        if (!stored.isValid())
            return false;
    }
    std::lock_guard guard(m_mutex);
    if (m_failWrites)
        return false;
    if (stored.isValid())
        m_values.insert(key, std::move(stored));
    else
        m_values.remove(key);
    return true;
}

void MemoryDefaults::remove(const QString& key)
{
    std::lock_guard guard(m_mutex);
    if (!m_failWrites)
        m_values.remove(key);
}

bool MemoryDefaults::synchronize()
{
    std::lock_guard guard(m_mutex);
    // Counted before the result is decided, so failing calls count too.
    ++m_synchronizeCount;
    return !m_failSynchronize;
}

void MemoryDefaults::setFailWrites(bool fail)
{
    std::lock_guard guard(m_mutex);
    m_failWrites = fail;
}

void MemoryDefaults::setFailSynchronize(bool fail)
{
    std::lock_guard guard(m_mutex);
    m_failSynchronize = fail;
}

int MemoryDefaults::synchronizeCount() const
{
    std::lock_guard guard(m_mutex);
    return m_synchronizeCount;
}

QStringList MemoryDefaults::keys() const
{
    std::lock_guard guard(m_mutex);
    QStringList keys = m_values.keys();
    // QHash has no defined order; sorting makes the result repeatable.
    keys.sort();
    return keys;
}

} // namespace wyvra::platform
