#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QString>

namespace wyvra {

// The assistant's memory of earlier conversations. Until the conversation engine lands, there is
// nothing to forget.
class AIMemoryStore : public ServiceSeam<AIMemoryStore> {
public:
    // Deletes, on the store's own queue, the conversations of the user `userId` (empty: none).
    virtual void forgetScopes(const QString& userId) { Q_UNUSED(userId); }
};

} // namespace wyvra
