#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QString>

namespace wyvra {

// The key that ties the user's requests into one conversation on the backend. Until the
// conversation engine lands with its idle rule, the stored key is kept for good.
class ConversationSession : public ServiceSeam<ConversationSession> {
public:
    // The user's stored key when not empty, else a new UUID text, stored when the suite is there.
    virtual QString currentKey();
};

} // namespace wyvra
