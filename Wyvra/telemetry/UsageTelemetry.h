#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/json/Value.h"

#include <QString>

namespace wyvra {

// Usage records of requests made with the user's own keys, posted to the backend without waiting.
// Until telemetry lands, records go nowhere.
class UsageTelemetry : public ServiceSeam<UsageTelemetry> {
public:
    // Returns at once and never fails. `record` is a JSON object.
    virtual void logUsage(const QString& path, const json::Value& record)
    {
        Q_UNUSED(path);
        Q_UNUSED(record);
    }
};

} // namespace wyvra
