#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace wyvra {

// The assistant's memory of earlier conversations, per user and conversation scope. The real
// store (AIMemoryDatabase, a SQLite file in the app group) is put in place at start; this do-nothing
// form remembers nothing, which is also what tests that do not care about memory get.
class AIMemoryStore : public ServiceSeam<AIMemoryStore> {
public:
    // Deletes, on the store's own queue, the conversations of the user `userId` (empty: the
    // conversations kept while nobody was signed in).
    virtual void forgetScopes(const QString& userId) { Q_UNUSED(userId); }
    // The prior-context block of the conversation `scope`, nothing when it holds none. Callable
    // from any thread.
    virtual std::optional<QString> contextBlock(const QString& scope)
    {
        Q_UNUSED(scope);
        return std::nullopt;
    }
    // Records one prompt/response turn of the conversation `scope`; returns at once.
    virtual void recordTurn(const QString& scope, const QString& typeName, const QString& prompt, const QString& response)
    {
        Q_UNUSED(scope);
        Q_UNUSED(typeName);
        Q_UNUSED(prompt);
        Q_UNUSED(response);
    }
    // Forgets the newest recorded copy of each (prompt, response) exchange of `scope`; returns at once.
    virtual void forgetTurn(const QString& scope, const QList<std::pair<QString, QString>>& exchanges)
    {
        Q_UNUSED(scope);
        Q_UNUSED(exchanges);
    }
    // Drops old conversations and turns and starts folding a long conversation into its summary.
    virtual void prune() {}
};

} // namespace wyvra
