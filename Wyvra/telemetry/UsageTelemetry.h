#pragma once

#include "Wyvra/core/ServiceSeam.h"

namespace wyvra {

// The user's feature switches and preferences as the backend keeps them. Until telemetry lands,
// nothing is sent.
class UsageTelemetry : public ServiceSeam<UsageTelemetry> {
public:
    virtual void syncPreferences() {}
};

} // namespace wyvra
