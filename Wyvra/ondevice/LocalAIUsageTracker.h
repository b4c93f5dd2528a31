#pragma once

#include "Wyvra/core/ServiceSeam.h"

namespace wyvra {

// Counts of on-device model use. Until on-device models land, there is nothing to reset.
class LocalAIUsageTracker : public ServiceSeam<LocalAIUsageTracker> {
public:
    // Removes the current user's usage record.
    virtual void reset() {}
};

} // namespace wyvra
