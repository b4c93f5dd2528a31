#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QString>

#include <optional>

namespace wyvra {

// The assistant's memory of earlier conversations. Until the conversation engine lands, nothing
// is remembered: there is no earlier context to give and nothing to forget.
class AIMemoryStore : public ServiceSeam<AIMemoryStore> {
public:
    // Deletes, on the store's own queue, the conversations of the user `userId` (empty: none).
    virtual void forgetScopes(const QString& userId) { Q_UNUSED(userId); }
    // The prior-context block of the conversation `scope`, nothing when it holds none.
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
};

} // namespace wyvra
