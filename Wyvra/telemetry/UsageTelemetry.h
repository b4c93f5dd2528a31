#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "platform/json/Value.h"

#include <QString>

namespace wyvra {

// The user's preferences as the backend keeps them, and fire-and-forget reports to the backend
// (usage records of requests made with the user's own keys). A report is dropped, without retry,
// while the backend back-off is active or when its POST fails; nothing reaches the caller. Tests
// install a recorder in place of the real sender.
class UsageTelemetry : public ServiceSeam<UsageTelemetry> {
public:
    // Until the preferences sync lands, nothing is fetched.
    virtual void syncPreferences() {}

    // POSTs the JSON object to the backend host + `path` (beginning with "/"), with the session
    // token when one is stored; returns at once and never fails. Any thread that runs an event loop.
    virtual void logUsage(const QString& path, const json::Value& record);
};

} // namespace wyvra
