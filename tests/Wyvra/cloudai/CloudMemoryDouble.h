#pragma once

#include "Wyvra/conversation/AIMemoryStore.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace wyvra::testing {

// An AI memory that gives the blocks a test sets and records the turns it is asked to keep,
// installed for the life of the object.
class CloudMemoryDouble final : public AIMemoryStore {
public:
    CloudMemoryDouble() : m_previous(AIMemoryStore::install(this)) {}
    ~CloudMemoryDouble() override { AIMemoryStore::install(m_previous); }

    std::optional<QString> contextBlock(const QString& scope) override
    {
        if (!blocks.contains(scope))
            return std::nullopt;
        return blocks.value(scope);
    }
    void recordTurn(const QString& scope, const QString& typeName, const QString& prompt, const QString& response) override
    {
        turns << QStringList{scope, typeName, prompt, response}.join(u'|');
    }

    void forgetTurn(const QString& scope, const QList<std::pair<QString, QString>>& exchanges) override
    {
        for (const auto& [prompt, response] : exchanges)
            forgotten << QStringList{scope, prompt, response}.join(u'|');
    }
    void prune() override { ++prunes; }

    QMap<QString, QString> blocks;
    QStringList turns;     // "scope|type|prompt|response"
    QStringList forgotten; // "scope|prompt|response"
    int prunes = 0;

private:
    AIMemoryStore* m_previous;
};

} // namespace wyvra::testing
