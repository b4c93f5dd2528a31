#pragma once

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace wyvra {

// A process-wide memo of values computed from a text (parsed blocks, styled texts), so that an
// answer drawn again after every streamed piece is computed once per distinct text. At `limit`
// entries the next insertion empties it: constant-time insertion, bounded memory.
template <typename Value>
class MarkdownMemo final {
public:
    explicit MarkdownMemo(qsizetype limit) : m_limit(limit) {}

    std::optional<Value> lookup(const QString& key) const
    {
        std::lock_guard guard(m_lock);
        const auto it = m_store.constFind(key);
        if (it == m_store.constEnd())
            return std::nullopt;
        return *it;
    }

    void insert(const Value& value, const QString& key)
    {
        std::lock_guard guard(m_lock);
        if (m_store.size() >= m_limit && !m_store.isEmpty()) {
            const qsizetype capacity = m_store.capacity();
            m_store.clear();
            m_store.reserve(capacity);
        }
        m_store.insert(key, value);
    }

    qsizetype size() const
    {
        std::lock_guard guard(m_lock);
        return m_store.size();
    }

private:
    mutable std::mutex m_lock;
    QHash<QString, Value> m_store;
    qsizetype m_limit;
};

} // namespace wyvra
