#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/json/Value.h"

#include <QString>

namespace wyvra {

// The user's preferences as the backend keeps them, and usage records of requests made with the
// user's own keys, posted without waiting. Until telemetry lands, nothing is sent.
class UsageTelemetry : public ServiceSeam<UsageTelemetry> {
public:
    virtual void syncPreferences() {}

    // Returns at once and never fails. `record` is a JSON object.
    virtual void logUsage(const QString& path, const json::Value& record)
    {
        Q_UNUSED(path);
        Q_UNUSED(record);
    }
};

} // namespace wyvra
