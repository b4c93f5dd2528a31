#pragma once

#include "Wyvra/core/ServiceSeam.h"

namespace wyvra {

// The assistant's chat sessions. Until the conversation engine lands, there is no cache to clear.
class ChatSessionsService : public ServiceSeam<ChatSessionsService> {
public:
    // Removes the current user's cached session list.
    virtual void clearCache() {}
};

} // namespace wyvra
