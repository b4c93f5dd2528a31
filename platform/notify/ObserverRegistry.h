#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

namespace wyvra::platform {

// What observe() gives back; hand it to stopObserving() to end the observation early.
struct ObserverToken {
    quint64 id = 0;
    bool isValid() const { return id != 0; }
    friend bool operator==(ObserverToken, ObserverToken) = default;
};

// Observers by notification name, shared by the two notification centres. Safe to change from
// any thread; delivery takes a snapshot so an observer may add or remove observers while it runs.
template<class Callback>
class ObserverRegistry final {
public:
    struct Entry {
        quint64 id = 0;
        bool hasContext = false;
        QPointer<QObject> context;
        Callback callback;
        QMetaObject::Connection contextWatch;
    };

    ObserverRegistry() = default;
    ~ObserverRegistry()
    {
        std::lock_guard guard(m_mutex);
        for (const auto& entries : std::as_const(m_byName)) {
            for (const Entry& entry : entries)
                QObject::disconnect(entry.contextWatch);
        }
    }
    ObserverRegistry(const ObserverRegistry&) = delete;
    ObserverRegistry& operator=(const ObserverRegistry&) = delete;

    // The observer goes away by itself when its context is destroyed; owner is the centre, so
    // that nothing is left to call once the centre itself is gone.
    ObserverToken add(const QString& name, QObject* context, Callback callback, QObject* owner)
    {
        std::lock_guard guard(m_mutex);
        const quint64 id = ++m_lastId;
        QMetaObject::Connection watch;
        if (context)
            watch = QObject::connect(context, &QObject::destroyed, owner, [this, id] { remove({id}); });
        m_byName[name].push_back(Entry{id, context != nullptr, context, std::move(callback), watch});
        m_names.insert(id, name);
        return {id};
    }

    void remove(ObserverToken token)
    {
        std::lock_guard guard(m_mutex);
        const auto name = m_names.constFind(token.id);
        if (name == m_names.cend())
            return;
        auto entries = m_byName.find(*name);
        std::erase_if(*entries, [&](const Entry& entry) {
            if (entry.id != token.id)
                return false;
            QObject::disconnect(entry.contextWatch);
            return true;
        });
        if (entries->empty())
            m_byName.erase(entries);
        m_names.erase(name);
    }

    // Calls every observer of the name that is still registered and whose context still lives.
    template<class... Args>
    void deliver(const QString& name, const Args&... args)
    {
        std::vector<Entry> entries;
        {
            std::lock_guard guard(m_mutex);
            entries = m_byName.value(name);
        }
        for (const Entry& entry : entries) {
            if (!contains(entry.id) || (entry.hasContext && !entry.context))
                continue;
            entry.callback(args...);
        }
    }

    int count(const QString& name) const
    {
        std::lock_guard guard(m_mutex);
        return int(m_byName.value(name).size());
    }

private:
    bool contains(quint64 id) const
    {
        std::lock_guard guard(m_mutex);
        return m_names.contains(id);
    }

    mutable std::mutex m_mutex;
    quint64 m_lastId = 0;
    QHash<QString, std::vector<Entry>> m_byName;
    QHash<quint64, QString> m_names;
};

} // namespace wyvra::platform
